// The built agent killed in the middle of a batch, again and again: each
// time the next start settles what the killed run left without outcome, and
// the batch undo brings every file home with its bytes. And the other side
// of settling: agents starting beside a live one never settle its moves.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <random>

#include "ordwyn/desktop_api/agent_organising_test_support.h"

namespace ordwyn {
namespace {

using testing::AgentProcess;
using namespace std::chrono_literals;

constexpr int kFiles = 120;

using AgentInterruptedApplyTest = testing::OrganisingAgentTest;
using testing::entries_in;

TEST_F(AgentInterruptedApplyTest, KilledMidBatchThenRestartedAndUndoneEveryFileIsHome) {
  const std::map<std::string, std::string> digests = write_files(kFiles);
  ASSERT_NO_FATAL_FAILURE(start());
  const Json ready = ready_decisions();
  ASSERT_EQ(ready.size(), digests.size());
  const Path destination = this->destination();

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

// Two windows, or a supervisor starting a new agent while the old one is
// still ending: agents start and end one after another beside a live agent
// organising a large batch. None of them may settle the live agent's moves
// (a move it is making looks interrupted from outside).
TEST_F(AgentInterruptedApplyTest, AgentsStartingBesideALiveBatchNeverSettleItsMoves) {
  constexpr int kBatchFiles = 1000;
  // Another agent starts every kEvery, at most kAtOnce at a time, so that
  // starts fall all through the batch.
  constexpr std::size_t kAtOnce = 10;
  constexpr auto kEvery = 20ms;
  const std::map<std::string, std::string> digests = write_files(kBatchFiles);
  ASSERT_NO_FATAL_FAILURE(start());
  const Json ready = ready_decisions();
  ASSERT_EQ(ready.size(), digests.size());

  const std::string id = send("apply.items", {{"policyDecisionIds", ready}});
  ASSERT_EQ(agent_->next_frame(), (Json{{"id", id}, {"event", "started"}}));
  // Each other agent reads no request: it ends at the end of its input,
  // after its start-up.
  std::vector<std::unique_ptr<AgentProcess>> others;
  int started = 0;
  std::string other_errors;
  auto retire_ended = [&] {
    for (auto it = others.begin(); it != others.end();) {
      if (auto status = (*it)->wait_exit(0ms)) {
        EXPECT_EQ(*status, 0) << (*it)->stderr_text();
        other_errors += (*it)->stderr_text();
        it = others.erase(it);
      } else {
        ++it;
      }
    }
  };
  const auto begun = std::chrono::steady_clock::now();
  while (agent_->out().quiet_for(0ms)) {  // until the batch's terminal frame
    ASSERT_LT(std::chrono::steady_clock::now() - begun, 300s) << "the batch never ended";
    retire_ended();
    if (others.size() < kAtOnce) {
      ASSERT_NO_FATAL_FAILURE(launch(others.emplace_back()));
      others.back()->close_stdin();
      ++started;
    }
    std::this_thread::sleep_for(kEvery);
  }
  for (auto& other : others) {
    EXPECT_EQ(other->wait_exit(), 0);
    other_errors += other->stderr_text();
  }
  others.clear();
  Json applied = agent_->next_frame();
  ASSERT_EQ(applied["ok"], true) << applied.dump().substr(0, 2000);
  ASSERT_EQ(applied["result"]["summary"]["applied"], kBatchFiles) << applied["result"]["summary"].dump();
  const std::string batch_id = applied["result"]["batchId"];
  std::cout << started << " agents started during the batch\n";
  EXPECT_GT(started, 0);
  // Each of them saw the live agent and left its moves alone.
  EXPECT_EQ(other_errors.find("start: interrupted move "), std::string::npos) << other_errors;
  int skipped = 0;
  for (std::size_t at = 0; (at = other_errors.find("start: interrupted moves not settled", at)) != std::string::npos;
       ++at) {
    ++skipped;
  }
  // Said only by a start that found a move of the batch in flight.
  EXPECT_LE(skipped, started) << other_errors;

  ASSERT_NO_FATAL_FAILURE(expect_batch_whole_and_undone(batch_id, digests));

  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
}

}  // namespace
}  // namespace ordwyn
