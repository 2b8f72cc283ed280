// Batch operations through the service on one tree, beside the analysis
// time of the same run:
//
//   ordwyn_bench_batch WORK_DIR FILES
//
// Makes WORK_DIR/root with FILES small documents, images and archives in
// folders of 1,000 (unique names, every category folder present, so every
// decision is ready), a fresh database under WORK_DIR/appdata, then times:
// analysis; apply_items over every ready decision; list_recent_batch_history
// (default limit) with 100 and with 1,000 batches in the database, the full
// list of 1,000 rows and the detail of the big batch; undo_batch of the big
// batch. Each line: phase, seconds, peak RSS of that phase (the high-water
// mark is reset before each phase).
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "ordwyn/application/analysis.h"
#include "ordwyn/application/batch_apply.h"
#include "ordwyn/application/batch_history.h"
#include "ordwyn/application/undo_batch.h"
#include "ordwyn/destination/destination_names.h"
#include "ordwyn/persistence/database_engine.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/persistence/schema_migrations.h"

namespace {

using namespace ordwyn;
using Seconds = std::chrono::duration<double>;

void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// CPU time of this process (user and system): less swayed by other load
// on the machine than the wall time.
double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <class F>
double timed(const char* phase, long files, F&& run) {
  reset_peak_rss();
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  run();
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  std::printf("%-28s files=%-7ld seconds=%9.3f cpu_seconds=%9.3f peak_rss_mib=%7.1f\n", phase,
              files, seconds, cpu_seconds() - cpu_start,
              static_cast<double>(peak_rss_kib()) / 1024.0);
  std::fflush(stdout);
  return seconds;
}

void make_tree(const Path& root, long files) {
  std::filesystem::create_directories(root);
  for (const auto& names : DESTINATION_DIRECTORY_NAMES) {
    std::filesystem::create_directory(root / std::string(names.canonical));
  }
  const char* extensions[] = {"pdf", "jpg", "zip", "txt", "png"};
  for (long i = 0; i < files; ++i) {
    const Path folder = root / ("in" + std::to_string(i / 1000));
    if (i % 1000 == 0) std::filesystem::create_directory(folder);
    std::ofstream(folder / ("f" + std::to_string(i) + "." + extensions[i % 5]), std::ios::binary)
        << "file number " << i << " with some bytes of content\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WORK_DIR FILES\n", argv[0]);
    return 2;
  }
  const Path work = argv[1];
  const long files = std::strtol(argv[2], nullptr, 10);
  const Path root = std::filesystem::absolute(work / "root");
  make_tree(root, files);

  const AppPaths paths = AppPaths::from_root(std::filesystem::absolute(work / "appdata"));
  auto created = create_engine_and_session_factory(paths);
  const auto config = load_migration_config(default_migration_config_path(running_program_dir()));
  upgrade_to_head(*created.engine, MigrationChain::load(config.script_location), nullptr);
  OrdwynStore store(created.session_factory);
  ServiceContext ctx(paths, store);
  const ManagedRoot managed = ManagedRoot::create({.path = std::filesystem::canonical(root),
                                                   .created_at = UtcTime::now()});
  store.record_managed_root(managed);

  std::vector<Uuid> ready;
  const double analysis = timed("analysis", files, [&] {
    auto result = std::get<AnalyzedScanResult>(analyze_managed_root(ctx, managed.id()));
    for (const AnalyzedItem& item : result.items) {
      if (item.policy_outcome == PolicyOutcome::auto_) ready.push_back(item.policy_decision_id);
    }
  });
  std::printf("ready decisions: %zu\n", ready.size());

  Uuid big_batch;
  const double apply = timed("apply_items(ready)", files, [&] {
    auto result = std::get<BatchApplyResult>(apply_items(ctx, ready));
    big_batch = result.batch_id;
    std::printf("applied: %lld of %lld\n", static_cast<long long>(result.summary.applied),
                static_cast<long long>(result.summary.selected));
  });

  // Small batches after the big one (ids stored nowhere: each a real batch
  // of one refused item), so the default list keeps 20 small rows both
  // times; the big batch is rebuilt by the full list and the detail below.
  for (int i = 0; i < 99; ++i) apply_items(ctx, {Uuid::new_v4()});
  const double list100 = timed("list_recent(100 batches)", files, [&] {
    auto rows = list_recent_batch_history(ctx);
    if (rows.size() != 20) std::printf("unexpected rows: %zu\n", rows.size());
  });
  for (int i = 0; i < 900; ++i) apply_items(ctx, {Uuid::new_v4()});
  timed("list_recent(1000, limit 0)", files, [&] { list_recent_batch_history(ctx, 0); });
  const double list1000 = timed("list_recent(1000 batches)", files, [&] {
    auto rows = list_recent_batch_history(ctx);
    if (rows.size() != 20) std::printf("unexpected rows: %zu\n", rows.size());
  });
  timed("list_recent(1000, all rows)", files, [&] {
    auto rows = list_recent_batch_history(ctx, 1000);
    if (rows.size() != 1000) std::printf("unexpected rows: %zu\n", rows.size());
  });
  timed("get_batch_history(big)", files, [&] {
    auto entry = std::get<BatchHistoryEntry>(get_batch_history(ctx, big_batch, true));
    if (entry.applied_count != static_cast<std::int64_t>(ready.size())) std::printf("history mismatch\n");
  });

  const double undo = timed("undo_batch(big)", files, [&] {
    auto result = std::get<UndoBatchResult>(undo_batch(ctx, big_batch));
    std::printf("restored: %lld of %lld\n", static_cast<long long>(result.summary.restored),
                static_cast<long long>(result.summary.eligible));
  });

  std::printf("ratios: apply/analysis=%.2f list1000/list100=%.2f undo/analysis=%.2f\n",
              apply / analysis, list1000 / list100, undo / analysis);
  return 0;
}
