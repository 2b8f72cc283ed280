// Service-level benchmark: one phase of the application service per
// subcommand, through the service's own operations on a real database and
// a real folder. Each phase prints one line of key=value fields, among them
// seconds and the process's peak resident set size.
//
//   ordwyn_bench_service analyze APPDATA TREE
//       fresh database under APPDATA (created), TREE registered as a
//       managed folder, one analysis of it; its wall time and the process's
//       user and system CPU time over it (every thread).
//
//   ordwyn_bench_service plan WORK FILES
//       WORK/tree made here with FILES small files of eight kinds, 1,000
//       per folder, with "Documentos" and "Comprimidos" present and the
//       other destination folders missing (ready, missing-folder and review
//       items); a fresh database under WORK/appdata; one analysis, then one
//       plan over every analysed decision. Prints both times, their ratio
//       and the plan's own peak RSS (high-water mark reset before it).
//
// Add a phase by writing a function with the Phase signature and a row in
// kPhases; open_service and register_tree are there to share.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ordwyn/application/analysis.h"
#include "ordwyn/application/organization_plan.h"
#include "ordwyn/application/registration.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/persistence/database_engine.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/persistence/schema_migrations.h"

namespace ordwyn::bench {
namespace {

// A database brought to head under `app_data_root` and a service over it.
struct OpenService {
  AppPaths paths;
  EngineAndSessionFactory engine;
  std::unique_ptr<OrdwynStore> store;
  std::unique_ptr<ServiceContext> ctx;
};

OpenService open_service(const Path& app_data_root) {
  const AppPaths paths = AppPaths::from_root(app_data_root);
  std::filesystem::create_directories(paths.root());
  OpenService open{paths, create_engine_and_session_factory(paths), nullptr, nullptr};
  const MigrationConfig config =
      load_migration_config(default_migration_config_path(running_program_dir()));
  upgrade_to_head(*open.engine.engine, MigrationChain::load(config.script_location), nullptr);
  open.store = std::make_unique<OrdwynStore>(open.engine.session_factory);
  open.ctx = std::make_unique<ServiceContext>(paths, *open.store);
  return open;
}

Uuid register_tree(const ServiceContext& ctx, const Path& tree) {
  return add_managed_root(ctx, tree).id;
}

std::int64_t peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

// User and system CPU seconds of the whole process so far (every thread).
std::pair<double, double> cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using Phase = std::function<int(const std::vector<std::string>& args)>;

int analyze(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: ordwyn_bench_service analyze APPDATA TREE\n");
    return 2;
  }
  OpenService service = open_service(args[0]);
  const Uuid root_id = register_tree(*service.ctx, args[1]);

  std::int64_t reports = 0;
  const auto cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::int64_t peak_after_scan = 0;
  auto outcome = analyze_managed_root(*service.ctx, root_id, [&](const AnalysisProgress& p) {
    if (!p.files_processed) peak_after_scan = peak_rss_kib();
    ++reports;
  });
  const double seconds = seconds_since(start);
  const auto cpu_after = cpu_seconds();
  if (!std::holds_alternative<AnalyzedScanResult>(outcome)) {
    std::fprintf(stderr, "analyze: root unavailable: %s\n",
                 std::get<ManagedRootUnavailable>(outcome).detail.c_str());
    return 1;
  }
  const auto& result = std::get<AnalyzedScanResult>(outcome);
  if (std::getenv("ORDWYN_BENCH_MEMORY_DETAIL") != nullptr) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Rss", 0) == 0 || line.rfind("VmHWM", 0) == 0) {
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
  }
  std::printf(
      "phase=analyze files=%lld items=%zu failures=%zu progress_reports=%lld seconds=%.3f "
      "user_seconds=%.3f sys_seconds=%.3f files_per_s=%.0f peak_rss_kib=%lld "
      "peak_rss_after_scan_kib=%lld\n",
      static_cast<long long>(result.files_discovered), result.items.size(),
      result.failures.size(), static_cast<long long>(reports), seconds,
      cpu_after.first - cpu_before.first, cpu_after.second - cpu_before.second,
      seconds > 0 ? static_cast<double>(result.files_discovered) / seconds : 0.0,
      static_cast<long long>(peak_rss_kib()), static_cast<long long>(peak_after_scan));
  return 0;
}

// Resets the process's peak RSS to its current RSS (Linux), so a phase's
// own high-water mark can be read from VmHWM afterwards.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::int64_t vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// FILES files cycling through eight kinds, each with its own bytes.
void make_plan_tree(const Path& tree, long files) {
  static const char* const kExtensions[] = {"pdf", "jpg", "zip", "py", "mp3", "exe", "txt", "png"};
  std::filesystem::create_directories(tree / "Documentos");
  std::filesystem::create_directories(tree / "Comprimidos");
  std::string content;
  for (long i = 0; i < files; ++i) {
    char folder[32];
    char name[48];
    std::snprintf(folder, sizeof folder, "d%04ld", i / 1000);
    std::snprintf(name, sizeof name, "f%07ld.%s", i, kExtensions[i % 8]);
    if (i % 1000 == 0) std::filesystem::create_directories(tree / folder);
    content.assign(100 + static_cast<std::size_t>((i * 7919) % 2000), static_cast<char>('a' + i % 26));
    content += std::to_string(i);
    std::ofstream(tree / folder / name, std::ios::binary) << content;
  }
}

int plan(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: ordwyn_bench_service plan WORK FILES\n");
    return 2;
  }
  const Path work = args[0];
  const long files = std::strtol(args[1].c_str(), nullptr, 10);
  make_plan_tree(work / "tree", files);
  OpenService service = open_service(work / "appdata");
  const Uuid root_id = register_tree(*service.ctx, work / "tree");

  auto start = std::chrono::steady_clock::now();
  auto analysed = analyze_managed_root(*service.ctx, root_id);
  const double analysis_seconds = seconds_since(start);
  if (!std::holds_alternative<AnalyzedScanResult>(analysed)) {
    std::fprintf(stderr, "plan: root unavailable\n");
    return 1;
  }
  std::vector<Uuid> ids;
  for (const AnalyzedItem& item : std::get<AnalyzedScanResult>(analysed).items) {
    ids.push_back(item.policy_decision_id);
  }
  const std::int64_t analysis_peak = peak_rss_kib();

  reset_peak_rss();
  start = std::chrono::steady_clock::now();
  auto planned = create_organization_plan(*service.ctx, ids);
  const double seconds = seconds_since(start);
  if (!std::holds_alternative<OrganizationPlan>(planned)) {
    std::fprintf(stderr, "plan: root unavailable\n");
    return 1;
  }
  const OrganizationPlanSummary& summary = std::get<OrganizationPlan>(planned).summary;
  std::printf(
      "phase=plan files=%zu analysis_seconds=%.3f seconds=%.3f ratio=%.3f ready=%lld "
      "review_required=%lld conflicts=%lld no_action=%lld peak_rss_kib=%lld "
      "analysis_peak_rss_kib=%lld\n",
      ids.size(), analysis_seconds, seconds, analysis_seconds > 0 ? seconds / analysis_seconds : 0.0,
      static_cast<long long>(summary.ready), static_cast<long long>(summary.review_required),
      static_cast<long long>(summary.conflicts), static_cast<long long>(summary.no_action),
      static_cast<long long>(vm_hwm_kib()), static_cast<long long>(analysis_peak));
  return 0;
}

struct PhaseRow {
  std::string_view name;
  Phase run;
};

const PhaseRow kPhases[] = {
    {"analyze", analyze},
    {"plan", plan},
};

}  // namespace
}  // namespace ordwyn::bench

int main(int argc, char** argv) {
  using ordwyn::bench::kPhases;
  if (argc >= 2) {
    const std::string_view name = argv[1];
    for (const auto& phase : kPhases) {
      if (phase.name != name) continue;
      try {
        return phase.run(std::vector<std::string>(argv + 2, argv + argc));
      } catch (const std::exception& error) {
        std::fprintf(stderr, "ordwyn_bench_service %s: %s\n", argv[1], error.what());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "usage: ordwyn_bench_service PHASE ARGS...; phases:");
  for (const auto& phase : kPhases) {
    std::fprintf(stderr, " %.*s", static_cast<int>(phase.name.size()), phase.name.data());
  }
  std::fprintf(stderr, "\n");
  return 2;
}
