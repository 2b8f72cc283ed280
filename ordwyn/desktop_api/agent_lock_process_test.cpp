// The built agent's lock on its application data, under what an operator or
// a cleaner does to the folder, and beside agents that never let go.
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "ordwyn/desktop_api/agent_organising_test_support.h"

namespace ordwyn {
namespace {

using namespace std::chrono_literals;
using testing::AgentProcess;

const std::string kSkipped =
    "start: interrupted moves not settled: another agent is running on this application data "
    "(a later start on its own settles them)";

// What is done to the lock file an earlier build kept in the folder, while
// an agent is in the middle of a move.
enum class LockFileFate { removed, replaced };

class AgentLockProcessTest : public testing::OrganisingAgentTest,
                             public ::testing::WithParamInterface<LockFileFate> {
 protected:
  // Another agent's start and end (its input closed at once); its status.
  std::optional<int> start_and_end_another(std::string& said) {
    std::unique_ptr<AgentProcess> other;
    launch(other);
    if (!other) return std::nullopt;
    other->close_stdin();
    auto status = other->wait_exit(20s);
    said = other->stderr_text();
    return status;
  }

  // The main agent started on data (made by an earlier agent) that this
  // process holds as an agent does that is settling, and is stopped or
  // stuck there; `held` lets go when reset.
  void start_beside_a_stuck_settlement(platform::UniqueFd& held) {
    ASSERT_NO_FATAL_FAILURE(start());
    agent_->close_stdin();
    ASSERT_EQ(agent_->wait_exit(), 0);
    held.reset(::open(app_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    ASSERT_NO_FATAL_FAILURE(start());
  }
};

TEST_P(AgentLockProcessTest, NothingDoneToTheFilesOfTheFolderLetsAStartSettleALiveAgentsMove) {
  constexpr int kFiles = 200;
  const std::map<std::string, std::string> digests = write_files(kFiles);
  ASSERT_NO_FATAL_FAILURE(start());
  const Json ready = ready_decisions();
  ASSERT_EQ(ready.size(), digests.size());

  std::string batch;
  ASSERT_TRUE(stop_with_a_move_in_flight(ready, batch)) << "the batch ended before a move was caught in flight";
  // A user tidying the folder, or a cleaner.
  const Path lock_file = app_root() / "agent.lock";
  std::filesystem::remove(lock_file);
  if (GetParam() == LockFileFate::replaced) {
    std::ofstream(app_root() / "agent.lock.new") << "";
    std::filesystem::rename(app_root() / "agent.lock.new", lock_file);
  }
  std::string said;
  const auto status = start_and_end_another(said);
  ASSERT_EQ(::kill(agent_->pid(), SIGCONT), 0);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said.find("start: interrupted move "), std::string::npos) << "settled a live agent's move:\n" << said;
  EXPECT_NE(said.find(kSkipped), std::string::npos) << said;

  Json applied;
  for (applied = agent_->next_frame(); !applied.contains("ok"); applied = agent_->next_frame()) {
  }
  ASSERT_EQ(applied["ok"], true) << applied.dump().substr(0, 2000);
  ASSERT_EQ(applied["result"]["summary"]["applied"], kFiles) << applied["result"]["summary"].dump();
  const std::string batch_id = applied["result"]["batchId"];

  ASSERT_NO_FATAL_FAILURE(expect_batch_whole_and_undone(batch_id, digests));
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(LockFile, AgentLockProcessTest,
                         ::testing::Values(LockFileFate::removed, LockFileFate::replaced),
                         [](const ::testing::TestParamInfo<LockFileFate>& info) {
                           return info.param == LockFileFate::removed ? "Removed" : "Replaced";
                         });

using AgentStartWaitTest = AgentLockProcessTest;

// A settling agent that is stopped or stuck: the start says that it waits,
// and after the bound stops with one line, having answered nothing.
TEST_F(AgentStartWaitTest, AStartBesideASettlementThatNeverEndsSaysItWaitsThenStopsWithoutServing) {
  platform::UniqueFd held;
  ASSERT_NO_FATAL_FAILURE(start_beside_a_stuck_settlement(held));
  const auto begun = std::chrono::steady_clock::now();
  send("managed_roots.list", Json::object());
  EXPECT_TRUE(agent_->wait_stderr_contains(
      "start: waiting for another agent to finish settling interrupted moves on this application data "
      "(at most 60 s)\n",
      10s))
      << agent_->stderr_text();
  agent_->close_stdin();  // its input ends: it still must not serve
  EXPECT_EQ(agent_->next_line(90s), std::nullopt) << "answered beside a settling agent";
  EXPECT_EQ(agent_->wait_exit(10s), 1);
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, 59s);  // the wait may begin just before the handshake is read
  const std::string said = agent_->stderr_text();
  EXPECT_NE(said.find("\nagent start-up failed: another agent has held this application data for 60 s while "
                      "settling interrupted moves"),
            std::string::npos)
      << said;
  std::cout << "stopped after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms\n";
}

TEST_F(AgentStartWaitTest, AStartServesOnceTheSettlingAgentLetsGo) {
  platform::UniqueFd held;
  ASSERT_NO_FATAL_FAILURE(start_beside_a_stuck_settlement(held));
  ASSERT_TRUE(agent_->wait_stderr_contains("start: waiting for another agent", 10s)) << agent_->stderr_text();
  held.reset();
  Json listed = ok("managed_roots.list", Json::object());
  EXPECT_TRUE(listed.is_object()) << listed.dump();
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
}

// Beside a live agent with nothing to settle, a start has nothing to wait
// for: it answers about as soon as a lone start (it used to try for the
// exclusive lock for two seconds first).
TEST_F(AgentStartWaitTest, AStartBesideALiveAgentWithNothingToSettleDoesNotWait) {
  auto first_answer = [&] {
    const auto begun = std::chrono::steady_clock::now();
    start();
    ok("managed_roots.list", Json::object());
    const auto took = std::chrono::steady_clock::now() - begun;
    agent_->close_stdin();
    EXPECT_EQ(agent_->wait_exit(), 0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
  };
  const auto alone = first_answer();

  std::unique_ptr<AgentProcess> live;
  ASSERT_NO_FATAL_FAILURE(launch(live));
  // Serving (past its start-up, holding its lock), nothing in flight.
  ASSERT_TRUE(live->send_line(Json{{"id", "live"}, {"command", "managed_roots.list"}, {"params", Json::object()}}));
  ASSERT_EQ(live->next_frame()["event"], "started");
  ASSERT_EQ(live->next_frame()["ok"], true);

  const auto beside = first_answer();
  std::cout << "first answer alone " << alone.count() << " ms, beside a live agent " << beside.count() << " ms\n";
  EXPECT_LT(beside, 1500ms) << "waited for a lock although nothing was to be settled";
  live->close_stdin();
  EXPECT_EQ(live->wait_exit(), 0);
}

}  // namespace
}  // namespace ordwyn
