// End-to-end benchmark pieces, one program with three subcommands (run by
// run_e2e_benchmark.sh beside this file; not a test):
//
//   ordwyn_bench_e2e flow SIDECAR ROOT DATA_DIR [perf|strace PROFILE_DIR]
//   ordwyn_bench_e2e floor DIR COUNT
//   ordwyn_bench_e2e organize-rules ROOT
//
// flow: starts SIDECAR with DATA_DIR as its application-data folder and
// drives it over its protocol the way the desktop program does: add ROOT,
// analyse, plan, prepare the destination folders the plan shows missing,
// analyse and plan again, organise every ready file in one batch, read the
// history (recent batches, then the batch with its items) and undo the
// batch. Each phase is timed from the first byte sent to its terminal frame,
// with the agent's CPU time over the phase (/proc/PID/stat); at the end the
// agent's peak RSS (VmHWM, and its rusage once it has exited). Untimed, it
// hashes every file under ROOT before, after organising and after undoing:
// organising must keep the same multiset of contents under ROOT, and undo
// must bring back every path with its content. With perf or strace, each
// phase runs under that profiler attached to the agent, one output file per
// phase in PROFILE_DIR (strace sums the wall time spent in each system
// call; the times are then not comparable).
//
// floor: what durability costs on the disk holding DIR, per move: the median
// over COUNT files of a no-replace rename plus an fsync of both folders, and
// the median over COUNT single-row SQLite commits in WAL mode with
// synchronous=FULL.
//
// organize-rules: an `organize` (2.x) rules file that moves files of ROOT by
// extension into the folders the agent would use, from the classifier's
// extension table, the pairs the policy lets through without review and
// the canonical destination folder names.
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ordwyn/classifier/file_classifier.h"
#include "ordwyn/desktop_api/bench/agent_client.h"
#include "ordwyn/destination/destination_names.h"
#include "ordwyn/platform/unique_fd.h"
#include "ordwyn/policy_engine/policy_engine.h"

extern char** environ;

namespace {

using namespace ordwyn;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using platform::UniqueFd;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ordwyn_bench_e2e: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void die_errno(const std::string& what) { die(what + ": " + std::strerror(errno)); }

// --- the agent seen from /proc ----------------------------------------------

// User plus system CPU seconds of every thread of the process.
double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  // Fields 3 (state) to 13 come before utime (14) and stime (15).
  std::string skipped;
  for (int field = 3; field <= 13; ++field) fields >> skipped;
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Starts a new high-water mark of the process's resident set (VmHWM), so
// each phase reports its own peak; false where the kernel refuses.
bool reset_peak_rss(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

long status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// --- contents of a tree -------------------------------------------------------

struct EvpContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string sha256_hex(const Path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) die_errno("open " + file.native());
  std::unique_ptr<EVP_MD_CTX, EvpContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) die("sha256 init");
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) die_errno("read " + file.native());
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

// Every entry under a root that is not a folder, by path relative to the
// root: a regular file's SHA-256, anything else (a link, say) marked as such.
// Links are never followed.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const Path& root) {
  Snapshot entries;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
    const auto type = it->symlink_status().type();
    if (type == std::filesystem::file_type::directory) continue;
    const std::string relative = it->path().lexically_relative(root).native();
    entries[relative] = type == std::filesystem::file_type::regular ? sha256_hex(it->path()) : "(not a file)";
  }
  return entries;
}

std::vector<std::string> sorted_contents(const Snapshot& entries) {
  std::vector<std::string> hashes;
  hashes.reserve(entries.size());
  for (const auto& [path, hash] : entries) hashes.push_back(hash);
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

// Entries whose first component is one of the destination folder names.
long in_destination_folders(const Snapshot& entries) {
  long count = 0;
  for (const auto& [path, hash] : entries) {
    const auto slash = path.find('/');
    if (slash != std::string::npos && destination_category_for_folder_name(path.substr(0, slash))) ++count;
  }
  return count;
}

// --- profilers attached to the agent, one per phase --------------------------

class PhaseProfiler {
 public:
  PhaseProfiler(std::string tool, Path dir) : tool_(std::move(tool)), dir_(std::move(dir)) {
    if (tool_ != "perf" && tool_ != "strace") die("profiler must be perf or strace, not " + tool_);
    std::filesystem::create_directories(dir_);
  }

  // Attaches the profiler to every thread of `agent` for one phase.
  void start(pid_t agent, const std::string& phase) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", ++phases_);
    const std::string base = (dir_ / (prefix + phase)).native();
    std::vector<std::string> args;
    if (tool_ == "perf") {
      args = {"perf", "record", "-q", "-F", "2999", "-p", std::to_string(agent), "-o", base + ".perf.data"};
    } else {
      args = {"strace", "-c", "-w", "-f", "-p", std::to_string(agent), "-o", base + ".strace"};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (base + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&child_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) die(tool_ + " could not be started: " + std::strerror(spawned));
    // Neither tool says when it has attached; give it time before the phase.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }

  // Detaches (SIGINT makes both tools write their results) and waits.
  void stop() {
    if (child_ <= 0) return;
    ::kill(child_, SIGINT);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
  }

 private:
  std::string tool_;
  Path dir_;
  int phases_ = 0;
  pid_t child_ = -1;
};

// --- the flow -----------------------------------------------------------------

struct Phase {
  std::string name;
  double seconds = 0;
  double cpu_seconds = 0;
};

class FlowClock {
 public:
  FlowClock(pid_t agent, PhaseProfiler* profiler) : agent_(agent), profiler_(profiler) {}

  // Runs one phase; prints its line at once (a long run shows progress).
  // `moves`, when given, adds the time per moved file.
  template <class F>
  void run(const std::string& name, F&& body, const long* moves = nullptr) {
    if (profiler_ != nullptr) profiler_->start(agent_, name);
    const double cpu_before = process_cpu_seconds(agent_);
    // The peak so far is kept before the reset, so the whole run's peak is
    // the highest of the phases' and of what came before them.
    peak_kib_ = std::max(peak_kib_, status_kib(agent_, "VmHWM:"));
    const bool own_peak = reset_peak_rss(agent_);
    const auto start = Clock::now();
    body();
    const double seconds = Seconds(Clock::now() - start).count();
    const double cpu = process_cpu_seconds(agent_) - cpu_before;
    const long phase_peak_kib = status_kib(agent_, "VmHWM:");
    peak_kib_ = std::max(peak_kib_, phase_peak_kib);
    if (profiler_ != nullptr) profiler_->stop();
    phases_.push_back({name, seconds, cpu});
    std::printf("phase=%s seconds=%.3f agent_cpu_seconds=%.3f", name.c_str(), seconds, cpu);
    if (own_peak) std::printf(" peak_rss_kib=%ld", phase_peak_kib);
    if (moves != nullptr) {
      const double per_move_ms = *moves > 0 ? seconds * 1000.0 / static_cast<double>(*moves) : 0.0;
      std::printf(" moves=%ld per_move_ms=%.3f", *moves, per_move_ms);
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  // The agent's highest resident set over every phase run so far.
  long peak_kib() const { return std::max(peak_kib_, status_kib(agent_, "VmHWM:")); }

  double total_seconds() const {
    double total = 0;
    for (const auto& phase : phases_) total += phase.seconds;
    return total;
  }

 private:
  pid_t agent_;
  PhaseProfiler* profiler_;
  std::vector<Phase> phases_;
  long peak_kib_ = -1;
};

std::string category_list(const Json& categories) {
  std::string text;
  for (const auto& category : categories) text += (text.empty() ? "" : ",") + category.get<std::string>();
  return text.empty() ? "none" : text;
}

int flow(const std::string& sidecar, const Path& root, const Path& data, std::optional<PhaseProfiler> profiler) {
  const Snapshot before = snapshot(root);
  std::printf("tree files=%zu\n", before.size());
  std::fflush(stdout);

  bench::AgentClient client(sidecar, data);
  const pid_t agent = client.process().pid();
  FlowClock clock(agent, profiler ? &*profiler : nullptr);

  std::string root_id;
  clock.run("add", [&] { root_id = client.call("managed_roots.add", {{"path", root.native()}})["id"]; });

  // Analysis and plan: the decision ids of every analysed file, and from the
  // plan the ready ones and the categories whose folder is missing.
  Json decisions = Json::array();
  long failures = 0;
  const auto analyse = [&] {
    decisions = Json::array();
    Json scan = client.call("analysis.run", {{"managedRootId", root_id}});
    for (const auto& item : scan["items"]) decisions.push_back(item["policyDecisionId"]);
    failures = static_cast<long>(scan["failures"].size());
  };
  Json ready = Json::array();
  Json missing = Json::array();
  Json summary;
  const auto plan = [&] {
    ready = Json::array();
    missing = Json::array();
    Json result = client.call("plan.create", {{"policyDecisionIds", decisions}});
    for (const auto& item : result["items"]) {
      if (item["status"] == "ready") ready.push_back(item["actionId"]);
    }
    for (const auto& attention : result["attentions"]) {
      if (attention["variant"] == "missing_destination_folder") missing.push_back(attention["destinationCategory"]);
    }
    summary = result["summary"];
  };

  clock.run("analysis", analyse);
  std::printf("  analysed=%zu failures=%ld\n", decisions.size(), failures);
  clock.run("plan", plan);
  std::printf("  ready=%zu missing_folders=%s plan_summary=%s\n", ready.size(), category_list(missing).c_str(),
              summary.dump().c_str());
  long prepared = 0;
  clock.run("prepare", [&] {
    Json result = client.call("destination_setup.prepare",
                              {{"managedRootId", root_id}, {"destinationCategories", missing}});
    for (const auto& item : result["items"]) prepared += item["status"] == "prepared" ? 1 : 0;
  });
  std::printf("  prepared=%ld\n", prepared);
  clock.run("analysis2", analyse);
  clock.run("plan2", plan);
  std::printf("  ready=%zu plan_summary=%s\n", ready.size(), summary.dump().c_str());
  std::fflush(stdout);

  std::string batch_id;
  long applied = 0;
  long selected = static_cast<long>(ready.size());
  if (ready.empty()) die("the plan has no ready file to organise");
  clock.run(
      "organise",
      [&] {
        Json result = client.call("apply.items", {{"policyDecisionIds", ready}});
        batch_id = result["batchId"];
        applied = result["summary"]["applied"];
      },
      &selected);
  std::printf("  applied=%ld of %ld\n", applied, selected);
  std::fflush(stdout);

  const Snapshot organised = snapshot(root);
  const bool same_contents = sorted_contents(before) == sorted_contents(organised);
  const long moved = in_destination_folders(organised);
  const bool organised_ok = same_contents && organised.size() == before.size() && moved == applied;
  std::printf("check after_organise files=%zu same_contents=%s in_destination_folders=%ld applied=%ld: %s\n",
              organised.size(), same_contents ? "yes" : "no", moved, applied, organised_ok ? "ok" : "FAILED");
  std::fflush(stdout);

  long history_items = 0;
  clock.run("history", [&] {
    client.call("history.list_recent", Json::object());
    Json entry = client.call("history.get_batch", {{"batchId", batch_id}, {"includeItems", true}});
    history_items = static_cast<long>(entry["items"].size());
  });
  std::printf("  history_items=%ld\n", history_items);
  long restored = 0;
  clock.run(
      "undo",
      [&] { restored = client.call("recovery.undo_batch", {{"batchId", batch_id}})["restoredCount"]; },
      &applied);
  std::printf("  restored=%ld of %ld\n", restored, applied);

  const Snapshot undone = snapshot(root);
  const bool undone_ok = undone == before;
  long not_back = 0;
  for (const auto& [path, hash] : before) {
    auto found = undone.find(path);
    if (found == undone.end() || found->second != hash) ++not_back;
  }
  long extra = 0;
  for (const auto& entry : undone) extra += before.count(entry.first) == 0 ? 1 : 0;
  std::printf("check after_undo files=%zu not_back_in_place=%ld extra=%ld: %s\n", undone.size(), not_back, extra,
              undone_ok ? "ok" : "FAILED");

  // The agent's own figures, read while it still runs; then its rusage once
  // it has exited (only the agent is reaped through RUSAGE_CHILDREN when no
  // profiler ran).
  const double cpu = process_cpu_seconds(agent);
  const long peak_kib = clock.peak_kib();
  client.process().close_stdin();
  const auto status = client.process().wait_exit(std::chrono::minutes(10));
  long rusage_peak_kib = -1;
  double rusage_cpu = -1;
  if (!profiler) {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    rusage_peak_kib = usage.ru_maxrss;
    rusage_cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  std::printf("flow files=%zu applied=%ld restored=%ld total_seconds=%.3f agent_cpu_seconds=%.3f "
              "peak_rss_kib=%ld rusage_cpu_seconds=%.3f rusage_peak_rss_kib=%ld exit=%d\n",
              before.size(), applied, restored, clock.total_seconds(), cpu, std::max(peak_kib, rusage_peak_kib),
              rusage_cpu, rusage_peak_kib, status ? *status : -1);
  return organised_ok && undone_ok && restored == applied ? 0 : 1;
}

// --- the durability floor -------------------------------------------------------

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile90(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() * 9 / 10];
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

UniqueFd open_folder(const Path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) die_errno("open " + path.native());
  return fd;
}

std::vector<double> rename_fsync_times(const Path& dir, long count) {
  const Path from = dir / "rename-from";
  const Path to = dir / "rename-to";
  std::filesystem::create_directories(from);
  std::filesystem::create_directories(to);
  const std::string content(4096, 'x');
  for (long i = 0; i < count; ++i) {
    UniqueFd file(::open((from / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file || ::write(file.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      die_errno("write a floor file");
    }
  }
  UniqueFd from_fd = open_folder(from);
  UniqueFd to_fd = open_folder(to);
  // The files' own data reaches the disk first, so the timed fsyncs carry
  // only the renames.
  if (::syncfs(from_fd.get()) != 0) die_errno("syncfs");
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) {
    const std::string name = std::to_string(i);
    const auto start = Clock::now();
    if (::renameat2(from_fd.get(), name.c_str(), to_fd.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
      die_errno("renameat2");
    }
    if (::fsync(from_fd.get()) != 0 || ::fsync(to_fd.get()) != 0) die_errno("fsync");
    times.push_back(milliseconds_since(start));
  }
  return times;
}

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct SqliteFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

void sqlite_exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error != nullptr ? error : "?";
    sqlite3_free(error);
    die(std::string("sqlite: ") + sql + ": " + text);
  }
}

std::vector<double> sqlite_commit_times(const Path& dir, long count) {
  sqlite3* raw = nullptr;
  const Path file = dir / "floor.sqlite3";
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    die("sqlite open " + file.native());
  }
  std::unique_ptr<sqlite3, SqliteClose> db(raw);
  sqlite_exec(db.get(), "PRAGMA journal_mode=WAL");
  sqlite_exec(db.get(), "PRAGMA synchronous=FULL");
  sqlite_exec(db.get(), "CREATE TABLE IF NOT EXISTS floor (id INTEGER PRIMARY KEY, payload TEXT NOT NULL)");
  sqlite3_stmt* raw_statement = nullptr;
  if (sqlite3_prepare_v2(db.get(), "INSERT INTO floor (payload) VALUES (?1)", -1, &raw_statement, nullptr) !=
      SQLITE_OK) {
    die("sqlite prepare");
  }
  std::unique_ptr<sqlite3_stmt, SqliteFinalize> insert(raw_statement);
  // About the size of one recorded event.
  const std::string payload(400, 'p');
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) {
    const auto start = Clock::now();
    sqlite_exec(db.get(), "BEGIN IMMEDIATE");
    sqlite3_bind_text(insert.get(), 1, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) die("sqlite insert");
    sqlite3_reset(insert.get());
    sqlite_exec(db.get(), "COMMIT");
    times.push_back(milliseconds_since(start));
  }
  return times;
}

int durability_floor(const Path& dir, long count) {
  std::filesystem::create_directories(dir);
  const auto renames = rename_fsync_times(dir, count);
  const auto commits = sqlite_commit_times(dir, count);
  const double rename_ms = median(renames);
  const double commit_ms = median(commits);
  std::printf("floor count=%ld rename_fsync_median_ms=%.3f rename_fsync_p90_ms=%.3f sqlite_commit_median_ms=%.3f "
              "sqlite_commit_p90_ms=%.3f per_move_ms=%.3f\n",
              count, rename_ms, percentile90(renames), commit_ms, percentile90(commits), rename_ms + commit_ms);
  return 0;
}

// --- organize's rules -------------------------------------------------------------

std::string yaml_quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

int organize_rules(const Path& root) {
  std::vector<std::string> folders;
  for (const auto& names : DESTINATION_DIRECTORY_NAMES) {
    for (auto name : names.all_names()) folders.emplace_back(name);
  }
  std::printf("# Moves files by extension into the folders the agent uses, for the\n"
              "# categories it may organise without review (executables are left).\n"
              "rules:\n");
  for (const auto& [file_category, destination] : AUTO_ELIGIBLE_PAIRS) {
    const std::string folder(destination_directory_names(destination).canonical);
    std::printf("  - name: %s\n", yaml_quoted(folder).c_str());
    std::printf("    locations:\n      - path: %s\n        exclude_dirs:\n", yaml_quoted(root.native()).c_str());
    for (const auto& excluded : folders) std::printf("          - %s\n", yaml_quoted(excluded).c_str());
    std::printf("    subfolders: true\n    filters:\n      - extension:\n");
    for (const auto& [extension, category] : EXTENSION_TABLE) {
      if (category == file_category) std::printf("          - %s\n", yaml_quoted(std::string(extension)).c_str());
    }
    std::printf("    actions:\n      - move:\n          dest: %s\n          on_conflict: skip\n",
                yaml_quoted((root / folder).native() + "/").c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 4 || args.size() == 6) && args[0] == "flow") {
    std::optional<PhaseProfiler> profiler;
    if (args.size() == 6) profiler.emplace(args[4], args[5]);
    return flow(args[1], args[2], args[3], std::move(profiler));
  }
  if (args.size() == 3 && args[0] == "floor") return durability_floor(args[1], std::stol(args[2]));
  if (args.size() == 2 && args[0] == "organize-rules") return organize_rules(args[1]);
  std::fprintf(stderr,
               "usage: ordwyn_bench_e2e flow SIDECAR ROOT DATA_DIR [perf|strace PROFILE_DIR]\n"
               "       ordwyn_bench_e2e floor DIR COUNT\n"
               "       ordwyn_bench_e2e organize-rules ROOT\n");
  return 2;
}
