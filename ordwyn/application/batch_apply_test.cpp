#include "ordwyn/application/batch_apply.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "ordwyn/application/batch_history.h"
#include "ordwyn/application/batch_test_support.h"
#include "ordwyn/application/errors.h"
#include "ordwyn/application/undo_batch.h"
#include "ordwyn/persistence/database_engine.h"

namespace ordwyn {
namespace {

using testing::BatchFixture;
using testing::SeamStore;

class BatchApplyTest : public BatchFixture {
 protected:
  BatchApplyResult run(const std::vector<Uuid>& ids) {
    BatchApplyOutcome outcome = apply_items(ctx_, ids);
    if (!std::holds_alternative<BatchApplyResult>(outcome)) {
      ADD_FAILURE() << "root unavailable: " << std::get<ManagedRootUnavailable>(outcome).detail;
      return {};
    }
    return std::get<BatchApplyResult>(std::move(outcome));
  }

  BatchHistoryEntry history(const Uuid& batch_id) {
    auto result = get_batch_history(store_, batch_id, true);
    if (auto* failure = std::get_if<LookupFailure>(&result)) {
      ADD_FAILURE() << "history failed: " << failure->detail;
      return {};
    }
    return std::get<BatchHistoryEntry>(std::move(result));
  }

  std::size_t batch_events() {
    return count(EventType::batch_apply_started) + count(EventType::batch_item_recorded) +
           count(EventType::batch_apply_completed);
  }
};

TEST_F(BatchApplyTest, ReadySkippedReadyMovesTheReadyFilesUnderOneBatch) {
  write("a.pdf", "A");
  write("setup.exe", "E");
  write("b.pdf", "B");
  mkdir("Documentos");
  mkdir("Programas");
  const auto ids = analyze({"a.pdf", "setup.exe", "b.pdf"});
  record_review(ids[1], HumanReviewOutcome::skip);

  BatchApplyResult result = run(ids);
  EXPECT_EQ(result.status, BatchStatus::completed);
  EXPECT_TRUE(result.completed_at);
  EXPECT_EQ(result.managed_root_id, root_id());
  EXPECT_EQ(result.requested_policy_decision_ids, ids);
  ASSERT_EQ(result.items.size(), 3u);
  EXPECT_EQ(result.items[0].status, BatchApplyItemStatus::applied);
  EXPECT_EQ(result.items[1].status, BatchApplyItemStatus::skipped);
  EXPECT_EQ(result.items[1].reason_code, "review_outcome_is_skip");
  EXPECT_EQ(result.items[2].status, BatchApplyItemStatus::applied);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(result.items[i].input_index, static_cast<std::int64_t>(i));
  EXPECT_EQ(result.summary, (BatchApplySummary{.selected = 3, .processed = 3, .applied = 2,
                                               .not_applied = 0, .skipped = 1, .invalid = 0}));

  // On disk: the ready files moved, the skipped one stayed.
  EXPECT_TRUE(exists("Documentos/a.pdf"));
  EXPECT_TRUE(exists("Documentos/b.pdf"));
  EXPECT_TRUE(exists("setup.exe"));
  EXPECT_FALSE(exists("a.pdf"));

  // Every move event names the batch.
  for (EventType type : {EventType::transaction_requested, EventType::transaction_succeeded}) {
    for (const DomainEvent& event : store_.list_events_by_type(type)) {
      EXPECT_EQ(event.payload().at("batch_id"), result.batch_id.str());
    }
  }
  EXPECT_EQ(count(EventType::batch_item_recorded), 3u);

  // The history rebuilds the same outcome.
  BatchHistoryEntry entry = history(result.batch_id);
  EXPECT_EQ(entry.status, BatchStatus::completed);
  EXPECT_EQ(entry.applied_count, 2);
  EXPECT_EQ(entry.skipped_count, 1);
  EXPECT_EQ(entry.recovery_state, BatchRecoveryState::available);
  EXPECT_EQ(entry.managed_root_id, root_id());
}

TEST_F(BatchApplyTest, SelectionRefusalsRecordNothing) {
  write("a.pdf");
  write("b.pdf");
  const auto ids = analyze({"a.pdf", "b.pdf"});

  EXPECT_THROW(apply_items(ctx_, {}), EmptyBatchSelectionError);
  try {
    apply_items(ctx_, {ids[0], ids[1], ids[0]});
    ADD_FAILURE() << "duplicates accepted";
  } catch (const DuplicatePolicyDecisionIdError& e) {
    EXPECT_EQ(e.duplicate_ids(), std::vector<Uuid>{ids[0]});
  }

  // A second root, plus an id that resolves nowhere.
  platform::TempDir other;
  std::ofstream(other.path() / "c.pdf") << "C";
  const Uuid other_root = register_root(other.path());
  AnalyzeRootResult analysed = analyze_managed_root(ctx_, other_root);
  const Uuid other_id = std::get<AnalyzedScanResult>(analysed).items.at(0).policy_decision_id;
  try {
    apply_items(ctx_, {ids[0], Uuid::new_v4(), other_id});
    ADD_FAILURE() << "mixed roots accepted";
  } catch (const MixedManagedRootsError& e) {
    EXPECT_EQ(e.roots_seen(), (std::set<Uuid>{root_id(), other_root}));
  }

  // The root removed after analysis.
  store_.remove_managed_root(root_id(), UtcTime::now());
  BatchApplyOutcome outcome = apply_items(ctx_, ids);
  ASSERT_TRUE(std::holds_alternative<ManagedRootUnavailable>(outcome));
  EXPECT_EQ(std::get<ManagedRootUnavailable>(outcome).status, ManagedRootLookupStatus::not_found);

  EXPECT_EQ(batch_events(), 0u);
  EXPECT_TRUE(exists("a.pdf"));
}

TEST_F(BatchApplyTest, IdsStoredNowhereRunAsABatchWithoutRoot) {
  const std::vector<Uuid> ids{Uuid::new_v4(), Uuid::new_v4()};
  BatchApplyResult result = run(ids);
  EXPECT_EQ(result.status, BatchStatus::completed);
  EXPECT_FALSE(result.managed_root_id);
  for (const auto& item : result.items) {
    EXPECT_EQ(item.status, BatchApplyItemStatus::not_applied);
    EXPECT_EQ(item.reason_code, "policy_decision_not_found");
  }
  EXPECT_EQ(history(result.batch_id).not_applied_count, 2);
}

// A batch reads its items' stored facts a slice ahead; each must be what
// the item's own lookups would have read: a decision found, unknown or
// malformed, its proposal, its file.
TEST_F(BatchApplyTest, ReadAheadFactsAreWhatEachItemsOwnLookupsRead) {
  write("a.pdf", "A");
  write("b.pdf", "B");
  const auto ids = analyze({"a.pdf", "b.pdf"});
  const Uuid unknown = Uuid::new_v4();
  const Uuid malformed = Uuid::new_v4();
  store_.record_event(testing::make_event(EventType::policy_evaluated, EntityType::policy_decision,
                                          malformed, Json{{"proposal_id", "not a uuid"}},
                                          testing::test_time(1)));
  const std::vector<Uuid> asked{ids[0], unknown, malformed, ids[1]};
  const std::vector<ApplyFacts> facts = read_apply_facts(store_, asked);
  ASSERT_EQ(facts.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    const auto decision = find_policy_decision(store_, asked[i]);
    EXPECT_EQ(facts[i].decision, decision);
    const auto* found = std::get_if<PolicyDecision>(&decision);
    ASSERT_EQ(facts[i].proposal.has_value(), found != nullptr);
    if (found == nullptr) continue;
    EXPECT_EQ(*facts[i].proposal, find_proposal(store_, found->proposal_id()));
    EXPECT_EQ(facts[i].file, store_.get_discovered_file(found->file_id()));
    EXPECT_TRUE(facts[i].file.has_value());
  }
  EXPECT_TRUE(std::holds_alternative<LookupFailure>(facts[1].decision));
  EXPECT_EQ(std::get<LookupFailure>(facts[2].decision).status, LookupStatus::malformed);
}

// The facts the folder check read serve the first slices' items, later
// slices read theirs again: each item, wherever it falls, is applied or
// refused with its own facts.
TEST_F(BatchApplyTest, EveryItemOfALargeBatchIsAppliedWithItsOwnFacts) {
  const std::vector<std::string> names{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"};
  for (const std::string& name : names) write(name, name);
  mkdir("Documentos");
  const auto analysed = analyze(names);
  // First slice, a slice boundary, a later kept slice, past the kept ones.
  const std::vector<std::size_t> at{3, kLookupSlice, 3 * kLookupSlice + 7, 4 * kLookupSlice,
                                    5 * kLookupSlice + 20};
  std::vector<Uuid> ids;
  for (std::size_t i = 0; i < 5 * kLookupSlice + 30; ++i) ids.push_back(Uuid::new_v4());
  for (std::size_t k = 0; k < at.size(); ++k) ids[at[k]] = analysed[k];

  BatchApplyResult result = run(ids);
  ASSERT_EQ(result.items.size(), ids.size());
  EXPECT_EQ(result.summary.applied, 5);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const BatchApplyItemResult& item = result.items[at[k]];
    EXPECT_EQ(item.status, BatchApplyItemStatus::applied) << k;
    EXPECT_EQ(item.policy_decision_id, analysed[k]);
    EXPECT_EQ(item.filename, names[k]);
    EXPECT_EQ(item.destination_path, root() / "Documentos" / names[k]);
  }
  EXPECT_EQ(result.items[0].reason_code, "policy_decision_not_found");
  EXPECT_EQ(result.items.back().reason_code, "policy_decision_not_found");
  for (const std::string& name : names) EXPECT_TRUE(exists("Documentos/" + name)) << name;
}

// Contradictory stored facts of one item (an approval naming another file)
// make the authorization refuse to be built. That item is reported invalid
// and checkpointed; the files moved before and after it stay reported.
TEST_F(BatchApplyTest, ContradictoryFactsOfOneItemDoNotAbortTheBatch) {
  write("a.pdf", "A");
  write("setup.exe", "E");
  write("b.pdf", "B");
  mkdir("Documentos");
  mkdir("Programas");
  const auto ids = analyze({"a.pdf", "setup.exe", "b.pdf"});
  const PolicyDecision decision = decision_of(ids[1]);
  store_.record_event(human_review_recorded_event(HumanReviewDecision::create({
      .policy_decision_id = decision.id(),
      .proposal_id = decision.proposal_id(),
      .file_id = Uuid::new_v4(),
      .outcome = HumanReviewOutcome::approve,
      .destination_category = decision.destination_category(),
      .policy_engine_id = decision.policy_engine_id(),
      .proposal_engine_id = decision.proposal_engine_id(),
      .human_review_engine_id = "v1",
  })));

  BatchApplyResult result = run(ids);
  EXPECT_EQ(result.status, BatchStatus::completed);
  ASSERT_EQ(result.items.size(), 3u);
  EXPECT_EQ(result.items[0].status, BatchApplyItemStatus::applied);
  const BatchApplyItemResult& bad = result.items[1];
  EXPECT_EQ(bad.status, BatchApplyItemStatus::invalid);
  EXPECT_EQ(bad.reason_code, "malformed_event_payload");
  EXPECT_EQ(bad.reason, "review.file_id does not match policy_decision.file_id");
  EXPECT_EQ(bad.file_id, decision.file_id());
  EXPECT_EQ(bad.filename, "setup.exe");
  EXPECT_FALSE(bad.transaction_id);
  EXPECT_EQ(result.items[2].status, BatchApplyItemStatus::applied);
  EXPECT_EQ(result.summary.invalid, 1);
  EXPECT_TRUE(exists("setup.exe"));
  EXPECT_TRUE(exists("Documentos/a.pdf"));
  EXPECT_TRUE(exists("Documentos/b.pdf"));

  BatchHistoryEntry entry = history(result.batch_id);
  EXPECT_EQ(entry.status, BatchStatus::completed);
  EXPECT_EQ(entry.invalid_count, 1);
  EXPECT_EQ((*entry.items)[1].filename, "setup.exe");
}

// The move of item 2 of 3 succeeds but its outcome cannot be stored: the
// batch stops, reporting the move's true result; the third file is never
// touched; the history says the second move has no recorded outcome.
TEST_F(BatchApplyTest, TerminalEventFailureStopsTheBatch) {
  write("a.pdf", "A");
  write("b.pdf", "B");
  write("c.pdf", "C");
  mkdir("Documentos");
  const auto ids = analyze({"a.pdf", "b.pdf", "c.pdf"});
  store_.fail_nth(EventType::transaction_succeeded, 2);

  BatchApplyResult result = run(ids);
  EXPECT_EQ(result.status, BatchStatus::incomplete);
  EXPECT_FALSE(result.completed_at);
  ASSERT_EQ(result.items.size(), 2u);
  const BatchApplyItemResult& second = result.items[1];
  EXPECT_EQ(second.status, BatchApplyItemStatus::applied);
  EXPECT_FALSE(second.proposal_id);
  EXPECT_FALSE(second.file_id);
  EXPECT_FALSE(second.filename);
  EXPECT_EQ(second.destination_path, root() / "Documentos" / "b.pdf");
  EXPECT_EQ(result.summary.selected, 3);
  EXPECT_EQ(result.summary.processed, 2);
  EXPECT_TRUE(exists("Documentos/b.pdf"));
  EXPECT_TRUE(exists("c.pdf"));
  EXPECT_EQ(count(EventType::batch_item_recorded), 1u);
  EXPECT_EQ(count(EventType::batch_apply_completed), 0u);

  store_.before_write = nullptr;
  BatchHistoryEntry entry = history(result.batch_id);
  ASSERT_EQ(entry.items->size(), 2u);
  EXPECT_EQ((*entry.items)[1].reason_code, "requested_without_terminal");
  EXPECT_EQ((*entry.items)[1].destination_path, root() / "Documentos" / "b.pdf");
  EXPECT_FALSE((*entry.items)[1].undo_available);
}

TEST_F(BatchApplyTest, CheckpointOrCompletionFailureLeavesTheBatchIncomplete) {
  write("a.pdf", "A");
  write("b.pdf", "B");
  mkdir("Documentos");
  const auto ids = analyze({"a.pdf", "b.pdf"});
  {
    store_.fail_nth(EventType::batch_item_recorded, 1);
    BatchApplyResult result = run(ids);
    EXPECT_EQ(result.status, BatchStatus::incomplete);
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].status, BatchApplyItemStatus::applied);
    EXPECT_FALSE(exists("Documentos/b.pdf"));
    // The moved file has no checkpoint, but its own events name the batch.
    store_.before_write = nullptr;
    BatchHistoryEntry entry = history(result.batch_id);
    ASSERT_EQ(entry.items->size(), 1u);
    EXPECT_TRUE((*entry.items)[0].undo_available);
  }
  {
    write("c.pdf", "C");
    write("d.pdf", "D");
    const auto more = analyze({"c.pdf", "d.pdf"});
    store_.fail_nth(EventType::batch_apply_completed, 1);
    BatchApplyResult result = run(more);
    EXPECT_EQ(result.status, BatchStatus::incomplete);
    EXPECT_FALSE(result.completed_at);
    EXPECT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.summary.applied, 2);
  }
}

// Only what must be on disk before a rename waits for it: each requested
// event is synced; move outcomes and checkpoints commit deferred and are
// flushed by the next synced write or before the batch answers, also when
// it stops early.
TEST_F(BatchApplyTest, RequestedEventsAreSyncedAndNothingIsLeftUnsyncedAtTheAnswer) {
  write("a.pdf", "A");
  write("b.pdf", "B");
  write("c.pdf", "C");
  mkdir("Documentos");
  const auto ids = analyze({"a.pdf", "b.pdf", "c.pdf"});
  // How the store commits each event other than the requested ones.
  std::map<EventType, std::set<CommitDurability>> seen;
  // A requested event is on disk, with every deferred commit before it, by
  // the time the rename it announces runs: the engine counts no commit left
  // unsynced once the event is stored. Before the second and third, the
  // previous item's outcome and checkpoint were still waiting.
  int requested = 0;
  int unsynced_before = 0;
  std::vector<int> unsynced_after;  // which requested events, 1-based
  store_.before_write = [&](const DomainEvent& event) {
    if (event.event_type() != EventType::transaction_requested) {
      seen[event.event_type()].insert(store_.commit_durability_of(event));
      return;
    }
    ++requested;
    if (database_.engine().has_unsynced_commits()) ++unsynced_before;
  };
  store_.after_write = [&](const DomainEvent& event) {
    if (event.event_type() != EventType::transaction_requested) return;
    if (database_.engine().has_unsynced_commits()) unsynced_after.push_back(requested);
  };
  BatchApplyResult result = run(ids);
  store_.after_write = nullptr;
  EXPECT_EQ(result.summary.applied, 3);
  EXPECT_EQ(requested, 3);
  EXPECT_EQ(unsynced_before, 2);
  EXPECT_EQ(unsynced_after, std::vector<int>{}) << "requested events left unsynced";
  using D = CommitDurability;
  EXPECT_EQ(seen[EventType::batch_apply_started], std::set<D>{D::synced});
  EXPECT_EQ(seen[EventType::transaction_succeeded], std::set<D>{D::deferred});
  EXPECT_EQ(seen[EventType::batch_item_recorded], std::set<D>{D::deferred});
  EXPECT_EQ(seen[EventType::batch_apply_completed], std::set<D>{D::synced});
  EXPECT_FALSE(store_.has_unsynced_commits());

  // Stopped after the second checkpoint could not be written: the first
  // item's deferred writes are flushed all the same.
  write("d.pdf", "D");
  write("e.pdf", "E");
  const auto more = analyze({"d.pdf", "e.pdf"});
  store_.fail_nth(EventType::batch_item_recorded, 2);
  BatchApplyResult stopped = run(more);
  EXPECT_EQ(stopped.status, BatchStatus::incomplete);
  EXPECT_FALSE(store_.has_unsynced_commits());
  // A single apply's outcome is the last write of its command: synced.
  store_.before_write = nullptr;
  EXPECT_EQ(store_.next_commit_durability(), CommitDurability::synced);
}

// The process dies after item 2's move outcome is stored and before its
// checkpoint. The history still shows that move (applied, undoable) and the
// batch undo brings both moved files back.
TEST_F(BatchApplyTest, CrashBetweenMoveOutcomeAndCheckpointKeepsTheMoveUndoable) {
  write("a.pdf", "A");
  write("b.pdf", "B");
  write("c.pdf", "C");
  mkdir("Documentos");
  const auto ids = analyze({"a.pdf", "b.pdf", "c.pdf"});

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // A fresh engine: the parent's pooled connections are not ours to use.
    auto created = create_engine_and_session_factory(database_.paths());
    SeamStore crashing(created.session_factory);
    int succeeded = 0;
    crashing.after_write = [&](const DomainEvent& event) {
      if (event.event_type() == EventType::transaction_succeeded && ++succeeded == 2) ::_exit(42);
    };
    ServiceContext child_ctx(database_.paths(), crashing);
    try {
      apply_items(child_ctx, ids);
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "child did not finish";
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the child never reached the seam";

  EXPECT_TRUE(exists("Documentos/a.pdf"));
  EXPECT_TRUE(exists("Documentos/b.pdf"));
  EXPECT_TRUE(exists("c.pdf"));
  EXPECT_EQ(count(EventType::batch_item_recorded), 1u);

  auto rows = list_recent_batch_history(store_);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<BatchHistoryEntry>(rows[0]));
  const auto& row = std::get<BatchHistoryEntry>(rows[0]);
  EXPECT_EQ(row.status, BatchStatus::incomplete);
  EXPECT_EQ(row.applied_count, 2);
  EXPECT_EQ(row.processed_count, 2);
  EXPECT_EQ(row.recovery_state, BatchRecoveryState::available);

  BatchHistoryEntry entry = history(row.batch_id);
  ASSERT_EQ(entry.items->size(), 2u);
  EXPECT_EQ((*entry.items)[1].policy_decision_id, ids[1]);
  EXPECT_EQ((*entry.items)[1].input_index, 1);
  EXPECT_TRUE((*entry.items)[1].undo_available);

  UndoBatchOutcome undone = undo_batch(ctx_, row.batch_id);
  ASSERT_TRUE(std::holds_alternative<UndoBatchResult>(undone));
  EXPECT_EQ(std::get<UndoBatchResult>(undone).summary,
            (UndoBatchSummary{.eligible = 2, .restored = 2, .not_restored = 0}));
  EXPECT_TRUE(exists("a.pdf"));
  EXPECT_TRUE(exists("b.pdf"));
  EXPECT_FALSE(exists("Documentos/b.pdf"));
  EXPECT_EQ(history(row.batch_id).recovery_state, BatchRecoveryState::fully_recovered);
}

TEST(BatchItemStatusTest, Table) {
  using S = ApplicationOutcomeStatus;
  const std::vector<std::tuple<S, std::optional<std::string>, BatchApplyItemStatus>> cases = {
      {S::succeeded, std::nullopt, BatchApplyItemStatus::applied},
      {S::succeeded, "review_outcome_is_skip", BatchApplyItemStatus::applied},
      {S::rejected, "review_outcome_is_skip", BatchApplyItemStatus::skipped},
      {S::rejected, "ambiguous_review_history", BatchApplyItemStatus::invalid},
      {S::rejected, "malformed_event_payload", BatchApplyItemStatus::invalid},
      {S::rejected, "policy_block", BatchApplyItemStatus::not_applied},
      {S::failed, std::nullopt, BatchApplyItemStatus::not_applied},
  };
  for (const auto& [status, code, expected] : cases) {
    EXPECT_EQ(batch_item_status(status, code), expected) << code.value_or("none");
  }
}

}  // namespace
}  // namespace ordwyn
