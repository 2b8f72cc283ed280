// The built agent killed in the middle of a batch, again and again: each
// time the next start settles what the killed run left without outcome, and
// the batch undo brings every file home with its bytes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <span>

#include "ordwyn/desktop_api/agent_test_support.h"
#include "ordwyn/hasher/sha256_stream.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

using testing::AgentProcess;
using namespace std::chrono_literals;

const std::string kHandshake = R"({"protocol":"ordwyn-desktop","protocol_version":1})";
constexpr int kFiles = 120;

std::string sha256_of(const std::string& bytes) {
  return Sha256Stream::hex_of(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Entries in a folder (0 when it cannot be read).
std::size_t entries_in(const Path& folder) {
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

class AgentInterruptedApplyTest : public ::testing::Test {
 protected:
  void start() {
    agent_.reset();
    agent_ = std::make_unique<AgentProcess>(
        ORDWYN_SIDECAR_PROGRAM,
        std::map<std::string, std::optional<std::string>>{
            {"ORDWYN_DESKTOP_APP_DATA_ROOT", (temp_.path() / "app").native()},
            {"ORDWYN_DESKTOP_TEST_FORCE_WRITE_FAILURE", std::nullopt},
            {"ORDWYN_DESKTOP_TEST_CORRUPT_FRAME", std::nullopt}});
    ASSERT_EQ(agent_->next_line(), kHandshake);
  }

  std::string send(const std::string& command, const Json& params) {
    const std::string id = "req-" + std::to_string(++counter_);
    EXPECT_TRUE(agent_->send_line(Json{{"id", id}, {"command", command}, {"params", params}}));
    return id;
  }

  // One request to its terminal frame; the result when it succeeded.
  Json ok(const std::string& command, const Json& params) {
    const std::string id = send(command, params);
    for (;;) {
      Json frame = agent_->next_frame();
      EXPECT_EQ(frame["id"], id);
      if (!frame.contains("ok")) continue;  // started, progress
      EXPECT_EQ(frame["ok"], true) << command << ": " << frame.dump();
      return frame["result"];
    }
  }

  Path folder() const { return temp_.path() / "carpeta" / "Descargas"; }

  // The policy decisions of every file, each ready to be applied (the
  // destination folders prepared).
  Json ready_decisions() {
    Json root = ok("managed_roots.add", {{"path", folder().native()}});
    Json analysed = ok("analysis.run", {{"managedRootId", root["id"]}});
    Json ids = Json::array();
    for (const auto& item : analysed["items"]) ids.push_back(item["policyDecisionId"]);
    Json plan = ok("plan.create", {{"policyDecisionIds", ids}});
    Json categories = Json::array();
    for (const auto& attention : plan["attentions"]) categories.push_back(attention["destinationCategory"]);
    if (!categories.empty()) {
      ok("destination_setup.prepare", {{"managedRootId", root["id"]}, {"destinationCategories", categories}});
      plan = ok("plan.create", {{"policyDecisionIds", ids}});
    }
    Json ready = Json::array();
    for (const auto& item : plan["items"]) {
      if (item["status"] == "ready") ready.push_back(item["actionId"]);
    }
    return ready;
  }

  void expect_every_file_home(const std::map<std::string, std::string>& digests) {
    for (const auto& [name, digest] : digests) {
      const Path path = folder() / name;
      ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << name;
      EXPECT_EQ(sha256_of(testing::file_bytes(path)), digest) << name;
    }
    EXPECT_EQ(entries_in(folder() / "Documentos"), 0u);
    EXPECT_EQ(entries_in(folder()), digests.size() + 1);  // and the category folder
  }

  platform::TempDir temp_;
  std::unique_ptr<AgentProcess> agent_;
  int counter_ = 0;
};

TEST_F(AgentInterruptedApplyTest, KilledMidBatchThenRestartedAndUndoneEveryFileIsHome) {
  std::filesystem::create_directories(folder());
  std::map<std::string, std::string> digests;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "informe%03d.pdf", i);
    const std::string bytes = "page " + std::to_string(i) + std::string(100 + i * 37, 'x');
    std::ofstream(folder() / name, std::ios::binary) << bytes;
    digests[name] = sha256_of(bytes);
  }
  ASSERT_NO_FATAL_FAILURE(start());
  const Json ready = ready_decisions();
  ASSERT_EQ(ready.size(), digests.size());
  const Path destination = folder() / "Documentos";

  // When each kill comes: as soon as the destination holds this many files
  // (the run is then between a rename and what follows it), or after this
  // long since the batch started.
  struct Kill {
    std::size_t moved;
    std::chrono::milliseconds after;
  };
  std::mt19937 random(20260214);
  std::vector<Kill> kills = {{1, 0ms}, {kFiles / 3, 0ms}, {kFiles - 1, 0ms}, {kFiles / 2, 0ms}};
  for (int i = 0; i < 3; ++i) kills.push_back({0, std::chrono::milliseconds(random() % 120)});

  std::string starts;  // standard error of every restart
  for (const Kill& kill : kills) {
    SCOPED_TRACE("kill at " + std::to_string(kill.moved) + " files or " +
                 std::to_string(kill.after.count()) + " ms");
    const auto begun = std::chrono::steady_clock::now();
    const std::string id = send("apply.items", {{"policyDecisionIds", ready}});
    ASSERT_EQ(agent_->next_frame(), (Json{{"id", id}, {"event", "started"}}));
    for (;;) {
      const bool due = kill.moved > 0 ? entries_in(destination) >= kill.moved
                                      : std::chrono::steady_clock::now() - begun >= kill.after;
      const bool late = std::chrono::steady_clock::now() - begun > 20s;
      const bool finished = !agent_->out().quiet_for(0ms);  // its terminal frame came
      if (due || late || finished) break;
    }
    ASSERT_EQ(::kill(agent_->pid(), SIGKILL), 0);
    ASSERT_EQ(agent_->wait_exit(), -SIGKILL);

    // The next start settles, before it answers anything.
    ASSERT_NO_FATAL_FAILURE(start());
    Json recent = ok("history.list_recent", {{"limit", 1000}});
    starts += agent_->stderr_text();
    for (const auto& row : recent["rows"]) {
      ASSERT_TRUE(row.contains("batchId")) << row.dump();
      Json undone = ok("recovery.undo_batch", {{"batchId", row["batchId"]}});
      EXPECT_EQ(undone["outcome"], "ok") << undone.dump();
    }
    expect_every_file_home(digests);
  }
  // Nothing the disk could not prove was left behind.
  EXPECT_EQ(starts.find("left as it is"), std::string::npos) << starts;
  std::cout << "settled at the restarts:\n" << starts;
}

}  // namespace
}  // namespace ordwyn
