/*
 * Tests the helpers that resolve managed roots and turn lookup failures and structural findings
 * into reason codes and detail text. The fixture writes rows straight into `store_`: a managed
 * root, or a completed scan holding one file observation. `resolve_active_managed_root` and
 * `resolve_historical_root` then read those rows through `ctx_` and check the folder live on disk.
 * The remaining tests call the pure mapping functions with hand-built inputs.
 */
#include "ordwyn/application/service_support.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "ordwyn/application/application_test_support.h"
#include "ordwyn/domain/file_records.h"

namespace ordwyn {
namespace {

namespace fs = std::filesystem;
using testing::test_time;

class ServiceSupportTest : public testing::ApplicationFixture {
 protected:
  // Registers `path` as a managed root dated test_time(0) and returns the new root's id.
  Uuid store_root(const Path& path) {
    const ManagedRoot root = ManagedRoot::create({.path = path, .created_at = test_time(0)});
    store_.record_managed_root(root);
    return root.id();
  }

  // Stores one observation of `file` (under `root_id` when given).
  Uuid store_file(const Path& root, const Path& file, std::optional<Uuid> root_id) {
    const ScanRun scan = ScanRun::create({.root_path = root,
                                          .started_at = test_time(1),
                                          .completed_at = test_time(2),
                                          .files_discovered = 1,
                                          .status = ScanStatus::completed});
    const DiscoveredFile observation = DiscoveredFile::create({
        .path = file,
        .size_bytes = 7,
        .created_at = test_time(0),
        .modified_at = test_time(0),
        .discovered_by_scan_id = scan.id(),
        .managed_root_id = root_id,
    });
    // The observation is stored with its scan, so the returned id can be resolved at once; with
    // `root_id` empty it carries no root lineage.
    store_.record_scan(scan, std::vector<DiscoveredFile>{observation}, {});
    return observation.id();
  }
};

// Covers four cases in order: a live root resolves, an unknown id is not_found, a missing folder
// is unavailable, and a root removed from the store is not_found.
TEST_F(ServiceSupportTest, ActiveRootIsResolvedLiveOrReportedUnavailable) {
  const Path folder = make_folder("root");
  const Uuid id = store_root(folder);
  auto resolved = resolve_active_managed_root(ctx_, id);
  ASSERT_TRUE(std::holds_alternative<SandboxRoot>(resolved));
  EXPECT_EQ(std::get<SandboxRoot>(resolved).path(), folder);

  const Uuid unknown = Uuid::new_v4();
  EXPECT_EQ(std::get<ManagedRootUnavailable>(resolve_active_managed_root(ctx_, unknown)),
            (ManagedRootUnavailable{unknown, ManagedRootLookupStatus::not_found,
                                    "no active managed root with id=" + unknown.str()}));

  // The store still lists the root, so the missing folder makes it unavailable rather than
  // not_found.
  fs::remove(folder);
  auto gone = std::get<ManagedRootUnavailable>(resolve_active_managed_root(ctx_, id));
  EXPECT_EQ(gone.status, ManagedRootLookupStatus::unavailable);
  EXPECT_NE(gone.detail.find("does not exist"), std::string::npos) << gone.detail;

  // The folder is recreated first, so the not_found below comes from the store removal alone.
  fs::create_directory(folder);
  store_.remove_managed_root(id, test_time(5));
  EXPECT_EQ(std::get<ManagedRootUnavailable>(resolve_active_managed_root(ctx_, id)).status,
            ManagedRootLookupStatus::not_found);
}

TEST_F(ServiceSupportTest, HistoricalRootFollowsOnlyTheStoredLineage) {
  const Path folder = make_folder("root");
  const Uuid root_id = store_root(folder);
  const Uuid file_id = store_file(folder, folder / "a.txt", root_id);

  ASSERT_TRUE(resolve_historical_root(ctx_, file_id));
  EXPECT_EQ(resolve_historical_root(ctx_, file_id)->path(), folder);

  // A removed root still resolves: undo and restore stay possible.
  store_.remove_managed_root(root_id, test_time(5));
  // The active-root check would now say not_found, yet the file's stored lineage still resolves.
  EXPECT_TRUE(resolve_historical_root(ctx_, file_id));

  // No observation, or one stored without a root, gives nothing, even
  // when an active root holds the path.
  EXPECT_FALSE(resolve_historical_root(ctx_, Uuid::new_v4()));
  const Path other = make_folder("other");
  store_root(other);
  // `other` is an active root holding this path, but the observation has no root id, so it
  // resolves to nothing.
  EXPECT_FALSE(resolve_historical_root(ctx_, store_file(other, other / "b.txt", std::nullopt)));

  fs::remove(folder);
  // Even with a stored lineage, a folder missing on disk resolves to nothing: the folder is
  // checked live each time.
  EXPECT_FALSE(resolve_historical_root(ctx_, file_id));
}

TEST(ServiceSupport, LookupReasonMappings) {
  // not_found keeps the caller's reason code and the failure's detail; every other status becomes
  // malformed_event_payload.
  const LookupFailure missing{LookupStatus::not_found, "no proposal with id=x"};
  EXPECT_EQ(not_found_or_malformed(missing, "proposal_not_found"),
            (std::pair<std::string, std::string>{"proposal_not_found", "no proposal with id=x"}));
  for (LookupStatus status :
       {LookupStatus::malformed, LookupStatus::ambiguous, LookupStatus::incomplete}) {
    EXPECT_EQ(not_found_or_malformed({status, "d"}, "policy_decision_not_found").first,
              "malformed_event_payload");
  }

  // Each row gives a status, its transaction reason and its capture reason; these differ only for
  // not_found and ambiguous.
  const std::vector<std::tuple<LookupStatus, std::string, std::string>> table = {
      {LookupStatus::not_found, "transaction_not_found", "capture_not_found"},
      {LookupStatus::malformed, "malformed_event_payload", "malformed_event_payload"},
      {LookupStatus::ambiguous, "ambiguous_transaction_history", "ambiguous_capture_history"},
      {LookupStatus::incomplete, "requested_without_terminal", "requested_without_terminal"},
  };
  for (const auto& [status, transaction, capture] : table) {
    EXPECT_EQ(transaction_lookup_reason(status), transaction);
    EXPECT_EQ(capture_lookup_reason(status), capture);
  }
}

TEST(ServiceSupport, StructuralDetailNamesTheCause) {
  // An inspection failure passes its own message through unchanged.
  EXPECT_EQ(structural_detail(StructuralInspectionFailure("/r/a", "cannot list /r: EIO")),
            "cannot list /r: EIO");
  EXPECT_EQ(structural_detail(StructuralProtection::hard_exclusion("/r/node_modules",
                                                                   "node_modules")),
            "path is beneath a hard-excluded directory: node_modules");
  EXPECT_EQ(structural_detail(StructuralProtection::protected_tree("/r/app", ProjectMarkerType::git,
                                                                   "/r/app/.git")),
            "path is inside a protected project tree rooted at /r/app");
  // Nothing found gives an empty detail.
  EXPECT_EQ(structural_detail(std::monostate{}), "");
}

}  // namespace
}  // namespace ordwyn
