/*
 * Lowers or case-folds names, sending pure-ASCII text through a byte loop and everything else
 * through ICU in the root locale. Both public functions turn UTF-8 into a UTF-16 UnicodeString,
 * apply the ICU case map and write UTF-8 back. They differ on invalid UTF-8: unicode_lower falls
 * back to ASCII lowering, while unicode_fold returns nullopt.
 */
#include "ordwyn/domain/text_case.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "ordwyn/domain/validators.h"

namespace ordwyn {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only A to Z change and bytes at 0x80 or above pass through as they are, which is how invalid
  // UTF-8 keeps its bytes in unicode_lower.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  // ASCII names (the usual case) need neither ICU nor its allocations.
  if (is_ascii(text) || !is_valid_utf8(text)) return ascii_lower(text);
  icu::UnicodeString u = from_utf8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::string> unicode_fold(std::string_view text) {
  // ASCII text is valid UTF-8 by definition, so it skips the validity check and never yields
  // nullopt.
  if (is_ascii(text)) return ascii_lower(text);
  if (!is_valid_utf8(text)) return std::nullopt;
  icu::UnicodeString u = from_utf8(text);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace ordwyn
