/*
 * Exercises undo_transaction and restore_capture against a real folder and store provided by
 * ServiceFixture. Most tests first produce a succeeded move with organise, then undo it and check
 * four things: the returned status and reason, the bytes on disk, the recovery events counted in
 * the store, and what find_successful_recoveries reports. Lost terminal writes are simulated by
 * setting store().fail_event to a predicate on the event type, and are cleared again before the
 * code under test must record normally. The last test checks the recovery-to-service result
 * mapping directly from built RecoveryResult values, with no fixture.
 */
#include "ordwyn/application/undo_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ordwyn/application/errors.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/review_apply.h"
#include "ordwyn/application/single_apply_test_support.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/vault_engine/vault_engine.h"

namespace ordwyn {
namespace {

using testing::ServiceFixture;

// item_ keeps the most recently analysed item, so a test can apply the same policy decision a
// second time.
class UndoRestoreTest : public ServiceFixture {
 protected:
  // Analyses and organises `name` (a document) and returns its move's id.
  Uuid organise(const std::string& name, const std::string& content = "content") {
    item_ = analyse_one(name, content);
    // The tests expect the move to land under Documentos (see UndoMovesTheFileBack), so that
    // folder must exist before the apply.
    std::filesystem::create_directories(root() / "Documentos");
    const ApplyResult applied = apply_item(ctx(), item_.policy_decision_id);
    // Every caller needs a succeeded move with a transaction id, so any other outcome ends the
    // test here.
    if (applied.status != ApplicationOutcomeStatus::succeeded) {
      throw std::runtime_error("the move did not succeed");
    }
    return *applied.transaction_id;
  }

  // Sums all four recovery event types; an unchanged total shows that a refusal recorded nothing
  // at all.
  std::size_t recovery_events() const {
    return count_events(EventType::recovery_requested) +
           count_events(EventType::recovery_succeeded) +
           count_events(EventType::recovery_rejected) + count_events(EventType::recovery_failed);
  }

  AnalyzedItem item_;
};

TEST_F(UndoRestoreTest, UndoMovesTheFileBack) {
  const Uuid moved = organise("a.pdf", "bytes");
  const UndoResult result = undo_transaction(ctx(), moved);
  EXPECT_EQ(result.status, ApplicationOutcomeStatus::succeeded);
  EXPECT_EQ(result.transaction_id, moved);
  ASSERT_TRUE(result.recovery_id.has_value());
  EXPECT_EQ(result.restored_path, root() / "a.pdf");
  EXPECT_FALSE(result.reason_code.has_value());
  EXPECT_EQ(testing::file_bytes(root() / "a.pdf"), "bytes");
  EXPECT_FALSE(std::filesystem::exists(root() / "Documentos" / "a.pdf"));
  // Exactly one requested event shows that run_recovery went through prepare, requested and commit
  // once.
  EXPECT_EQ(count_events(EventType::recovery_requested), 1u);
  // find_successful_recoveries is keyed by the original transaction id, and its entry must carry
  // the same request id the undo returned.
  const auto undone = find_successful_recoveries(store());
  ASSERT_EQ(undone.count(moved), 1u);
  EXPECT_EQ(undone.at(moved).request_id(), *result.recovery_id);
}

TEST_F(UndoRestoreTest, RefusalsBeforeTheEngineRecordNothing) {
  const Uuid unknown = Uuid::new_v4();
  const UndoResult not_found = undo_transaction(ctx(), unknown);
  // Whole-value equality: a lookup refusal has no recovery_id and no restored_path, and its reason
  // is the lookup's detail text.
  EXPECT_EQ(not_found, (UndoResult{unknown, std::nullopt, ApplicationOutcomeStatus::rejected,
                                   std::nullopt, "transaction_not_found",
                                   "no events for id=" + unknown.str()}));

  const Uuid moved = organise("a.pdf");
  // A second apply of the same decision is refused by the engine.
  const ApplyResult refused = apply_item(ctx(), item_.policy_decision_id);
  ASSERT_EQ(refused.status, ApplicationOutcomeStatus::rejected);
  const UndoResult of_refused = undo_transaction(ctx(), *refused.transaction_id);
  EXPECT_EQ(of_refused.reason_code, "original_transaction_not_succeeded");
  EXPECT_EQ(of_refused.reason, "original transaction status=rejected");

  // The organised file is no longer where the move put it.
  std::filesystem::rename(root() / "Documentos" / "a.pdf", folders_.path() / "elsewhere.pdf");
  const UndoResult missing = undo_transaction(ctx(), moved);
  EXPECT_EQ(missing.reason_code, "current_file_missing");
  EXPECT_EQ(missing.reason, "destination file is missing");
  EXPECT_FALSE(missing.recovery_id.has_value());
  // None of the three refusals above recorded any recovery event.
  EXPECT_EQ(recovery_events(), 0u);
}

TEST_F(UndoRestoreTest, UndoFollowsTheHistoricalRootNotTheRegistration) {
  const Uuid moved = organise("a.pdf");
  const Uuid again = organise("b.pdf");
  // Removing the root's registration does not matter: resolution goes through the file's
  // observation and its recorded root row.
  store().remove_managed_root(*root_id_, ctx().now());
  EXPECT_EQ(undo_transaction(ctx(), moved).status, ApplicationOutcomeStatus::succeeded);

  // Renaming the folder itself makes the live resolution fail, which gives the
  // transaction-specific "no resolvable historical root" refusal.
  std::filesystem::rename(root(), folders_.path() / "renamed");
  const UndoResult gone = undo_transaction(ctx(), again);
  EXPECT_EQ(gone.reason_code, "historical_root_unavailable");
  EXPECT_EQ(gone.reason, "no resolvable historical root for this transaction's file");
}

TEST_F(UndoRestoreTest, OccupiedFormerPathIsTheEnginesRefusalWithItsEvent) {
  const Uuid moved = organise("a.pdf", "organised");
  // Occupying the former path makes the engine's prepare refuse. run_recovery then records only
  // the rejected terminal event and no requested event, yet the result still carries the recovery
  // id.
  write_file("a.pdf", "someone else's file");
  const UndoResult result = undo_transaction(ctx(), moved);
  EXPECT_EQ(result.status, ApplicationOutcomeStatus::rejected);
  ASSERT_TRUE(result.recovery_id.has_value());
  ASSERT_TRUE(result.reason_code.has_value());
  EXPECT_FALSE(result.restored_path.has_value());
  EXPECT_EQ(count_events(EventType::recovery_rejected), 1u);
  EXPECT_EQ(count_events(EventType::recovery_requested), 0u);
  EXPECT_EQ(testing::file_bytes(root() / "a.pdf"), "someone else's file");
  EXPECT_EQ(testing::file_bytes(root() / "Documentos" / "a.pdf"), "organised");
}

// Apply T1, undo T1, apply the same decision again (T2), undo T1 again: the
// second undo of T1 must not move T2's file, and T2 stays undoable.
TEST_F(UndoRestoreTest, SecondUndoOfAnUndoneMoveIsRefusedBeforeAnythingIsRecorded) {
  const Uuid first = organise("a.pdf", "same bytes");
  const UndoResult undone = undo_transaction(ctx(), first);
  ASSERT_EQ(undone.status, ApplicationOutcomeStatus::succeeded);
  const ApplyResult reapplied = apply_item(ctx(), item_.policy_decision_id);
  ASSERT_EQ(reapplied.status, ApplicationOutcomeStatus::succeeded);
  const std::size_t events_before = recovery_events();

  // This is refused by the successful_recoveries check. It reuses the code current_file_missing,
  // and its reason names the first undo's recovery id.
  const UndoResult twice = undo_transaction(ctx(), first);
  EXPECT_EQ(twice, (UndoResult{first, std::nullopt, ApplicationOutcomeStatus::rejected,
                               std::nullopt, "current_file_missing",
                               "transaction " + first.str() + " was already undone by recovery " +
                                   undone.recovery_id->str()}));
  EXPECT_EQ(recovery_events(), events_before);
  EXPECT_TRUE(std::filesystem::exists(root() / "Documentos" / "a.pdf"));
  // T2 has no successful recovery of its own, so the undo at the next step is still allowed and
  // moves T2's file back.
  EXPECT_EQ(find_successful_recoveries(store()).count(*reapplied.transaction_id), 0u);

  EXPECT_EQ(undo_transaction(ctx(), *reapplied.transaction_id).status,
            ApplicationOutcomeStatus::succeeded);
  EXPECT_TRUE(std::filesystem::exists(root() / "a.pdf"));
}

TEST_F(UndoRestoreTest, FailedTerminalWriteRaisesWithTheTrueResult) {
  const Uuid moved = organise("a.pdf");
  // The failure is injected only on recovery_succeeded. The commit has already moved the file when
  // record_terminal raises TerminalPersistenceError carrying the succeeded result.
  store().fail_event = [](const DomainEvent& e) {
    return e.event_type() == EventType::recovery_succeeded;
  };
  try {
    undo_transaction(ctx(), moved);
    FAIL() << "expected TerminalPersistenceError";
  } catch (const TerminalPersistenceError& error) {
    const auto& result = std::get<UndoResult>(error.result());
    EXPECT_EQ(result.status, ApplicationOutcomeStatus::succeeded);
    EXPECT_EQ(result.restored_path, root() / "a.pdf");
  }
  // The change is not rolled back even though its terminal event was never stored.
  EXPECT_TRUE(std::filesystem::exists(root() / "a.pdf"));
}

// A move whose outcome was never stored is not undone; the refusal says
// where the requested move left the file, and the file is intact there.
TEST_F(UndoRestoreTest, MoveWithoutTerminalEventIsNotUndoneAndTheReasonSaysWhereTheFileIs) {
  item_ = analyse_one("a.pdf", "kept");
  std::filesystem::create_directory(root() / "Documentos");
  // Failing transaction_succeeded leaves the move with a requested event but no terminal one. The
  // apply then raises, and the transaction id is taken from the result that the error carries.
  store().fail_event = [](const DomainEvent& e) {
    return e.event_type() == EventType::transaction_succeeded;
  };
  Uuid moved;
  try {
    apply_item(ctx(), item_.policy_decision_id);
    FAIL() << "expected TerminalPersistenceError";
  } catch (const TerminalPersistenceError& error) {
    moved = *std::get<ApplyResult>(error.result()).transaction_id;
  }
  // Cleared so that the undo's own events, had there been any, would record normally.
  store().fail_event = nullptr;
  // The move did happen on disk, even though its outcome was never stored.
  EXPECT_FALSE(std::filesystem::exists(root() / "a.pdf"));

  const UndoResult result = undo_transaction(ctx(), moved);
  EXPECT_EQ(result.reason_code, "requested_without_terminal");
  ASSERT_TRUE(result.reason.has_value());
  EXPECT_NE(result.reason->find("REQUESTED without a terminal event for id=" + moved.str()),
            std::string::npos);
  // This suffix comes from where_the_requested_move_left_the_file, which checks both paths of the
  // requested event live.
  EXPECT_NE(result.reason->find("source absent, destination present now"), std::string::npos)
      << *result.reason;
  EXPECT_EQ(testing::file_bytes(root() / "Documentos" / "a.pdf"), "kept");
  // The lookup refusal happens before the engine, so no recovery event is written.
  EXPECT_EQ(recovery_events(), 0u);
}

TEST_F(UndoRestoreTest, RestoreOfACaptureNoOperationRecordedIsNotFound) {
  const Uuid capture = Uuid::new_v4();
  EXPECT_EQ(restore_capture(ctx(), capture),
            (RestoreResult{capture, std::nullopt, ApplicationOutcomeStatus::rejected,
                           std::nullopt, "capture_not_found",
                           "no events for id=" + capture.str()}));
}

// Nothing in the service captures, but a capture stored by the vault
// engine's own events restores the file at its captured place.
TEST_F(UndoRestoreTest, CapturedFileIsRestoredAtItsPlace) {
  const AnalyzedItem item = analyse_one("keep.pdf", "precious");
  const FileProposal proposal = std::get<FileProposal>(find_proposal(store(), item.proposal_id));
  const VaultCaptureRequest request = VaultCaptureRequest::create({
      .file_id = item.file_id,
      .source_path = item.path,
      .expected_size = proposal.expected_size(),
      .expected_created_at = proposal.expected_created_at(),
      .expected_modified_at = proposal.expected_modified_at(),
      .expected_sha256 = proposal.sha256(),
  });
  // The test records the requested and result events itself, in protocol order, so
  // find_capture_result sees a complete capture.
  const VaultEngine vault(SandboxRoot::from_path(root()), database().paths());
  store().record_event(VaultEngine::vault_capture_requested_event(request));
  const VaultCaptureResult captured = vault.capture(request);
  ASSERT_EQ(captured.status(), VaultCaptureStatus::captured);
  store().record_event(VaultEngine::vault_capture_result_event(captured));

  // Removing the original frees its path, which is the destination of the restore.
  std::filesystem::remove(item.path);
  const RestoreResult restored = restore_capture(ctx(), request.id());
  EXPECT_EQ(restored.status, ApplicationOutcomeStatus::succeeded);
  EXPECT_EQ(restored.restored_path, item.path);
  EXPECT_TRUE(restored.recovery_id.has_value());
  EXPECT_EQ(testing::file_bytes(item.path), "precious");
  EXPECT_EQ(count_events(EventType::recovery_succeeded), 1u);

  // The file is back, so a second restore is the engine's refusal.
  const RestoreResult again = restore_capture(ctx(), request.id());
  EXPECT_EQ(again.status, ApplicationOutcomeStatus::rejected);
  EXPECT_EQ(count_events(EventType::recovery_rejected), 1u);
  EXPECT_EQ(testing::file_bytes(item.path), "precious");
}

TEST(RecoveryResultMapping, EachStatusMapsAsTheTableSays) {
  const UtcTime now = UtcTime::from_unix_micros(1'700'000'000'000'000);
  const Uuid tid = Uuid::new_v4();
  const Uuid capture = Uuid::new_v4();
  // Shared fields; each status below adds only what that status carries.
  RecoveryResultFields base{.request_id = Uuid::new_v4(),
                            .operation = RecoveryOperation::reverse_move,
                            .file_id = Uuid::new_v4(),
                            .original_transaction_id = tid,
                            .source_path = Path("/r/Documentos/a.pdf"),
                            .destination_path = "/r/a.pdf",
                            .expected_sha256 = std::string(64, 'b'),
                            .evaluated_at = now,
                            .recovery_engine_id = "v1"};
  RecoveryResultFields succeeded = base;
  succeeded.status = RecoveryStatus::succeeded;
  succeeded.verified_sha256 = base.expected_sha256;
  succeeded.started_at = now;
  succeeded.completed_at = now;
  // A rejected result has no failure_reason here, so the mapped reason stays absent.
  RecoveryResultFields rejected = base;
  rejected.status = RecoveryStatus::rejected;
  rejected.rejection_code = RecoveryRejectionCode::current_file_missing;
  // A failed result carries failure_reason but no rejection_code.
  RecoveryResultFields failed = base;
  failed.status = RecoveryStatus::failed;
  failed.failure_reason = "rename: Permission denied";
  failed.started_at = now;
  failed.completed_at = now;

  const Uuid rid = base.request_id;
  EXPECT_EQ(undo_result_from_recovery(tid, RecoveryResult::create(succeeded)),
            (UndoResult{tid, rid, ApplicationOutcomeStatus::succeeded, Path("/r/a.pdf"),
                        std::nullopt, std::nullopt}));
  // The rejection code becomes reason_code as text, while restored_path and reason stay empty.
  EXPECT_EQ(undo_result_from_recovery(tid, RecoveryResult::create(rejected)),
            (UndoResult{tid, rid, ApplicationOutcomeStatus::rejected, std::nullopt,
                        "current_file_missing", std::nullopt}));
  // For a failed result, reason_code is absent and reason is the engine's failure_reason as given.
  EXPECT_EQ(restore_result_from_recovery(capture, RecoveryResult::create(failed)),
            (RestoreResult{capture, rid, ApplicationOutcomeStatus::failed, std::nullopt,
                           std::nullopt, "rename: Permission denied"}));
}

}  // namespace
}  // namespace ordwyn
