// Process tests of the built agent organising a folder: agents launched on
// the test's own application data, requests to their answers, a folder of
// generated files made ready to organise, a batch caught with a move in
// flight, and the checks that every file is home with its bytes.
#ifndef ORDWYN_DESKTOP_API_AGENT_ORGANISING_TEST_SUPPORT_H_
#define ORDWYN_DESKTOP_API_AGENT_ORGANISING_TEST_SUPPORT_H_

#include <dirent.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/desktop_api/agent_test_support.h"
#include "ordwyn/hasher/sha256_stream.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/persistence/sqlite.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::testing {

inline const std::string kAgentHandshake = R"({"protocol":"ordwyn-desktop","protocol_version":1})";

inline std::string sha256_of(const std::string& bytes) {
  return Sha256Stream::hex_of(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Entries in a folder (0 when it cannot be read).
inline std::size_t entries_in(const Path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::size_t n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ++n;
  }
  ::closedir(dir);
  return n;
}

// The log and the damage marker beside a database.
inline std::string log_of(const Path& database) { return database.native() + "-wal"; }
inline std::string marker_of(const Path& database) { return database.native() + ".damaged"; }

// The bytes of a file ("<none>" for a missing one).
inline std::string bytes_or_none(const std::string& file) {
  return std::filesystem::exists(file) ? file_bytes(file) : std::string("<none>");
}

// Leaf pages of one table or index, read through SQLite's page statistics
// (beside a live agent, on a file no log is pending for, or on a copy: the
// connection's close checkpoints a log it read).
inline std::vector<std::int64_t> leaf_pages(const Path& database, const std::string& name) {
  SqliteConnection db = raw_connection(database);
  SqliteStatement pages(db, "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno");
  pages.bind(1, name);
  std::vector<std::int64_t> found;
  while (pages.step()) found.push_back(pages.column_int64(0));
  return found;
}

inline std::int64_t page_size_of(const Path& database) {
  return std::stoll(*raw_connection(database).query_text("PRAGMA page_size"));
}

// The pages the write-ahead log holds a newer copy of: those are read from
// the log, so damage there in the main file would go unseen.
inline std::set<std::int64_t> pages_in_log(const std::string& log, std::int64_t page_size) {
  const std::string bytes = std::filesystem::exists(log) ? file_bytes(log) : std::string();
  std::set<std::int64_t> pages;
  constexpr std::size_t kLogHeader = 32;
  constexpr std::size_t kFrameHeader = 24;
  for (std::size_t at = kLogHeader; at + kFrameHeader <= bytes.size();
       at += kFrameHeader + static_cast<std::size_t>(page_size)) {
    std::int64_t page = 0;
    for (int i = 0; i < 4; ++i) page = page << 8 | static_cast<unsigned char>(bytes[at + i]);
    pages.insert(page);
  }
  return pages;
}

// Moves whose requested event has no outcome yet, in a database no agent
// has open.
inline int moves_in_flight(const Path& database) {
  SqliteConnection db = raw_connection(database);
  return std::stoi(*db.query_text(
      "SELECT count(*) FROM domain_events r WHERE r.event_type = 'transaction_requested' AND NOT EXISTS "
      "(SELECT 1 FROM domain_events o WHERE o.entity_type = 'transaction' AND o.entity_id = r.entity_id "
      "AND o.event_type <> 'transaction_requested')"));
}

// Moves with more than one outcome, one line each ("" when none).
inline std::string moves_with_several_outcomes(const Path& database) {
  SqliteConnection db = raw_connection(database);
  SqliteStatement doubled(db,
                          "SELECT entity_id, count(*) FROM domain_events WHERE entity_type = 'transaction' "
                          "AND event_type IN ('transaction_succeeded', 'transaction_failed', "
                          "'transaction_rejected') GROUP BY entity_id HAVING count(*) <> 1");
  std::string found;
  while (doubled.step()) found += doubled.column_text(0) + " x" + doubled.column_text(1) + "\n";
  return found;
}

// The state letter of one thread ("pid (name) state ...": the name may
// hold anything, so it is read after the last parenthesis); 0 when gone.
inline char thread_state(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

// Waits until every thread of `pid` is stopped: SIGSTOP takes effect
// later than kill() returns, and thread by thread, so a worker still
// running could finish its move meanwhile.
inline bool wait_until_stopped(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    bool all_stopped = true;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      if (thread_state(task.path() / "stat") != 'T') all_stopped = false;
    }
    if (!error && all_stopped) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class OrganisingAgentTest : public ::testing::Test {
 protected:
  Path app_root() const { return temp_.path() / "app"; }
  Path database() const { return app_root() / "ordwyn.sqlite3"; }
  Path folder() const { return temp_.path() / "carpeta" / "Descargas"; }
  Path destination() const { return folder() / "Documentos"; }

  // An agent on this test's application data into `agent`, its handshake
  // read (a fatal failure when there is none).
  void launch(std::unique_ptr<AgentProcess>& agent) {
    std::map<std::string, std::optional<std::string>> environment{
        {"ORDWYN_DESKTOP_APP_DATA_ROOT", app_root().native()},
        {"ORDWYN_DESKTOP_TEST_FORCE_WRITE_FAILURE", std::nullopt},
        {"ORDWYN_DESKTOP_TEST_CORRUPT_FRAME", std::nullopt},
        {"ORDWYN_DESKTOP_TEST_SETTLEMENT_WAIT_MS", settlement_wait_ms_}};
    agent = std::make_unique<AgentProcess>(ORDWYN_SIDECAR_PROGRAM, environment);
    ASSERT_EQ(agent->next_line(), kAgentHandshake) << agent->stderr_text();
  }

  // The test's main agent.
  void start() {
    agent_.reset();
    launch(agent_);
  }

  // Writes `count` files "informe<n>.pdf" into the folder; their digests.
  std::map<std::string, std::string> write_files(int count) {
    std::filesystem::create_directories(folder());
    std::map<std::string, std::string> digests;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "informe%04d.pdf", i);
      const std::string bytes = "page " + std::to_string(i) + std::string(100 + i * 37 % 4000, 'x');
      std::ofstream(folder() / name, std::ios::binary) << bytes;
      digests[name] = sha256_of(bytes);
    }
    return digests;
  }

  std::string send(const std::string& command, const Json& params) {
    const std::string id = "req-" + std::to_string(++counter_);
    EXPECT_TRUE(agent_->send_line(Json{{"id", id}, {"command", command}, {"params", params}}));
    return id;
  }

  // One request to its terminal frame.
  Json terminal(const std::string& command, const Json& params) {
    const std::string id = send(command, params);
    for (;;) {
      Json frame = agent_->next_frame();
      EXPECT_EQ(frame["id"], id);
      if (frame.contains("ok")) return frame;  // else started, progress
    }
  }

  // One request to its terminal frame; the result when it succeeded.
  Json ok(const std::string& command, const Json& params) {
    Json frame = terminal(command, params);
    EXPECT_EQ(frame["ok"], true) << command << ": " << frame.dump().substr(0, 2000);
    return frame["result"];
  }

  // The folder added and analysed; its id and every policy decision's id.
  std::pair<Json, Json> analysed_folder() {
    Json root = ok("managed_roots.add", {{"path", folder().native()}});
    Json analysed = ok("analysis.run", {{"managedRootId", root["id"]}});
    Json ids = Json::array();
    for (const auto& item : analysed["items"]) ids.push_back(item["policyDecisionId"]);
    return {root["id"], ids};
  }

  // The policy decisions of every file, each ready to be applied (the
  // destination folders prepared).
  Json ready_decisions() {
    auto [root_id, ids] = analysed_folder();
    Json plan = ok("plan.create", {{"policyDecisionIds", ids}});
    Json categories = Json::array();
    for (const auto& attention : plan["attentions"]) categories.push_back(attention["destinationCategory"]);
    if (!categories.empty()) {
      ok("destination_setup.prepare", {{"managedRootId", root_id}, {"destinationCategories", categories}});
      plan = ok("plan.create", {{"policyDecisionIds", ids}});
    }
    Json ready = Json::array();
    for (const auto& item : plan["items"]) {
      if (item["status"] == "ready") ready.push_back(item["actionId"]);
    }
    return ready;
  }

  // Every file of `digests` (written already) organised in one batch by an
  // agent that then ends normally, its log copied into the file and
  // removed; the batch's answer into `applied`.
  void organise_in_one_batch(const std::map<std::string, std::string>& digests, Json& applied) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Json ready = ready_decisions();
    ASSERT_EQ(ready.size(), digests.size());
    applied = ok("apply.items", {{"policyDecisionIds", ready}});
    ASSERT_EQ(applied["summary"]["applied"], digests.size()) << applied["summary"].dump();
    agent_->close_stdin();
    ASSERT_EQ(agent_->wait_exit(), 0);
    ASSERT_FALSE(std::filesystem::exists(log_of(database())));
  }

  // A copy of the database and its log, read as a start would read them.
  // The live file's shared index can lag behind its log (a commit written
  // but not yet indexed when the agent stopped), and a reader there would
  // miss an outcome that a later start finds.
  Path copy_of_database() {
    const Path copy = temp_.path() / "copy";
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    std::filesystem::copy_file(database(), copy / "ordwyn.sqlite3");
    if (std::filesystem::exists(database().native() + "-wal")) {
      std::filesystem::copy_file(database().native() + "-wal", copy / "ordwyn.sqlite3-wal");
    }
    return copy / "ordwyn.sqlite3";
  }

  // Sends the batch and stops the agent (SIGSTOP) at a moment when one of
  // its moves is requested without an outcome; true when caught so, false
  // when the batch ended first. The request id is in `batch_request`.
  bool stop_with_a_move_in_flight(const Json& ready, std::string& batch_request) {
    batch_request = send("apply.items", {{"policyDecisionIds", ready}});
    EXPECT_EQ(agent_->next_frame(), (Json{{"id", batch_request}, {"event", "started"}}));
    for (;;) {
      if (!agent_->out().quiet_for(0ms)) return false;  // its terminal frame came
      if (entries_in(destination()) > 0) {
        if (::kill(agent_->pid(), SIGSTOP) != 0 || !wait_until_stopped(agent_->pid())) return false;
        if (moves_in_flight(copy_of_database()) > 0) return true;
        ::kill(agent_->pid(), SIGCONT);
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  void expect_every_file_home(const std::map<std::string, std::string>& digests) {
    for (const auto& [name, digest] : digests) {
      const Path path = folder() / name;
      ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << name;
      EXPECT_EQ(sha256_of(file_bytes(path)), digest) << name;
    }
    EXPECT_EQ(entries_in(destination()), 0u);
    EXPECT_EQ(entries_in(folder()), digests.size() + 1);  // and the category folder
  }

  // A batch over every file of `digests` that another agent may have
  // disturbed: each move holds exactly one outcome, the history finds the
  // batch whole, and its undo brings every file home.
  void expect_batch_whole_and_undone(const std::string& batch_id,
                                     const std::map<std::string, std::string>& digests) {
    EXPECT_EQ(moves_with_several_outcomes(database()), "");
    Json entry = ok("history.get_batch", {{"batchId", batch_id}, {"includeItems", true}});
    ASSERT_EQ(entry["outcome"], "found") << entry.dump().substr(0, 2000);
    EXPECT_EQ(entry["items"].size(), digests.size());
    Json undone = ok("recovery.undo_batch", {{"batchId", batch_id}});
    ASSERT_EQ(undone["outcome"], "ok") << undone.dump().substr(0, 2000);
    EXPECT_EQ(undone["restoredCount"], digests.size());
    expect_every_file_home(digests);
  }

  platform::TempDir temp_;
  std::unique_ptr<AgentProcess> agent_;
  int counter_ = 0;
  // How long agents launched from now on wait beside a settling agent
  // (milliseconds; the agent's own minute when unset).
  std::optional<std::string> settlement_wait_ms_;
};

}  // namespace ordwyn::testing

#endif  // ORDWYN_DESKTOP_API_AGENT_ORGANISING_TEST_SUPPORT_H_
