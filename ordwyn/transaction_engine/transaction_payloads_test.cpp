/*
 * Checks that the readers invert TransactionEngine's event builders. A requested event reads back
 * field by field with and without a batch, and a terminal event reads back equal to its result
 * even with batch_id erased. The whole-event reader refuses payloads the builder never writes,
 * while the fact readers still read their keys from an otherwise damaged payload.
 */
#include "ordwyn/transaction_engine/transaction_payloads.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "ordwyn/transaction_engine/transaction_engine.h"

namespace ordwyn {
namespace {

// Sixty-four hex digits, the length of a SHA-256 digest written as text.
const std::string kSha(64, 'a');

TransactionRequest request(std::optional<Uuid> batch_id) {
  // Every field but the batch is fixed, so the checks below can compare against literals such as
  // 12 and kSha.
  return TransactionRequest::create({.file_id = Uuid::new_v4(),
                                     .proposal_id = Uuid::new_v4(),
                                     .policy_decision_id = Uuid::new_v4(),
                                     .source_path = "/data/root/a.pdf",
                                     .destination_path = "/data/root/Documentos/a.pdf",
                                     .destination_category = DestinationCategory::documents,
                                     .expected_size = 12,
                                     .expected_created_at = UtcTime::parse("2026-01-01T00:00:00Z"),
                                     .expected_modified_at = UtcTime::parse("2026-01-02T00:00:00Z"),
                                     .expected_sha256 = kSha,
                                     .batch_id = batch_id});
}

DomainEvent with_payload(const DomainEvent& event, Json payload) {
  // Keeps the type, time and entity and swaps only the payload, so a hand-edited payload is still
  // checked against the same entity id.
  return DomainEvent::create({.event_type = event.event_type(),
                              .timestamp = event.timestamp(),
                              .entity_type = event.entity_type(),
                              .entity_id = event.entity_id(),
                              .payload = std::move(payload)});
}

TEST(TransactionPayloadsTest, RequestedEventReadsBackAsItsRequest) {
  // One pass with no batch and one with a fresh batch, covering both the null and the UUID form of
  // batch_id.
  for (std::optional<Uuid> batch : {std::optional<Uuid>(), std::optional<Uuid>(Uuid::new_v4())}) {
    const TransactionRequest r = request(batch);
    const DomainEvent event = TransactionEngine::transaction_requested_event(r);
    const RequestedMove move = requested_move_from_event(event);
    EXPECT_EQ(move.file_id, r.file_id());
    EXPECT_EQ(move.proposal_id, r.proposal_id());
    EXPECT_EQ(move.policy_decision_id, r.policy_decision_id());
    EXPECT_EQ(move.operation, r.operation());
    EXPECT_EQ(move.source_path, r.source_path());
    EXPECT_EQ(move.destination_path, r.destination_path());
    EXPECT_EQ(move.destination_category, r.destination_category());
    EXPECT_EQ(move.expected_sha256, kSha);
    EXPECT_EQ(move.expected_size, 12);
    // The engine id comes from the builder, not from the request, which never sets it here.
    EXPECT_EQ(move.transaction_engine_id, TRANSACTION_ENGINE_ID);
    EXPECT_EQ(move.batch_id, batch);
  }
}

TEST(TransactionPayloadsTest, RequestedEventRefusesWhatItsBuilderNeverWrites) {
  const DomainEvent event = TransactionEngine::transaction_requested_event(request(std::nullopt));
  // Each case starts from a valid payload and changes a single key, so a throw can only come from
  // that key.
  auto with = [&](const char* key, Json value) {
    Json p = event.payload();
    p[key] = std::move(value);
    return with_payload(event, p);
  };
  // One case per rule: a closed key set, a matching entity, absolute paths and a non-negative
  // count.
  const std::pair<const char*, DomainEvent> cases[] = {
      {"unknown key", with("note", "x")},
      {"another entity", with("transaction_id", Uuid::new_v4().str())},
      {"relative path", with("source_path", "a.pdf")},
      {"negative size", with("expected_size", -1)},
  };
  for (const auto& [name, bad] : cases) {
    EXPECT_THROW(requested_move_from_event(bad), std::invalid_argument) << name;
  }
}

TEST(TransactionPayloadsTest, FactReadersTakeTheirKeysAlone) {
  const Uuid batch = Uuid::new_v4();
  const DomainEvent event = TransactionEngine::transaction_requested_event(request(batch));
  // The rest of the payload damaged: the facts still read.
  Json damaged = event.payload();
  // Removing expected_sha256 and turning the size into text would make requested_move_from_event
  // throw, but the fact readers look at neither key.
  damaged.erase("expected_sha256");
  damaged["expected_size"] = "twelve";
  const DomainEvent partly = with_payload(event, damaged);
  EXPECT_EQ(move_event_batch_id(partly), batch);
  EXPECT_EQ(move_event_paths(partly),
            std::make_pair(Path("/data/root/a.pdf"), Path("/data/root/Documentos/a.pdf")));
  // The decision is compared with the one read from the intact event through the whole-event
  // reader.
  EXPECT_EQ(move_event_policy_decision_id(partly),
            requested_move_from_event(event).policy_decision_id);

  struct Case {
    const char* name;
    Json payload;
  };
  const Case unreadable[] = {
      {"keys missing", Json::object()},
      {"null values", Json{{"batch_id", nullptr}, {"source_path", nullptr},
                           {"destination_path", "/b"}, {"policy_decision_id", nullptr}}},
      {"wrong kinds", Json{{"batch_id", "nope"}, {"source_path", "/a"}, {"destination_path", 3},
                           {"policy_decision_id", "nope"}}},
  };
  for (const Case& c : unreadable) {
    SCOPED_TRACE(c.name);
    const DomainEvent bad = with_payload(event, c.payload);
    EXPECT_EQ(move_event_batch_id(bad), std::nullopt);
    EXPECT_EQ(move_event_paths(bad), std::nullopt);
    // Unlike the other two readers, the decision reader throws in all three cases.
    EXPECT_THROW(move_event_policy_decision_id(bad), std::invalid_argument);
  }
}

TEST(TransactionPayloadsTest, TerminalEventReadsBackAsItsResult) {
  // A rejected result with no start or completion times and no batch.
  const TransactionResult result = TransactionResult::create({
      .request_id = Uuid::new_v4(),
      .file_id = Uuid::new_v4(),
      .proposal_id = Uuid::new_v4(),
      .policy_decision_id = Uuid::new_v4(),
      .source_path = "/data/root/a.pdf",
      .destination_path = "/data/root/Documentos/a.pdf",
      .destination_category = DestinationCategory::documents,
      .expected_sha256 = kSha,
      .expected_size = 12,
      .status = TransactionStatus::rejected,
      .rejection_code = RejectionCode::source_hash_mismatch,
      .evaluated_at = UtcTime::parse("2026-01-03T00:00:00Z"),
      .transaction_engine_id = "v1",
  });
  const DomainEvent event = TransactionEngine::transaction_result_event(result);
  EXPECT_EQ(transaction_result_from_event(event), result);
  Json without_batch = event.payload();
  // Erasing batch_id stands for events written without the key; the result must still read back
  // equal.
  without_batch.erase("batch_id");
  EXPECT_EQ(transaction_result_from_event(with_payload(event, without_batch)), result);
}

}  // namespace
}  // namespace ordwyn
