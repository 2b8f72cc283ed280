/*
 * Chooses the directory that a category's files go to under a sandbox root, and maps an observed
 * leaf state to a preparation outcome. The canonical name and each legacy name are tested as
 * existing, structurally eligible directories. The check goes through the scan's structural
 * context when one is given, or through a direct structural lookup otherwise. The set of valid
 * names then yields one path, an ambiguity, or the canonical path as the default.
 */
#include "ordwyn/application/destination_resolution.h"

#include <string>

#include "ordwyn/destination/destination_names.h"

namespace ordwyn {

namespace {

// A path counts only if it is a normal directory right now and the structural check, which leaves
// out the candidate's own reference, finds it eligible.
bool is_valid_existing_directory(const Path& path, const SandboxRoot& root,
                                 ScanStructuralContext* structural_context,
                                 const StructuralFs& fs, FolderMarkerCache* markers) {
  if (inspect_leaf(path, fs) != LeafState::normal_directory) return false;
  // A prospective destination: only its ancestors inside the root count.
  const StructuralCheckResult check =
      structural_context != nullptr
          ? structural_context->check_candidate(path, /*inspect_candidate_reference=*/false)
          : find_structural_protection(path, root.path(), /*inspect_candidate_reference=*/false,
                                       fs, markers);
  return is_eligible(check);
}

}  // namespace

DestinationDirectoryResolution resolve_effective_destination_directory(
    const SandboxRoot& root, DestinationCategory category,
    ScanStructuralContext* structural_context, const StructuralFs& fs,
    FolderMarkerCache* markers) {
  const DestinationDirectoryNames& names = destination_directory_names(category);
  const Path canonical = root.path() / std::string(names.canonical);
  const bool canonical_valid =
      is_valid_existing_directory(canonical, root, structural_context, fs, markers);

  std::vector<Path> valid_legacy;
  for (std::string_view legacy_name : names.legacy) {
    Path candidate = root.path() / std::string(legacy_name);
    if (is_valid_existing_directory(candidate, root, structural_context, fs, markers)) {
      valid_legacy.push_back(std::move(candidate));
    }
  }

  DestinationDirectoryResolution out;
  // Canonical plus any legacy directory is ambiguous, with canonical listed first; canonical and
  // one legacy name give two candidates.
  if (canonical_valid && !valid_legacy.empty()) {
    out.status = DestinationDirectoryResolutionStatus::ambiguous;
    out.ambiguous_candidates.push_back(canonical);
    out.ambiguous_candidates.insert(out.ambiguous_candidates.end(), valid_legacy.begin(),
                                    valid_legacy.end());
    return out;
  }
  if (canonical_valid) {
    out.path = canonical;
    return out;
  }
  // A lone valid legacy directory is used as it is and flagged as legacy.
  if (valid_legacy.size() == 1) {
    out.path = std::move(valid_legacy.front());
    out.is_legacy = true;
    return out;
  }
  // Two or more legacy directories without the canonical one are ambiguous among themselves only.
  if (valid_legacy.size() > 1) {
    out.status = DestinationDirectoryResolutionStatus::ambiguous;
    out.ambiguous_candidates = std::move(valid_legacy);
    return out;
  }
  // No valid directory at all: the canonical path is returned as the target, whatever occupies it
  // now.
  out.path = canonical;
  return out;
}

// Only a normal directory counts as already available; a file, a reparse point or any other state
// is not_prepared with a matching reason code.
DestinationPreparationOutcome outcome_for_leaf_state(DestinationCategory category,
                                                     LeafState leaf_state) {
  DestinationPreparationOutcome out;
  out.destination_category = category;
  switch (leaf_state) {
    case LeafState::normal_directory:
      out.status = DestinationPreparationStatus::already_available;
      return out;
    case LeafState::normal_file:
      out.reason_code = DestinationSetupReasonCode::file_at_destination;
      break;
    case LeafState::reparse_point:
      out.reason_code = DestinationSetupReasonCode::unsafe_reparse_point;
      break;
    default:
      out.reason_code = DestinationSetupReasonCode::observation_failed;
      break;
  }
  out.status = DestinationPreparationStatus::not_prepared;
  return out;
}

}  // namespace ordwyn
