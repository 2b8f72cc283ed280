// Readers of the recovery events RecoveryEngine writes
// (recovery_requested_event, recovery_result_event), beside their writer so
// a payload key is named in one module. Each throws std::invalid_argument
// (a DomainValidationError for a refused value) on a payload it cannot read.
#ifndef ORDWYN_RECOVERY_ENGINE_RECOVERY_PAYLOADS_H_
#define ORDWYN_RECOVERY_ENGINE_RECOVERY_PAYLOADS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/recovery_records.h"
#include "ordwyn/domain/uuid.h"

namespace ordwyn {

// The recovery a terminal event ("recovery_succeeded", "_rejected",
// "_failed") holds: request_id the entity, every other field from the
// payload key of the same name. Each key must be present (null where the
// field allows it); other keys are passed over.
RecoveryResult recovery_result_from_event(const DomainEvent& event);

// The facts of a "recovery_requested" event, of either operation.
struct RequestedRecovery {
  RecoveryOperation operation = RecoveryOperation::reverse_move;
  Uuid file_id;
  std::optional<Uuid> original_transaction_id;  // reverse move
  std::optional<Path> current_path;             // reverse move
  Path destination_path;  // reverse move: the original path; restore: the target
  std::string expected_sha256;
  std::optional<std::int64_t> expected_size;  // reverse move
};

// "operation" first, then every key the builder writes for that operation
// and no other, each readable; "request_id" must be the event's entity.
// Errors name the record "recovery_requested payload".
RequestedRecovery requested_recovery_from_event(const DomainEvent& event);

}  // namespace ordwyn

#endif  // ORDWYN_RECOVERY_ENGINE_RECOVERY_PAYLOADS_H_
