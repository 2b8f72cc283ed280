// The three events a batch of moves leaves behind.
//
// All have entity type "batch" and the batch id as entity id, a new random
// event id and snake_case payload keys; ids are canonical UUID text.
//   "batch_apply_started"   (at the start time): "batch_id",
//       "requested_policy_decision_ids" (the selection in the caller's
//       order), "managed_root_id" (the shared folder, or null).
//   "batch_item_recorded"   (when the checkpoint is written): "batch_id",
//       "policy_decision_id", "input_index" (0-based), "item_status",
//       "reason_code" (or null), "transaction_id" (or null when the item was
//       refused before a move request was made), "file_id" (or null).
//   "batch_apply_completed" (at the completion time): "batch_id" and the six
//       summary counts "selected", "processed", "applied", "not_applied",
//       "skipped", "invalid".
#ifndef ORDWYN_APPLICATION_BATCH_EVENTS_H_
#define ORDWYN_APPLICATION_BATCH_EVENTS_H_

#include <optional>
#include <vector>

#include "ordwyn/application/results.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"

namespace ordwyn {

DomainEvent batch_apply_started_event(const Uuid& batch_id,
                                      const std::vector<Uuid>& requested_policy_decision_ids,
                                      const UtcTime& started_at,
                                      const std::optional<Uuid>& managed_root_id);

// The checkpoint of one processed item, from its result.
DomainEvent batch_item_recorded_event(const Uuid& batch_id, const BatchApplyItemResult& item,
                                      const UtcTime& recorded_at);

DomainEvent batch_apply_completed_event(const Uuid& batch_id, const UtcTime& completed_at,
                                        const BatchApplySummary& summary);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_BATCH_EVENTS_H_
