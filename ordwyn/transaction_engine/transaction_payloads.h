// Readers of the move events TransactionEngine writes
// (transaction_requested_event, transaction_result_event), beside their
// writer so a payload key is named in one module.
//
// Two kinds of reading. A whole-event reader rebuilds every fact and throws
// std::invalid_argument (a DomainValidationError for a refused value) on
// anything it cannot read. A fact reader takes one or two keys and passes
// over the rest of the payload, so an event otherwise damaged still names
// its batch or its paths; it gives an absent value rather than throwing.
#ifndef ORDWYN_TRANSACTION_ENGINE_TRANSACTION_PAYLOADS_H_
#define ORDWYN_TRANSACTION_ENGINE_TRANSACTION_PAYLOADS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/transaction_records.h"
#include "ordwyn/domain/uuid.h"

namespace ordwyn {

// The move a terminal event ("transaction_succeeded", "_rejected",
// "_failed") holds: request_id the entity, every other field from the
// payload key of the same name. Each key must be present (null where the
// field allows it) except "batch_id", which events outside a batch written
// by earlier versions leave out; other keys are passed over.
TransactionResult transaction_result_from_event(const DomainEvent& event);

// The facts of a "transaction_requested" event.
struct RequestedMove {
  Uuid file_id, proposal_id, policy_decision_id;
  TransactionOperation operation = TransactionOperation::move;
  Path source_path, destination_path;
  DestinationCategory destination_category{};
  std::string expected_sha256;
  std::int64_t expected_size = 0;
  std::string transaction_engine_id;
  std::optional<Uuid> batch_id;
};

// Every key the builder writes, and no other, each readable; "batch_id" may
// be null or missing; "transaction_id" must be the event's entity. Errors
// name the record "transaction_requested payload".
RequestedMove requested_move_from_event(const DomainEvent& event);

// Fact readers, for a requested or terminal event.
// "batch_id" as UUID text; absent when missing, null or unreadable.
std::optional<Uuid> move_event_batch_id(const DomainEvent& event);
// "source_path" and "destination_path", both text; absent otherwise.
std::optional<std::pair<Path, Path>> move_event_paths(const DomainEvent& event);
// "policy_decision_id" as UUID text. The one fact reader that throws
// (std::invalid_argument): a caller that needs the decision must say why
// it has none.
Uuid move_event_policy_decision_id(const DomainEvent& event);

}  // namespace ordwyn

#endif  // ORDWYN_TRANSACTION_ENGINE_TRANSACTION_PAYLOADS_H_
