/*
 * Rebuilds transaction records from stored move events. The two whole-event readers pass the
 * payload to a PayloadMapper or to a RecordReader with a fixed key list, and they throw on
 * anything they cannot read. The three fact readers build a RecordReader without a key list, so
 * they never check keys they do not ask for. Requested moves are read field by field through the
 * typed read_* functions; terminal results go through TransactionResult::from_json on the mapped
 * object.
 */
#include "ordwyn/transaction_engine/transaction_payloads.h"

#include <stdexcept>

#include "ordwyn/domain/payload_mapper.h"
#include "ordwyn/domain/record_reader.h"

namespace ordwyn {

namespace {

// Record labels handed to each RecordReader. The full requested reader and the policy-decision
// reader share the first label; the batch and path readers share the second.
constexpr const char* kRequestedRecord = "transaction_requested payload";
constexpr const char* kMoveEventRecord = "move event payload";

}  // namespace

TransactionResult transaction_result_from_event(const DomainEvent& event) {
  PayloadMapper m(event.payload());
  // request_id is never read from the payload. It is set from the event's entity, so a result
  // always carries the id of the event it came from. batch_id goes through take_optional, so a
  // terminal event without it still reads back: the test erases it and gets an equal result.
  m.set("request_id", event.entity_id().str())
      .take({"file_id", "proposal_id", "policy_decision_id", "operation", "source_path",
             "destination_path", "destination_category", "expected_sha256", "expected_size",
             "status", "rejection_code", "failure_reason", "verified_sha256", "evaluated_at",
             "started_at", "completed_at", "transaction_engine_id"})
      .take_optional("batch_id");
  return TransactionResult::from_json(m.finish());
}

RequestedMove requested_move_from_event(const DomainEvent& event) {
  // With the key list the payload is closed, so a stray key such as "note" is refused, as the
  // test's unknown-key case shows.
  RecordReader r(event.payload(), kRequestedRecord,
                 {"transaction_id", "file_id", "proposal_id", "policy_decision_id", "operation",
                  "source_path", "destination_path", "destination_category", "expected_sha256",
                  "expected_size", "transaction_engine_id", "batch_id"});
  auto transaction_id = r.required<Uuid>("transaction_id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  auto proposal_id = r.required<Uuid>("proposal_id", read_uuid);
  auto policy_decision_id = r.required<Uuid>("policy_decision_id", read_uuid);
  auto operation = r.required<TransactionOperation>("operation", read_enum<TransactionOperation>);
  auto source_path = r.required<Path>("source_path", read_absolute_path);
  auto destination_path = r.required<Path>("destination_path", read_absolute_path);
  auto category = r.required<DestinationCategory>("destination_category", read_enum<DestinationCategory>);
  auto sha256 = r.required<std::string>("expected_sha256", read_sha256);
  auto size = r.required<std::int64_t>("expected_size", read_count);
  auto engine_id = r.required<std::string>("transaction_engine_id", read_non_empty_text);
  auto batch_id = r.absent_by_default<Uuid>("batch_id", read_uuid);
  r.finish();
  // transaction_id is not kept in RequestedMove. It only has to match the entity, so a payload
  // copied under another event's id throws.
  if (*transaction_id != event.entity_id()) {
    throw std::invalid_argument("transaction_id " + transaction_id->str() +
                                " is not the event's entity " + event.entity_id().str());
  }
  return RequestedMove{*file_id, *proposal_id, *policy_decision_id, *operation, *source_path,
                       *destination_path, *category, *sha256, *size, *engine_id, batch_id};
}

std::optional<Uuid> move_event_batch_id(const DomainEvent& event) {
  // There is no key list and no finish call, so damaged keys elsewhere in the payload cannot make
  // this read fail.
  RecordReader r(event.payload(), kMoveEventRecord);
  return r.with_default<Uuid>("batch_id", read_uuid);
}

std::optional<std::pair<Path, Path>> move_event_paths(const DomainEvent& event) {
  RecordReader r(event.payload(), kMoveEventRecord);
  auto source = r.with_default<Path>("source_path", read_path);
  auto destination = r.with_default<Path>("destination_path", read_path);
  // The result is both paths or none. A payload with a null source and destination "/b" gives
  // nullopt, not half a pair.
  if (!source || !destination) return std::nullopt;
  return std::make_pair(std::move(*source), std::move(*destination));
}

Uuid move_event_policy_decision_id(const DomainEvent& event) {
  RecordReader r(event.payload(), kRequestedRecord);
  auto decision = r.required<Uuid>("policy_decision_id", read_uuid);
  // required together with finish makes a missing, null or non-UUID decision id throw. Because
  // there is no key list, every other key stays unchecked.
  r.finish();
  return *decision;
}

}  // namespace ordwyn
