// The README's repair of a damaged database, run as a user runs it on the
// application data of a built agent that met damage in its events' indexes:
// the next start serves with every event kept, finds the batch whole and
// undoes it with every file home.
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/desktop_api/agent_organising_test_support.h"

namespace ordwyn {
namespace {

using namespace std::chrono_literals;
using testing::file_bytes;
using testing::overwrite_page;
using testing::leaf_pages;
using testing::log_of;
using testing::marker_of;
using testing::pages_in_log;

// Events read row by row from the table, past any index.
std::int64_t events_in(const Path& database) {
  return std::stoll(*testing::raw_connection(database).query_text("SELECT count(*) FROM domain_events NOT INDEXED"));
}

// The first ```sh block after the heading, as the README shows it ("" when
// the section holds none).
std::string shell_block_of_section(const std::string& readme, const std::string& heading) {
  const auto section = readme.find("\n" + heading + "\n");
  if (section == std::string::npos) return "";
  const auto next_section = readme.find("\n## ", section + 1);
  const auto open = readme.find("\n```sh\n", section);
  if (open == std::string::npos || open > next_section) return "";
  const auto body = open + 7;
  const auto close = readme.find("\n```\n", body - 1);
  if (close == std::string::npos) return "";
  return readme.substr(body, close + 1 - body);
}

std::string single_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `script` with bash, stopping at its first failing command, with the
// application-data folder in the environment; its exit status and output.
std::pair<int, std::string> run_as_user(const Path& script, const Path& app_root) {
  const std::string command = "ORDWYN_DESKTOP_APP_DATA_ROOT=" + single_quoted(app_root.native()) +
                              " bash -euo pipefail " + single_quoted(script.native()) + " 2>&1 </dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The folders beside the database holding a database file: where the
// repair keeps the damaged original.
std::vector<Path> kept_aside(const Path& app_root) {
  std::vector<Path> found;
  for (const auto& entry : std::filesystem::directory_iterator(app_root)) {
    if (entry.is_directory() && std::filesystem::exists(entry.path() / "ordwyn.sqlite3")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class AgentRepairTest : public testing::OrganisingAgentTest {};

TEST_F(AgentRepairTest, TheReadmeRepairKeepsEveryEventOfADatabaseWithDamagedEventIndexes) {
  const std::map<std::string, std::string> digests = write_files(300);
  Json applied;
  ASSERT_NO_FATAL_FAILURE(organise_in_one_batch(digests, applied));
  ASSERT_EQ(applied["outcome"], "ok") << applied.dump().substr(0, 2000);
  const std::string batch_id = applied["batchId"].get<std::string>();

  // A later agent adds and analyses another folder and is killed: those
  // rows and events stay in its log, committed but not yet in the file.
  ASSERT_NO_FATAL_FAILURE(start());
  const Path other = temp_.path() / "otra";
  std::filesystem::create_directories(other);
  for (const char* name : {"nota.txt", "foto.jpg", "hoja.csv"}) std::ofstream(other / name) << name;
  const Json added = ok("managed_roots.add", {{"path", other.native()}});
  ASSERT_EQ(ok("analysis.run", {{"managedRootId", added["id"]}})["items"].size(), 3u);
  ASSERT_EQ(::kill(agent_->pid(), SIGKILL), 0);
  ASSERT_EQ(agent_->wait_exit(), -SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(log_of(database())));
  // Counted on copies: a connection's close checkpoints the log it read.
  const Path file_alone = copy_of_database();
  std::filesystem::remove(log_of(file_alone));
  const std::int64_t events_in_file_alone = events_in(file_alone);
  const std::int64_t events_before = events_in(copy_of_database());
  ASSERT_LT(events_in_file_alone, events_before) << "the log holds no event the file lacks";

  // Damage in both indexes of the events, on pages the log holds no copy
  // of: among it the entity index's page that finds the batch, so reading
  // the batch meets it. The table itself stays whole.
  const Path readable = copy_of_database();  // the live file is not opened: closing would checkpoint
  const std::int64_t page_size = std::stoll(*testing::raw_connection(readable).query_text("PRAGMA page_size"));
  const std::set<std::int64_t> logged = pages_in_log(log_of(database()), page_size);
  auto unlogged_leaves = [&](const std::string& index) {
    std::vector<std::int64_t> pages;
    for (std::int64_t page : leaf_pages(readable, index)) {
      if (!logged.contains(page)) pages.push_back(page);
    }
    return pages;
  };
  const std::vector<std::int64_t> entity_pages = unlogged_leaves("ix_domain_events_entity");
  const std::vector<std::int64_t> key_pages = unlogged_leaves("sqlite_autoindex_domain_events_1");
  ASSERT_GT(entity_pages.size(), 4u);
  ASSERT_GT(key_pages.size(), 4u);
  const std::string bytes = file_bytes(database());
  std::vector<std::int64_t> damaged;
  for (std::int64_t page : entity_pages) {
    const std::string_view content = std::string_view(bytes).substr(
        static_cast<std::size_t>((page - 1) * page_size), static_cast<std::size_t>(page_size));
    if (content.find(batch_id) != std::string_view::npos) damaged.push_back(page);
  }
  ASSERT_FALSE(damaged.empty()) << "no page of the entity index outside the log names the batch";
  damaged.push_back(entity_pages[entity_pages.size() / 3]);
  damaged.push_back(key_pages[key_pages.size() / 3]);
  damaged.push_back(key_pages[key_pages.size() * 2 / 3]);
  for (std::int64_t page : damaged) overwrite_page(database(), page, page_size);

  // The agent meets the damage reading the batch and marks the file.
  ASSERT_NO_FATAL_FAILURE(start());
  const Json met = terminal("history.get_batch", {{"batchId", batch_id}, {"includeItems", true}});
  ASSERT_EQ(met["ok"], false) << "the damage was not met: " << met.dump().substr(0, 300);
  EXPECT_TRUE(agent_->wait_stderr_contains("database: the database is damaged", 5s)) << agent_->stderr_text();
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
  ASSERT_TRUE(std::filesystem::exists(marker_of(database())));
  ASSERT_TRUE(std::filesystem::exists(log_of(database())));

  // The recipe, exactly as the README shows it.
  std::ifstream readme_file(std::filesystem::path(ORDWYN_DESKTOP_API_SOURCE_DIR) / ".." / ".." / "README.md");
  const std::string readme((std::istreambuf_iterator<char>(readme_file)), std::istreambuf_iterator<char>());
  const std::string recipe = shell_block_of_section(readme, "## A damaged database");
  ASSERT_NE(recipe, "") << "README.md has no ```sh block under \"## A damaged database\"";
  const Path script = temp_.path() / "repair.sh";
  std::ofstream(script) << recipe;
  const std::string damaged_file = file_bytes(database());
  const std::string damaged_log = file_bytes(log_of(database()));
  const auto [status, said] = run_as_user(script, app_root());
  std::cout << "damaged pages " << ::testing::PrintToString(damaged) << "; log " << damaged_log.size()
            << " bytes; the repair said:\n"
            << said;
  ASSERT_EQ(status, 0) << said;

  // The original and its log kept aside as they were; no log left beside
  // the new file, which holds every event, the log's among them.
  const std::vector<Path> aside = kept_aside(app_root());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(file_bytes(aside[0] / "ordwyn.sqlite3") == damaged_file) << "the kept original was changed";
  ASSERT_TRUE(std::filesystem::exists(aside[0] / "ordwyn.sqlite3-wal")) << "the log was not kept";
  EXPECT_TRUE(file_bytes(aside[0] / "ordwyn.sqlite3-wal") == damaged_log) << "the kept log was changed";
  EXPECT_FALSE(std::filesystem::exists(log_of(database())));
  ASSERT_TRUE(std::filesystem::exists(database()));
  const std::int64_t events_after = events_in(database());
  std::cout << "events: " << events_before << " before the damage (" << events_in_file_alone
            << " of them in the file, the rest in its log), " << events_after << " after the repair\n";
  EXPECT_EQ(events_after, events_before);

  // The next start checks the new file, removes the marker and serves the
  // history as it was.
  ASSERT_NO_FATAL_FAILURE(start());
  const Json roots = ok("managed_roots.list", Json::object());
  EXPECT_NE(roots.dump().find(added["id"].get<std::string>()), std::string::npos) << roots.dump();
  expect_batch_whole_and_undone(batch_id, digests);
  EXPECT_FALSE(std::filesystem::exists(marker_of(database())));
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
  std::cout << agent_->stderr_text();
  EXPECT_EQ(*testing::raw_connection(database()).query_text("PRAGMA journal_mode"), "wal");
}

}  // namespace
}  // namespace ordwyn
