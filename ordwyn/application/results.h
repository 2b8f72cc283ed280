// Result records and enumerations of the application service.
//
// Immutable plain values built only by the service, never parsed from
// outside input. Optional members may be absent; paths are absolute;
// times are UTC. `reason` and `detail` hold English diagnostics that are
// never shown to the user. A `reason_code` is plain text: an
// ApplicationRejectionReason value, or a code passed through unchanged from
// an engine (move RejectionCode, RecoveryRejectionCode, HashIssueType) or
// one of the service's own codes ("file_not_found", "not_found",
// "managed_root_not_found"). Consumers treat it as text.
#ifndef ORDWYN_APPLICATION_RESULTS_H_
#define ORDWYN_APPLICATION_RESULTS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/structural_safety/structural_protection.h"

namespace ordwyn {

// `rejected`: a rule refused the operation; `failed`: the operating system
// refused a change that was attempted. Reviews yield only the first two.
enum class ApplicationOutcomeStatus { succeeded, rejected, failed };
template <>
struct EnumText<ApplicationOutcomeStatus> {
  static constexpr std::string_view name = "ApplicationOutcomeStatus";
  static constexpr std::array<std::string_view, 3> values{"succeeded", "rejected", "failed"};
};

// Application-level reasons that have no engine equivalent.
enum class ApplicationRejectionReason {
  proposal_not_found,
  policy_decision_not_found,
  discovered_file_not_found,
  transaction_not_found,
  capture_not_found,
  ambiguous_review_history,
  ambiguous_transaction_history,
  ambiguous_capture_history,
  requested_without_terminal,
  malformed_event_payload,
  original_transaction_not_succeeded,
  capture_not_successful,
  not_eligible_for_review,
  already_reviewed,
  policy_block,
  policy_review_without_approval,
  review_outcome_is_skip,
  managed_root_not_active,
  historical_root_unavailable,
  structurally_protected,
  ambiguous_destination_directory,
};
template <>
struct EnumText<ApplicationRejectionReason> {
  static constexpr std::string_view name = "ApplicationRejectionReason";
  static constexpr std::array<std::string_view, 21> values{
      "proposal_not_found",
      "policy_decision_not_found",
      "discovered_file_not_found",
      "transaction_not_found",
      "capture_not_found",
      "ambiguous_review_history",
      "ambiguous_transaction_history",
      "ambiguous_capture_history",
      "requested_without_terminal",
      "malformed_event_payload",
      "original_transaction_not_succeeded",
      "capture_not_successful",
      "not_eligible_for_review",
      "already_reviewed",
      "policy_block",
      "policy_review_without_approval",
      "review_outcome_is_skip",
      "managed_root_not_active",
      "historical_root_unavailable",
      "structurally_protected",
      "ambiguous_destination_directory",
  };
};

// The service's own codes outside ApplicationRejectionReason.
inline constexpr std::string_view kFileNotFoundCode = "file_not_found";
inline constexpr std::string_view kNotFoundCode = "not_found";
inline constexpr std::string_view kManagedRootNotFoundCode = "managed_root_not_found";

// `completed`: the batch's completion event was recorded; otherwise
// `incomplete`.
enum class BatchStatus { completed, incomplete };
template <>
struct EnumText<BatchStatus> {
  static constexpr std::string_view name = "BatchStatus";
  static constexpr std::array<std::string_view, 2> values{"completed", "incomplete"};
};

enum class BatchApplyItemStatus { applied, not_applied, skipped, invalid };
template <>
struct EnumText<BatchApplyItemStatus> {
  static constexpr std::string_view name = "BatchApplyItemStatus";
  static constexpr std::array<std::string_view, 4> values{"applied", "not_applied", "skipped",
                                                          "invalid"};
};

enum class ManagedRootStatus { available, unavailable };
template <>
struct EnumText<ManagedRootStatus> {
  static constexpr std::string_view name = "ManagedRootStatus";
  static constexpr std::array<std::string_view, 2> values{"available", "unavailable"};
};

enum class ManagedRootLookupStatus { not_found, unavailable };
template <>
struct EnumText<ManagedRootLookupStatus> {
  static constexpr std::string_view name = "ManagedRootLookupStatus";
  static constexpr std::array<std::string_view, 2> values{"not_found", "unavailable"};
};

enum class ManagedRootActionStatus { succeeded, rejected };
template <>
struct EnumText<ManagedRootActionStatus> {
  static constexpr std::string_view name = "ManagedRootActionStatus";
  static constexpr std::array<std::string_view, 2> values{"succeeded", "rejected"};
};

// One successfully analysed file.
struct AnalyzedItem {
  Uuid file_id;  // the observation's id
  Path path;     // the file as scanned
  std::string filename;
  FileCategory category = FileCategory::unknown;
  std::optional<DestinationCategory> proposed_destination_category;
  Uuid proposal_id;
  Uuid policy_decision_id;
  PolicyOutcome policy_outcome = PolicyOutcome::review;
  bool requires_review = false;  // exactly when policy_outcome is review
  double confidence = 0.0;       // the proposal's confidence
  std::string reason;            // first policy reason, or empty
  bool operator==(const AnalyzedItem&) const = default;
};

struct AnalysisFailure {
  Uuid file_id;
  std::optional<Path> path;  // absent only when the file id is not stored
  std::string reason_code;
  bool operator==(const AnalysisFailure&) const = default;
};

struct AnalyzedScanResult {
  Uuid scan_id;
  std::vector<AnalyzedItem> items;        // scan order
  std::vector<AnalysisFailure> failures;  // scan order
  std::int64_t files_discovered = 0;
  std::vector<StructuralProtection> protected_trees;
  bool operator==(const AnalyzedScanResult&) const = default;
};

struct ReviewActionResult {
  Uuid policy_decision_id;
  ApplicationOutcomeStatus status = ApplicationOutcomeStatus::rejected;
  std::optional<std::string> reason_code;
  std::optional<std::string> reason;
  bool operator==(const ReviewActionResult&) const = default;
};

struct ApplyResult {
  Uuid policy_decision_id;
  std::optional<Uuid> transaction_id;  // once the move engine evaluated a request
  ApplicationOutcomeStatus status = ApplicationOutcomeStatus::rejected;
  std::optional<Path> source_path;
  std::optional<Path> destination_path;
  std::optional<std::string> reason_code;
  std::optional<std::string> reason;
  bool source_unchanged_confirmed = false;
  bool operator==(const ApplyResult&) const = default;
};

struct UndoResult {
  Uuid transaction_id;
  std::optional<Uuid> recovery_id;  // once the recovery engine evaluated a request
  ApplicationOutcomeStatus status = ApplicationOutcomeStatus::rejected;
  // On success only; as text, since a batch undo holds one per file (a Path
  // holds a copy of each component beside its text).
  std::optional<std::string> restored_path;
  std::optional<std::string> reason_code;
  std::optional<std::string> reason;
  bool operator==(const UndoResult&) const = default;
};

struct RestoreResult {
  Uuid capture_id;
  std::optional<Uuid> recovery_id;
  ApplicationOutcomeStatus status = ApplicationOutcomeStatus::rejected;
  std::optional<Path> restored_path;  // on success only
  std::optional<std::string> reason_code;
  std::optional<std::string> reason;
  bool operator==(const RestoreResult&) const = default;
};

struct UndoBatchItemResult {
  Uuid transaction_id;
  UndoResult result;
  bool operator==(const UndoBatchItemResult&) const = default;
};

struct UndoBatchSummary {
  std::int64_t eligible = 0;
  std::int64_t restored = 0;
  std::int64_t not_restored = 0;
  bool operator==(const UndoBatchSummary&) const = default;
};

struct UndoBatchResult {
  Uuid batch_id;
  std::vector<UndoBatchItemResult> items;
  UndoBatchSummary summary;
  bool operator==(const UndoBatchResult&) const = default;
};

struct BatchApplyItemResult {
  Uuid policy_decision_id;
  std::int64_t input_index = 0;  // 0-based position in the request
  std::optional<Uuid> proposal_id;
  std::optional<Uuid> file_id;
  std::optional<std::string> filename;
  BatchApplyItemStatus status = BatchApplyItemStatus::invalid;
  std::optional<Uuid> transaction_id;
  // As text: a batch holds an item per file, and a Path holds a copy of
  // each component beside its text.
  std::optional<std::string> source_path;
  std::optional<std::string> destination_path;
  std::optional<std::string> reason_code;
  std::optional<std::string> reason;
  bool source_unchanged_confirmed = false;
  bool operator==(const BatchApplyItemResult&) const = default;
};

struct BatchApplySummary {
  std::int64_t selected = 0;
  std::int64_t processed = 0;
  std::int64_t applied = 0;
  std::int64_t not_applied = 0;
  std::int64_t skipped = 0;
  std::int64_t invalid = 0;
  bool operator==(const BatchApplySummary&) const = default;
};

struct BatchApplyResult {
  Uuid batch_id;
  BatchStatus status = BatchStatus::incomplete;
  UtcTime started_at;
  std::optional<UtcTime> completed_at;  // only for completed
  std::vector<Uuid> requested_policy_decision_ids;
  std::vector<BatchApplyItemResult> items;
  BatchApplySummary summary;
  std::optional<Uuid> managed_root_id;
  bool operator==(const BatchApplyResult&) const = default;
};

// One active managed folder; status is computed live on every call.
struct ManagedRootSummary {
  Uuid id;
  Path path;
  ManagedRootStatus status = ManagedRootStatus::unavailable;
  bool operator==(const ManagedRootSummary&) const = default;
};

// The needed folder is not registered or not usable now; returned instead
// of the normal result.
struct ManagedRootUnavailable {
  Uuid managed_root_id;
  ManagedRootLookupStatus status = ManagedRootLookupStatus::not_found;
  std::string detail;
  bool operator==(const ManagedRootUnavailable&) const = default;
};

struct RemoveManagedRootResult {
  Uuid managed_root_id;
  ManagedRootActionStatus status = ManagedRootActionStatus::rejected;
  std::optional<std::string> reason_code;
  std::optional<std::string> reason;
  bool operator==(const RemoveManagedRootResult&) const = default;
};

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_RESULTS_H_
