// Batch apply: organise every selected file in one step.
//
// Runs the single guarded apply path once per selected policy decision, in
// the caller's order, under one batch id that every move request and its
// events carry, and checkpoints each item in a durable event. A batch is one
// intent, not one authorization: each item is authorized, verified and
// moved exactly as a single apply. Atomicity is per item: a refused or
// failed item is recorded and the batch goes on; only a failure to keep the
// audit trail stops the batch early (status `incomplete`, the ids after the
// last item never attempted); nothing is ever rolled back. One batch belongs
// to exactly one managed root.
#ifndef ORDWYN_APPLICATION_BATCH_APPLY_H_
#define ORDWYN_APPLICATION_BATCH_APPLY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ordwyn/application/results.h"
#include "ordwyn/application/review_apply.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"

namespace ordwyn {

using BatchApplyOutcome = std::variant<BatchApplyResult, ManagedRootUnavailable>;

// In this order:
//   1. empty selection: throws EmptyBatchSelectionError;
//   2. repeated ids: throws DuplicatePolicyDecisionIdError;
//   3. ids resolving to more than one folder: throws MixedManagedRootsError
//      (ids that do not resolve never cause it);
//   4. the shared folder, when there is one, is resolved live; when it is
//      not usable ManagedRootUnavailable is returned;
//   5. "batch_apply_started" is recorded (a store error here passes out);
//   6. per id: apply, then its "batch_item_recorded" checkpoint;
//   7. "batch_apply_completed" with the summary.
// Steps 1 to 4 record nothing. A store failure on an item's terminal event,
// on its checkpoint or on the completion event returns the `incomplete`
// result with the items so far. Contradictory stored facts of one item (the
// authorization refuses to be built) make that item `invalid` with
// "malformed_event_payload" and the error's text; its checkpoint is written
// and the batch goes on, so the files already moved stay reported.
BatchApplyOutcome apply_items(const ServiceContext& ctx,
                              const std::vector<Uuid>& policy_decision_ids);

// decision -> its proposal -> the observation of the decision's file ->
// the observation's managed root id. Nothing as soon as one is missing or
// unreadable (or the observation predates managed roots). Never throws for
// a failed lookup; reads only.
std::optional<Uuid> resolve_managed_root_id_for_policy_decision(const ServiceContext& ctx,
                                                                const Uuid& policy_decision_id);

// succeeded -> applied; otherwise "review_outcome_is_skip" -> skipped,
// "ambiguous_review_history" or "malformed_event_payload" -> invalid,
// anything else (or no code) -> not_applied.
BatchApplyItemStatus batch_item_status(ApplicationOutcomeStatus status,
                                       const std::optional<std::string>& reason_code);

// selected = `selected`; processed = number of items; the four counts by
// item status.
BatchApplySummary summarize_batch_items(std::int64_t selected,
                                        const std::vector<BatchApplyItemResult>& items);

BatchApplyItemResult batch_item_from_outcome(const ApplyOutcome& outcome,
                                             std::int64_t input_index);
// From the result a TerminalPersistenceError carries: no proposal id, file
// id or file name.
BatchApplyItemResult batch_item_from_apply_result(const ApplyResult& result,
                                                  std::int64_t input_index);

// Status `incomplete`, no completion time, the items so far and their
// summary.
BatchApplyResult incomplete_batch_result(const Uuid& batch_id, const UtcTime& started_at,
                                         const std::vector<Uuid>& requested_policy_decision_ids,
                                         std::vector<BatchApplyItemResult> items,
                                         const std::optional<Uuid>& managed_root_id);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_BATCH_APPLY_H_
