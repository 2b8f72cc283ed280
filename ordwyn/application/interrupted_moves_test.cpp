#include "ordwyn/application/interrupted_moves.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "ordwyn/application/batch_apply.h"
#include "ordwyn/application/batch_history.h"
#include "ordwyn/application/batch_test_support.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/undo_batch.h"
#include "ordwyn/application/undo_restore.h"
#include "ordwyn/recovery_engine/recovery_engine.h"
#include "ordwyn/scanner/sandbox_root.h"
#include "ordwyn/transaction_engine/transaction_engine.h"
#include "ordwyn/vault_engine/vault_engine.h"
#include "ordwyn/vault_engine/vault_layout.h"

namespace ordwyn {
namespace {

using testing::BatchFixture;
using testing::file_bytes;

// Thrown from the store seam, and caught by no operation: everything stays
// as a process killed at that instant leaves it (the disk as it is, the
// events stored so far, nothing after).
struct ProcessEnded {};

class InterruptedMovesTest : public BatchFixture {
 protected:
  // The process ends right before the `n`th event of `type` is stored.
  void end_before(EventType type, int n = 1) {
    auto seen = std::make_shared<int>(0);
    store_.before_write = [=](const DomainEvent& event) {
      if (event.event_type() == type && ++*seen == n) throw ProcessEnded{};
    };
  }
  // The process ends right after the `n`th event of `type` is stored.
  void end_after(EventType type, int n = 1) {
    auto seen = std::make_shared<int>(0);
    store_.after_write = [=](const DomainEvent& event) {
      if (event.event_type() == type && ++*seen == n) throw ProcessEnded{};
    };
  }
  // The next start: no seam, and the settling the agent runs first.
  std::vector<InterruptedMoveSettlement> restart_and_settle() {
    store_.before_write = nullptr;
    store_.after_write = nullptr;
    return settle_interrupted_moves(ctx_);
  }

  // a.pdf, b.pdf, c.pdf as one batch, the process ending at the seam set
  // beforehand (none: the batch runs to its end); returns the batch id.
  Uuid run_batch(bool ends) {
    write("a.pdf", "AAAA");
    write("b.pdf", "BBBB");
    write("c.pdf", "CCCC");
    mkdir("Documentos");
    const auto ids = analyze({"a.pdf", "b.pdf", "c.pdf"});
    if (ends) {
      EXPECT_THROW(apply_items(ctx_, ids), ProcessEnded);
    } else {
      EXPECT_TRUE(std::holds_alternative<BatchApplyResult>(apply_items(ctx_, ids)));
    }
    const auto starts = store_.list_events_by_type(EventType::batch_apply_started);
    EXPECT_EQ(starts.size(), 1u);
    return starts.empty() ? Uuid::new_v4() : starts.back().entity_id();
  }

  BatchHistoryEntry history(const Uuid& batch_id) {
    auto result = get_batch_history(store_, batch_id, true);
    if (auto* failure = std::get_if<LookupFailure>(&result)) {
      ADD_FAILURE() << "history failed: " << failure->detail;
      return {};
    }
    return std::get<BatchHistoryEntry>(std::move(result));
  }

  UndoBatchSummary undo_all(const Uuid& batch_id) {
    UndoBatchOutcome undone = undo_batch(ctx_, batch_id);
    if (auto* failure = std::get_if<LookupFailure>(&undone)) {
      ADD_FAILURE() << "undo failed: " << failure->detail;
      return {};
    }
    return std::get<UndoBatchResult>(undone).summary;
  }

  void expect_all_home() {
    EXPECT_EQ(file_bytes(root() / "a.pdf"), "AAAA");
    EXPECT_EQ(file_bytes(root() / "b.pdf"), "BBBB");
    EXPECT_EQ(file_bytes(root() / "c.pdf"), "CCCC");
    EXPECT_TRUE(std::filesystem::is_empty(root() / "Documentos"));
  }

  // Every entry under the root, no link followed, with each file's bytes.
  std::map<std::string, std::string> files_under_root() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
      const std::string name = std::filesystem::relative(entry.path(), root()).native();
      if (entry.is_symlink()) {
        found[name] = "link to " + std::filesystem::read_symlink(entry.path()).native();
      } else {
        found[name] = entry.is_regular_file() ? file_bytes(entry.path()) : "folder";
      }
    }
    return found;
  }

  // The one transaction of b.pdf.
  Uuid move_of_b() {
    for (const DomainEvent& event : store_.list_events_by_type(EventType::transaction_requested)) {
      if (Path(event.payload().at("source_path").get<std::string>()).filename() == "b.pdf") {
        return event.entity_id();
      }
    }
    ADD_FAILURE() << "no move of b.pdf";
    return Uuid::new_v4();
  }
};

// The rename happened and the process ended before the outcome was stored:
// the file is at its destination. Settling records the success the engine
// would have written, under the batch, and the batch undo brings every file
// home.
TEST_F(InterruptedMovesTest, AMoveInterruptedAfterTheRenameIsSettledAsSucceededAndUndone) {
  end_before(EventType::transaction_succeeded, 2);
  const Uuid batch_id = run_batch(true);
  EXPECT_TRUE(exists("Documentos/b.pdf"));
  EXPECT_FALSE(exists("b.pdf"));
  const Uuid move = move_of_b();
  EXPECT_FALSE((*history(batch_id).items)[1].undo_available);  // before: unknown outcome

  const auto settled = restart_and_settle();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].request_id, move);
  EXPECT_EQ(settled[0].entity_type, EntityType::transaction);
  EXPECT_EQ(settled[0].outcome, InterruptedMoveOutcome::succeeded);
  EXPECT_EQ(settled[0].batch_id, batch_id);
  EXPECT_EQ(settlement_line(settled[0]).rfind("start: interrupted move " + move.str() +
                                                   " of batch " + batch_id.str() +
                                                   " settled as succeeded: ",
                                               0),
            0u)
      << settlement_line(settled[0]);

  // The outcome reads back like any move's.
  auto lookup = find_transaction_result(store_, move);
  ASSERT_TRUE(std::holds_alternative<TransactionResult>(lookup));
  const auto& result = std::get<TransactionResult>(lookup);
  EXPECT_EQ(result.status(), TransactionStatus::succeeded);
  EXPECT_EQ(result.batch_id(), batch_id);
  EXPECT_EQ(result.source_path(), root() / "b.pdf");
  EXPECT_EQ(result.destination_path(), root() / "Documentos" / "b.pdf");
  EXPECT_EQ(result.verified_sha256(), result.expected_sha256());
  EXPECT_EQ(result.transaction_engine_id(), TRANSACTION_ENGINE_ID);
  // The same payload shape the engine writes.
  const DomainEvent terminal = store_.list_events_by_type(EventType::transaction_succeeded).back();
  EXPECT_EQ(terminal.payload(), TransactionEngine::transaction_result_event(result).payload());

  // Nothing left to settle.
  EXPECT_TRUE(restart_and_settle().empty());

  BatchHistoryEntry entry = history(batch_id);
  ASSERT_EQ(entry.items->size(), 2u);
  EXPECT_EQ((*entry.items)[1].status, BatchApplyItemStatus::applied);
  EXPECT_TRUE((*entry.items)[1].undo_available);
  EXPECT_EQ(undo_all(batch_id), (UndoBatchSummary{.eligible = 2, .restored = 2, .not_restored = 0}));
  expect_all_home();
  EXPECT_EQ(history(batch_id).recovery_state, BatchRecoveryState::fully_recovered);
}

// The requested event was stored and the process ended before the rename:
// the file never left. Settling records the failure; the rest of the batch
// is undone as usual.
TEST_F(InterruptedMovesTest, AMoveInterruptedBeforeTheRenameIsSettledAsFailed) {
  end_after(EventType::transaction_requested, 2);
  const Uuid batch_id = run_batch(true);
  EXPECT_TRUE(exists("b.pdf"));
  EXPECT_FALSE(exists("Documentos/b.pdf"));

  const auto settled = restart_and_settle();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].outcome, InterruptedMoveOutcome::failed);
  auto lookup = find_transaction_result(store_, move_of_b());
  ASSERT_TRUE(std::holds_alternative<TransactionResult>(lookup));
  const auto& result = std::get<TransactionResult>(lookup);
  EXPECT_EQ(result.status(), TransactionStatus::failed);
  EXPECT_EQ(result.failure_reason(), "interrupted before the rename; settled at start: nothing moved");
  EXPECT_EQ(result.batch_id(), batch_id);

  BatchHistoryEntry entry = history(batch_id);
  ASSERT_EQ(entry.items->size(), 2u);
  EXPECT_EQ((*entry.items)[1].status, BatchApplyItemStatus::not_applied);
  EXPECT_FALSE((*entry.items)[1].undo_available);
  EXPECT_EQ(undo_all(batch_id), (UndoBatchSummary{.eligible = 1, .restored = 1, .not_restored = 0}));
  expect_all_home();
}

// Whatever the disk does not prove is left alone: no event, no file touched,
// and a line says so at every start.
struct LeftAloneCase {
  const char* name;
  bool renamed;  // the process ended after the rename, else before it
  void (*disturb)(const Path& root);
  const char* shown;
};

class LeftAloneTest : public InterruptedMovesTest,
                      public ::testing::WithParamInterface<LeftAloneCase> {};

TEST_P(LeftAloneTest, WhatTheDiskDoesNotProveIsLeftAsItIs) {
  const LeftAloneCase& c = GetParam();
  if (c.renamed) {
    end_before(EventType::transaction_succeeded, 2);
  } else {
    end_after(EventType::transaction_requested, 2);
  }
  run_batch(true);
  c.disturb(root());
  const std::string before = testing::dump_database(database_.paths().database_path());
  const auto files_before = files_under_root();

  const auto settled = restart_and_settle();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].outcome, InterruptedMoveOutcome::left_as_is);
  EXPECT_NE(settled[0].detail.find(c.shown), std::string::npos) << settled[0].detail;
  EXPECT_NE(settlement_line(settled[0]).find(" left as it is: "), std::string::npos);
  EXPECT_EQ(testing::dump_database(database_.paths().database_path()), before);
  EXPECT_EQ(files_under_root(), files_before);
  EXPECT_EQ(restart_and_settle(), settled);  // the next start says the same
}

void overwrite(const Path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftAloneTest,
    ::testing::Values(
        LeftAloneCase{"DestinationContentDiffers", true,
                      [](const Path& root) { overwrite(root / "Documentos" / "b.pdf", "XXXX"); },
                      "destination a file with other content"},
        LeftAloneCase{"SourceContentDiffers", false,
                      [](const Path& root) { overwrite(root / "b.pdf", "BBBX"); },
                      "source a file with other content"},
        LeftAloneCase{"BothPresent", true,
                      [](const Path& root) { overwrite(root / "b.pdf", "BBBB"); },
                      "source the expected content, destination the expected content"},
        LeftAloneCase{"DestinationIsALinkToTheFile", true,
                      [](const Path& root) {
                        std::filesystem::rename(root / "Documentos" / "b.pdf", root / "kept.bin");
                        std::filesystem::create_symlink(root / "kept.bin",
                                                        root / "Documentos" / "b.pdf");
                      },
                      "destination a symbolic link"},
        LeftAloneCase{"DestinationFolderIsALink", true,
                      [](const Path& root) {
                        std::filesystem::rename(root / "Documentos", root / "real");
                        std::filesystem::create_directory_symlink(root / "real", root / "Documentos");
                      },
                      "destination unreadable"},
        LeftAloneCase{"NeitherPresent", true,
                      [](const Path& root) {
                        std::filesystem::rename(root / "Documentos" / "b.pdf", root / "kept.bin");
                      },
                      "source absent, destination absent"}),
    [](const ::testing::TestParamInfo<LeftAloneCase>& info) { return std::string(info.param.name); });

// true: the process ended after the recovery's rename (or publish); false:
// before it.
class InterruptedRecoveryTest : public InterruptedMovesTest,
                                public ::testing::WithParamInterface<bool> {};

// A reverse move interrupted after its rename is settled as done (the move
// counts as undone); one interrupted before it as failed (the move can be
// undone again). Either way the batch undo then brings every file home.
TEST_P(InterruptedRecoveryTest, AnInterruptedReverseMoveIsSettledEitherWay) {
  const bool renamed = GetParam();
  const Uuid batch_id = run_batch(false);
  EXPECT_EQ(history(batch_id).applied_count, 3);
  if (renamed) {
    end_before(EventType::recovery_succeeded, 2);
  } else {
    end_after(EventType::recovery_requested, 2);
  }
  EXPECT_THROW(undo_batch(ctx_, batch_id), ProcessEnded);
  EXPECT_EQ(exists("b.pdf"), renamed);

  const auto settled = restart_and_settle();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].entity_type, EntityType::recovery);
  EXPECT_EQ(settled[0].operation, "reverse_move");
  auto lookup = find_recovery_result(store_, settled[0].request_id);
  ASSERT_TRUE(std::holds_alternative<RecoveryResult>(lookup));
  const auto& result = std::get<RecoveryResult>(lookup);
  EXPECT_EQ(result.original_transaction_id(), move_of_b());
  EXPECT_EQ(store_.list_events(EntityType::recovery, settled[0].request_id).back().payload(),
            RecoveryEngine::recovery_result_event(result).payload());
  if (renamed) {
    EXPECT_EQ(settled[0].outcome, InterruptedMoveOutcome::succeeded);
    EXPECT_EQ(result.status(), RecoveryStatus::succeeded);
    EXPECT_EQ(result.verified_sha256(), result.expected_sha256());
    EXPECT_TRUE((*history(batch_id).items)[1].already_undone);
  } else {
    EXPECT_EQ(settled[0].outcome, InterruptedMoveOutcome::failed);
    EXPECT_EQ(result.status(), RecoveryStatus::failed);
    EXPECT_EQ(result.failure_reason(),
              "reverse move failed: interrupted before the rename; settled at start: nothing moved");
    EXPECT_TRUE((*history(batch_id).items)[1].undo_available);
  }
  EXPECT_EQ(undo_all(batch_id).restored, renamed ? 1 : 2);
  expect_all_home();
  EXPECT_EQ(history(batch_id).recovery_state, BatchRecoveryState::fully_recovered);
}

// A restore from the vault interrupted after its publish is settled as
// done; one interrupted before it as failed, and restoring again works.
TEST_P(InterruptedRecoveryTest, AnInterruptedRestoreIsSettledEitherWay) {
  const bool published = GetParam();
  write("keep.pdf", "precious");
  const PolicyDecision decision = decision_of(analyze({"keep.pdf"}).at(0));
  const FileProposal proposal = std::get<FileProposal>(find_proposal(store_, decision.proposal_id()));
  const VaultCaptureRequest request = VaultCaptureRequest::create({
      .file_id = decision.file_id(),
      .source_path = root() / "keep.pdf",
      .expected_size = proposal.expected_size(),
      .expected_created_at = proposal.expected_created_at(),
      .expected_modified_at = proposal.expected_modified_at(),
      .expected_sha256 = proposal.sha256(),
  });
  const VaultEngine vault(SandboxRoot::from_path(root()), database_.paths());
  store_.record_event(VaultEngine::vault_capture_requested_event(request));
  store_.record_event(VaultEngine::vault_capture_result_event(vault.capture(request)));
  std::filesystem::remove(root() / "keep.pdf");

  if (published) {
    end_before(EventType::recovery_succeeded);
  } else {
    end_after(EventType::recovery_requested);
  }
  EXPECT_THROW(restore_capture(ctx_, request.id()), ProcessEnded);
  EXPECT_EQ(exists("keep.pdf"), published);

  const auto settled = restart_and_settle();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].operation, "restore_from_vault");
  auto lookup = find_recovery_result(store_, settled[0].request_id);
  ASSERT_TRUE(std::holds_alternative<RecoveryResult>(lookup));
  const auto& result = std::get<RecoveryResult>(lookup);
  if (published) {
    EXPECT_EQ(settled[0].outcome, InterruptedMoveOutcome::succeeded);
    EXPECT_EQ(result.status(), RecoveryStatus::succeeded);
    EXPECT_EQ(result.vault_object_path(), object_relative_path(proposal.sha256()));
  } else {
    EXPECT_EQ(settled[0].outcome, InterruptedMoveOutcome::failed);
    EXPECT_EQ(result.status(), RecoveryStatus::failed);
    EXPECT_EQ(result.failure_reason(),
              "publish failed: interrupted before the publish; settled at start: nothing restored");
    EXPECT_EQ(restore_capture(ctx_, request.id()).status, ApplicationOutcomeStatus::succeeded);
  }
  EXPECT_EQ(file_bytes(root() / "keep.pdf"), "precious");
}

INSTANTIATE_TEST_SUITE_P(AfterOrBeforeTheChange, InterruptedRecoveryTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "After" : "Before");
                         });

// A request that cannot be read, or whose names no file can have, is left
// alone; the line stays one line whatever the names hold.
TEST_F(InterruptedMovesTest, UnreadableRequestsAndOddNamesAreLeftAlone) {
  const Uuid broken = Uuid::new_v4();
  store_.record_event(DomainEvent::create({.event_type = EventType::transaction_requested,
                                           .entity_type = EntityType::transaction,
                                           .entity_id = broken,
                                           .payload = {{"transaction_id", broken.str()}}}));
  const TransactionRequest odd = TransactionRequest::create(TransactionRequestFields{
      .file_id = Uuid::new_v4(),
      .proposal_id = Uuid::new_v4(),
      .policy_decision_id = Uuid::new_v4(),
      .source_path = root() / std::string("a\nb\xC3\xBF.pdf"),
      .destination_path = root() / "Documentos" / std::string("a\0b.pdf", 7),
      .destination_category = DestinationCategory::documents,
      .expected_size = 4,
      .expected_created_at = UtcTime::now(),
      .expected_modified_at = UtcTime::now(),
      .expected_sha256 = std::string(64, 'a'),
  });
  write("Documentos/a", "AAAA");  // what a NUL-truncated destination would name
  store_.record_event(TransactionEngine::transaction_requested_event(odd));

  const auto settled = restart_and_settle();
  ASSERT_EQ(settled.size(), 2u);
  for (const auto& s : settled) {
    EXPECT_EQ(s.outcome, InterruptedMoveOutcome::left_as_is);
    EXPECT_EQ(settlement_line(s).find('\n'), std::string::npos) << settlement_line(s);
  }
  const auto& broken_entry = settled[0].request_id == broken ? settled[0] : settled[1];
  EXPECT_NE(broken_entry.detail.find("its request cannot be read"), std::string::npos);
  EXPECT_EQ(count(EventType::transaction_failed) + count(EventType::transaction_succeeded), 0u);
}

TEST_F(InterruptedMovesTest, NothingToSettleSaysNothing) {
  write("a.pdf", "AAAA");
  mkdir("Documentos");
  const auto ids = analyze({"a.pdf"});
  ASSERT_TRUE(std::holds_alternative<BatchApplyResult>(apply_items(ctx_, ids)));
  EXPECT_TRUE(restart_and_settle().empty());
}

// The start-up checks the whole file right before settlement's first
// write: once, only when something is to be written, and what the check
// throws leaves every request as it was.
TEST_F(InterruptedMovesTest, TheCheckBeforeTheFirstWriteRunsOnceAndOnlyWhenSomethingIsWritten) {
  end_before(EventType::transaction_succeeded, 2);
  run_batch(true);
  store_.before_write = nullptr;
  EXPECT_TRUE(any_interrupted_moves(ctx_));

  int checks = 0;
  struct Refused {};
  EXPECT_THROW(settle_interrupted_moves(ctx_, [&] {
                 ++checks;
                 throw Refused{};
               }),
               Refused);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(any_interrupted_moves(ctx_)) << "written although the check refused";

  std::size_t outcomes_at_check = 0;
  const auto settled = settle_interrupted_moves(ctx_, [&] {
    ++checks;
    outcomes_at_check = store_.list_events_by_type(EventType::transaction_succeeded).size();
  });
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(outcomes_at_check, 1u) << "the check ran after the settlement's write";
  EXPECT_FALSE(any_interrupted_moves(ctx_));
  // Nothing left: nothing written, nothing checked.
  EXPECT_TRUE(settle_interrupted_moves(ctx_, [&] { ++checks; }).empty());
  EXPECT_EQ(checks, 2);
}

}  // namespace
}  // namespace ordwyn
