// The built agent on a database damaged the way a failing disk damages one:
// a start that refuses it leaves the file and its log as it found them, and
// an agent that meets the damage while serving writes nothing more into it,
// nor does any later agent until the whole file is sound again.
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "ordwyn/desktop_api/agent_organising_test_support.h"

namespace ordwyn {
namespace {

using namespace std::chrono_literals;
using testing::file_bytes;
using testing::overwrite_page;
using testing::bytes_or_none;
using testing::leaf_pages;
using testing::log_of;
using testing::marker_of;
using testing::page_size_of;
using testing::pages_in_log;

const std::string kStartFailed = "agent start-up failed: the database is damaged";

class AgentDamagedDatabaseTest : public testing::OrganisingAgentTest {
 protected:
  // A start on the damaged database: it answers nothing and ends with
  // status 1, leaving the database and its log as they were.
  void expect_refused_start(const std::string& reason) {
    expect_refused_start_saying(kStartFailed + " (" + reason);
  }

  // A start that refuses the file: it answers nothing, ends with status 1
  // saying `text`, and leaves the database and its log byte for byte (a
  // missing one still missing) and no file in the folder that was not
  // there (no new log, no journal), but the damage marker.
  void expect_refused_start_saying(const std::string& text) {
    const std::string database_before = bytes_or_none(database());
    const std::string log_before = bytes_or_none(log_of(database()));
    auto files_but_the_marker = [&] {
      std::vector<std::string> files = platform::names_in(app_root());
      std::erase(files, std::filesystem::path(marker_of(database())).filename().string());
      return files;
    };
    const std::vector<std::string> files_before = files_but_the_marker();
    ASSERT_NO_FATAL_FAILURE(start());
    // The agent may have ended already, its input closed: the request need
    // not even arrive, only never be answered.
    (void)agent_->send_line(Json{{"id", "refused"}, {"command", "managed_roots.list"}, {"params", Json::object()}});
    EXPECT_EQ(agent_->next_line(), std::nullopt) << "a damaged database served a request";
    EXPECT_EQ(agent_->wait_exit(), 1);
    const std::string said = agent_->stderr_text();
    EXPECT_NE(said.find(text), std::string::npos) << said;
    const std::string database_after = bytes_or_none(database());
    const std::string log_after = bytes_or_none(log_of(database()));
    std::cout << said << "database " << database_before.size() << " -> " << database_after.size()
              << " bytes, log " << log_before.size() << " -> " << log_after.size() << " bytes\n";
    EXPECT_TRUE(database_after == database_before) << "the refused start changed the database";
    EXPECT_TRUE(log_after == log_before) << "the refused start changed the log";
    EXPECT_EQ(files_but_the_marker(), files_before) << "the refused start left files behind";
  }

  // Every file organised in one batch: the history a user would lose.
  void organise_every_file(int files) {
    Json applied;
    ASSERT_NO_FATAL_FAILURE(organise_in_one_batch(write_files(files), applied));
  }

  // Each request, answered through `call`, refused as a write into a
  // damaged file is.
  static void expect_writes_refused(const std::function<Json(const std::string&, const Json&)>& call,
                                    const std::vector<std::pair<std::string, Json>>& requests,
                                    const std::string& fault) {
    for (const auto& [command, params] : requests) {
      Json refused = call(command, params);
      EXPECT_EQ(refused["ok"], false) << command << " " << fault << ": " << refused.dump().substr(0, 300);
      EXPECT_EQ(refused["error"]["code"], "internal_error") << refused.dump().substr(0, 300);
    }
  }

  void mark_damaged() { std::ofstream(marker_of(database())) << "Page 9: found by an earlier agent\n"; }
};

// What stands where the history was when a start comes, and what the start
// must say instead of starting an empty history.
struct ReplacedHistory {
  const char* test_name;
  bool marked;  // an earlier agent found the history damaged
  enum class Left { empty_file, file_without_tables, no_file, empty_file_beside_killed_runs_log } left;
  const char* said;
};

class AgentStartOnReplacedHistoryTest : public AgentDamagedDatabaseTest,
                                        public ::testing::WithParamInterface<ReplacedHistory> {};

TEST_P(AgentStartOnReplacedHistoryTest, AFileThatIsNotTheHistoryIsRefusedAndLeftAsItIs) {
  const ReplacedHistory& replaced = GetParam();
  ASSERT_NO_FATAL_FAILURE(organise_every_file(40));
  switch (replaced.left) {
    case ReplacedHistory::Left::empty_file:
      std::filesystem::resize_file(database(), 0);
      break;
    case ReplacedHistory::Left::file_without_tables:
      std::filesystem::remove(database());
      testing::raw_connection(database()).exec("PRAGMA user_version = 7");
      break;
    case ReplacedHistory::Left::no_file:
      std::filesystem::remove(database());
      break;
    case ReplacedHistory::Left::empty_file_beside_killed_runs_log: {
      // A killed agent's log holds its last commits; the main file is lost.
      ASSERT_NO_FATAL_FAILURE(start());
      std::filesystem::create_directories(temp_.path() / "otra");
      ok("managed_roots.add", {{"path", (temp_.path() / "otra").native()}});
      ASSERT_EQ(::kill(agent_->pid(), SIGKILL), 0);
      ASSERT_EQ(agent_->wait_exit(), -SIGKILL);
      ASSERT_GT(std::filesystem::file_size(log_of(database())), 32u);
      std::filesystem::resize_file(database(), 0);
      break;
    }
  }
  if (replaced.marked) mark_damaged();
  expect_refused_start_saying(std::string("agent start-up failed: ") + replaced.said);
  // One line, naming the file and how to start over on purpose.
  const std::string said = agent_->stderr_text();
  const std::string start_over =
      replaced.marked ? database().native() + "; restore the history from a backup or repair it, or, to start a "
                                              "new, empty history on purpose, remove " +
                            marker_of(database()) + "\n"
                      : database().native() + "; put back the database file that log belongs to (from a backup), "
                                              "leaving the log as it is";
  const std::size_t line = said.find("agent start-up failed: ");
  ASSERT_NE(line, std::string::npos) << said;
  EXPECT_NE(said.find(start_over), std::string::npos) << said;
  EXPECT_LT(said.find(start_over), said.find('\n', line) + 1) << said;
  // Refused again, the same way: nothing was changed by the first.
  expect_refused_start_saying(std::string("agent start-up failed: ") + replaced.said);
  if (!replaced.marked) return;
  // Starting over on purpose, as the line says.
  std::filesystem::remove(marker_of(database()));
  if (replaced.left == ReplacedHistory::Left::file_without_tables) std::filesystem::remove(database());
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(ok("history.list_recent", {{"limit", 10}})["rows"].size(), 0u);
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replaced, AgentStartOnReplacedHistoryTest,
    ::testing::Values(
        ReplacedHistory{"MarkedThenEmptied", true, ReplacedHistory::Left::empty_file,
                        "the database is not the history an earlier agent found damaged, but an empty file of 0 "
                        "bytes"},
        ReplacedHistory{"MarkedThenAFileWithoutTables", true, ReplacedHistory::Left::file_without_tables,
                        "the database is not the history an earlier agent found damaged, but an SQLite file of "
                        "4096 bytes without tables"},
        ReplacedHistory{"MarkedThenRemoved", true, ReplacedHistory::Left::no_file,
                        "there is no database file, though an earlier agent found the history in it damaged"},
        ReplacedHistory{"EmptiedBesideAKilledRunsLog", false,
                        ReplacedHistory::Left::empty_file_beside_killed_runs_log,
                        "the database file is empty (0 bytes) beside a write-ahead log of "}),
    [](const ::testing::TestParamInfo<ReplacedHistory>& info) { return std::string(info.param.test_name); });

// A marked file still damaged, in either journal mode and with no log: the
// refusing start writes nothing into it (not even the switch to WAL, which
// rewrites a rollback-journal file's header) and leaves no log behind.
class AgentStartOnMarkedFileTest : public AgentDamagedDatabaseTest,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(AgentStartOnMarkedFileTest, ARefusedStartWritesNothingAndLeavesNoLogBehind) {
  ASSERT_NO_FATAL_FAILURE(organise_every_file(40));
  // As a repair by .dump leaves it: in rollback-journal mode.
  testing::raw_connection(database()).query_text(std::string("PRAGMA journal_mode = ") + GetParam());
  const std::vector<std::int64_t> pages = leaf_pages(database(), "ix_domain_events_entity");
  ASSERT_FALSE(pages.empty());
  overwrite_page(database(), pages[pages.size() / 2], page_size_of(database()));
  ASSERT_EQ(platform::names_in(app_root()), std::vector<std::string>{"ordwyn.sqlite3"});
  mark_damaged();
  expect_refused_start("an earlier agent found damage, and PRAGMA integrity_check still finds it): ");
  EXPECT_EQ(platform::names_in(app_root()), (std::vector<std::string>{"ordwyn.sqlite3", "ordwyn.sqlite3.damaged"}));
}

INSTANTIATE_TEST_SUITE_P(JournalMode, AgentStartOnMarkedFileTest, ::testing::Values("DELETE", "WAL"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "WAL" ? "WalWithoutLog" : "RollbackJournal";
                         });

// Damage a kill leaves to a start: how the main file was damaged after the
// agent was killed mid-move with its log pending.
enum class KilledRunDamage { unread_table_page, main_file_cut_in_half };

class AgentStartOnDamageTest : public AgentDamagedDatabaseTest,
                               public ::testing::WithParamInterface<KilledRunDamage> {};

TEST_P(AgentStartOnDamageTest, ARefusedStartLeavesTheFileAndItsLogAsItFoundThem) {
  const std::map<std::string, std::string> digests = write_files(200);
  ASSERT_NO_FATAL_FAILURE(start());
  const Json ready = ready_decisions();
  ASSERT_EQ(ready.size(), digests.size());
  // A normal end copies the analysis into the main file; the next agent's
  // batch then writes only events, into its log.
  agent_->close_stdin();
  ASSERT_EQ(agent_->wait_exit(), 0);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::int64_t page_size = page_size_of(database());
  const std::vector<std::int64_t> observation_pages = leaf_pages(database(), "file_observations");
  ASSERT_GT(observation_pages.size(), 2u);
  std::string batch;
  ASSERT_TRUE(stop_with_a_move_in_flight(ready, batch));
  ASSERT_EQ(::kill(agent_->pid(), SIGKILL), 0);
  ASSERT_EQ(agent_->wait_exit(), -SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(log_of(database())));

  if (GetParam() == KilledRunDamage::unread_table_page) {
    // A page of the files' observations: settling reads none of them.
    const std::set<std::int64_t> logged = pages_in_log(log_of(database()), page_size);
    std::int64_t page = 0;
    for (std::int64_t candidate : observation_pages) {
      if (!logged.contains(candidate)) page = candidate;
    }
    ASSERT_NE(page, 0);
    overwrite_page(database(), page, page_size);
    expect_refused_start("found by PRAGMA quick_check before settling interrupted moves): ");
  } else {
    std::filesystem::resize_file(database(), std::filesystem::file_size(database()) / 2);
    expect_refused_start("");
  }
  // A second refused start finds it the same.
  expect_refused_start("");
}

INSTANTIATE_TEST_SUITE_P(KilledRun, AgentStartOnDamageTest,
                         ::testing::Values(KilledRunDamage::unread_table_page, KilledRunDamage::main_file_cut_in_half),
                         [](const ::testing::TestParamInfo<KilledRunDamage>& info) {
                           return info.param == KilledRunDamage::unread_table_page ? "UnreadTablePage"
                                                                                    : "MainFileCutInHalf";
                         });

// Damage the start does not read, met by a request.
struct ServingDamage {
  const char* test_name;
  const char* btree;  // the table or index whose leaf page is overwritten
};

class AgentServingOnDamageTest : public AgentDamagedDatabaseTest,
                                 public ::testing::WithParamInterface<ServingDamage> {};

TEST_P(AgentServingOnDamageTest, OnceMetTheDamagedFileIsNeverWrittenAgainUntilItIsSound) {
  write_files(300);
  ASSERT_NO_FATAL_FAILURE(start());
  auto [root_id, decision_ids] = analysed_folder();
  ASSERT_EQ(decision_ids.size(), 300u);
  agent_->close_stdin();
  ASSERT_EQ(agent_->wait_exit(), 0);
  ASSERT_FALSE(std::filesystem::exists(log_of(database())));

  const std::int64_t page_size = page_size_of(database());
  const std::vector<std::int64_t> pages = leaf_pages(database(), GetParam().btree);
  ASSERT_GT(pages.size(), 2u) << GetParam().btree;
  // A page planning surely reads: one holding a decision's id (its index
  // entries or its events), else the middle one (every observation is read).
  const std::string bytes = file_bytes(database());
  auto holds_a_decision = [&](std::int64_t candidate) {
    const std::string_view content =
        std::string_view(bytes).substr(static_cast<std::size_t>((candidate - 1) * page_size),
                                       static_cast<std::size_t>(page_size));
    for (const auto& id : decision_ids) {
      if (content.find(id.get<std::string>()) != std::string_view::npos) return true;
    }
    return false;
  };
  std::int64_t page = pages[pages.size() / 2];
  for (std::size_t k = pages.size() / 2; k < pages.size(); ++k) {
    if (holds_a_decision(pages[k])) {
      page = pages[k];
      break;
    }
  }
  const std::string old_page = overwrite_page(database(), page, page_size);

  // Nothing waits to be settled: the start reads nothing of the damage and
  // serves. Planning every file reads every file's facts and meets it.
  ASSERT_NO_FATAL_FAILURE(start());
  Json planned = terminal("plan.create", {{"policyDecisionIds", decision_ids}});
  ASSERT_EQ(planned["ok"], false) << "the damage was not met: " << planned.dump().substr(0, 300);
  EXPECT_EQ(planned["error"]["kind"], "fatal") << planned.dump();
  EXPECT_EQ(planned["error"]["code"], "internal_error") << planned.dump();
  const std::string damaged_line =
      "database: the database is damaged; nothing more is written into it until PRAGMA integrity_check passes on "
      "the whole file at a later start: " +
      database().native() + ": ";
  EXPECT_TRUE(agent_->wait_stderr_contains(damaged_line, 5s)) << agent_->stderr_text();
  EXPECT_TRUE(std::filesystem::exists(marker_of(database())));

  // Requests that would write are refused as the one that met the damage
  // was, and nothing reaches the file or its log, not even at the end.
  const std::string database_before = file_bytes(database());
  const std::string log_before = bytes_or_none(log_of(database()));
  std::filesystem::create_directories(temp_.path() / "otra");
  expect_writes_refused([&](const std::string& command, const Json& params) { return terminal(command, params); },
                        {{"managed_roots.add", {{"path", (temp_.path() / "otra").native()}}},
                         {"analysis.run", {{"managedRootId", root_id}}},
                         {"managed_roots.remove", {{"managedRootId", root_id}}}},
                        "wrote into a damaged file");
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
  const std::string said = agent_->stderr_text();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = said.find(damaged_line, at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << said;
  EXPECT_TRUE(file_bytes(database()) == database_before) << "the damaged file was written to";
  EXPECT_TRUE(bytes_or_none(log_of(database())) == log_before) << "the damaged file's log was written to";

  // A later start knows, checks the whole file and refuses it.
  expect_refused_start("an earlier agent found damage, and PRAGMA integrity_check still finds it): ");

  // Sound again (the page restored, as from a backup): served and written.
  overwrite_page(database(), page, page_size, old_page);
  ASSERT_NO_FATAL_FAILURE(start());
  ok("managed_roots.add", {{"path", (temp_.path() / "otra").native()}});
  EXPECT_NE(agent_->stderr_text().find("start: the database passes PRAGMA integrity_check again"), std::string::npos)
      << agent_->stderr_text();
  EXPECT_FALSE(std::filesystem::exists(marker_of(database())));
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, AgentServingOnDamageTest,
    ::testing::Values(ServingDamage{"IndexPage", "ix_domain_events_entity"},
                      ServingDamage{"EventsThatAreNotMoves", "domain_events"},
                      ServingDamage{"FileObservations", "file_observations"}),
    [](const ::testing::TestParamInfo<ServingDamage>& info) { return std::string(info.param.test_name); });

// Two windows on the same data: the agent that meets the damage marks the
// file, and the other one, which has already written into its log, writes
// nothing more: its writes are refused and its normal end copies nothing
// into the file.
TEST_F(AgentDamagedDatabaseTest, EveryLiveAgentHonoursDamageAnotherOneMet) {
  write_files(300);
  ASSERT_NO_FATAL_FAILURE(start());
  auto [root_id, decision_ids] = analysed_folder();
  ASSERT_EQ(decision_ids.size(), 300u);
  agent_->close_stdin();
  ASSERT_EQ(agent_->wait_exit(), 0);
  // A page of the observations: planning reads every one, adding a folder none.
  const std::vector<std::int64_t> pages = leaf_pages(database(), "file_observations");
  ASSERT_GT(pages.size(), 2u);
  overwrite_page(database(), pages[pages.size() / 2], page_size_of(database()));

  std::unique_ptr<testing::AgentProcess> second;
  ASSERT_NO_FATAL_FAILURE(launch(second));
  auto on_second = [&](const std::string& command, const Json& params) {
    const std::string id = "second-" + std::to_string(++counter_);
    EXPECT_TRUE(second->send_line(Json{{"id", id}, {"command", command}, {"params", params}}));
    for (;;) {
      Json frame = second->next_frame();
      if (frame.contains("ok")) return frame;
    }
  };
  std::filesystem::create_directories(temp_.path() / "otra");
  std::filesystem::create_directories(temp_.path() / "tercera");
  Json added = on_second("managed_roots.add", {{"path", (temp_.path() / "otra").native()}});
  ASSERT_EQ(added["ok"], true) << added.dump().substr(0, 300);

  ASSERT_NO_FATAL_FAILURE(start());
  Json planned = terminal("plan.create", {{"policyDecisionIds", decision_ids}});
  ASSERT_EQ(planned["ok"], false) << "the damage was not met: " << planned.dump().substr(0, 300);
  ASSERT_TRUE(std::filesystem::exists(marker_of(database())));
  const std::string database_before = file_bytes(database());
  const std::string log_before = bytes_or_none(log_of(database()));

  expect_writes_refused(on_second,
                        {{"managed_roots.add", {{"path", (temp_.path() / "tercera").native()}}},
                         {"managed_roots.remove", {{"managedRootId", added["result"]["id"]}}},
                         {"analysis.run", {{"managedRootId", root_id}}}},
                        "wrote beside the marker");
  second->close_stdin();
  EXPECT_EQ(second->wait_exit(), 0);
  const std::string second_said = second->stderr_text();
  const std::string told = "database: another agent found the database damaged (" + marker_of(database()) + ")";
  EXPECT_NE(second_said.find(told), std::string::npos) << second_said;
  EXPECT_EQ(second_said.find(told), second_said.rfind(told)) << "said more than once:\n" << second_said;
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
  EXPECT_TRUE(file_bytes(database()) == database_before) << "an agent's end copied its log into the marked file";
  EXPECT_TRUE(bytes_or_none(log_of(database())) == log_before) << "an agent wrote beside the marker";
}

}  // namespace
}  // namespace ordwyn
