#include "ordwyn/structural_safety/name_folding.h"

#include <algorithm>

#include "ordwyn/domain/text_case.h"

namespace ordwyn {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_fold_equals(std::string_view name, std::string_view lower_pattern) {
  if (name.size() != lower_pattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_lower(name[i]) != lower_pattern[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> fold_name(std::string_view name) { return unicode_fold(name); }

FoldedName::FoldedName(std::string_view name) {
  if (is_ascii(name)) {
    ascii_ = name;
    return;
  }
  is_ascii_ = false;
  auto folded = unicode_fold(name);
  if (!folded) {
    valid_ = false;
    // Folding maps each character on its own, so the fold of the longest
    // valid tail is the tail of what the whole name would fold to: a suffix
    // pattern can still be tested. A name is short (one component), so
    // trying each start is cheap.
    for (std::size_t start = 1; start <= name.size(); ++start) {
      if (auto tail = unicode_fold(name.substr(start))) {
        folded_ = std::move(*tail);
        break;
      }
    }
    return;
  }
  folded_ = std::move(*folded);
}

bool FoldedName::equals(std::string_view lower_pattern) const {
  if (!valid_) return false;
  if (is_ascii_) return ascii_fold_equals(ascii_, lower_pattern);
  return folded_ == lower_pattern;
}

bool FoldedName::ends_with(std::string_view lower_pattern) const {
  if (is_ascii_) {
    return ascii_.size() >= lower_pattern.size() &&
           ascii_fold_equals(ascii_.substr(ascii_.size() - lower_pattern.size()), lower_pattern);
  }
  return folded_.size() >= lower_pattern.size() &&
         std::string_view(folded_).substr(folded_.size() - lower_pattern.size()) == lower_pattern;
}

}  // namespace ordwyn
