/*
 * Exercises analyze_managed_root, analyze_file and AnalysisProgress::to_json against real files in
 * the fixture's root folder and the fixture's store. Each test writes files, runs an analysis,
 * then checks the returned items and failures, the progress reports in call order, and what the
 * store holds: digests and event counts per EventType. The store's counters fail_analyzed_call and
 * refuse_analyzed_call are set before a run to make one analysed-file record fail, covering both
 * store failures and per-file faults.
 */
#include "ordwyn/application/analysis.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <span>
#include <fstream>
#include <string>
#include <vector>

#include "ordwyn/application/single_apply_test_support.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/hasher/sha256_stream.h"
#include "ordwyn/platform/fs.h"

namespace ordwyn {
namespace {

using testing::ServiceFixture;

class AnalysisTest : public ServiceFixture {};

// Collects every progress report in call order. When `out` is given, std::get throws
// std::bad_variant_access if the root turned out unavailable, so callers use it only with a
// registered, present root.
std::vector<AnalysisProgress> run_with_progress(const ServiceContext& ctx, const Uuid& root_id,
                                                AnalyzedScanResult* out = nullptr) {
  std::vector<AnalysisProgress> reports;
  auto result = analyze_managed_root(ctx, root_id,
                                     [&](const AnalysisProgress& p) { reports.push_back(p); });
  if (out != nullptr) *out = std::get<AnalyzedScanResult>(result);
  return reports;
}

// The counter rule is processed % 250 == 0 or processed == filesDiscovered. So 0 files gives only
// the scan report, 250 gives one report because both conditions hold at once, 251 gives 250 and
// 251, and 600 gives 250, 500 and 600.
TEST_F(AnalysisTest, ProgressReportsAfterTheScanThenEvery250FilesAndAtTheLast) {
  struct Case {
    int files;
    std::vector<std::int64_t> processed;
  };
  const Case cases[] = {{0, {}}, {250, {250}}, {251, {250, 251}}, {600, {250, 500, 600}}};
  int written = 0;
  for (const Case& c : cases) {
    // Each case gets its own root so earlier files do not count.
    const Path folder = root() / ("case" + std::to_string(c.files));
    std::filesystem::create_directory(folder);
    for (int i = 0; i < c.files; ++i) {
      std::ofstream(folder / ("f" + std::to_string(written++) + ".txt")) << i;
    }
    // A fresh managed root per case keeps each case's filesDiscovered equal to its own file count.
    const ManagedRoot managed = ManagedRoot::create({.path = folder, .created_at = ctx().now()});
    store().record_managed_root(managed);

    AnalyzedScanResult result;
    const auto reports = run_with_progress(ctx(), managed.id(), &result);
    SCOPED_TRACE(c.files);
    // Asserted rather than expected, so the indexing below never runs past the end of reports.
    ASSERT_EQ(reports.size(), c.processed.size() + 1);
    EXPECT_EQ(reports[0], (AnalysisProgress{managed.id(), c.files, std::nullopt}));
    for (std::size_t i = 0; i < c.processed.size(); ++i) {
      EXPECT_EQ(reports[i + 1], (AnalysisProgress{managed.id(), c.files, c.processed[i]}));
    }
    EXPECT_EQ(result.files_discovered, c.files);
    EXPECT_EQ(static_cast<std::int64_t>(result.items.size() + result.failures.size()), c.files);
  }
}

TEST_F(AnalysisTest, ProgressDataHasTheWireKeysInOrder) {
  // A fixed id makes the expected JSON text exact. The second form shows filesProcessed appended
  // last, only when present.
  const Uuid id = Uuid::from_text("0b7c1a52-5d54-4bd8-9f44-7f8d8a4f3a10");
  EXPECT_EQ(dump_json(AnalysisProgress{id, 3, std::nullopt}.to_json()),
            R"({"managedRootId":"0b7c1a52-5d54-4bd8-9f44-7f8d8a4f3a10","filesDiscovered":3})");
  EXPECT_EQ(dump_json(AnalysisProgress{id, 3, 2}.to_json()),
            R"({"managedRootId":"0b7c1a52-5d54-4bd8-9f44-7f8d8a4f3a10","filesDiscovered":3,)"
            R"("filesProcessed":2})");
}

TEST_F(AnalysisTest, EachFileIsDecidedAndRecordedWithItsFourEvents) {
  const Uuid root_id = register_root();
  write_file("report.pdf", "pdf bytes");
  write_file("setup.exe", "exe bytes");
  write_file("notes.zzzunknown", "?");
  const AnalyzedScanResult result = analyze(root_id);

  ASSERT_EQ(result.items.size(), 3u);
  EXPECT_TRUE(result.failures.empty());
  const AnalyzedItem& pdf = item_named(result, "report.pdf");
  EXPECT_EQ(pdf.path, root() / "report.pdf");
  EXPECT_EQ(pdf.category, FileCategory::document);
  EXPECT_EQ(pdf.proposed_destination_category, DestinationCategory::documents);
  EXPECT_EQ(pdf.policy_outcome, PolicyOutcome::auto_);
  EXPECT_FALSE(pdf.requires_review);
  const AnalyzedItem& exe = item_named(result, "setup.exe");
  // The executable is sent to review with a non-empty reason, while the PDF is decided
  // automatically.
  EXPECT_EQ(exe.policy_outcome, PolicyOutcome::review);
  EXPECT_TRUE(exe.requires_review);
  EXPECT_FALSE(exe.reason.empty());

  const auto stored = store().get_discovered_file(pdf.file_id);
  ASSERT_TRUE(stored.has_value());
  const std::string bytes = "pdf bytes";
  // The stored digest must be the SHA-256 of exactly the bytes written, computed independently
  // with Sha256Stream.
  EXPECT_EQ(stored->sha256(),
            Sha256Stream::hex_of(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  // Three files, each recorded with its four events, so every one of these types counts 3.
  for (EventType type : {EventType::file_hashed, EventType::file_classified,
                         EventType::proposal_created, EventType::policy_evaluated}) {
    EXPECT_EQ(count_events(type), 3u) << to_text(type);
  }
  // Nothing on disk changed.
  EXPECT_TRUE(std::filesystem::exists(root() / "report.pdf"));
}

TEST_F(AnalysisTest, UnavailableRootIsReturnedWithNothingScannedOrReported) {
  const Uuid root_id = register_root();
  write_file("a.pdf");
  int reports = 0;
  const auto count = [&](const AnalysisProgress&) { ++reports; };

  const Uuid unknown = Uuid::new_v4();
  // An id never registered gives not_found with the exact detail text.
  auto missing = analyze_managed_root(ctx(), unknown, count);
  ASSERT_TRUE(std::holds_alternative<ManagedRootUnavailable>(missing));
  EXPECT_EQ(std::get<ManagedRootUnavailable>(missing),
            (ManagedRootUnavailable{unknown, ManagedRootLookupStatus::not_found,
                                    "no active managed root with id=" + unknown.str()}));

  // Moving the folder away while the store still lists the root gives unavailable instead.
  std::filesystem::rename(root(), folders_.path() / "moved-away");
  auto gone = analyze_managed_root(ctx(), root_id, count);
  ASSERT_TRUE(std::holds_alternative<ManagedRootUnavailable>(gone));
  EXPECT_EQ(std::get<ManagedRootUnavailable>(gone).status, ManagedRootLookupStatus::unavailable);
  EXPECT_FALSE(std::get<ManagedRootUnavailable>(gone).detail.empty());

  store().remove_managed_root(root_id, ctx().now());
  std::filesystem::rename(folders_.path() / "moved-away", root());
  // Once the root is removed from the store, putting the folder back does not revive it: still
  // not_found.
  auto removed = analyze_managed_root(ctx(), root_id, count);
  ASSERT_TRUE(std::holds_alternative<ManagedRootUnavailable>(removed));
  EXPECT_EQ(std::get<ManagedRootUnavailable>(removed).status, ManagedRootLookupStatus::not_found);

  // Root resolution comes before the scan in every case, so no report was made and no discovery
  // event was stored.
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(count_events(EventType::file_discovered), 0u);
}

// A file that changes between the scan and its hash is that file's failure;
// the files after it are still analysed.
TEST_F(AnalysisTest, OneBadFileNeverStopsTheOthers) {
  const Uuid root_id = register_root();
  write_file("a.pdf", "first");
  write_file("b.pdf", "second");
  write_file("c.pdf", "third");
  AnalyzedScanResult result;
  auto outcome = analyze_managed_root(ctx(), root_id, [&](const AnalysisProgress& p) {
    // The first report, the one without files_processed, fires after the scan is recorded but
    // before any file is hashed. Rewriting b.pdf there makes its size differ from the recorded
    // observation, so its hash step fails.
    if (!p.files_processed) write_file("b.pdf", "second, but longer now");
  });
  result = std::get<AnalyzedScanResult>(outcome);

  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].path, root() / "b.pdf");
  EXPECT_EQ(result.failures[0].reason_code, "metadata_mismatch_before_hash");
  EXPECT_EQ(result.items.size(), 2u);
  EXPECT_EQ(result.files_discovered, 3);
  // The failing file keeps only its scan observation: no digest, no events.
  const auto stored = store().get_discovered_file(result.failures[0].file_id);
  ASSERT_TRUE(stored.has_value());
  // A failed file keeps its scan observation without a digest; only the two good files reached
  // policy evaluation.
  EXPECT_FALSE(stored->sha256().has_value());
  EXPECT_EQ(count_events(EventType::policy_evaluated), 2u);
}

// A name that is not valid UTF-8 stays the scanner's issue: it is neither an
// item nor a failure, never reaches a payload, and the others go on.
TEST_F(AnalysisTest, NameThatIsNotUtf8IsLeftToTheScanAndTheOthersAreAnalysed) {
  const Uuid root_id = register_root();
  write_file("good.pdf", "ok");
  std::ofstream(root() / std::string("bad-\xff\xfe.pdf")) << "bytes";
  const AnalyzedScanResult result = analyze(root_id);

  // The scanner drops the bad name itself, so it is not counted in filesDiscovered and cannot show
  // up as a failure.
  EXPECT_EQ(result.files_discovered, 1);
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_EQ(result.items[0].filename, "good.pdf");
  EXPECT_TRUE(result.failures.empty());
  EXPECT_TRUE(std::filesystem::exists(root() / std::string("bad-\xff\xfe.pdf")));
}

TEST_F(AnalysisTest, StoreFailureAtAFileEndsTheAnalysisKeepingWhatWasRecorded) {
  const Uuid root_id = register_root();
  write_file("a.pdf", "1");
  write_file("b.pdf", "2");
  write_file("c.pdf", "3");
  // Makes the store's second analysed-file record throw DatabaseUnavailableError.
  store().fail_analyzed_call = 2;
  std::vector<AnalysisProgress> reports;
  EXPECT_THROW(analyze_managed_root(ctx(), root_id,
                                    [&](const AnalysisProgress& p) { reports.push_back(p); }),
               DatabaseUnavailableError);
  // The failure comes at file 2 of 3, before any 250th or last file, so only the scan's report was
  // made.
  ASSERT_EQ(reports.size(), 1u);  // the scan's report only
  EXPECT_EQ(count_events(EventType::file_discovered), 3u);
  // All three scan observations and the first file's record stay; nothing after the failing file
  // is stored.
  EXPECT_EQ(count_events(EventType::policy_evaluated), 1u);
}

// Each file's transaction commits without waiting for the disk; the
// analysis flushes them before it answers, also when it ends early.
TEST_F(AnalysisTest, PerFileWritesAreDeferredAndFlushedBeforeTheAnalysisAnswers) {
  const Uuid root_id = register_root();
  write_file("a.pdf", "1");
  write_file("b.pdf", "2");
  std::vector<bool> unsynced_at_report;
  auto result = analyze_managed_root(ctx(), root_id, [&](const AnalysisProgress&) {
    unsynced_at_report.push_back(store().has_unsynced_commits());
  });
  ASSERT_TRUE(std::holds_alternative<AnalyzedScanResult>(result));
  // At the scan's report nothing is deferred yet. At the last file's report, which is file 2 and
  // equal to filesDiscovered, both per-file commits are still unsynced because the flush runs
  // after the loop.
  EXPECT_EQ(unsynced_at_report, (std::vector<bool>{false, true}));  // after the scan, at the last file
  EXPECT_FALSE(store().has_unsynced_commits());
  // After the flush, later commits go back to synced durability.
  EXPECT_EQ(store().next_commit_durability(), CommitDurability::synced);

  write_file("c.pdf", "3");
  // The counter spans analyses: the first run made calls 1 and 2, and the second run's files a, b
  // and c make calls 3, 4 and 5.
  store().fail_analyzed_call = 5;  // the third file of the second analysis
  EXPECT_THROW(analyze_managed_root(ctx(), root_id), DatabaseUnavailableError);
  // The deferred commits are flushed even when the analysis ends by exception.
  EXPECT_FALSE(store().has_unsynced_commits());
}

// A fault of one file's own facts (not the store's) is that file's failure.
TEST_F(AnalysisTest, FileWhoseRecordCannotBeMadeIsItsOwnFailure) {
  const Uuid root_id = register_root();
  write_file("a.pdf", "1");
  write_file("b.pdf", "2");
  write_file("c.pdf", "3");
  // Makes the second record fail with an error that is not the store's, so the file is reported as
  // internal_error and the analysis goes on.
  store().refuse_analyzed_call = 2;
  const AnalyzedScanResult result = analyze(root_id);
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures[0].reason_code, "internal_error");
  // The failure is built from the discovered file, so it carries the path, unlike the unknown-id
  // case.
  EXPECT_TRUE(result.failures[0].path.has_value());
  EXPECT_EQ(result.items.size(), 2u);
  EXPECT_EQ(count_events(EventType::policy_evaluated), 2u);
}

TEST_F(AnalysisTest, CallbackErrorEndsTheAnalysis) {
  const Uuid root_id = register_root();
  write_file("a.pdf");
  // Throwing at the scan's report ends the run before any file is evaluated.
  EXPECT_THROW(analyze_managed_root(ctx(), root_id,
                                    [](const AnalysisProgress&) {
                                      throw std::runtime_error("frame not written");
                                    }),
               std::runtime_error);
  EXPECT_EQ(count_events(EventType::policy_evaluated), 0u);
}

TEST_F(AnalysisTest, AnalyzeFileRefusals) {
  const Uuid unknown = Uuid::new_v4();
  // An unknown id has no stored path, so the failure's path is nullopt.
  EXPECT_EQ(std::get<AnalysisFailure>(analyze_file(ctx(), unknown)),
            (AnalysisFailure{unknown, std::nullopt, "file_not_found"}));

  const AnalyzedItem deleted = analyse_one("gone.pdf");
  const AnalyzedItem guarded = analyse_one("proj/src/code.pdf");
  std::filesystem::remove(root() / "gone.pdf");
  // The row still exists but stat_follow fails on the deleted file, giving not_found with the
  // stored path.
  EXPECT_EQ(std::get<AnalysisFailure>(analyze_file(ctx(), deleted.file_id)),
            (AnalysisFailure{deleted.file_id, root() / "gone.pdf", "not_found"}));

  // The folder has become a project tree since the scan.
  std::filesystem::create_directory(root() / "proj" / ".git");
  // The structural check runs before the stat, and the new .git folder now protects proj/src.
  EXPECT_EQ(std::get<AnalysisFailure>(analyze_file(ctx(), guarded.file_id)),
            (AnalysisFailure{guarded.file_id, root() / "proj/src/code.pdf",
                             "structurally_protected"}));

  const AnalyzedItem plain = analyse_one("plain.pdf");
  // With the root removed from the store, the file's lineage no longer resolves, giving
  // managed_root_not_active.
  store().remove_managed_root(*root_id_, ctx().now());
  EXPECT_EQ(std::get<AnalysisFailure>(analyze_file(ctx(), plain.file_id)),
            (AnalysisFailure{plain.file_id, root() / "plain.pdf", "managed_root_not_active"}));
}

// A re-analysis stores the fresh digest together with the size and times it
// was checked against, not the values of the first scan.
TEST_F(AnalysisTest, ReanalysisStoresTheFreshSizeAndTimesWithTheFreshDigest) {
  const AnalyzedItem first = analyse_one("doc.pdf", "short");
  const Path path = root() / "doc.pdf";
  write_file("doc.pdf", "a good deal longer than before");
  // Sets both access and modification times to a fixed second, so the stored modified_at must
  // change from the first scan's value.
  const timeval times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);

  const auto again = analyze_file(ctx(), first.file_id);
  ASSERT_TRUE(std::holds_alternative<AnalyzedItem>(again));
  const AnalyzedItem& second = std::get<AnalyzedItem>(again);
  EXPECT_EQ(second.file_id, first.file_id);
  // A re-analysis keeps the file id but creates a new proposal and a new decision.
  EXPECT_NE(second.policy_decision_id, first.policy_decision_id);
  EXPECT_NE(second.proposal_id, first.proposal_id);

  const auto stored = store().get_discovered_file(first.file_id);
  ASSERT_TRUE(stored.has_value());
  const std::string content = "a good deal longer than before";
  EXPECT_EQ(stored->sha256(),
            Sha256Stream::hex_of(std::as_bytes(std::span(content.data(), content.size()))));
  EXPECT_EQ(stored->size_bytes(), static_cast<std::int64_t>(content.size()));
  // Compared with a fresh stat instead of a literal, so the test does not depend on how the
  // platform converts times.
  EXPECT_EQ(stored->modified_at(), platform::stat_follow(path).modified);
  // One evaluation from the first analysis plus one from the re-analysis.
  EXPECT_EQ(count_events(EventType::policy_evaluated), 2u);
}

}  // namespace
}  // namespace ordwyn
