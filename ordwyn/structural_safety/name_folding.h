// Letter-case-blind matching of entry names against the agent's fixed,
// lower-case ASCII name lists (hard-excluded folders, project markers).
//
// A name is compared by its full Unicode case fold (ICU), so "BUILD",
// "Build" and "diſt" (long s) fold onto the listed names. ASCII names, the
// usual case, are compared in place without ICU or allocation. A name that
// is not valid UTF-8 cannot be folded as a whole: it never equals a pattern,
// but its longest valid tail is folded, so a suffix pattern still matches
// (a project file named "\xffApp.csproj" must still mark its folder).
#ifndef ORDWYN_STRUCTURAL_SAFETY_NAME_FOLDING_H_
#define ORDWYN_STRUCTURAL_SAFETY_NAME_FOLDING_H_

#include <optional>
#include <string>
#include <string_view>

namespace ordwyn {

// The full Unicode case fold of `name`; nullopt when it is not valid UTF-8.
std::optional<std::string> fold_name(std::string_view name);

// One name, folded once, compared with any number of lower-case patterns.
class FoldedName {
 public:
  explicit FoldedName(std::string_view name);

  // False when the name is not valid UTF-8; such a name equals nothing.
  bool valid() const { return valid_; }
  // The folded name equals `lower_pattern` (lower-case ASCII).
  bool equals(std::string_view lower_pattern) const;
  // The folded name ends with `lower_pattern` (lower-case ASCII); for a name
  // that is not valid UTF-8, the fold of its longest valid tail does.
  bool ends_with(std::string_view lower_pattern) const;

 private:
  std::string_view ascii_;  // the name itself, when it is pure ASCII
  std::string folded_;      // the ICU fold, otherwise (of the valid tail when invalid)
  bool is_ascii_ = true;
  bool valid_ = true;
};

}  // namespace ordwyn

#endif  // ORDWYN_STRUCTURAL_SAFETY_NAME_FOLDING_H_
