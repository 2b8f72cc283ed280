/*
 * Drives the application service through a real folder and store from ApplicationFixture. The
 * first test walks one PDF and one executable through every operation in a fixed order, checking
 * both the returned values and the files on disk; each step uses ids made by the steps before it
 * and expects the files where earlier moves left them. The second test checks that bad selections
 * and paths reach the caller as exceptions. The third checks that the locks belong to the store
 * object, not to the service.
 */
#include "ordwyn/application/ordwyn_application_service.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "ordwyn/application/application_test_support.h"

namespace ordwyn {
namespace {

namespace fs = std::filesystem;

class ServiceFacadeTest : public testing::ApplicationFixture {
 protected:
  // The base fixture is built first, so `database_` and `store_` already exist when the service is
  // built from them.
  ServiceFacadeTest() : service_(database_.paths(), store_) {}

  // The alternative T of a returned variant, by value.
  template <class T, class V>
  static T expect(V variant) {
    // Throws instead of asserting so it can be used inside an expression; gtest reports an
    // exception escaping a test body as a failure.
    if (!std::holds_alternative<T>(variant)) throw std::runtime_error("unexpected alternative");
    return std::get<T>(std::move(variant));
  }

  OrdwynApplicationService service_;
};

// One folder through every operation of the service, checked on disk.
TEST_F(ServiceFacadeTest, EveryOperationEndToEndOnARealFolder) {
  const Path root = make_folder("Descargas");
  const Path pdf = write_file(root / "report.pdf", "pdf bytes");
  const Path exe = write_file(root / "setup.exe", "exe bytes");

  const ManagedRootSummary added = service_.add_managed_root(root);
  ASSERT_EQ(service_.list_managed_roots(), std::vector<ManagedRootSummary>{added});

  int progress_calls = 0;
  // The callback only counts calls; two files give at least two progress reports.
  const auto analysed = expect<AnalyzedScanResult>(service_.analyze_managed_root(
      added.id, [&](const AnalysisProgress&) { ++progress_calls; }));
  ASSERT_EQ(analysed.items.size(), 2u);
  EXPECT_GE(progress_calls, 2);
  auto item_named = [&](const std::string& name) {
    return *std::find_if(analysed.items.begin(), analysed.items.end(),
                         [&](const AnalyzedItem& item) { return item.filename == name; });
  };
  const AnalyzedItem document = item_named("report.pdf");
  const AnalyzedItem program = item_named("setup.exe");
  // The executable needs review, which is why the approve and skip steps below use it.
  ASSERT_EQ(program.policy_outcome, PolicyOutcome::review);
  const std::vector<Uuid> both{document.policy_decision_id, program.policy_decision_id};

  // Re-analysing one file gives a fresh decision for the same file.
  const auto again = expect<AnalyzedItem>(service_.analyze_file(document.file_id));
  EXPECT_EQ(again.file_id, document.file_id);
  // Re-analysis records a new decision, but `both` keeps the first ids, so the plan, review and
  // apply below all work on the original decisions.
  EXPECT_NE(again.policy_decision_id, document.policy_decision_id);

  const auto plan = expect<OrganizationPlan>(service_.create_organization_plan(both));
  EXPECT_EQ(plan.items.size(), 2u);

  const auto setup = expect<DestinationSetupResult>(service_.prepare_destinations(
      added.id, {DestinationCategory::documents, DestinationCategory::executables}));
  EXPECT_EQ(setup.outcomes.size(), 2u);
  EXPECT_TRUE(fs::is_directory(root / "Documentos"));
  EXPECT_TRUE(fs::is_directory(root / "Programas"));

  // Approving first means the later skip finds a review already recorded and is refused with a
  // status, not an exception.
  EXPECT_EQ(service_.approve_review(program.policy_decision_id).status,
            ApplicationOutcomeStatus::succeeded);
  const ReviewActionResult second = service_.skip_review(program.policy_decision_id, "no");
  EXPECT_EQ(second.status, ApplicationOutcomeStatus::rejected);
  EXPECT_EQ(second.reason_code, "already_reviewed");

  // The PDF moves under Documentos and the approved executable moves under Programas, so both
  // count as applied.
  const auto batch = expect<BatchApplyResult>(service_.apply_items(both));
  EXPECT_EQ(batch.status, BatchStatus::completed);
  EXPECT_EQ(batch.summary.applied, 2);
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_TRUE(fs::exists(root / "Documentos" / "report.pdf"));
  EXPECT_TRUE(fs::exists(root / "Programas" / "setup.exe"));

  const auto entry =
      expect<BatchHistoryEntry>(service_.get_batch_history(batch.batch_id, true));
  EXPECT_EQ(entry.applied_count, 2);
  ASSERT_EQ(service_.list_recent_batch_history().size(), 1u);

  // The first item of the batch is the PDF, as the existence check after the undo shows, so
  // undoing its transaction puts the PDF back.
  ASSERT_TRUE(batch.items[0].transaction_id);
  const UndoResult undone = service_.undo_transaction(*batch.items[0].transaction_id);
  EXPECT_EQ(undone.status, ApplicationOutcomeStatus::succeeded);
  EXPECT_TRUE(fs::exists(pdf));

  // The PDF was already undone, so undoing the whole batch restores only the executable: restored
  // is 1.
  const auto undo_all = expect<UndoBatchResult>(service_.undo_batch(batch.batch_id));
  EXPECT_EQ(undo_all.summary.restored, 1);
  EXPECT_TRUE(fs::exists(exe));

  // Unknown ids are refusals, not errors.
  const Uuid unknown = Uuid::new_v4();
  // Unknown ids come back as refusals whose reason code names the missing record.
  EXPECT_EQ(service_.apply_item(unknown).reason_code, "policy_decision_not_found");
  EXPECT_EQ(service_.restore_capture(unknown).reason_code, "capture_not_found");
  EXPECT_TRUE(std::holds_alternative<LookupFailure>(service_.get_batch_history(unknown)));

  // Once the root is removed, analysing it reports not_found instead of throwing.
  EXPECT_EQ(service_.remove_managed_root(added.id).status, ManagedRootActionStatus::succeeded);
  EXPECT_TRUE(service_.list_managed_roots().empty());
  EXPECT_EQ(expect<ManagedRootUnavailable>(service_.analyze_managed_root(added.id)).status,
            ManagedRootLookupStatus::not_found);
}

TEST_F(ServiceFacadeTest, SelectionErrorsReachTheCaller) {
  EXPECT_THROW(service_.apply_items({}), EmptyBatchSelectionError);
  const Uuid id = Uuid::new_v4();
  // The duplicate check runs before any lookup, so an id that does not exist still raises the
  // duplicate error instead of a not-found result.
  EXPECT_THROW(service_.apply_items({id, id}), DuplicatePolicyDecisionIdError);
  EXPECT_THROW(service_.create_organization_plan({id, id}), DuplicatePolicyDecisionIdError);
  EXPECT_THROW(service_.add_managed_root("relative"), InvalidManagedRootPathError);
}

TEST_F(ServiceFacadeTest, ServicesOnOneStoreShareItsLocks) {
  OrdwynApplicationService other(database_.paths(), store_);
  // Lock identity is compared by address: two services on the same store object get the very same
  // locks.
  EXPECT_EQ(&other.context().review_lock(), &service_.context().review_lock());
  EXPECT_EQ(&other.context().registration_lock(), &service_.context().registration_lock());
  // A second store object over the same database gets its own locks, so the locks follow the store
  // object, not the database.
  OrdwynStore second_store(database_.session_factory());
  OrdwynApplicationService separate(database_.paths(), second_store);
  EXPECT_NE(&separate.context().review_lock(), &service_.context().review_lock());
}

}  // namespace
}  // namespace ordwyn
