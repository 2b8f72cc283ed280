/*
 * Tests for applying stored policy decisions (apply_item, apply_one) and for recording human
 * reviews (approve_review, skip_review), run against the fixture's store and a real folder under
 * root(). Each test analyses files, creates the destination folders it needs, acts, and then
 * checks three things: the returned outcome, what exists on disk, and how many events of each type
 * were stored. Decisions the policy engine would not produce are forced by writing events straight
 * into the store. Store write failures are forced through the store's fail_event predicate.
 */
#include "ordwyn/application/review_apply.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <string>
#include <thread>

#include "ordwyn/application/errors.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/single_apply_test_support.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/validation_error.h"
#include "ordwyn/human_review_engine/human_review_engine.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/policy_engine/policy_engine.h"

namespace ordwyn {
namespace {

using testing::ServiceFixture;

// Adds folder creation, a transaction-event count and forced policy decisions to the service
// fixture.
class ReviewApplyTest : public ServiceFixture {
 protected:
  // Creates one directory directly under the fixture root, such as Documentos, before an apply
  // that should move a file into it.
  void make_folder(const std::string& name) { std::filesystem::create_directory(root() / name); }

  // Counts requested and terminal transaction events together, so a value of 0 shows that no move
  // was requested and no terminal result was written.
  std::size_t move_events() const {
    return count_events(EventType::transaction_requested) +
           count_events(EventType::transaction_succeeded) +
           count_events(EventType::transaction_rejected) +
           count_events(EventType::transaction_failed);
  }

  // A second stored decision for the item's proposal with another outcome.
  Uuid record_decision_with(const AnalyzedItem& item, PolicyOutcome outcome) {
    // std::get throws if the lookup did not return a decision, which stops the test instead of
    // forging from nothing.
    const auto found = find_policy_decision(store(), item.policy_decision_id);
    PolicyDecisionFields fields = std::get<PolicyDecision>(found).fields();
    // A new id makes the copy a separate decision on the same proposal, not a second record of the
    // original.
    fields.id = Uuid::new_v4();
    fields.decision = outcome;
    const PolicyDecision decision = PolicyDecision::create(std::move(fields));
    // Writing the event directly bypasses the policy engine, so any outcome, including block, can
    // be attached to any proposal.
    store().record_event(policy_decision_event(decision));
    return decision.id();
  }
};

// A PDF is analysed with an auto outcome, and applying it moves the file with no review step.
TEST_F(ReviewApplyTest, AutoDecisionMovesWithoutReview) {
  const AnalyzedItem item = analyse_one("report.pdf", "pdf bytes");
  ASSERT_EQ(item.policy_outcome, PolicyOutcome::auto_);
  make_folder("Documentos");

  const ApplyResult result = apply_item(ctx(), item.policy_decision_id);
  EXPECT_EQ(result.status, ApplicationOutcomeStatus::succeeded);
  ASSERT_TRUE(result.transaction_id.has_value());
  EXPECT_EQ(result.source_path, root() / "report.pdf");
  EXPECT_EQ(result.destination_path, root() / "Documentos" / "report.pdf");
  EXPECT_FALSE(result.reason_code.has_value());
  // The flag stays false on a successful move; the refusal tests below are the ones that expect it
  // true.
  EXPECT_FALSE(result.source_unchanged_confirmed);
  EXPECT_FALSE(std::filesystem::exists(root() / "report.pdf"));
  EXPECT_TRUE(std::filesystem::exists(root() / "Documentos" / "report.pdf"));

  const auto stored = find_transaction_result(store(), *result.transaction_id);
  ASSERT_TRUE(std::holds_alternative<TransactionResult>(stored));
  EXPECT_EQ(std::get<TransactionResult>(stored).status(), TransactionStatus::succeeded);
  // apply_item passes no batch, so the stored result carries no batch id.
  EXPECT_FALSE(std::get<TransactionResult>(stored).batch_id().has_value());
  EXPECT_EQ(count_events(EventType::transaction_requested), 1u);
}

// The batch id given to apply_one must show up in the payload of both the requested event and the
// succeeded event.
TEST_F(ReviewApplyTest, BatchIdTravelsIntoTheRequestAndBothEvents) {
  const AnalyzedItem item = analyse_one("report.pdf");
  make_folder("Documentos");
  const Uuid batch = Uuid::new_v4();
  const ApplyOutcome outcome = apply_one(ctx(), item.policy_decision_id, batch);
  ASSERT_EQ(outcome.status, ApplicationOutcomeStatus::succeeded);
  EXPECT_EQ(outcome.proposal_id, item.proposal_id);
  EXPECT_EQ(outcome.file_id, item.file_id);
  EXPECT_EQ(outcome.filename, "report.pdf");
  for (EventType type : {EventType::transaction_requested, EventType::transaction_succeeded}) {
    const auto events = events_of(type);
    ASSERT_EQ(events.size(), 1u);
    // Payload values are compared as text with Uuid::str(); streaming to_text(type) labels which
    // event type failed.
    EXPECT_EQ(events[0].payload().at("batch_id"), batch.str()) << to_text(type);
  }
  // to_apply_result drops the proposal id, file id and filename, clears both reason fields and
  // sets the confirmation flag to false.
  EXPECT_EQ(outcome.to_apply_result(),
            (ApplyResult{outcome.policy_decision_id, outcome.transaction_id, outcome.status,
                         outcome.source_path, outcome.destination_path, std::nullopt,
                         std::nullopt, false}));
}

// A review outcome needs an approval before it can be applied, and a skip closes the decision for
// good.
TEST_F(ReviewApplyTest, ReviewDecisionNeedsAnApprovalAndASkipIsFinal) {
  const AnalyzedItem exe = analyse_one("setup.exe");
  ASSERT_EQ(exe.policy_outcome, PolicyOutcome::review);
  make_folder("Programas");

  // With no review recorded, the apply is refused before any move: no filename or destination, and
  // the source is confirmed unchanged.
  const ApplyOutcome before = apply_one(ctx(), exe.policy_decision_id);
  EXPECT_EQ(before, (ApplyOutcome{exe.policy_decision_id, exe.proposal_id, exe.file_id,
                                  std::nullopt, ApplicationOutcomeStatus::rejected, std::nullopt,
                                  std::nullopt, std::nullopt, "policy_review_without_approval",
                                  "no effective review recorded for this policy decision",
                                  true}));

  // The skip carries the note "not now" and returns only a succeeded status, with no reason
  // fields.
  EXPECT_EQ(skip_review(ctx(), exe.policy_decision_id, "not now"),
            (ReviewActionResult{exe.policy_decision_id, ApplicationOutcomeStatus::succeeded,
                                std::nullopt, std::nullopt}));
  const ApplyOutcome skipped = apply_one(ctx(), exe.policy_decision_id);
  EXPECT_EQ(skipped.reason_code, "review_outcome_is_skip");
  EXPECT_EQ(skipped.reason, "effective review outcome is SKIP");
  // Once a skip exists, approving the same decision is refused; it does not replace the skip.
  const ReviewActionResult again = approve_review(ctx(), exe.policy_decision_id);
  EXPECT_EQ(again.reason_code, "already_reviewed");
  EXPECT_EQ(again.reason,
            "policy_decision_id=" + exe.policy_decision_id.str() + " already has an effective review");
  // The refused approval recorded nothing, no transaction event was written, and the executable
  // was never moved.
  EXPECT_EQ(count_events(EventType::human_review_recorded), 1u);
  EXPECT_EQ(move_events(), 0u);
  EXPECT_TRUE(std::filesystem::exists(root() / "setup.exe"));

  // A fresh decision on the same file (a re-analysis) can be approved.
  const auto fresh = std::get<AnalyzedItem>(analyze_file(ctx(), exe.file_id));
  // The re-analysis produced a new decision id with no review history, so approving it succeeds.
  EXPECT_EQ(approve_review(ctx(), fresh.policy_decision_id).status,
            ApplicationOutcomeStatus::succeeded);
  const ApplyResult moved = apply_item(ctx(), fresh.policy_decision_id);
  EXPECT_EQ(moved.status, ApplicationOutcomeStatus::succeeded);
  EXPECT_TRUE(std::filesystem::exists(root() / "Programas" / "setup.exe"));
}

// Each review refusal returns rejected with a specific code and a non-empty reason, and none of
// them records a review event.
TEST_F(ReviewApplyTest, ReviewRefusals) {
  const AnalyzedItem pdf = analyse_one("auto.pdf");
  // The unknown extension gives a decision without a destination, which an approval refuses but a
  // skip accepts.
  const AnalyzedItem unknown = analyse_one("mystery.zzzq");
  const Uuid missing = Uuid::new_v4();
  const Uuid blocked = record_decision_with(unknown, PolicyOutcome::block);

  struct Case {
    std::string name;
    ReviewActionResult result;
    std::string code;
  };
  // The calls run while the array is being initialised, in the order listed, before any
  // expectation is checked.
  const Case cases[] = {
      {"unknown decision", approve_review(ctx(), missing), "policy_decision_not_found"},
      {"auto decision", approve_review(ctx(), pdf.policy_decision_id), "not_eligible_for_review"},
      {"block decision", skip_review(ctx(), blocked), "not_eligible_for_review"},
      {"approval without destination", approve_review(ctx(), unknown.policy_decision_id),
       "not_eligible_for_review"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.status, ApplicationOutcomeStatus::rejected) << c.name;
    EXPECT_EQ(c.result.reason_code, c.code) << c.name;
    // The rejected results must carry reason text, not just a code.
    EXPECT_TRUE(c.result.reason.has_value() && !c.result.reason->empty()) << c.name;
  }
  // Only the not-found case has its exact text checked; it quotes the missing id.
  EXPECT_EQ(cases[0].result.reason, "no policy decision with id=" + missing.str());
  EXPECT_EQ(count_events(EventType::human_review_recorded), 0u);

  // A skip needs no destination.
  EXPECT_EQ(skip_review(ctx(), unknown.policy_decision_id).status,
            ApplicationOutcomeStatus::succeeded);
  // An empty note is a caller error: nothing is recorded.
  const AnalyzedItem exe = analyse_one("tool.exe");
  // An empty note throws DomainValidationError rather than returning a rejected result.
  EXPECT_THROW(approve_review(ctx(), exe.policy_decision_id, std::string()),
               DomainValidationError);
  // The single event is the earlier skip of the unknown decision, so the throwing approval added
  // nothing.
  EXPECT_EQ(count_events(EventType::human_review_recorded), 1u);
}

// Two review events on one decision make its history ambiguous, and both review and apply then
// refuse.
TEST_F(ReviewApplyTest, TwoReviewEventsMakeReviewAndApplyRefuse) {
  const AnalyzedItem exe = analyse_one("setup.exe");
  make_folder("Programas");
  ASSERT_EQ(approve_review(ctx(), exe.policy_decision_id).status,
            ApplicationOutcomeStatus::succeeded);
  // Another process recorded a second review meanwhile.
  const PolicyDecision decision =
      std::get<PolicyDecision>(find_policy_decision(store(), exe.policy_decision_id));
  const FileProposal proposal = std::get<FileProposal>(find_proposal(store(), exe.proposal_id));
  // HumanReviewEngine::record builds a skip directly and the store records it, so neither the
  // review lock nor the already_reviewed check applies.
  store().record_event(human_review_recorded_event(
      HumanReviewEngine().record(decision, proposal, HumanReviewOutcome::skip)));

  // The ambiguity is reported before the already_reviewed check that a single prior approval would
  // trigger.
  EXPECT_EQ(skip_review(ctx(), exe.policy_decision_id).reason_code, "ambiguous_review_history");
  const ApplyOutcome outcome = apply_one(ctx(), exe.policy_decision_id);
  EXPECT_EQ(outcome.reason_code, "ambiguous_review_history");
  // Even though an approval exists, the ambiguity blocks the move and the source stays in place.
  EXPECT_EQ(move_events(), 0u);
  EXPECT_TRUE(std::filesystem::exists(root() / "setup.exe"));
}

// An approval and a skip race on the same decision from two contexts; exactly one may win.
TEST_F(ReviewApplyTest, ApproveAndSkipRacingOnTwoServicesOverOneStore) {
  // Every round analyses a new file, so each race starts on a decision with no review history.
  for (int round = 0; round < 5; ++round) {
    const AnalyzedItem exe = analyse_one("setup" + std::to_string(round) + ".exe");
    // The second context is built on the same store object, so store_locks_for hands it the same
    // review lock as ctx().
    const ServiceContext other(database().paths(), store());
    ReviewActionResult first;
    ReviewActionResult second;
    std::thread a([&] { first = approve_review(ctx(), exe.policy_decision_id); });
    std::thread b([&] { second = skip_review(other, exe.policy_decision_id); });
    a.join();
    b.join();
    // Whichever call failed must report already_reviewed, not ambiguity.
    const bool first_won = first.status == ApplicationOutcomeStatus::succeeded;
    const ReviewActionResult& loser = first_won ? second : first;
    EXPECT_NE(first.status, second.status);
    EXPECT_EQ(loser.reason_code, "already_reviewed");
    // Holding the optional alternative means the effective-review lookup did not fail, so the
    // history is unambiguous.
    EXPECT_TRUE(std::holds_alternative<std::optional<HumanReviewDecision>>(
        find_effective_human_review(store(), exe.policy_decision_id)));
  }
  // Five rounds, one recorded review each: the losing call recorded nothing.
  EXPECT_EQ(count_events(EventType::human_review_recorded), 5u);
}

TEST_F(ReviewApplyTest, BlockDecisionIsNeverApplied) {
  const AnalyzedItem pdf = analyse_one("a.pdf");
  make_folder("Documentos");
  // A block outcome is forced onto the proposal of a PDF that analysed as auto.
  const Uuid blocked = record_decision_with(pdf, PolicyOutcome::block);
  const ApplyOutcome outcome = apply_one(ctx(), blocked);
  EXPECT_EQ(outcome.reason_code, "policy_block");
  EXPECT_EQ(outcome.reason, "BLOCK cannot be overridden");
  EXPECT_EQ(outcome.proposal_id, pdf.proposal_id);
  // A block refusal reports the proposal id but no filename.
  EXPECT_FALSE(outcome.filename.has_value());
  EXPECT_EQ(move_events(), 0u);
}

// Refusals raised before a transaction is prepared write no transaction events and leave the
// source file where it is.
TEST_F(ReviewApplyTest, RefusalsBeforeTheMoveRecordNothing) {
  const AnalyzedItem pdf = analyse_one("a.pdf");
  const Uuid missing = Uuid::new_v4();

  // For an unknown decision only its own id can be reported; the final true confirms the source
  // untouched.
  const ApplyOutcome unknown = apply_one(ctx(), missing);
  EXPECT_EQ(unknown, (ApplyOutcome{missing, std::nullopt, std::nullopt, std::nullopt,
                                   ApplicationOutcomeStatus::rejected, std::nullopt, std::nullopt,
                                   std::nullopt, "policy_decision_not_found",
                                   "no policy decision with id=" + missing.str(), true}));

  // Both the canonical and a legacy folder are in use.
  make_folder("Documentos");
  // Both the canonical folder and the legacy one exist, so the destination cannot be chosen.
  make_folder("Documents");
  const ApplyOutcome ambiguous = apply_one(ctx(), pdf.policy_decision_id);
  EXPECT_EQ(ambiguous.reason_code, "ambiguous_destination_directory");
  EXPECT_EQ(ambiguous.filename, "a.pdf");
  EXPECT_EQ(ambiguous.source_path, root() / "a.pdf");
  EXPECT_FALSE(ambiguous.destination_path.has_value());
  // The reason text names the canonical folder.
  EXPECT_NE(ambiguous.reason->find("Documentos"), std::string::npos);
  // Removing the legacy folder lifts the ambiguity, so the next step reaches the managed-root
  // check.
  std::filesystem::remove(root() / "Documents");

  // The root was removed from the managed folders after analysis.
  store().remove_managed_root(*root_id_, ctx().now());
  // The refusal code and text come from resolve_active_managed_root for a root that is no longer
  // active.
  const ApplyOutcome removed = apply_one(ctx(), pdf.policy_decision_id);
  EXPECT_EQ(removed.reason_code, "managed_root_not_active");
  EXPECT_EQ(removed.reason, "no active managed root with id=" + root_id_->str());
  EXPECT_TRUE(removed.source_unchanged_confirmed);

  EXPECT_EQ(move_events(), 0u);
  EXPECT_TRUE(std::filesystem::exists(root() / "a.pdf"));
}

// A .git directory created after analysis turns proj into a protected project tree, so the apply
// is refused with the text from structural_detail.
TEST_F(ReviewApplyTest, SourceInsideANewProjectTreeIsProtected) {
  const AnalyzedItem pdf = analyse_one("proj/a.pdf");
  make_folder("Documentos");
  std::filesystem::create_directory(root() / "proj" / ".git");
  const ApplyOutcome outcome = apply_one(ctx(), pdf.policy_decision_id);
  EXPECT_EQ(outcome.reason_code, "structurally_protected");
  EXPECT_NE(outcome.reason->find("protected project tree"), std::string::npos);
  EXPECT_EQ(move_events(), 0u);
}

// Prepare refuses: one rejected terminal event, no requested event, and the
// source is confirmed untouched.
TEST_F(ReviewApplyTest, PrepareRefusalsLeaveOneRejectedEvent) {
  // Both files are four bytes long; the first is later rewritten with other bytes of the same
  // length.
  const AnalyzedItem same_size = analyse_one("rewritten.pdf", "AAAA");
  const AnalyzedItem twice = analyse_one("twice.pdf", "BBBB");
  make_folder("Documentos");

  // Same size, restored modification time, other bytes.
  const Path path = root() / "rewritten.pdf";
  // The stat is taken before the rewrite so the original modification time can be put back.
  const auto before = platform::stat_follow(path);
  write_file("rewritten.pdf", "ZZZZ");
  // Microseconds are split into seconds and a remainder; for example, 1'700'000'123'456 becomes
  // {1700000, 123456}. Access and modification times are set to the same value, so only the hash
  // can reveal the change.
  const auto micros = before.modified.unix_micros();
  const timeval times[2] = {{micros / 1'000'000, micros % 1'000'000},
                            {micros / 1'000'000, micros % 1'000'000}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
  const ApplyOutcome changed = apply_one(ctx(), same_size.policy_decision_id);
  EXPECT_EQ(changed.status, ApplicationOutcomeStatus::rejected);
  EXPECT_EQ(changed.reason_code, "source_hash_mismatch");
  // A refusal at prepare still gets a transaction id and a resolved destination path.
  EXPECT_TRUE(changed.transaction_id.has_value());
  EXPECT_TRUE(changed.source_unchanged_confirmed);
  EXPECT_EQ(changed.destination_path, root() / "Documentos" / "rewritten.pdf");
  EXPECT_TRUE(std::filesystem::exists(path));

  // The first apply moves twice.pdf, so the second apply finds its source gone and its destination
  // taken.
  ASSERT_EQ(apply_one(ctx(), twice.policy_decision_id).status,
            ApplicationOutcomeStatus::succeeded);
  const ApplyOutcome second = apply_one(ctx(), twice.policy_decision_id);
  EXPECT_EQ(second.status, ApplicationOutcomeStatus::rejected);
  // The test does not fix which of the two refusals is checked first, so either code is accepted.
  EXPECT_TRUE(second.reason_code == "source_not_found" ||
              second.reason_code == "destination_already_exists")
      << *second.reason_code;
  EXPECT_TRUE(second.source_unchanged_confirmed);

  // Each prepare refusal writes one rejected event, and the only requested event comes from the
  // successful move.
  EXPECT_EQ(count_events(EventType::transaction_rejected), 2u);
  EXPECT_EQ(count_events(EventType::transaction_requested), 1u);
  const auto rejected = find_transaction_result(store(), *changed.transaction_id);
  ASSERT_TRUE(std::holds_alternative<TransactionResult>(rejected));
  EXPECT_EQ(std::get<TransactionResult>(rejected).rejection_code(),
            RejectionCode::source_hash_mismatch);
}

TEST_F(ReviewApplyTest, FailedTerminalWriteRaisesWithTheTrueResultAndTheFileStaysMoved) {
  const AnalyzedItem pdf = analyse_one("a.pdf");
  make_folder("Documentos");
  // Only the write of the succeeded event fails; the requested event and the move itself go
  // through.
  store().fail_event = [](const DomainEvent& e) {
    return e.event_type() == EventType::transaction_succeeded;
  };
  try {
    apply_item(ctx(), pdf.policy_decision_id);
    FAIL() << "expected TerminalPersistenceError";
  } catch (const TerminalPersistenceError& error) {
    // The error carries the result that really happened, here a succeeded ApplyResult.
    const auto& result = std::get<ApplyResult>(error.result());
    EXPECT_EQ(result.status, ApplicationOutcomeStatus::succeeded);
    EXPECT_EQ(result.destination_path, root() / "Documentos" / "a.pdf");
    EXPECT_TRUE(result.transaction_id.has_value());
    EXPECT_NE(std::string(error.what()).find("status=succeeded"), std::string::npos);
    // The underlying store failure is kept as the error's cause.
    EXPECT_THROW(std::rethrow_exception(error.cause()), DatabaseUnavailableError);
    const auto lookup = find_transaction_result(store(), *result.transaction_id);
    // Without a terminal event the transaction reads back as incomplete, not as not found.
    ASSERT_TRUE(std::holds_alternative<LookupFailure>(lookup));
    EXPECT_EQ(std::get<LookupFailure>(lookup).status, LookupStatus::incomplete);
  }
  EXPECT_TRUE(std::filesystem::exists(root() / "Documentos" / "a.pdf"));
  EXPECT_EQ(count_events(EventType::transaction_requested), 1u);
}

// When writing the requested event fails, the error propagates before any file is touched.
TEST_F(ReviewApplyTest, FailedRequestedWriteMovesNothing) {
  const AnalyzedItem pdf = analyse_one("a.pdf");
  make_folder("Documentos");
  store().fail_event = [](const DomainEvent& e) {
    return e.event_type() == EventType::transaction_requested;
  };
  // This failure surfaces as DatabaseUnavailableError itself, not wrapped in
  // TerminalPersistenceError.
  EXPECT_THROW(apply_item(ctx(), pdf.policy_decision_id), DatabaseUnavailableError);
  EXPECT_TRUE(std::filesystem::exists(root() / "a.pdf"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Documentos" / "a.pdf"));
  EXPECT_EQ(move_events(), 0u);
}

// Checks the source against the request's expected facts: true while the file is intact, false
// once it is deleted.
TEST_F(ReviewApplyTest, SourceVerificationAfterAFailure) {
  const AnalyzedItem pdf = analyse_one("a.pdf", "stable");
  const FileProposal proposal = std::get<FileProposal>(find_proposal(store(), pdf.proposal_id));
  // The expectations come from the stored proposal, so the untouched file matches them.
  const TransactionRequest request = TransactionRequest::create({
      .file_id = pdf.file_id,
      .proposal_id = pdf.proposal_id,
      .policy_decision_id = pdf.policy_decision_id,
      .source_path = root() / "a.pdf",
      .destination_path = root() / "Documentos" / "a.pdf",
      .destination_category = DestinationCategory::documents,
      .expected_size = proposal.expected_size(),
      .expected_created_at = proposal.expected_created_at(),
      .expected_modified_at = proposal.expected_modified_at(),
      .expected_sha256 = proposal.sha256(),
  });
  const SandboxRoot sandbox = SandboxRoot::from_path(root());
  EXPECT_TRUE(verify_source_unchanged_after_failure(request, sandbox));
  std::filesystem::remove(root() / "a.pdf");
  EXPECT_FALSE(verify_source_unchanged_after_failure(request, sandbox));
}

// Maps failed and rejected transaction results to ApplyOutcome fields without touching the store
// or the disk.
TEST_F(ReviewApplyTest, OutcomeFromEachTransactionStatus) {
  const Uuid decision = Uuid::new_v4();
  const Uuid proposal = Uuid::new_v4();
  const Uuid file = Uuid::new_v4();
  const UtcTime now = ctx().now();
  // A 64-character digest stands in for a SHA-256 hex text.
  const std::string digest(64, 'a');
  TransactionResultFields base{.request_id = Uuid::new_v4(),
                               .file_id = file,
                               .proposal_id = proposal,
                               .policy_decision_id = decision,
                               .source_path = "/r/a.pdf",
                               .destination_path = "/r/Documentos/a.pdf",
                               .destination_category = DestinationCategory::documents,
                               .expected_sha256 = digest,
                               .expected_size = 1,
                               .evaluated_at = now,
                               .transaction_engine_id = "v1"};
  // A failed result gives a failed status, its failure_reason as the reason, no reason code and no
  // destination path.
  TransactionResultFields failed = base;
  failed.status = TransactionStatus::failed;
  failed.failure_reason = "rename: Permission denied";
  failed.started_at = now;
  failed.completed_at = now;
  // A rejected result gives its rejection code as the reason code and keeps the destination path,
  // with no reason text.
  TransactionResultFields rejected = base;
  rejected.status = TransactionStatus::rejected;
  rejected.rejection_code = RejectionCode::destination_already_exists;

  // The outcome's transaction id is the result's request_id, and the final true becomes
  // source_unchanged_confirmed.
  const ApplyOutcome f = apply_outcome_from_transaction(
      decision, proposal, file, "a.pdf", TransactionResult::create(failed), true);
  EXPECT_EQ(f, (ApplyOutcome{decision, proposal, file, "a.pdf", ApplicationOutcomeStatus::failed,
                             base.request_id, Path("/r/a.pdf"), std::nullopt, std::nullopt,
                             "rename: Permission denied", true}));
  const ApplyOutcome r = apply_outcome_from_transaction(
      decision, proposal, file, "a.pdf", TransactionResult::create(rejected), true);
  EXPECT_EQ(r, (ApplyOutcome{decision, proposal, file, "a.pdf",
                             ApplicationOutcomeStatus::rejected, base.request_id,
                             Path("/r/a.pdf"), Path("/r/Documentos/a.pdf"),
                             "destination_already_exists", std::nullopt, true}));
}

}  // namespace
}  // namespace ordwyn
