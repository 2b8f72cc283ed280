/*
 * Checks the request reader against its writer. Each operation's request is built through its
 * factory, written with RecoveryEngine::recovery_requested_event and read back with
 * requested_recovery_from_event. A second test edits a restore event's payload in three ways and
 * expects each edited event to be refused with std::invalid_argument.
 */
#include "ordwyn/recovery_engine/recovery_payloads.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "ordwyn/recovery_engine/recovery_engine.h"

namespace ordwyn {
namespace {

// A 64-character digest shared by both requests, so expected_sha256 can be compared against one
// constant.
const std::string kSha(64, 'b');

ReverseMoveRequest reverse_move() {
  return ReverseMoveRequest::create(
      {.evidence = CompletedMoveEvidence::create({.original_transaction_id = Uuid::new_v4(),
                                                  .file_id = Uuid::new_v4(),
                                                  .source_path = "/data/root/a.pdf",
                                                  .destination_path = "/data/root/Documentos/a.pdf",
                                                  .verified_sha256 = kSha}),
       .expected_size = 12,
       .expected_created_at = UtcTime::parse("2026-01-01T00:00:00Z"),
       .expected_modified_at = UtcTime::parse("2026-01-02T00:00:00Z")});
}

RestoreFromVaultRequest restore() {
  return RestoreFromVaultRequest::create(
      {.evidence = VaultCaptureEvidence::create(
           {.file_id = Uuid::new_v4(), .source_path = "/data/root/b.txt", .verified_sha256 = kSha})});
}

TEST(RecoveryPayloadsTest, RequestedEventsReadBackForEitherOperation) {
  const ReverseMoveRequest move = reverse_move();
  const RequestedRecovery back =
      requested_recovery_from_event(RecoveryEngine::recovery_requested_event(move));
  EXPECT_EQ(back.operation, RecoveryOperation::reverse_move);
  EXPECT_EQ(back.file_id, move.evidence().file_id());
  EXPECT_EQ(back.original_transaction_id, move.evidence().original_transaction_id());
  // A reverse move reads back swapped: the move's destination becomes current_path and its source
  // becomes destination_path.
  EXPECT_EQ(back.current_path, Path("/data/root/Documentos/a.pdf"));
  EXPECT_EQ(back.destination_path, Path("/data/root/a.pdf"));
  EXPECT_EQ(back.expected_sha256, kSha);
  EXPECT_EQ(back.expected_size, 12);

  const RestoreFromVaultRequest target = restore();
  const RequestedRecovery restored =
      requested_recovery_from_event(RecoveryEngine::recovery_requested_event(target));
  EXPECT_EQ(restored.operation, RecoveryOperation::restore_from_vault);
  EXPECT_EQ(restored.file_id, target.evidence().file_id());
  // A restore request carries none of the reverse-move-only fields, so each one stays nullopt.
  EXPECT_EQ(restored.original_transaction_id, std::nullopt);
  EXPECT_EQ(restored.current_path, std::nullopt);
  EXPECT_EQ(restored.destination_path, Path("/data/root/b.txt"));
  EXPECT_EQ(restored.expected_size, std::nullopt);
}

TEST(RecoveryPayloadsTest, RequestedEventRefusesKeysOfTheOtherOperation) {
  const DomainEvent event = RecoveryEngine::recovery_requested_event(restore());
  // Returns a copy of the restore event with one payload key changed: a null value erases the key,
  // and any other value overwrites or adds it. Type, timestamp and entity are carried over
  // unchanged.
  auto with = [&](const char* key, Json value) {
    Json p = event.payload();
    if (value.is_null()) {
      p.erase(key);
    } else {
      p[key] = std::move(value);
    }
    return DomainEvent::create({.event_type = event.event_type(),
                                .timestamp = event.timestamp(),
                                .entity_type = event.entity_type(),
                                .entity_id = event.entity_id(),
                                .payload = std::move(p)});
  };
  // One case per check: a key that only reverse moves accept, a missing operation, and a
  // request_id that is not the event's entity.
  const std::pair<const char*, DomainEvent> cases[] = {
      {"reverse-move key", with("original_path", "/data/root/b.txt")},
      {"no operation", with("operation", nullptr)},
      {"another entity", with("request_id", Uuid::new_v4().str())},
  };
  for (const auto& [name, bad] : cases) {
    // The case name is streamed into the failure message, so a failing row can be told apart from
    // the others.
    EXPECT_THROW(requested_recovery_from_event(bad), std::invalid_argument) << name;
  }
}

}  // namespace
}  // namespace ordwyn
