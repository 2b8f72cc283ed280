// Steps shared by find_structural_protection and ScanStructuralContext:
// the containment precondition, the candidate's own reference test and the
// chain of ancestors to visit. Internal to this module.
#ifndef ORDWYN_STRUCTURAL_SAFETY_CANDIDATE_STEPS_H_
#define ORDWYN_STRUCTURAL_SAFETY_CANDIDATE_STEPS_H_

#include <string>
#include <variant>
#include <vector>

#include "ordwyn/structural_safety/structural_rules.h"

namespace ordwyn::structural_detail {

struct Ancestor {
  Path path;         // lexically clean
  std::string name;  // last component as the path writes it ("" for "/")
};

// Ancestors nearest first, from the candidate's parent up to the root.
using AncestorChain = std::vector<Ancestor>;

inline constexpr std::string_view kNotStrictDescendant =
    "candidate_path is not a strict descendant of root_path";
inline constexpr std::string_view kCandidateIsReparse =
    "candidate itself is a symlink, junction, or reparse point";
inline constexpr std::string_view kAncestorIsReparse =
    "ancestor is a symlink, junction, or reparse point";

// Steps 1 and 2 of a check: a failure, or the ancestors to visit.
std::variant<AncestorChain, StructuralInspectionFailure> prepare_candidate(
    const Path& candidate, const Path& root, bool inspect_candidate_reference,
    const StructuralFs& fs);

}  // namespace ordwyn::structural_detail

#endif  // ORDWYN_STRUCTURAL_SAFETY_CANDIDATE_STEPS_H_
