#include "ordwyn/application/undo_batch.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/application/batch_apply.h"
#include "ordwyn/application/batch_events.h"
#include "ordwyn/application/batch_history.h"
#include "ordwyn/application/batch_test_support.h"
#include "ordwyn/application/service_support.h"
#include "ordwyn/application/undo_restore.h"
#include "ordwyn/application/application_test_support.h"
#include "ordwyn/persistence/persistence_errors.h"

namespace ordwyn {
namespace {

class UndoBatchTest : public testing::BatchFixture {
 protected:
  // Three documents moved by one batch.
  BatchApplyResult organise_three() {
    write("a.pdf", "A");
    write("b.pdf", "B");
    write("c.pdf", "C");
    mkdir("Documentos");
    ids_ = analyze({"a.pdf", "b.pdf", "c.pdf"});
    auto result = std::get<BatchApplyResult>(apply_items(ctx_, ids_));
    EXPECT_EQ(result.summary.applied, 3);
    return result;
  }

  UndoBatchResult undo(const Uuid& batch_id) {
    UndoBatchOutcome outcome = undo_batch(ctx_, batch_id);
    if (auto* failure = std::get_if<LookupFailure>(&outcome)) {
      ADD_FAILURE() << "undo refused: " << failure->detail;
      return {};
    }
    return std::get<UndoBatchResult>(std::move(outcome));
  }

  std::vector<Uuid> ids_;
};

TEST_F(UndoBatchTest, UndoesOnlyTheMovesStillUndoable) {
  BatchApplyResult applied = organise_three();
  const Uuid first_move = *applied.items[0].transaction_id;
  ASSERT_EQ(undo_transaction(ctx_, first_move).status, ApplicationOutcomeStatus::succeeded);

  UndoBatchResult result = undo(applied.batch_id);
  EXPECT_EQ(result.batch_id, applied.batch_id);
  EXPECT_EQ(result.summary, (UndoBatchSummary{.eligible = 2, .restored = 2, .not_restored = 0}));
  ASSERT_EQ(result.items.size(), 2u);
  EXPECT_EQ(result.items[0].transaction_id, *applied.items[1].transaction_id);
  EXPECT_EQ(result.items[0].result.restored_path, root() / "b.pdf");
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) EXPECT_TRUE(exists(name)) << name;

  auto entry = std::get<BatchHistoryEntry>(get_batch_history(store_, applied.batch_id));
  EXPECT_EQ(entry.recovery_state, BatchRecoveryState::fully_recovered);
  // Nothing is left to undo.
  EXPECT_EQ(undo(applied.batch_id).summary, (UndoBatchSummary{}));
}

TEST_F(UndoBatchTest, RefusedAndUnrecordedMembersAreCountedHonestly) {
  BatchApplyResult applied = organise_three();
  // b's file is gone from where the batch put it: its undo is refused.
  std::filesystem::rename(root() / "Documentos" / "b.pdf", root() / "elsewhere.pdf");
  // c's undo happens but its outcome cannot be stored.
  store_.fail_nth(EventType::recovery_succeeded, 2);

  UndoBatchResult result = undo(applied.batch_id);
  ASSERT_EQ(result.items.size(), 3u);
  EXPECT_EQ(result.items[0].result.status, ApplicationOutcomeStatus::succeeded);
  EXPECT_EQ(result.items[1].result.status, ApplicationOutcomeStatus::rejected);
  EXPECT_EQ(result.items[1].result.reason_code, "current_file_missing");
  EXPECT_EQ(result.items[2].result.status, ApplicationOutcomeStatus::succeeded);
  EXPECT_EQ(result.items[2].result.restored_path, root() / "c.pdf");
  EXPECT_EQ(result.summary, (UndoBatchSummary{.eligible = 3, .restored = 2, .not_restored = 1}));
  EXPECT_TRUE(exists("a.pdf"));
  EXPECT_TRUE(exists("c.pdf"));
  EXPECT_TRUE(exists("elsewhere.pdf"));
}

// Only the requested event waits for the disk: it is synced before its
// rename and carries every earlier outcome with it; the outcomes (terminal
// events, a refusal of prepare) commit deferred, and nothing is left
// unsynced when the batch answers, nor when a member's store error stops it.
TEST_F(UndoBatchTest, OutcomesAreDeferredAndDurableWhenTheBatchAnswers) {
  BatchApplyResult applied = organise_three();
  write("b.pdf", "in the way");  // b's undo is refused by prepare
  std::map<EventType, std::set<bool>> unsynced_after;
  store_.after_write = [&](const DomainEvent& event) {
    unsynced_after[event.event_type()].insert(store_.has_unsynced_commits());
  };
  UndoBatchResult result = undo(applied.batch_id);
  ASSERT_EQ(result.items.size(), 3u);
  EXPECT_EQ(result.items[1].result.reason_code, "original_path_occupied");
  EXPECT_EQ(result.summary, (UndoBatchSummary{.eligible = 3, .restored = 2, .not_restored = 1}));
  EXPECT_EQ(unsynced_after[EventType::recovery_requested], std::set<bool>{false});
  EXPECT_EQ(unsynced_after[EventType::recovery_succeeded], std::set<bool>{true});
  EXPECT_EQ(unsynced_after[EventType::recovery_rejected], std::set<bool>{true});
  EXPECT_FALSE(store_.has_unsynced_commits());
  EXPECT_EQ(store_.next_commit_durability(), CommitDurability::synced);

  // The second requested event cannot be stored: the batch stops there
  // after the first member's outcome was made durable.
  write("d.pdf", "D");
  write("e.pdf", "E");
  auto more = std::get<BatchApplyResult>(apply_items(ctx_, analyze({"d.pdf", "e.pdf"})));
  ASSERT_EQ(more.summary.applied, 2);
  store_.after_write = nullptr;
  store_.fail_nth(EventType::recovery_requested, 2);
  EXPECT_EQ(undo(more.batch_id).items.size(), 1u);
  EXPECT_TRUE(exists("d.pdf"));
  EXPECT_EQ(count(EventType::recovery_succeeded), 3u);
  EXPECT_FALSE(store_.has_unsynced_commits());
  EXPECT_EQ(store_.next_commit_durability(), CommitDurability::synced);
}

// A store error before a member's commit (its requested event, or the
// refusal of its prepare, cannot be recorded) stops the batch at that
// member: the answer holds the members undone before it, counted against
// every eligible one; its file and every later member's stay where the
// batch put them, with nothing recorded for them.
struct StopCase {
  const char* name;
  EventType failing;  // the write that fails ...
  int nth;            // ... the nth of its type
  bool constraint;    // IntegrityConstraintError, else DatabaseUnavailableError
  std::size_t done;   // members undone before the stop
};

void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }

class UndoBatchStopTest : public UndoBatchTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(UndoBatchStopTest, StoreErrorBeforeAMembersCommitAnswersWhatWasDone) {
  const StopCase& stop = GetParam();
  BatchApplyResult applied = organise_three();
  const std::vector<std::string> names{"a.pdf", "b.pdf", "c.pdf"};
  const bool refused_by_prepare = stop.failing == EventType::recovery_rejected;
  if (refused_by_prepare) write("b.pdf", "in the way");
  auto seen = std::make_shared<int>(0);
  store_.before_write = [&stop, seen](const DomainEvent& event) {
    if (event.event_type() != stop.failing || ++*seen != stop.nth) return;
    if (stop.constraint) throw IntegrityConstraintError("UNIQUE constraint failed (injected)");
    throw DatabaseUnavailableError("database disk image is malformed (injected)");
  };

  const UndoBatchResult result = undo(applied.batch_id);
  EXPECT_EQ(result.batch_id, applied.batch_id);
  ASSERT_EQ(result.items.size(), stop.done);
  for (std::size_t i = 0; i < stop.done; ++i) {
    EXPECT_EQ(result.items[i].transaction_id, *applied.items[i].transaction_id);
    EXPECT_EQ(result.items[i].result.status, ApplicationOutcomeStatus::succeeded) << i;
    EXPECT_EQ(result.items[i].result.restored_path, root() / names[i]) << i;
  }
  const auto done = static_cast<std::int64_t>(stop.done);
  EXPECT_EQ(result.summary, (UndoBatchSummary{.eligible = 3, .restored = done, .not_restored = 3 - done}));

  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string organised = "Documentos/" + names[i];
    EXPECT_EQ(exists(names[i]), i < stop.done || (refused_by_prepare && i == 1)) << names[i];
    EXPECT_EQ(exists(organised), i >= stop.done) << organised;
  }
  if (refused_by_prepare) {
    EXPECT_EQ(testing::file_bytes(root() / "b.pdf"), "in the way");
  }
  EXPECT_EQ(count(EventType::recovery_requested), stop.done);
  EXPECT_EQ(count(EventType::recovery_succeeded), stop.done);
  EXPECT_EQ(count(EventType::recovery_rejected) + count(EventType::recovery_failed), 0u);
  EXPECT_FALSE(store_.has_unsynced_commits());

  // Once the store works again the same undo finishes the batch.
  store_.before_write = nullptr;
  if (refused_by_prepare) std::filesystem::remove(root() / "b.pdf");
  const UndoBatchResult rest = undo(applied.batch_id);
  EXPECT_EQ(rest.summary, (UndoBatchSummary{.eligible = 3 - done, .restored = 3 - done, .not_restored = 0}));
  for (const std::string& name : names) EXPECT_TRUE(exists(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, UndoBatchStopTest,
    ::testing::Values(StopCase{"FirstRequested", EventType::recovery_requested, 1, false, 0},
                      StopCase{"SecondRequested", EventType::recovery_requested, 2, false, 1},
                      StopCase{"ThirdRequestedConstraint", EventType::recovery_requested, 3, true, 2},
                      StopCase{"RefusalOfSecondPrepare", EventType::recovery_rejected, 1, false, 1}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Anything else a member throws is no store failure to report around: it
// passes out, and the members undone before it stay undone.
TEST_F(UndoBatchTest, OtherErrorOfAMemberPassesOut) {
  BatchApplyResult applied = organise_three();
  auto seen = std::make_shared<int>(0);
  store_.before_write = [seen](const DomainEvent& event) {
    if (event.event_type() == EventType::recovery_requested && ++*seen == 2) {
      throw std::logic_error("internal error (injected)");
    }
  };
  EXPECT_THROW(undo_batch(ctx_, applied.batch_id), std::logic_error);
  EXPECT_TRUE(exists("a.pdf"));
  EXPECT_TRUE(exists("Documentos/b.pdf"));
  EXPECT_TRUE(exists("Documentos/c.pdf"));
}

// The folder resolves for the second member and is then swapped for a link
// that never resolves (it points at itself) before that member's undo uses
// it. The first undo stands; the second and third are refused as undos
// whose folder is gone, and the answer still counts the first.
TEST_F(UndoBatchTest, FolderLostPartWayRefusesTheRestAndKeepsWhatWasRestored) {
  BatchApplyResult applied = organise_three();
  const Path real_folder = root().native() + ".real";
  struct PutFolderBack {
    Path link, real;
    ~PutFolderBack() {
      std::error_code ignored;
      if (!std::filesystem::exists(real, ignored)) return;
      std::filesystem::remove(link, ignored);
      std::filesystem::rename(real, link, ignored);
    }
  } put_back{root(), real_folder};

  int resolutions = 0;
  auto folder_lost_after_first = [&](const ServiceContext& ctx, const Uuid& file_id) {
    std::optional<SandboxRoot> resolved = resolve_historical_root(ctx, file_id);
    if (++resolutions == 2) {
      std::filesystem::rename(root(), real_folder);
      std::filesystem::create_directory_symlink(root(), root());
    }
    return resolved;
  };
  UndoBatchOutcome outcome = undo_batch(ctx_, applied.batch_id, folder_lost_after_first);
  ASSERT_TRUE(std::holds_alternative<UndoBatchResult>(outcome));
  const UndoBatchResult& result = std::get<UndoBatchResult>(outcome);

  ASSERT_EQ(result.items.size(), 3u);
  EXPECT_EQ(result.items[0].result.status, ApplicationOutcomeStatus::succeeded);
  EXPECT_EQ(result.items[0].result.restored_path, root() / "a.pdf");
  for (std::size_t i : {1u, 2u}) {
    const UndoResult& refused = result.items[i].result;
    EXPECT_EQ(refused.transaction_id, *applied.items[i].transaction_id);
    EXPECT_EQ(refused.status, ApplicationOutcomeStatus::rejected) << i;
    EXPECT_EQ(refused.reason_code, "historical_root_unavailable") << i;
    EXPECT_FALSE(refused.recovery_id) << i;
  }
  EXPECT_EQ(result.summary, (UndoBatchSummary{.eligible = 3, .restored = 1, .not_restored = 2}));

  // Events: the one undo that ran, and nothing for the refusals.
  EXPECT_EQ(count(EventType::recovery_requested), 1u);
  EXPECT_EQ(count(EventType::recovery_succeeded), 1u);
  EXPECT_EQ(count(EventType::recovery_rejected) + count(EventType::recovery_failed), 0u);

  // On disk: a is back, b and c are where the batch put them.
  EXPECT_TRUE(std::filesystem::exists(real_folder / "a.pdf"));
  EXPECT_TRUE(std::filesystem::exists(real_folder / "Documentos" / "b.pdf"));
  EXPECT_TRUE(std::filesystem::exists(real_folder / "Documentos" / "c.pdf"));
}

// A batch undo reads its members' stored facts a slice ahead and shares
// the folders' rows; each must be what the member's own lookups would have
// read: a move found, unknown, malformed or without its outcome, and the
// observation of its file.
TEST_F(UndoBatchTest, ReadAheadFactsAreWhatEachMovesOwnLookupsRead) {
  BatchApplyResult applied = organise_three();
  const Uuid unknown = Uuid::new_v4();
  const Uuid malformed = Uuid::new_v4();
  const Uuid incomplete = Uuid::new_v4();
  for (const Uuid& id : {malformed, incomplete}) {
    store_.record_event(testing::make_event(EventType::transaction_requested,
                                            EntityType::transaction, id, Json::object(),
                                            testing::test_time(1)));
  }
  store_.record_event(testing::make_event(EventType::transaction_succeeded,
                                          EntityType::transaction, malformed,
                                          Json{{"file_id", "not a uuid"}}, testing::test_time(2)));
  const std::vector<Uuid> asked{*applied.items[0].transaction_id, unknown, malformed,
                                *applied.items[1].transaction_id, incomplete,
                                *applied.items[2].transaction_id};

  const std::vector<UndoFacts> facts = read_undo_facts(store_, asked);
  ASSERT_EQ(facts.size(), asked.size());
  SharedHistoricalRoots handed_in;
  SharedHistoricalRoots read_by_itself;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    const auto move = find_transaction_result(store_, asked[i]);
    EXPECT_EQ(facts[i].move, move);
    const auto* found = std::get_if<TransactionResult>(&move);
    ASSERT_EQ(facts[i].file.has_value(), found != nullptr);
    if (found == nullptr) continue;
    EXPECT_EQ(facts[i].file, store_.get_discovered_file(found->file_id()));
    handed_in.add_file(found->file_id(), facts[i].file);
    const std::optional<SandboxRoot> single = resolve_historical_root(ctx_, found->file_id());
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(handed_in.resolve(ctx_, found->file_id()), single);
    EXPECT_EQ(read_by_itself.resolve(ctx_, found->file_id()), single);
  }
  EXPECT_EQ(std::get<LookupFailure>(facts[1].move).status, LookupStatus::not_found);
  EXPECT_EQ(std::get<LookupFailure>(facts[2].move).status, LookupStatus::malformed);
  EXPECT_EQ(std::get<LookupFailure>(facts[4].move).status, LookupStatus::incomplete);

  // A file with no observation, handed in or not, resolves to nothing.
  const Uuid unseen = Uuid::new_v4();
  EXPECT_FALSE(resolve_historical_root(ctx_, unseen).has_value());
  EXPECT_FALSE(read_by_itself.resolve(ctx_, unseen).has_value());
  handed_in.add_file(unseen, std::nullopt);
  EXPECT_FALSE(handed_in.resolve(ctx_, unseen).has_value());

  // The folder is resolved live every time, whatever is held.
  const Path real_folder = root().parent_path() / "real";
  std::filesystem::rename(root(), real_folder);
  const Uuid file_id = std::get<TransactionResult>(facts[0].move).file_id();
  EXPECT_FALSE(handed_in.resolve(ctx_, file_id).has_value());
  std::filesystem::rename(real_folder, root());
  EXPECT_EQ(handed_in.resolve(ctx_, file_id), resolve_historical_root(ctx_, file_id));
}

TEST_F(UndoBatchTest, BatchThatCannotBeRebuiltUndoesNothing) {
  BatchApplyResult applied = organise_three();
  // A second completion event makes the batch ambiguous.
  store_.record_event(batch_apply_completed_event(applied.batch_id, UtcTime::now(), applied.summary));
  UndoBatchOutcome outcome = undo_batch(ctx_, applied.batch_id);
  ASSERT_TRUE(std::holds_alternative<LookupFailure>(outcome));
  EXPECT_EQ(std::get<LookupFailure>(outcome).status, LookupStatus::ambiguous);
  EXPECT_TRUE(exists("Documentos/a.pdf"));
  EXPECT_EQ(count(EventType::recovery_requested), 0u);

  UndoBatchOutcome unknown = undo_batch(ctx_, Uuid::new_v4());
  ASSERT_TRUE(std::holds_alternative<LookupFailure>(unknown));
  EXPECT_EQ(std::get<LookupFailure>(unknown).status, LookupStatus::not_found);
}

TEST_F(UndoBatchTest, StartEventClaimingAnotherFolderIsMalformed) {
  write("a.pdf", "A");
  const auto ids = analyze({"a.pdf"});
  const Uuid batch = Uuid::new_v4();
  const Uuid elsewhere = Uuid::new_v4();
  store_.record_event(batch_apply_started_event(batch, ids, UtcTime::now(), elsewhere));
  auto result = get_batch_history(store_, batch);
  ASSERT_TRUE(std::holds_alternative<LookupFailure>(result));
  EXPECT_EQ(std::get<LookupFailure>(result).detail,
            "BATCH_APPLY_STARTED claims managed_root_id=" + elsewhere.str() + " for batch=" +
                batch.str() + ", but policy_decision_id=" + ids[0].str() +
                " resolves to managed_root_id=" + root_id().str());
}

}  // namespace
}  // namespace ordwyn
