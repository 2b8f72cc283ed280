// Reconstruction of batches from hand-written event histories: every rule
// is reached with exactly the events that break it.
#include "ordwyn/application/batch_history.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ordwyn/application/batch_events.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/domain/recovery_records.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/recovery_engine/recovery_engine.h"
#include "ordwyn/transaction_engine/transaction_engine.h"

namespace ordwyn {
namespace {

// Turns a seconds offset into a UtcTime by adding it, in microseconds, to a fixed base; at(10) is
// the base plus 10'000'000 micros, so offsets order events directly.
UtcTime at(std::int64_t seconds) { return UtcTime::from_unix_micros(1'800'000'000'000'000 + seconds * 1'000'000); }

// Has the length of a hex SHA-256 digest and serves as both expected and verified digest, so that
// moves and their undos agree.
const std::string kDigest(64, 'a');

// Writes events straight into a store over a migrated database; the helpers copy the events the
// engines write, so each test builds a history by hand and reads it back through
// get_batch_history.
class BatchHistoryTest : public ::testing::Test {
 protected:
  // db_ is declared before store_, so it is built first and its session factory exists when the
  // store takes it.
  BatchHistoryTest() : store_(db_.session_factory()) {}

  // Every helper writes through this call, so a test's history is exactly its sequence of helper
  // calls.
  void record(const DomainEvent& event) { store_.record_event(event); }

  // The position of each id in `ids` is the input_index that a checkpoint for that decision must
  // carry.
  void start(const Uuid& batch, const std::vector<Uuid>& ids, std::int64_t t,
             std::optional<Uuid> root = std::nullopt) {
    record(batch_apply_started_event(batch, ids, at(t), root));
  }

  // The default time of 50 falls between the usual start at 10 and completion at 90.
  void checkpoint(const Uuid& batch, const Uuid& pd, std::int64_t index, BatchApplyItemStatus status,
                  std::optional<Uuid> tx = std::nullopt, std::optional<std::string> reason = std::nullopt,
                  std::int64_t t = 50) {
    BatchApplyItemResult item;
    item.policy_decision_id = pd;
    item.input_index = index;
    item.status = status;
    item.transaction_id = tx;
    item.reason_code = reason;
    record(batch_item_recorded_event(batch, item, at(t)));
  }

  // The summary counts are compared with the outcomes rebuilt from the checkpoints and moves, not
  // taken as given.
  void complete(const Uuid& batch, BatchApplySummary summary, std::int64_t t = 90) {
    record(batch_apply_completed_event(batch, at(t), summary));
  }

  // A move of `pd` under `batch` with its events as the engine writes
  // them: requested (unless refused by prepare) and the terminal.
  TransactionResult move(const std::optional<Uuid>& batch, const Uuid& pd, TransactionStatus status,
                         const std::string& name = "report.pdf", bool terminal = true) {
    // The same id is the request id of both the request and the result, and a checkpoint's
    // transaction_id names it to link the two.
    const Uuid id = Uuid::new_v4();
    TransactionResultFields f;
    f.request_id = id;
    f.file_id = Uuid::new_v4();
    f.proposal_id = Uuid::new_v4();
    f.policy_decision_id = pd;
    f.source_path = Path("/root/in") / name;
    f.destination_path = Path("/root/Documentos") / name;
    f.destination_category = DestinationCategory::documents;
    f.expected_sha256 = kDigest;
    f.expected_size = 10;
    f.status = status;
    f.evaluated_at = at(20);
    f.transaction_engine_id = "v1";
    f.batch_id = batch;
    // A rejected move gets only a rejection code; the other statuses get start and completion
    // times, plus a failure reason if failed or a verified digest if succeeded.
    if (status == TransactionStatus::rejected) {
      f.rejection_code = RejectionCode::destination_already_exists;
    } else {
      f.started_at = at(21);
      f.completed_at = at(22);
      if (status == TransactionStatus::failed) f.failure_reason = "Permission denied";
      if (status == TransactionStatus::succeeded) f.verified_sha256 = kDigest;
    }
    TransactionResult result = TransactionResult::create(f);
    // A rejected move therefore leaves only its terminal event; the other statuses leave
    // requested, then terminal.
    if (status != TransactionStatus::rejected) {
      TransactionRequest request = TransactionRequest::create({
          .id = id, .file_id = f.file_id, .proposal_id = f.proposal_id, .policy_decision_id = pd,
          .source_path = f.source_path, .destination_path = f.destination_path,
          .destination_category = f.destination_category, .expected_size = 10,
          .expected_created_at = at(1), .expected_modified_at = at(1), .expected_sha256 = kDigest,
          .requested_at = at(19), .batch_id = batch});
      record(TransactionEngine::transaction_requested_event(request));
    }
    // With terminal false only the requested event is stored, the shape of a move whose outcome
    // never reached the store.
    if (terminal) record(TransactionEngine::transaction_result_event(result));
    return result;
  }

  // A succeeded undo of a succeeded move.
  void undo(const TransactionResult& moved) {
    // The reverse move runs from the moved file's destination back to its source, and
    // original_transaction_id ties it to the move's request id; that link marks the item as
    // already undone.
    const Uuid recovery = Uuid::new_v4();
    RecoveryRequest request = ReverseMoveRequest::create(
        {.id = recovery, .evidence = CompletedMoveEvidence::from_transaction_result(moved),
         .expected_size = 10, .expected_created_at = at(1), .expected_modified_at = at(1),
         .requested_at = at(60)});
    record(RecoveryEngine::recovery_requested_event(request));
    RecoveryResultFields f;
    f.request_id = recovery;
    f.operation = RecoveryOperation::reverse_move;
    f.file_id = moved.file_id();
    f.original_transaction_id = moved.request_id();
    f.source_path = moved.destination_path();
    f.destination_path = moved.source_path();
    f.expected_sha256 = kDigest;
    f.status = RecoveryStatus::succeeded;
    f.verified_sha256 = kDigest;
    f.evaluated_at = at(61);
    f.started_at = at(61);
    f.completed_at = at(62);
    f.recovery_engine_id = "v1";
    record(RecoveryEngine::recovery_result_event(RecoveryResult::create(f)));
  }

  // A failure is recorded without stopping the test, and a default entry is returned so the
  // remaining expectations still run; `items` chooses whether the per-item list is built.
  BatchHistoryEntry entry(const Uuid& batch, bool items = true) {
    auto result = get_batch_history(store_, batch, items);
    if (auto* failure = std::get_if<LookupFailure>(&result)) {
      ADD_FAILURE() << "unexpected failure: " << failure->detail;
      return {};
    }
    return std::get<BatchHistoryEntry>(result);
  }

  // The counterpart of entry: it expects a LookupFailure and reports any entry as a test failure.
  LookupFailure failure_of(const Uuid& batch) {
    auto result = get_batch_history(store_, batch, true);
    if (!std::holds_alternative<LookupFailure>(result)) {
      ADD_FAILURE() << "expected a failure";
      return {};
    }
    return std::get<LookupFailure>(result);
  }

  testing::MigratedDatabase db_;
  OrdwynStore store_;
};

// An id with no events at all is not_found, and the detail names the id.
TEST_F(BatchHistoryTest, UnknownBatchIsNotFound) {
  const Uuid batch = Uuid::new_v4();
  LookupFailure f = failure_of(batch);
  EXPECT_EQ(f.status, LookupStatus::not_found);
  EXPECT_EQ(f.detail, "no events for id=" + batch.str());
}

// A lone start has no completion, so the batch is incomplete; selected_count is the two ids of the
// start and processed_count is 0.
TEST_F(BatchHistoryTest, BatchStoppedAtOnceIsIncompleteWithNothingProcessed) {
  const Uuid batch = Uuid::new_v4();
  start(batch, {Uuid::new_v4(), Uuid::new_v4()}, 10);
  BatchHistoryEntry e = entry(batch, false);
  EXPECT_EQ(e.status, BatchStatus::incomplete);
  EXPECT_EQ(e.started_at, at(10));
  EXPECT_FALSE(e.completed_at);
  EXPECT_EQ(e.selected_count, 2);
  EXPECT_EQ(e.processed_count, 0);
  EXPECT_EQ(e.recovery_state, BatchRecoveryState::none);
  EXPECT_FALSE(e.items.has_value());
}

// One decision per outcome: a succeeded move, a skip, a failed move and a rejected move.
TEST_F(BatchHistoryTest, CompletedBatchRebuildsItemsFromTheirMoves) {
  const Uuid batch = Uuid::new_v4();
  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4(), c = Uuid::new_v4(), d = Uuid::new_v4();
  start(batch, {a, b, c, d}, 10);
  TransactionResult moved = move(batch, a, TransactionStatus::succeeded, "a.pdf");
  // The move's outcome wins over what the checkpoint says.
  checkpoint(batch, a, 0, BatchApplyItemStatus::not_applied, moved.request_id(), "stale", 51);
  checkpoint(batch, b, 1, BatchApplyItemStatus::skipped, std::nullopt, "review_outcome_is_skip", 52);
  TransactionResult failed = move(batch, c, TransactionStatus::failed, "c.pdf");
  checkpoint(batch, c, 2, BatchApplyItemStatus::not_applied, failed.request_id(), std::nullopt, 53);
  TransactionResult refused = move(batch, d, TransactionStatus::rejected, "d.pdf");
  checkpoint(batch, d, 3, BatchApplyItemStatus::not_applied, refused.request_id(), std::nullopt, 54);
  // Summary agrees with the rebuilt items: applied 1 (a), not_applied 2 (c, d), skipped 1 (b),
  // four processed out of four selected.
  complete(batch, {.selected = 4, .processed = 4, .applied = 1, .not_applied = 2, .skipped = 1});

  BatchHistoryEntry e = entry(batch);
  EXPECT_EQ(e.status, BatchStatus::completed);
  EXPECT_EQ(e.completed_at, at(90));
  // Available, because the one applied item has not been undone.
  EXPECT_EQ(e.recovery_state, BatchRecoveryState::available);
  ASSERT_EQ(e.items->size(), 4u);
  const auto& items = *e.items;
  EXPECT_EQ(items[0].status, BatchApplyItemStatus::applied);
  EXPECT_FALSE(items[0].reason_code);
  EXPECT_EQ(items[0].filename, "a.pdf");
  EXPECT_EQ(items[0].source_path, Path("/root/in/a.pdf"));
  EXPECT_EQ(items[0].destination_path, Path("/root/Documentos/a.pdf"));
  EXPECT_TRUE(items[0].undo_available);
  EXPECT_FALSE(items[0].already_undone);
  EXPECT_EQ(items[1].status, BatchApplyItemStatus::skipped);
  EXPECT_EQ(items[1].reason_code, "review_outcome_is_skip");
  // A skip has no move, so nothing gives it a filename.
  EXPECT_FALSE(items[1].filename);
  EXPECT_EQ(items[2].status, BatchApplyItemStatus::not_applied);
  // A failed move's reason comes from its failure_reason, and a rejected one's from the name of
  // its rejection code.
  EXPECT_EQ(items[2].reason_code, "Permission denied");
  EXPECT_FALSE(items[2].undo_available);
  EXPECT_EQ(items[3].reason_code, "destination_already_exists");
  EXPECT_EQ(e.applied_count, 1);
  EXPECT_EQ(e.not_applied_count, 2);
  EXPECT_EQ(e.skipped_count, 1);

  // Without items the counts and state are the same.
  BatchHistoryEntry brief = entry(batch, false);
  EXPECT_FALSE(brief.items.has_value());
  EXPECT_EQ(brief.applied_count, 1);
  EXPECT_EQ(brief.recovery_state, BatchRecoveryState::available);
  // Dropping the items makes the two reads comparable, so the equality shows the brief read
  // derives the same counts and state.
  e.items.reset();
  EXPECT_EQ(brief, e);
}

// Two applied moves: none undone is available, one of two is mixed, both are fully_recovered.
TEST_F(BatchHistoryTest, RecoveryStateFollowsTheUndos) {
  const Uuid batch = Uuid::new_v4();
  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  start(batch, {a, b}, 10);
  TransactionResult first = move(batch, a, TransactionStatus::succeeded, "a.txt");
  checkpoint(batch, a, 0, BatchApplyItemStatus::applied, first.request_id(), std::nullopt, 50);
  TransactionResult second = move(batch, b, TransactionStatus::succeeded, "b.txt");
  checkpoint(batch, b, 1, BatchApplyItemStatus::applied, second.request_id(), std::nullopt, 51);
  complete(batch, {.selected = 2, .processed = 2, .applied = 2});

  EXPECT_EQ(entry(batch).recovery_state, BatchRecoveryState::available);
  undo(first);
  BatchHistoryEntry mixed = entry(batch);
  EXPECT_EQ(mixed.recovery_state, BatchRecoveryState::mixed);
  EXPECT_TRUE((*mixed.items)[0].already_undone);
  // An undone item no longer offers an undo.
  EXPECT_FALSE((*mixed.items)[0].undo_available);
  undo(second);
  EXPECT_EQ(entry(batch).recovery_state, BatchRecoveryState::fully_recovered);
}

// Each case writes a minimal history that breaks one rule, and its detail is compared word for
// word after the placeholders are filled in.
TEST_F(BatchHistoryTest, StructuralFaultsOfTheBatchEvents) {
  struct Case {
    const char* name;
    std::function<void(const Uuid& batch, const Uuid& a, const Uuid& b)> write;
    LookupStatus status;
    std::string detail;  // "{batch}" stands for the id
  };
  const std::vector<Case> cases = {
      {"two starts",
       [&](auto& batch, auto& a, auto&) { start(batch, {a}, 10); start(batch, {a}, 11); },
       LookupStatus::ambiguous, "2 BATCH_APPLY_STARTED events for id={batch}"},
      {"no start",
       [&](auto& batch, auto& a, auto&) { checkpoint(batch, a, 0, BatchApplyItemStatus::skipped); },
       LookupStatus::malformed, "batch events exist for id={batch} without BATCH_APPLY_STARTED"},
      {"two completions",
       [&](auto& batch, auto& a, auto&) {
         start(batch, {a}, 10);
         // The empty summaries would also fail the checkpoint count, so the expected detail shows
         // the duplicate completion is reported first.
         complete(batch, {}, 90);
         complete(batch, {}, 91);
       },
       LookupStatus::ambiguous, "2 BATCH_APPLY_COMPLETED events for id={batch}"},
      {"same decision twice",
       [&](auto& batch, auto& a, auto& b) {
         start(batch, {a, b}, 10);
         checkpoint(batch, a, 0, BatchApplyItemStatus::skipped, std::nullopt, std::nullopt, 50);
         // Index 1 belongs to b, so this is also a mismatch; the expected detail shows the
         // duplicate decision is reported first.
         checkpoint(batch, a, 1, BatchApplyItemStatus::skipped, std::nullopt, std::nullopt, 51);
       },
       LookupStatus::ambiguous, "duplicate BATCH_ITEM_RECORDED for policy_decision_id={a} in batch={batch}"},
      {"same index twice",
       [&](auto& batch, auto& a, auto& b) {
         start(batch, {a, b}, 10);
         checkpoint(batch, a, 0, BatchApplyItemStatus::skipped, std::nullopt, std::nullopt, 50);
         // b at index 0 also mismatches; the duplicate index is the fault reported.
         checkpoint(batch, b, 0, BatchApplyItemStatus::skipped, std::nullopt, std::nullopt, 51);
       },
       LookupStatus::ambiguous, "duplicate BATCH_ITEM_RECORDED for input_index=0 in batch={batch}"},
      {"index out of range",
       [&](auto& batch, auto& a, auto&) {
         start(batch, {a}, 10);
         // With one selected id, only index 0 is valid.
         checkpoint(batch, a, 1, BatchApplyItemStatus::skipped);
       },
       LookupStatus::malformed, "BATCH_ITEM_RECORDED input_index=1 out of range for batch={batch}"},
      {"index names another decision",
       [&](auto& batch, auto& a, auto& b) {
         start(batch, {a, b}, 10);
         // Index 1 exists but holds b, not a.
         checkpoint(batch, a, 1, BatchApplyItemStatus::skipped);
       },
       LookupStatus::malformed,
       "BATCH_ITEM_RECORDED policy_decision_id/input_index mismatch against BATCH_APPLY_STARTED for "
       "batch={batch}"},
      {"completed without every checkpoint",
       [&](auto& batch, auto& a, auto& b) {
         start(batch, {a, b}, 10);
         checkpoint(batch, a, 0, BatchApplyItemStatus::skipped);
         // The summary matches the one checkpoint, so only the checkpoint count is at fault.
         complete(batch, {.selected = 2, .processed = 1, .skipped = 1});
       },
       LookupStatus::malformed, "COMPLETED batch={batch} has 1 item checkpoints for 2 selected ids"},
      {"summary disagrees",
       [&](auto& batch, auto& a, auto&) {
         start(batch, {a}, 10);
         checkpoint(batch, a, 0, BatchApplyItemStatus::skipped);
         // The checkpoint is a skip while the summary counts one not_applied.
         complete(batch, {.selected = 1, .processed = 1, .not_applied = 1});
       },
       LookupStatus::malformed,
       "BATCH_APPLY_COMPLETED summary for batch={batch} disagrees with independently reconstructed "
       "item outcomes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid batch = Uuid::new_v4(), a = Uuid::new_v4(), b = Uuid::new_v4();
    c.write(batch, a, b);
    std::string detail = c.detail;
    // Replaces the first occurrence of each placeholder, which is enough because each detail holds
    // at most one of each.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{batch}", batch.str()}, {"{a}", a.str()}}) {
      if (auto pos = detail.find(key); pos != std::string::npos) detail.replace(pos, key.size(), value);
    }
    LookupFailure f = failure_of(batch);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.detail, detail);
  }
}

// Each start payload lacks a field or has one of the wrong type.
TEST_F(BatchHistoryTest, UnreadablePayloadsAreMalformed) {
  const std::vector<std::pair<const char*, Json>> starts = {
      {"ids missing", Json{{"batch_id", "x"}}},
      {"id not a uuid", Json{{"requested_policy_decision_ids", {"nope"}}}},
      {"root not a uuid", Json{{"requested_policy_decision_ids", Json::array()}, {"managed_root_id", 5}}},
  };
  for (const auto& [name, payload] : starts) {
    SCOPED_TRACE(name);
    const Uuid batch = Uuid::new_v4();
    record(DomainEvent::create({.event_type = EventType::batch_apply_started, .timestamp = at(1),
                                .entity_type = EntityType::batch, .entity_id = batch, .payload = payload}));
    LookupFailure f = failure_of(batch);
    EXPECT_EQ(f.status, LookupStatus::malformed);
    // rfind from position 0 is a prefix test; only the prefix is fixed, the rest carries the
    // parser's message.
    EXPECT_EQ(f.detail.rfind("failed to reconstruct batch event payload for " + batch.str() + ": ", 0), 0u)
        << f.detail;
  }

  const Uuid pd = Uuid::new_v4();
  // A complete item payload; each variant below removes or changes one field, so the failure comes
  // from that field alone.
  const Json good{{"batch_id", "x"}, {"policy_decision_id", pd.str()}, {"input_index", 0},
                  {"item_status", "skipped"}, {"reason_code", nullptr}, {"transaction_id", nullptr}};
  auto without = [&](const char* key) { Json j = good; j.erase(key); return j; };
  auto with = [&](const char* key, Json value) { Json j = good; j[key] = std::move(value); return j; };
  // Absent reason_code and transaction_id keys are malformed even though null values for them are
  // accepted; the key itself is required.
  const std::vector<std::pair<const char*, Json>> items = {
      {"no reason_code key", without("reason_code")},
      {"no transaction_id key", without("transaction_id")},
      {"unknown status", with("item_status", "done")},
      {"fractional index", with("input_index", 0.5)},
      {"index as flag", with("input_index", true)},
      {"file id not a uuid", with("file_id", "abc")},
  };
  for (const auto& [name, payload] : items) {
    SCOPED_TRACE(name);
    const Uuid batch = Uuid::new_v4();
    // A fresh batch per case keeps one malformed item from affecting the next.
    start(batch, {pd}, 1);
    record(DomainEvent::create({.event_type = EventType::batch_item_recorded, .timestamp = at(2),
                                .entity_type = EntityType::batch, .entity_id = batch, .payload = payload}));
    EXPECT_EQ(failure_of(batch).status, LookupStatus::malformed);
  }

  // A start event of an earlier version, without the folder key, rebuilds
  // with no folder; an index written as text converts.
  const Uuid batch = Uuid::new_v4();
  record(DomainEvent::create({.event_type = EventType::batch_apply_started, .timestamp = at(1),
                              .entity_type = EntityType::batch, .entity_id = batch,
                              .payload = Json{{"batch_id", batch.str()},
                                              {"requested_policy_decision_ids", {pd.str()}}}}));
  // Apart from the textual index this is the good skip payload, so it rebuilds as one skipped item
  // despite the payload's batch_id "x".
  record(DomainEvent::create({.event_type = EventType::batch_item_recorded, .timestamp = at(2),
                              .entity_type = EntityType::batch, .entity_id = batch,
                              .payload = with("input_index", "0")}));
  BatchHistoryEntry e = entry(batch);
  EXPECT_FALSE(e.managed_root_id);
  EXPECT_EQ(e.skipped_count, 1);
}

// A checkpoint's transaction_id must name a move carrying the same batch and decision, and that
// move must have a terminal.
TEST_F(BatchHistoryTest, CheckpointMustNameAMoveOfThisBatchAndDecision) {
  const Uuid a = Uuid::new_v4();
  {
    // A move of another batch.
    const Uuid batch = Uuid::new_v4();
    start(batch, {a}, 10);
    // The move carries a fresh batch id, not this one.
    TransactionResult other = move(Uuid::new_v4(), a, TransactionStatus::succeeded);
    checkpoint(batch, a, 0, BatchApplyItemStatus::applied, other.request_id());
    LookupFailure f = failure_of(batch);
    EXPECT_EQ(f.status, LookupStatus::malformed);
    EXPECT_EQ(f.detail, "BATCH_ITEM_RECORDED for policy_decision_id=" + a.str() +
                            " references transaction_id=" + other.request_id().str() +
                            ", which does not genuinely belong to this batch/policy_decision_id");
  }
  {
    // A move of another decision.
    const Uuid batch = Uuid::new_v4();
    start(batch, {a}, 10);
    TransactionResult other = move(batch, Uuid::new_v4(), TransactionStatus::succeeded);
    checkpoint(batch, a, 0, BatchApplyItemStatus::applied, other.request_id());
    EXPECT_EQ(failure_of(batch).status, LookupStatus::malformed);
  }
  {
    // A move that does not resolve (requested, never finished).
    const Uuid batch = Uuid::new_v4();
    start(batch, {a}, 10);
    // Only the requested event is stored, so the referenced move has no outcome.
    TransactionResult open = move(batch, a, TransactionStatus::succeeded, "x", /*terminal=*/false);
    checkpoint(batch, a, 0, BatchApplyItemStatus::applied, open.request_id());
    LookupFailure f = failure_of(batch);
    EXPECT_EQ(f.status, LookupStatus::malformed);
    EXPECT_NE(f.detail.find(", which does not resolve: "), std::string::npos) << f.detail;
  }
}

// A process that ends after a move's outcome is stored but before its
// checkpoint leaves a moved file only the move's own events name. The batch
// shows it (after the checkpointed items), counts it as applied, and offers
// its undo; a move whose outcome was never stored is shown, never offered.
TEST_F(BatchHistoryTest, MovesWithoutCheckpointOfAnIncompleteBatchAreShown) {
  const Uuid batch = Uuid::new_v4();
  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4(), c = Uuid::new_v4(), d = Uuid::new_v4();
  start(batch, {a, b, c, d}, 10);
  TransactionResult first = move(batch, a, TransactionStatus::succeeded, "a.txt");
  checkpoint(batch, a, 0, BatchApplyItemStatus::applied, first.request_id());
  // c's move is requested only, and b's finishes, yet neither gets a checkpoint.
  TransactionResult open = move(batch, c, TransactionStatus::succeeded, "c.txt", /*terminal=*/false);
  TransactionResult lost = move(batch, b, TransactionStatus::succeeded, "b.txt");
  // Unrelated moves: another batch, and one outside any batch.
  move(Uuid::new_v4(), d, TransactionStatus::succeeded);
  move(std::nullopt, d, TransactionStatus::succeeded);

  BatchHistoryEntry e = entry(batch);
  EXPECT_EQ(e.status, BatchStatus::incomplete);
  ASSERT_EQ(e.items->size(), 3u);
  const auto& items = *e.items;
  EXPECT_EQ(items[0].transaction_id, first.request_id());
  // Moves without a checkpoint follow in input_index order: b (1) before c (2), even though c's
  // move was written first.
  EXPECT_EQ(items[1].policy_decision_id, b);
  EXPECT_EQ(items[1].input_index, 1);
  EXPECT_EQ(items[1].transaction_id, lost.request_id());
  EXPECT_EQ(items[1].status, BatchApplyItemStatus::applied);
  EXPECT_TRUE(items[1].undo_available);
  EXPECT_EQ(items[1].destination_path, Path("/root/Documentos/b.txt"));
  EXPECT_EQ(items[2].policy_decision_id, c);
  EXPECT_EQ(items[2].input_index, 2);
  EXPECT_EQ(items[2].status, BatchApplyItemStatus::not_applied);
  EXPECT_EQ(items[2].reason_code, "requested_without_terminal");
  EXPECT_EQ(items[2].destination_path, Path("/root/Documentos/c.txt"));
  EXPECT_FALSE(items[2].undo_available);
  EXPECT_FALSE(items[2].already_undone);
  // Applied 2 is a and b, not_applied 1 is c, so processed is 3.
  EXPECT_EQ(e.applied_count, 2);
  EXPECT_EQ(e.not_applied_count, 1);
  EXPECT_EQ(e.processed_count, 3);
  EXPECT_EQ(e.recovery_state, BatchRecoveryState::available);
  // The moves without checkpoint count in an entry read without items too.
  BatchHistoryEntry without_items = e;
  without_items.items.reset();
  EXPECT_EQ(entry(batch, false), without_items);

  undo(lost);
  EXPECT_TRUE((*entry(batch).items)[1].already_undone);
  EXPECT_EQ(entry(batch, false).recovery_state, BatchRecoveryState::mixed);
}

// a is checkpointed as skipped, yet a move of this batch for a exists, so the two accounts
// contradict each other.
TEST_F(BatchHistoryTest, UncheckpointedMoveForACheckpointedDecisionIsMalformed) {
  const Uuid batch = Uuid::new_v4();
  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  start(batch, {a, b}, 10);
  checkpoint(batch, a, 0, BatchApplyItemStatus::skipped);
  move(batch, a, TransactionStatus::succeeded);
  EXPECT_EQ(failure_of(batch).status, LookupStatus::malformed);
}

// --- recent list ------------------------------------------------------------

class RecentBatchHistoryTest : public BatchHistoryTest {
 protected:
  // Both row kinds carry batch_id, so visit reads it from either.
  std::vector<Uuid> ids(const std::vector<BatchHistoryRow>& rows) {
    std::vector<Uuid> out;
    for (const auto& row : rows) {
      out.push_back(std::visit([](const auto& r) { return r.batch_id; }, row));
    }
    return out;
  }
};

// Dated rows come newest start first (30, 20, 10), and undated rows follow in id order; a broken
// batch keeps its place with its start time and status name.
TEST_F(RecentBatchHistoryTest, NewestFirstWithUnavailableRowsInPlace) {
  const Uuid pd = Uuid::new_v4();
  const Uuid old_batch = Uuid::new_v4(), broken = Uuid::new_v4(), newest = Uuid::new_v4();
  const DomainEvent old_start = batch_apply_started_event(old_batch, {pd}, at(10), std::nullopt);
  record(old_start);
  start(broken, {pd}, 20);
  checkpoint(broken, pd, 0, BatchApplyItemStatus::skipped);
  // A skip summarised as applied makes this batch malformed.
  complete(broken, {.selected = 1, .processed = 1, .applied = 1});  // disagrees
  start(newest, {pd}, 30);
  // Two undated batches (two start events each), ordered by id.
  Uuid low, high;
  {
    std::array<std::uint8_t, 16> lo{}, hi{};
    // low has only its last byte set and high its first byte at 0xff, so low sorts first by id.
    lo[15] = 1;
    hi[0] = 0xff;
    low = Uuid(lo);
    high = Uuid(hi);
  }
  // high is written first, so the ordering comes from the ids, not from write order.
  for (const Uuid& twice : {high, low}) {
    start(twice, {pd}, 40);
    start(twice, {pd}, 41);
  }
  // Same start time as `old_batch`: the two keep their store order
  // (time, then event id).
  const Uuid tie = Uuid::new_v4();
  const DomainEvent tie_start = batch_apply_started_event(tie, {pd}, at(10), std::nullopt);
  record(tie_start);
  // Event ids are random, so the test computes which of the two tied rows comes first.
  const bool old_first = old_start.id() < tie_start.id();

  auto rows = list_recent_batch_history(store_);
  EXPECT_EQ(ids(rows), (std::vector<Uuid>{newest, broken, old_first ? old_batch : tie,
                                          old_first ? tie : old_batch, low, high}));
  ASSERT_TRUE(std::holds_alternative<UnavailableBatchHistoryRow>(rows[1]));
  EXPECT_EQ(std::get<UnavailableBatchHistoryRow>(rows[1]),
            (UnavailableBatchHistoryRow{broken, at(20), "malformed"}));
  EXPECT_EQ(std::get<UnavailableBatchHistoryRow>(rows[4]),
            (UnavailableBatchHistoryRow{low, std::nullopt, "ambiguous"}));
  const auto& first = std::get<BatchHistoryEntry>(rows[0]);
  // Rows of the recent list are read without items.
  EXPECT_FALSE(first.items.has_value());
}

// Five batches start at offsets 0 to 4; reversed, the list runs newest first.
TEST_F(RecentBatchHistoryTest, LimitTable) {
  std::vector<Uuid> batches;
  for (int i = 0; i < 5; ++i) {
    batches.push_back(Uuid::new_v4());
    start(batches.back(), {Uuid::new_v4()}, i);
  }
  std::reverse(batches.begin(), batches.end());
  // A positive limit keeps the first n, capped at the 5 rows; zero keeps none; -1 keeps all but
  // the last (4), and -5 or below keeps none.
  const std::vector<std::pair<std::int64_t, std::size_t>> cases = {
      {0, 0}, {-1, 4}, {-5, 0}, {-9, 0}, {1, 1}, {5, 5}, {1000, 5}};
  for (auto [limit, expected] : cases) {
    SCOPED_TRACE(limit);
    auto rows = list_recent_batch_history(store_, limit);
    EXPECT_EQ(ids(rows), std::vector<Uuid>(batches.begin(), batches.begin() + expected));
  }
  // With no limit given, all 5 rows come back.
  EXPECT_EQ(list_recent_batch_history(store_).size(), 5u);
}

}  // namespace
}  // namespace ordwyn
