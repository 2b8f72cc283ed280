// Which physical folder under a managed root is a destination category's
// folder right now, and how a leaf found at a destination folder's place
// becomes a preparation outcome.
//
// The plan, the single and batch move and destination preparation all call
// resolve_effective_destination_directory, so the preview and the action
// never disagree on the folder meant. It only reads: it never creates,
// merges, renames or deletes a folder, and it is re-derived on every call.
//
// A folder counts as in use ("valid") only when both hold:
//  1. inspect_leaf of the path, links not followed, is normal_directory;
//  2. the path is not protected as a prospective destination (only its
//     ancestors inside the root are examined): check_candidate of the given
//     structural context, else find_structural_protection against the root.
//     A protection or an inspection failure makes it not valid.
//
// Resolution, first rule that applies:
//  - canonical valid and some legacy valid -> ambiguous, candidates =
//    canonical path then the valid legacy paths (never picks one of two);
//  - canonical valid                       -> resolved, canonical, not legacy;
//  - exactly one legacy valid              -> resolved to it, is_legacy;
//  - two or more legacy valid              -> ambiguous, those legacy paths;
//  - nothing valid                         -> resolved to the canonical path,
//    not legacy, whatever sits there (the folder preparation would create).
#ifndef ORDWYN_APPLICATION_DESTINATION_RESOLUTION_H_
#define ORDWYN_APPLICATION_DESTINATION_RESOLUTION_H_

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/scanner/sandbox_root.h"
#include "ordwyn/structural_safety/scan_structural_context.h"
#include "ordwyn/structural_safety/structural_protection.h"
#include "ordwyn/structural_safety/structural_rules.h"

namespace ordwyn {

enum class DestinationDirectoryResolutionStatus { resolved, ambiguous };
template <>
struct EnumText<DestinationDirectoryResolutionStatus> {
  static constexpr std::string_view name = "DestinationDirectoryResolutionStatus";
  static constexpr std::array<std::string_view, 2> values{"resolved", "ambiguous"};
};

struct DestinationDirectoryResolution {
  DestinationDirectoryResolutionStatus status = DestinationDirectoryResolutionStatus::resolved;
  std::optional<Path> path;  // absent exactly when ambiguous
  bool is_legacy = false;    // the chosen folder has a legacy name
  std::vector<Path> ambiguous_candidates;  // empty unless ambiguous
  bool operator==(const DestinationDirectoryResolution&) const = default;
};

// `structural_context`, when given, must be built for root.path(); the plan
// passes its own so shared ancestors are inspected once per plan, the move
// and the preparation pass none. `fs` is the disk seam of the leaf and
// protection reads when no context is given (tests only); `markers`, the
// folder marker answers of the calling command (a batch), serves the
// protection reads then (same answers).
DestinationDirectoryResolution resolve_effective_destination_directory(
    const SandboxRoot& root, DestinationCategory category,
    ScanStructuralContext* structural_context = nullptr,
    const StructuralFs& fs = StructuralFs::system(), FolderMarkerCache* markers = nullptr);

// "prepared": created by this call; "already_available": a normal folder was
// already there (never described as created); "not_prepared".
enum class DestinationPreparationStatus { prepared, already_available, not_prepared };
template <>
struct EnumText<DestinationPreparationStatus> {
  static constexpr std::string_view name = "DestinationPreparationStatus";
  static constexpr std::array<std::string_view, 3> values{"prepared", "already_available",
                                                          "not_prepared"};
};

// The reason of a "not_prepared" outcome.
enum class DestinationSetupReasonCode {
  not_currently_required,           // the fresh plan does not show the folder missing
  file_at_destination,              // a file sits where the folder would go
  unsafe_reparse_point,             // a symbolic link sits there
  structurally_protected,           // under a protected folder, or inspection failed
  observation_failed,               // cannot be inspected, or the creation failed
  ambiguous_destination_directory,  // more than one valid folder for the category
};
template <>
struct EnumText<DestinationSetupReasonCode> {
  static constexpr std::string_view name = "DestinationSetupReasonCode";
  static constexpr std::array<std::string_view, 6> values{
      "not_currently_required", "file_at_destination",    "unsafe_reparse_point",
      "structurally_protected", "observation_failed",     "ambiguous_destination_directory"};
};

// `reason_code` is present exactly when the status is not_prepared.
struct DestinationPreparationOutcome {
  DestinationCategory destination_category = DestinationCategory::documents;
  DestinationPreparationStatus status = DestinationPreparationStatus::not_prepared;
  std::optional<DestinationSetupReasonCode> reason_code;
  bool operator==(const DestinationPreparationOutcome&) const = default;
};

// The outcome for what sits at a destination folder's place when it is not
// absent: normal_directory -> already_available; normal_file -> not_prepared
// "file_at_destination"; reparse_point -> not_prepared
// "unsafe_reparse_point"; anything else (absent included) -> not_prepared
// "observation_failed".
DestinationPreparationOutcome outcome_for_leaf_state(DestinationCategory category,
                                                     LeafState leaf_state);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_DESTINATION_RESOLUTION_H_
