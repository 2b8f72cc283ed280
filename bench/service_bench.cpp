// Service-level benchmark: one phase of the application service per
// subcommand, through the service's own operations on a real database and
// a real folder. Each phase prints one line of key=value fields, among them
// seconds and the process's peak resident set size.
//
//   ordwyn_bench_service analyze APPDATA TREE
//       fresh database under APPDATA (created), TREE registered as a
//       managed folder, one analysis of it.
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
#include <variant>
#include <vector>

#include "ordwyn/application/analysis.h"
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
  const auto start = std::chrono::steady_clock::now();
  std::int64_t peak_after_scan = 0;
  auto outcome = analyze_managed_root(*service.ctx, root_id, [&](const AnalysisProgress& p) {
    if (!p.files_processed) peak_after_scan = peak_rss_kib();
    ++reports;
  });
  const double seconds = seconds_since(start);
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
      "files_per_s=%.0f peak_rss_kib=%lld peak_rss_after_scan_kib=%lld\n",
      static_cast<long long>(result.files_discovered), result.items.size(),
      result.failures.size(), static_cast<long long>(reports), seconds,
      seconds > 0 ? static_cast<double>(result.files_discovered) / seconds : 0.0,
      static_cast<long long>(peak_rss_kib()), static_cast<long long>(peak_after_scan));
  return 0;
}

struct PhaseRow {
  std::string_view name;
  Phase run;
};

const PhaseRow kPhases[] = {
    {"analyze", analyze},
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
