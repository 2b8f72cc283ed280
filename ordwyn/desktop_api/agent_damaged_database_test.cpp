// The built agent on a database damaged the way a failing disk damages one:
// a start that refuses it leaves the file and its log as it found them, and
// an agent that meets the damage while serving writes nothing more into it,
// nor does any later agent until the whole file is sound again.
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "ordwyn/desktop_api/agent_organising_test_support.h"

namespace ordwyn {
namespace {

using namespace std::chrono_literals;
using testing::file_bytes;
using testing::overwrite_page;

std::string log_of(const Path& database) { return database.native() + "-wal"; }
std::string marker_of(const Path& database) { return database.native() + ".damaged"; }

// The bytes of the database and of its log ("<none>" for a missing file).
std::string bytes_or_none(const std::string& file) {
  return std::filesystem::exists(file) ? file_bytes(file) : std::string("<none>");
}

// Leaf pages of one table or index, read through SQLite's page statistics
// (beside a live agent, or on a file no log is pending for).
std::vector<std::int64_t> leaf_pages(const Path& database, const std::string& name) {
  SqliteConnection db = testing::raw_connection(database);
  SqliteStatement pages(db, "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno");
  pages.bind(1, name);
  std::vector<std::int64_t> found;
  while (pages.step()) found.push_back(pages.column_int64(0));
  return found;
}

std::int64_t page_size_of(const Path& database) {
  return std::stoll(*testing::raw_connection(database).query_text("PRAGMA page_size"));
}

// The pages the write-ahead log holds a newer copy of: those are read from
// the log, so damage there in the main file would go unseen.
std::set<std::int64_t> pages_in_log(const std::string& log, std::int64_t page_size) {
  const std::string bytes = bytes_or_none(log);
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

const std::string kStartFailed = "agent start-up failed: the database is damaged";

class AgentDamagedDatabaseTest : public testing::OrganisingAgentTest {
 protected:
  // A start on the damaged database: it answers nothing and ends with
  // status 1, leaving the database and its log as they were.
  void expect_refused_start(const std::string& reason) {
    const std::string database_before = file_bytes(database());
    const std::string log_before = bytes_or_none(log_of(database()));
    ASSERT_NO_FATAL_FAILURE(start());
    // The agent may have ended already, its input closed: the request need
    // not even arrive, only never be answered.
    (void)agent_->send_line(Json{{"id", "refused"}, {"command", "managed_roots.list"}, {"params", Json::object()}});
    EXPECT_EQ(agent_->next_line(), std::nullopt) << "a damaged database served a request";
    EXPECT_EQ(agent_->wait_exit(), 1);
    const std::string said = agent_->stderr_text();
    EXPECT_NE(said.find(kStartFailed + " (" + reason), std::string::npos) << said;
    const std::string database_after = file_bytes(database());
    const std::string log_after = bytes_or_none(log_of(database()));
    std::cout << said << "database " << database_before.size() << " -> " << database_after.size()
              << " bytes, log " << log_before.size() << " -> " << log_after.size() << " bytes\n";
    EXPECT_TRUE(database_after == database_before) << "the refused start changed the database";
    EXPECT_TRUE(log_after == log_before) << "the refused start changed the log";
  }
};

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
  for (const auto& [command, params] : std::vector<std::pair<std::string, Json>>{
           {"managed_roots.add", {{"path", (temp_.path() / "otra").native()}}},
           {"analysis.run", {{"managedRootId", root_id}}},
           {"managed_roots.remove", {{"managedRootId", root_id}}}}) {
    Json refused = terminal(command, params);
    EXPECT_EQ(refused["ok"], false) << command << " wrote into a damaged file: " << refused.dump().substr(0, 300);
    EXPECT_EQ(refused["error"]["code"], "internal_error") << refused.dump().substr(0, 300);
  }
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

}  // namespace
}  // namespace ordwyn
