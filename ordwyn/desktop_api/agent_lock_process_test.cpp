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

class AgentLockProcessTest : public testing::OrganisingAgentTest {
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

// The lock file an earlier build kept in the folder, removed and replaced
// by a user tidying the folder or a cleaner while an agent is in the middle
// of a move: the lock is the folder, which no such tidying can take away.
TEST_F(AgentLockProcessTest, ReplacingTheOldLockFileLetsNoStartSettleALiveAgentsMove) {
  constexpr int kFiles = 200;
  const std::map<std::string, std::string> digests = write_files(kFiles);
  const Path lock_file = app_root() / "agent.lock";
  std::filesystem::create_directories(app_root());
  std::ofstream(lock_file) << "";
  ASSERT_NO_FATAL_FAILURE(start());
  const Json ready = ready_decisions();
  ASSERT_EQ(ready.size(), digests.size());

  std::string batch;
  ASSERT_TRUE(stop_with_a_move_in_flight(ready, batch)) << "the batch ended before a move was caught in flight";
  ASSERT_TRUE(std::filesystem::remove(lock_file));
  std::ofstream(app_root() / "agent.lock.new") << "";
  std::filesystem::rename(app_root() / "agent.lock.new", lock_file);
  std::string said;
  const auto status = start_and_end_another(said);
  ASSERT_EQ(::kill(agent_->pid(), SIGCONT), 0);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said.find("start: interrupted move "), std::string::npos) << "settled a live agent's move:\n" << said;
  std::cout << "the other start said:\n" << said;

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

// The wait beside a settling agent, shortened from the agent's minute.
constexpr int kSettlementWaitSeconds = 3;

class AgentStartWaitTest : public AgentLockProcessTest {
 protected:
  AgentStartWaitTest() { settlement_wait_ms_ = std::to_string(kSettlementWaitSeconds * 1000); }
};

// A settling agent that is stopped or stuck: the start says that it waits,
// and after the bound stops with one line, having answered nothing.
TEST_F(AgentStartWaitTest, AStartBesideASettlementThatNeverEndsSaysItWaitsThenStopsWithoutServing) {
  platform::UniqueFd held;
  ASSERT_NO_FATAL_FAILURE(start_beside_a_stuck_settlement(held));
  const auto begun = std::chrono::steady_clock::now();
  send("managed_roots.list", Json::object());
  EXPECT_TRUE(agent_->wait_stderr_contains(
      "start: waiting for another agent to finish settling interrupted moves on this application data "
      "(at most " + std::to_string(kSettlementWaitSeconds) + " s)\n",
      10s))
      << agent_->stderr_text();
  agent_->close_stdin();  // its input ends: it still must not serve
  EXPECT_EQ(agent_->next_line(90s), std::nullopt) << "answered beside a settling agent";
  EXPECT_EQ(agent_->wait_exit(10s), 1);
  const auto took = std::chrono::steady_clock::now() - begun;
  // The wait may begin just before the handshake is read.
  EXPECT_GE(took, std::chrono::seconds(kSettlementWaitSeconds) - 1s);
  const std::string said = agent_->stderr_text();
  EXPECT_NE(said.find("\nagent start-up failed: another agent has held this application data for " +
                      std::to_string(kSettlementWaitSeconds) +
                      " s, as an agent does only while settling interrupted moves, and has not let go: not "
                      "serving beside it\n"),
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

// An agent killed mid-move, and a settling agent that then goes away
// (killed in turn) rather than serving: the start that waited for it is
// alone and settles the move before it answers, as a lone start does.
TEST_F(AgentStartWaitTest, AStartWhoseWaitEndsAloneSettlesTheKilledRunsMoveFirst) {
  const std::map<std::string, std::string> digests = write_files(120);
  ASSERT_NO_FATAL_FAILURE(start());
  const Json ready = ready_decisions();
  ASSERT_EQ(ready.size(), digests.size());
  std::string batch;
  ASSERT_TRUE(stop_with_a_move_in_flight(ready, batch)) << "the batch ended before a move was caught in flight";
  ASSERT_EQ(::kill(agent_->pid(), SIGKILL), 0);
  ASSERT_EQ(agent_->wait_exit(), -SIGKILL);

  platform::UniqueFd held(::open(app_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(agent_->wait_stderr_contains("start: waiting for another agent", 10s)) << agent_->stderr_text();
  held.reset();
  Json recent = ok("history.list_recent", {{"limit", 10}});
  const std::string said = agent_->stderr_text();
  EXPECT_NE(said.find("start: interrupted move "), std::string::npos) << "served without settling:\n" << said;
  EXPECT_EQ(said.find(kSkipped), std::string::npos) << said;
  EXPECT_EQ(testing::moves_in_flight(copy_of_database()), 0) << said;
  ASSERT_EQ(recent["rows"].size(), 1u) << recent.dump().substr(0, 2000);
  Json undone = ok("recovery.undo_batch", {{"batchId", recent["rows"][0]["batchId"]}});
  EXPECT_EQ(undone["outcome"], "ok") << undone.dump().substr(0, 2000);
  expect_every_file_home(digests);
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
  EXPECT_EQ(agent_->stderr_text().find(kSkipped), std::string::npos)
      << "said that moves were left unsettled, though none waited:\n" << agent_->stderr_text();
  live->close_stdin();
  EXPECT_EQ(live->wait_exit(), 0);
}

}  // namespace
}  // namespace ordwyn
