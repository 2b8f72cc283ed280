// The organisation plan: the preview the user reviews before anything moves.
//
// For the caller's policy decision ids it says, file by file, whether the
// file is ready, needs review, was skipped, is blocked, conflicts with its
// destination, cannot be confirmed, needs no change, or lies in a protected
// project folder. Building a plan is read-only: it records no event, writes
// no review, builds no execution authorisation, calls no mutation engine and
// is never persisted. A plan authorises nothing: the move re-derives every
// fact. One plan belongs to exactly one managed root, found from the lineage
// of the ids, never from the caller.
//
// Phases:
//  1. duplicates refused (DuplicatePolicyDecisionIdError) before any read;
//  2. lineage per id from the store only (decision, proposal, observation,
//     its managed root), read for a slice of ids per store call; an id that
//     cannot be rebuilt becomes a PlanIssue;
//  3. the distinct roots of the resolved ids: more than one raises
//     MixedManagedRootsError before any filesystem access; none returns a
//     plan with only the issues and no root;
//  4. the root read and resolved live once (ManagedRootUnavailable);
//  5. one structural context for the whole plan: a protected source makes
//     the item "protected" and skips the rest;
//  6. per item: block, no destination, ambiguous destination folder,
//     protected destination, the review (verdict review only), then the
//     destination inspection.
// The reviews of all selected decisions are fetched in one read per plan;
// the destination inspections keep the resolved form of each folder they
// pass for the plan (see FolderResolutionCache).
#ifndef ORDWYN_APPLICATION_ORGANIZATION_PLAN_H_
#define ORDWYN_APPLICATION_ORGANIZATION_PLAN_H_

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

// The readiness of one file; a dimension apart from the policy verdict and
// the review outcome, which the item carries unchanged. `protected` is a C++
// keyword, so its enumerator is `protected_`; its text is "protected".
enum class PlanStatus {
  ready,            // ready as observed now (not a promise the move succeeds)
  review_required,  // verdict review and no review recorded yet
  skipped,          // the recorded review skipped the file
  blocked,          // verdict block
  conflict,         // the destination cannot take the file now
  invalid,          // identity sound, review history cannot be confirmed
  no_action,        // no destination proposed, or already at the destination
  protected_,       // source or destination in a protected folder
};
template <>
struct EnumText<PlanStatus> {
  static constexpr std::string_view name = "PlanStatus";
  static constexpr std::array<std::string_view, 8> values{
      "ready",   "review_required", "skipped",   "blocked",
      "conflict", "invalid",        "no_action", "protected"};
};

enum class PlanReasonCode {
  destination_occupied,             // conflict
  destination_unsafe,               // conflict
  destination_parent_missing,       // conflict
  filesystem_state_uncertain,       // conflict
  review_required,                  // review_required
  human_skipped,                    // skipped
  policy_block,                     // blocked
  no_destination_proposed,          // no_action
  source_already_at_destination,    // no_action
  ambiguous_review_history,         // invalid
  malformed_event_payload,          // invalid
  structurally_protected,           // protected
  ambiguous_destination_directory,  // conflict
};
template <>
struct EnumText<PlanReasonCode> {
  static constexpr std::string_view name = "PlanReasonCode";
  static constexpr std::array<std::string_view, 13> values{
      "destination_occupied",
      "destination_unsafe",
      "destination_parent_missing",
      "filesystem_state_uncertain",
      "review_required",
      "human_skipped",
      "policy_block",
      "no_destination_proposed",
      "source_already_at_destination",
      "ambiguous_review_history",
      "malformed_event_payload",
      "structurally_protected",
      "ambiguous_destination_directory",
  };
};

// One file of the plan.
struct OrganizationPlanItem {
  Uuid file_id;             // the decision's file
  Uuid proposal_id;         // the proposal the decision was made on
  Uuid policy_decision_id;  // the selected id
  // The paths are kept as text: a plan over a whole folder holds an item
  // per file, and a Path holds a copy of each component beside its text.
  std::string source_path;  // the file's recorded path
  std::string filename;     // last component of source_path
  FileCategory category = FileCategory::unknown;  // the proposal's
  // The proposal's destination category, on every item (blocked and
  // protected ones too).
  std::optional<DestinationCategory> destination_category;
  // The physical destination, where the steps reached it.
  std::optional<std::string> destination_path;
  PolicyOutcome policy_outcome = PolicyOutcome::review;
  // The effective review, where the steps looked it up.
  std::optional<HumanReviewOutcome> human_review_outcome;
  PlanStatus status = PlanStatus::ready;
  std::optional<PlanReasonCode> reason_code;  // absent only for ready
  std::optional<std::string> reason;          // English diagnostic
  bool operator==(const OrganizationPlanItem&) const = default;
};

// A selected id whose decision, proposal or file cannot be rebuilt at all.
// `reason_code` is an ApplicationRejectionReason value.
struct PlanIssue {
  Uuid policy_decision_id;
  std::string reason_code;
  std::string detail;
  bool operator==(const PlanIssue&) const = default;
};

// Counts of the items by status, and of the issues (not in files_total).
struct OrganizationPlanSummary {
  std::int64_t files_total = 0;
  std::int64_t ready = 0;
  std::int64_t review_required = 0;
  std::int64_t conflicts = 0;
  std::int64_t invalid = 0;
  std::int64_t blocked = 0;
  std::int64_t skipped = 0;
  std::int64_t no_action = 0;
  std::int64_t protected_ = 0;  // status "protected"
  std::int64_t issues = 0;
  bool operator==(const OrganizationPlanSummary&) const = default;
};

struct OrganizationPlan {
  Uuid id;             // new for every plan
  UtcTime created_at;  // the service clock
  std::optional<Path> root_path;        // the live root; absent when no id resolved
  std::optional<Uuid> managed_root_id;  // likewise
  std::vector<Uuid> source_policy_decision_ids;  // the caller's ids, in order
  std::vector<OrganizationPlanItem> items;       // caller's order of resolved ids
  std::vector<PlanIssue> issues;                 // caller's order of unresolved ids
  OrganizationPlanSummary summary;
  bool operator==(const OrganizationPlan&) const = default;
};

using OrganizationPlanResult = std::variant<OrganizationPlan, ManagedRootUnavailable>;

// Builds the plan with the context's store, application paths and clock.
// Throws DuplicatePolicyDecisionIdError (before any read) and
// MixedManagedRootsError (after the store reads, before any filesystem
// access); a root missing, removed or unusable is a ManagedRootUnavailable
// result. Store errors pass unchanged.
OrganizationPlanResult build_organization_plan(const ServiceContext& ctx,
                                               const std::vector<Uuid>& policy_decision_ids);

// The service operation ("plan.create"): the same contract.
OrganizationPlanResult create_organization_plan(const ServiceContext& ctx,
                                                const std::vector<Uuid>& policy_decision_ids);

// The one definition of a category whose destination folder is missing now:
// the destination categories of the items with status "conflict" AND reason
// "destination_parent_missing" AND a destination category.
std::set<DestinationCategory> missing_destination_categories(
    const std::vector<OrganizationPlanItem>& items);

// The summary of a list of items and a number of issues.
OrganizationPlanSummary summarize_plan(const std::vector<OrganizationPlanItem>& items,
                                       std::size_t issue_count);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_ORGANIZATION_PLAN_H_
