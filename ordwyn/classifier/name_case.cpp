#include "ordwyn/classifier/name_case.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "ordwyn/domain/validators.h"

namespace ordwyn {

std::string unicode_lower(std::string_view text) {
  if (!is_valid_utf8(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string name_extension(std::string_view filename) {
  // A '.' byte never occurs inside a multi-byte UTF-8 sequence, so a byte
  // search finds the last dot character even in names that are not UTF-8.
  const std::size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == filename.size()) return {};
  return unicode_lower(filename.substr(dot + 1));
}

}  // namespace ordwyn
