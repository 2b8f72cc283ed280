// Batch operations through the service on one tree, beside the analysis
// time of the same run:
//
//   ordwyn_bench_batch WORK_DIR FILES [--no-undo]
//   ordwyn_bench_batch --kept WORK_DIR [BATCH_ID]
//
// Makes WORK_DIR/root with FILES small documents, images and archives in
// folders of 1,000 (unique names, every category folder present, so every
// decision is ready), a fresh database under WORK_DIR/appdata, then times:
// analysis; apply_items over every ready decision; list_recent_batch_history
// (default limit) with 100 and with 1,000 batches in the database, the full
// list of 1,000 rows and the detail of the big batch; the agent's answer to
// "history.get_batch" for the big batch (request line in, frame line out,
// through the agent's own reader, worker and writer); undo of the big batch
// through the agent's answer to "recovery.undo_batch". The answer lines are
// kept in WORK_DIR/answers. Each line: phase, seconds, CPU seconds, peak RSS
// of that phase (the high-water mark is reset before each phase) and the
// resident size it started from.
//
// --no-undo stops before the undo, so the database keeps the big batch
// applied for --kept runs. --kept repeats only the history phases on the database a full run left in
// WORK_DIR, for the batch given or else the one with most items: for
// profiling, and for comparing the answer's bytes between two builds.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ordwyn/application/analysis.h"
#include "ordwyn/application/batch_apply.h"
#include "ordwyn/application/batch_history.h"
#include "ordwyn/destination/destination_names.h"
#include "ordwyn/desktop_api/agent_server.h"
#include "ordwyn/desktop_api/bootstrap.h"
#include "ordwyn/desktop_api/dispatcher.h"
#include "ordwyn/desktop_api/protocol_writer.h"
#include "ordwyn/platform/unique_fd.h"

namespace {

using namespace ordwyn;
using Seconds = std::chrono::duration<double>;

void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A line of /proc/self/status in KiB: "VmHWM:" (peak) or "VmRSS:" (now).
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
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
  const long rss_before = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  run();
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  std::printf("%-28s files=%-7ld seconds=%9.3f cpu_seconds=%9.3f peak_rss_mib=%7.1f (from %.1f)\n",
              phase, files, seconds, cpu_seconds() - cpu_start,
              static_cast<double>(status_kib("VmHWM:")) / 1024.0,
              static_cast<double>(rss_before) / 1024.0);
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

// One request through the agent's reader, worker and writer, as the agent
// serves it: the request line is read from a file, the frames (started and
// terminal) go to WORK_DIR/answers/NAME.lines. Returns the bytes written.
long long agent_answer(OrdwynApplicationService& service, const Path& work, const std::string& name,
                       const std::string& command, const std::string& params) {
  const Path answers = work / "answers";
  std::filesystem::create_directories(answers);
  const Path request = answers / (name + ".request");
  std::ofstream(request) << R"({"id":")" << name << R"(","command":")" << command
                         << R"(","params":)" << params << "}\n";
  const Path answer = answers / (name + ".lines");
  platform::UniqueFd input(::open(request.c_str(), O_RDONLY | O_CLOEXEC));
  platform::UniqueFd output(::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!input || !output) {
    std::fprintf(stderr, "cannot open %s or %s\n", request.c_str(), answer.c_str());
    std::exit(1);
  }
  ProtocolWriter writer(std::move(output), WriterFaults{});
  serve(input.get(), writer,
        [&service](const std::string& asked, const RequestJson& args, const ProgressCallback* progress) {
          return dispatch(asked, args, service, progress);
        });
  return static_cast<long long>(std::filesystem::file_size(answer));
}

// The phases that only read the history: the store's read of the big
// batch's events, its detail, then the agent's answer for it.
void history_phases(OrdwynApplicationService& service, const Path& work, long files,
                    const Uuid& big_batch, std::int64_t expected_applied) {
  const ServiceContext& ctx = service.context();
  // The store's share: every event of the batch read at once.
  timed("list_events(big batch)", files, [&] {
    const auto events = ctx.store().list_events(EntityType::batch, big_batch);
    if (events.empty()) std::printf("no events\n");
  });
  timed("get_batch_history(big)", files, [&] {
    auto entry = std::get<BatchHistoryEntry>(get_batch_history(ctx, big_batch, true));
    if (expected_applied >= 0 && entry.applied_count != expected_applied) {
      std::printf("history mismatch\n");
    }
  });
  long long bytes = 0;
  timed("history answer(big)", files, [&] {
    bytes = agent_answer(service, work, "history", "history.get_batch",
                         R"({"batchId":")" + big_batch.str() + R"(","includeItems":true})");
  });
  std::printf("history answer bytes: %lld\n", bytes);
}

// The batch with most selected ids among every batch of a kept database.
Uuid biggest_batch(const ServiceContext& ctx) {
  Uuid biggest;
  std::int64_t most = -1;
  for (const BatchHistoryRow& row : list_recent_batch_history(ctx, std::numeric_limits<std::int64_t>::max())) {
    const auto* entry = std::get_if<BatchHistoryEntry>(&row);
    if (entry != nullptr && entry->selected_count > most) {
      most = entry->selected_count;
      biggest = entry->batch_id;
    }
  }
  return biggest;
}

int run_kept(const Path& work, const std::optional<Uuid>& batch) {
  auto services = build_application_service(
      AppPaths::from_root(std::filesystem::absolute(work / "appdata")));
  OrdwynApplicationService& service = services->service();
  const Uuid big_batch = batch ? *batch : biggest_batch(service.context());
  const auto entry = std::get<BatchHistoryEntry>(get_batch_history(service.context(), big_batch));
  std::printf("kept database: big batch %s with %lld items\n", big_batch.str().c_str(),
              static_cast<long long>(entry.processed_count));
  history_phases(service, work, static_cast<long>(entry.selected_count), big_batch, -1);
  services->dispose();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--kept") {
    return run_kept(argv[2], argc == 4 ? std::optional<Uuid>(Uuid::from_text(argv[3])) : std::nullopt);
  }
  const bool undo_phase = !(argc == 4 && std::string(argv[3]) == "--no-undo");
  if (argc != 3 && undo_phase) {
    std::fprintf(stderr, "usage: %s WORK_DIR FILES [--no-undo] | %s --kept WORK_DIR [BATCH_ID]\n",
                 argv[0], argv[0]);
    return 2;
  }
  const Path work = std::filesystem::absolute(argv[1]);
  const long files = std::strtol(argv[2], nullptr, 10);
  const Path root = work / "root";
  make_tree(root, files);

  auto services = build_application_service(AppPaths::from_root(work / "appdata"));
  OrdwynApplicationService& service = services->service();
  const ServiceContext& ctx = service.context();
  const ManagedRoot managed = ManagedRoot::create({.path = std::filesystem::canonical(root),
                                                   .created_at = UtcTime::now()});
  ctx.store().record_managed_root(managed);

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
  history_phases(service, work, files, big_batch, static_cast<std::int64_t>(ready.size()));
  if (!undo_phase) {
    services->dispose();
    return 0;
  }

  long long undo_bytes = 0;
  const double undo = timed("undo_batch(big) answer", files, [&] {
    undo_bytes = agent_answer(service, work, "undo", "recovery.undo_batch",
                              R"({"batchId":")" + big_batch.str() + R"("})");
  });
  std::printf("undo answer bytes: %lld\n", undo_bytes);

  std::printf("ratios: apply/analysis=%.2f list1000/list100=%.2f undo/analysis=%.2f\n",
              apply / analysis, list1000 / list100, undo / analysis);
  services->dispose();
  return 0;
}
