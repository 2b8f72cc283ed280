// The agent over its protocol against the service called in-process, on
// two identical trees in the same run:
//
//   ordwyn_bench_agent_protocol SIDECAR WORK_DIR FILES [ROUNDS]
//
// Each round makes two fresh trees of FILES small documents, images and
// archives (folders of 1,000, unique names) and data folders, registers
// each, prepares the destination folders (untimed), then times per tree: analysis; plan of every decision; batch
// apply of every ready decision; history (recent list, then the batch with
// its items); batch undo. The service side calls OrdwynApplicationService
// directly; the agent side starts SIDECAR with its own data folder and
// sends request lines, each phase timed from the first byte sent to the
// terminal frame read. Prints each phase's seconds, the protocol's share
// (agent / service - 1) and the agent's peak RSS (VmHWM before its input
// closes). Rounds (default 2) alternate which side runs first, and each
// phase keeps its best time per side, so load from elsewhere on the machine
// skews the comparison less.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "ordwyn/desktop_api/bench/agent_client.h"
#include "ordwyn/desktop_api/bootstrap.h"

namespace {

using namespace ordwyn;
using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ordwyn_bench_agent_protocol: %s\n", what.c_str());
  std::exit(1);
}

void make_tree(const Path& root, long files) {
  static const char* kExtensions[] = {".pdf", ".jpg", ".zip", ".docx", ".png", ".txt"};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string content;
  for (long i = 0; i < files; ++i) {
    const Path folder = root / ("d" + std::to_string(i / 1000));
    if (i % 1000 == 0) std::filesystem::create_directories(folder);
    content.clear();
    const std::size_t size = 100 + (state % 4000);
    for (std::size_t b = 0; b < size; ++b) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      content.push_back(static_cast<char>(state));
    }
    std::ofstream(folder / ("f" + std::to_string(i) + kExtensions[i % 6]), std::ios::binary) << content;
  }
}

struct Phases {
  double analysis = 0, plan = 0, apply = 0, history = 0, undo = 0;
};

template <class F>
double timed(F&& run) {
  const auto start = Clock::now();
  run();
  return Seconds(Clock::now() - start).count();
}

template <class T, class V>
const T& expect(const V& result, const char* what) {
  const T* value = std::get_if<T>(&result);
  if (value == nullptr) die(std::string(what) + ": unexpected alternative");
  return *value;
}

Phases run_service(const Path& work, const Path& root) {
  auto services = build_application_service(AppPaths::from_root(work / "app-service"));
  OrdwynApplicationService& service = services->service();
  const Uuid root_id = service.add_managed_root(root).id;
  Phases phases;
  std::vector<Uuid> decisions;
  phases.analysis = timed([&] {
    const auto result = service.analyze_managed_root(root_id);
    const auto& scan = expect<AnalyzedScanResult>(result, "analysis");
    for (const auto& item : scan.items) decisions.push_back(item.policy_decision_id);
  });
  service.prepare_destinations(root_id, {DestinationCategory::documents, DestinationCategory::images,
                                         DestinationCategory::archives});
  std::vector<Uuid> ready;
  phases.plan = timed([&] {
    const auto result = service.create_organization_plan(decisions);
    const auto& plan = expect<OrganizationPlan>(result, "plan");
    for (const auto& item : plan.items) {
      if (item.status == PlanStatus::ready) ready.push_back(item.policy_decision_id);
    }
  });
  Uuid batch_id;
  phases.apply = timed([&] {
    const auto result = service.apply_items(ready);
    batch_id = expect<BatchApplyResult>(result, "apply").batch_id;
  });
  phases.history = timed([&] {
    service.list_recent_batch_history();
    const auto result = service.get_batch_history(batch_id, true);
    expect<BatchHistoryEntry>(result, "history");
  });
  phases.undo = timed([&] {
    const auto result = service.undo_batch(batch_id);
    expect<UndoBatchResult>(result, "undo");
  });
  std::printf("service: files=%zu ready=%zu\n", decisions.size(), ready.size());
  services->dispose();
  return phases;
}

long agent_peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

using bench::AgentClient;

Phases run_agent(const std::string& program, const Path& work, const Path& root, long& peak_kib) {
  AgentClient client(program, work / "app-agent");
  const std::string root_id = client.call("managed_roots.add", {{"path", root.native()}})["id"];
  Phases phases;
  Json decisions = Json::array();
  phases.analysis = timed([&] {
    Json scan = client.call("analysis.run", {{"managedRootId", root_id}});
    for (const auto& item : scan["items"]) decisions.push_back(item["policyDecisionId"]);
  });
  client.call("destination_setup.prepare",
              {{"managedRootId", root_id}, {"destinationCategories", {"documents", "images", "archives"}}});
  Json ready = Json::array();
  phases.plan = timed([&] {
    Json plan = client.call("plan.create", {{"policyDecisionIds", decisions}});
    for (const auto& item : plan["items"]) {
      if (item["status"] == "ready") ready.push_back(item["actionId"]);
    }
  });
  std::string batch_id;
  phases.apply = timed([&] { batch_id = client.call("apply.items", {{"policyDecisionIds", ready}})["batchId"]; });
  phases.history = timed([&] {
    client.call("history.list_recent", Json::object());
    client.call("history.get_batch", {{"batchId", batch_id}, {"includeItems", true}});
  });
  phases.undo = timed([&] { client.call("recovery.undo_batch", {{"batchId", batch_id}}); });
  std::printf("agent:   files=%zu ready=%zu\n", decisions.size(), ready.size());
  // The agent's own peak, read while it still runs.
  peak_kib = agent_peak_rss_kib(client.process().pid());
  client.process().close_stdin();
  client.process().wait_exit(std::chrono::minutes(10));
  return phases;
}

void report(const char* phase, double service, double agent) {
  const double share = service > 0 ? (agent / service - 1.0) * 100.0 : 0.0;
  std::printf("%-10s service_seconds=%9.3f agent_seconds=%9.3f protocol_overhead=%+6.1f%% (target <= 10%%: %s)\n",
              phase, service, agent, share, share <= 10.0 ? "met" : "MISSED");
}

}  // namespace

// One side's times as soon as it has run (a long run shows progress).
Phases printed(const char* side, const Phases& phases) {
  std::printf("%s: analysis=%.3f plan=%.3f apply=%.3f history=%.3f undo=%.3f\n", side, phases.analysis,
              phases.plan, phases.apply, phases.history, phases.undo);
  std::fflush(stdout);
  return phases;
}

Phases best(const Phases& a, const Phases& b) {
  return Phases{std::min(a.analysis, b.analysis), std::min(a.plan, b.plan), std::min(a.apply, b.apply),
                std::min(a.history, b.history), std::min(a.undo, b.undo)};
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) die("usage: ordwyn_bench_agent_protocol SIDECAR WORK_DIR FILES [ROUNDS]");
  const std::string program = argv[1];
  const Path base = argv[2];
  const long files = std::strtol(argv[3], nullptr, 10);
  const int rounds = argc == 5 ? std::atoi(argv[4]) : 2;
  Phases service{1e30, 1e30, 1e30, 1e30, 1e30};
  Phases agent = service;
  long peak_kib = -1;
  for (int round = 0; round < rounds; ++round) {
    const Path work = base / ("round" + std::to_string(round));
    make_tree(work / "tree-service", files);
    make_tree(work / "tree-agent", files);
    long round_peak = -1;
    if (round % 2 == 0) {
      service = best(service, printed("service", run_service(work, work / "tree-service")));
      agent = best(agent, printed("agent", run_agent(program, work, work / "tree-agent", round_peak)));
    } else {
      agent = best(agent, printed("agent", run_agent(program, work, work / "tree-agent", round_peak)));
      service = best(service, printed("service", run_service(work, work / "tree-service")));
    }
    peak_kib = std::max(peak_kib, round_peak);
    std::filesystem::remove_all(work);
  }
  std::printf("== %ld files, best of %d rounds per phase\n", files, rounds);
  report("analysis", service.analysis, agent.analysis);
  report("plan", service.plan, agent.plan);
  report("apply", service.apply, agent.apply);
  report("history", service.history, agent.history);
  report("undo", service.undo, agent.undo);
  const double service_total = service.analysis + service.plan + service.apply + service.history + service.undo;
  const double agent_total = agent.analysis + agent.plan + agent.apply + agent.history + agent.undo;
  report("total", service_total, agent_total);
  std::printf("agent peak_rss_mib=%.1f\n", static_cast<double>(peak_kib) / 1024.0);
  return 0;
}
