/*
 * Turns the payloads of recovery events back into domain values. The terminal-event reader hands
 * the payload to PayloadMapper, sets request_id from the event's entity and builds a
 * RecoveryResult from the mapped JSON. The request reader reads operation first, because it
 * decides which keys RecordReader accepts. It then reads each field and calls finish, and only
 * after that compares request_id with the entity before filling a RequestedRecovery.
 */
#include "ordwyn/recovery_engine/recovery_payloads.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "ordwyn/domain/payload_mapper.h"
#include "ordwyn/domain/record_reader.h"

namespace ordwyn {

RecoveryResult recovery_result_from_event(const DomainEvent& event) {
  PayloadMapper m(event.payload());
  // request_id is set from the event's entity id, so it is not among the keys taken from the
  // payload.
  m.set("request_id", event.entity_id().str())
      .take({"operation", "file_id", "original_transaction_id", "source_path", "destination_path",
             "expected_sha256", "vault_object_path", "status", "rejection_code", "failure_reason",
             "verified_sha256", "evaluated_at", "started_at", "completed_at",
             "recovery_engine_id"});
  return RecoveryResult::from_json(m.finish());
}

RequestedRecovery requested_recovery_from_event(const DomainEvent& event) {
  const Json& payload = event.payload();
  // A payload that is not an object and one that lacks operation both reach the same error, since
  // found is then end().
  const auto found = payload.is_object() ? payload.find("operation") : payload.end();
  if (found == payload.end()) throw std::invalid_argument("operation: field required");
  RequestedRecovery out;
  out.operation = read_enum<RecoveryOperation>(*found);
  // Any operation other than reverse_move gets the restore key list and the target_path branch
  // below.
  const bool reverse = out.operation == RecoveryOperation::reverse_move;
  RecordReader r(payload, "recovery_requested payload",
                 reverse ? std::vector<std::string_view>{"request_id", "operation",
                                                         "original_transaction_id", "file_id",
                                                         "current_path", "original_path",
                                                         "expected_sha256", "expected_size",
                                                         "expected_created_at",
                                                         "expected_modified_at"}
                         : std::vector<std::string_view>{"request_id", "operation", "file_id",
                                                         "target_path", "expected_sha256"});
  // These three are read for both operations; each result is dereferenced only after every later
  // check has passed.
  auto request_id = r.required<Uuid>("request_id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  auto sha256 = r.required<std::string>("expected_sha256", read_sha256);
  std::optional<Path> destination;
  if (reverse) {
    out.original_transaction_id = r.required<Uuid>("original_transaction_id", read_uuid);
    out.current_path = r.required<Path>("current_path", read_absolute_path);
    destination = r.required<Path>("original_path", read_absolute_path);
    out.expected_size = r.required<std::int64_t>("expected_size", read_count);
    // Checked for a well-formed request; no reader here needs them.
    (void)r.required<UtcTime>("expected_created_at", read_time);
    (void)r.required<UtcTime>("expected_modified_at", read_time);
  } else {
    destination = r.required<Path>("target_path", read_absolute_path);
  }
  // finish runs before the entity check, so any error RecordReader raises here comes ahead of a
  // request_id mismatch.
  r.finish();
  if (*request_id != event.entity_id()) {
    throw std::invalid_argument("request_id " + request_id->str() + " is not the event's entity " +
                                event.entity_id().str());
  }
  out.file_id = *file_id;
  out.expected_sha256 = *sha256;
  out.destination_path = *destination;
  return out;
}

}  // namespace ordwyn
