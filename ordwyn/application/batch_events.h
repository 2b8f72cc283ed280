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
//
// The readers take the keys the history needs and pass over any other; the
// payload's "batch_id" is not read, the event's entity names the batch.
// Each throws std::invalid_argument (a DomainValidationError naming every
// unreadable key) on a payload it cannot read.
#ifndef ORDWYN_APPLICATION_BATCH_EVENTS_H_
#define ORDWYN_APPLICATION_BATCH_EVENTS_H_

#include <cstdint>
#include <optional>
#include <string>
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

struct BatchStart {
  std::vector<Uuid> requested_policy_decision_ids;
  std::optional<Uuid> managed_root_id;
};

// "requested_policy_decision_ids" must be a list of UUID text;
// "managed_root_id" may be null, or missing in start events of batches
// written before the key existed.
BatchStart batch_start_from_event(const DomainEvent& event);

struct BatchCheckpoint {
  Uuid policy_decision_id;
  std::int64_t input_index = 0;
  BatchApplyItemStatus status = BatchApplyItemStatus::invalid;
  std::optional<std::string> reason_code;
  std::optional<Uuid> transaction_id;
  std::optional<Uuid> file_id;
};

// "reason_code" and "transaction_id" must be present (null allowed);
// "file_id" may be missing or null. "input_index" is any whole number: a
// negative or repeated index is for the history to judge.
BatchCheckpoint batch_checkpoint_from_event(const DomainEvent& event);

// The six counts, each a whole number (a negative count is read as written).
BatchApplySummary batch_summary_from_event(const DomainEvent& event);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_BATCH_EVENTS_H_
