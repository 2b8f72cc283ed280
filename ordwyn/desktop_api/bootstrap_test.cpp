/*
 * Tests take_agent_lock, which coordinates agents that share one application data root through
 * flock on the root folder. An agent that is alone holds the lock exclusively while it settles
 * interrupted moves, then holds it shared while it serves. Beside a serving agent it tries for
 * exclusive_wait only when something waits, then serves unsettled. Beside a settling agent it
 * waits up to shared_wait for its shared lock and throws AgentLockTimeout once that runs out. Each
 * test plays the other agent with a second lock on the same folder and probes the lock with
 * could_take.
 */
#include "ordwyn/desktop_api/bootstrap.h"

#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

using namespace std::chrono_literals;

// The short exclusive wait keeps the skipping tests quick, at about 150 ms each; the 5 s shared
// wait is what the waiting message reports as "at most 5 s".
constexpr AgentLockTiming kShortWait{.exclusive_wait = 150ms, .retry_every = 10ms, .shared_wait = 5s};

// Another agent's lock: its own open file description of the folder.
platform::FileLock other_agent_lock(const AppPaths& paths) {
  // flock locks belong to the open file description, so a lock taken through this separate open of
  // the same folder conflicts with the agent's lock just as another process's would.
  return platform::FileLock::open_folder(paths.root());
}

// Whether a fresh description could take the lock, shared or exclusive,
// without waiting.
bool could_take(const AppPaths& paths, int how) {
  // O_DIRECTORY opens the root itself, and LOCK_NB makes the try return at once. Closing fd on
  // return drops whatever lock it took, so a probe leaves no lock behind.
  platform::UniqueFd fd(::open(paths.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::flock(fd.get(), how | LOCK_NB) == 0;
}

// A settlement that records whether it ran; `waiting` says whether any
// request waits.
struct FakeSettlement {
  bool waiting = true;
  bool settled = false;
  // Runs inside settle, so a test can probe the lock at the moment settlement happens.
  std::function<void()> while_settling;
  StartSettlement get() {
    // Both lambdas capture this, so the FakeSettlement must outlive the take_agent_lock call that
    // uses them, as each test's local does.
    return StartSettlement{.anything_waiting = [this] { return waiting; },
                           .settle = [this] {
                             settled = true;
                             if (while_settling) while_settling();
                           }};
  }
};

class AgentLockTest : public ::testing::Test {
 protected:
  platform::TempDir temp_;
  // Initialised after temp_ because temp_ is declared first, so temp_.path() already exists here.
  AppPaths paths_ = AppPaths::from_root(temp_.path());
};

TEST_F(AgentLockTest, ALoneAgentSettlesHoldingTheLockAloneThenServesHoldingItShared) {
  bool others_kept_out = false;
  // During settlement even a shared lock must be refused, which shows that the exclusive lock is
  // held.
  FakeSettlement settlement{.while_settling = [&] { others_kept_out = !could_take(paths_, LOCK_SH); }};
  platform::FileLock held = take_agent_lock(paths_, settlement.get());
  EXPECT_TRUE(settlement.settled);
  EXPECT_TRUE(others_kept_out) << "another agent could start serving while this one settled";
  EXPECT_TRUE(could_take(paths_, LOCK_SH)) << "a second window could not start";
  EXPECT_FALSE(could_take(paths_, LOCK_EX)) << "a later start could settle beside this agent";
}

TEST_F(AgentLockTest, BesideAServingAgentSettlementIsSkippedWithOneLineOnlyWhenSomethingWaits) {
  platform::FileLock serving = other_agent_lock(paths_);
  serving.share();
  // Something waiting: the start tries for the whole wait. Nothing waiting:
  // it does not wait at all.
  for (bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "something waits" : "nothing waits");
    FakeSettlement settlement{.waiting = waiting};
    ::testing::internal::CaptureStderr();
    const auto begun = std::chrono::steady_clock::now();
    platform::FileLock held = take_agent_lock(paths_, settlement.get(), kShortWait);
    const auto took = std::chrono::steady_clock::now() - begun;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(settlement.settled);
    EXPECT_EQ(said, waiting ? "start: interrupted moves not settled: another agent is running on this "
                              "application data (a later start on its own settles them)\n"
                            : "");
    if (waiting) {
      EXPECT_GE(took, kShortWait.exclusive_wait);
    } else {
      EXPECT_LT(took, kShortWait.exclusive_wait) << "waited although nothing was to be settled";
    }
    EXPECT_FALSE(could_take(paths_, LOCK_EX)) << "the skipping agent must hold its shared lock too";
  }
}

TEST_F(AgentLockTest, AnAgentEndingWithinTheWaitLeavesTheSettlementToTheNewOne) {
  auto ending = std::make_unique<platform::FileLock>(other_agent_lock(paths_));
  ending->share();
  // Releases the other agent's shared lock after 100 ms, well inside the 5 s exclusive wait
  // retried every 10 ms, so the start gets the exclusive lock and settles.
  std::thread ends([&] {
    std::this_thread::sleep_for(100ms);
    ending.reset();
  });
  FakeSettlement settlement;
  platform::FileLock held = take_agent_lock(paths_, settlement.get(),
                                            AgentLockTiming{.exclusive_wait = 5s, .retry_every = 10ms});
  ends.join();
  EXPECT_TRUE(settlement.settled);
}

TEST_F(AgentLockTest, AnAgentThatCannotSettleWaitsForTheOneSettlingBeforeItServes) {
  platform::FileLock settling = other_agent_lock(paths_);
  ASSERT_TRUE(settling.try_exclusive());
  std::atomic<bool> serving{false};
  FakeSettlement settlement;
  std::string said;
  std::thread starts([&] {
    ::testing::internal::CaptureStderr();
    platform::FileLock held = take_agent_lock(paths_, settlement.get(), kShortWait);
    said = ::testing::internal::GetCapturedStderr();
    serving = true;
  });
  // 350 ms is past the 150 ms exclusive wait, so the start is now in its shared wait and must not
  // have returned.
  std::this_thread::sleep_for(kShortWait.exclusive_wait + 200ms);
  EXPECT_FALSE(serving.load()) << "served while another agent was settling";
  // Downgrading lets the waiting start take its shared lock, and it then serves without settling.
  settling.share();  // the settling agent is done and serves
  starts.join();
  EXPECT_TRUE(serving.load());
  EXPECT_FALSE(settlement.settled);
  EXPECT_NE(said.find("start: waiting for another agent to finish settling interrupted moves on this "
                      "application data (at most 5 s)\n"),
            std::string::npos)
      << said;
}

// The settling agent goes away instead of serving (it ended, or was
// killed): the waiting start is then alone and settles before serving.
TEST_F(AgentLockTest, AStartWhoseWaitEndsAloneSettlesBeforeItServes) {
  auto settling = std::make_unique<platform::FileLock>(other_agent_lock(paths_));
  ASSERT_TRUE(settling->try_exclusive());
  FakeSettlement settlement;
  std::thread lets_go([&] {
    // Frees the lock after 350 ms, while the start is still within its 5 s shared wait.
    std::this_thread::sleep_for(kShortWait.exclusive_wait + 200ms);
    settling.reset();
  });
  ::testing::internal::CaptureStderr();
  platform::FileLock held = take_agent_lock(paths_, settlement.get(), kShortWait);
  const std::string said = ::testing::internal::GetCapturedStderr();
  lets_go.join();
  EXPECT_TRUE(settlement.settled) << said;
  // No skipping line is printed: once it is alone, the start takes the exclusive lock and settles
  // instead.
  EXPECT_EQ(said.find("not settled"), std::string::npos) << said;
  EXPECT_TRUE(could_take(paths_, LOCK_SH));
  EXPECT_FALSE(could_take(paths_, LOCK_EX)) << "served without its shared lock";
}

TEST(AgentLockTimingTest, TheWaitBesideASettlingAgentIsAMinuteUnlessATestSetsIt) {
  auto with = [](std::optional<std::string> value) {
    return agent_lock_timing_from_environment([&](const std::string& name) -> std::optional<std::string> {
      // Only this one variable is answered; every other name reads as unset.
      return name == "ORDWYN_DESKTOP_TEST_SETTLEMENT_WAIT_MS" ? value : std::nullopt;
    });
  };
  EXPECT_EQ(with(std::nullopt).shared_wait, 60s);
  EXPECT_EQ(with(std::nullopt).exclusive_wait, 2s);
  EXPECT_EQ(with("3000").shared_wait, 3s);
  // Empty, zero, negative, suffixed and non-numeric values all fall back to the 60 s default.
  for (const char* ignored : {"", "0", "-5", "3s", "lots"}) {
    EXPECT_EQ(with(ignored).shared_wait, 60s) << ignored;
  }
}

TEST_F(AgentLockTest, AStartGivesUpOnASettlementThatNeverEnds) {
  platform::FileLock stuck = other_agent_lock(paths_);
  ASSERT_TRUE(stuck.try_exclusive());
  FakeSettlement settlement;
  ::testing::internal::CaptureStderr();
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_THROW(take_agent_lock(paths_, settlement.get(),
                               AgentLockTiming{.exclusive_wait = 50ms, .retry_every = 10ms, .shared_wait = 300ms}),
               AgentLockTimeout);
  const auto took = std::chrono::steady_clock::now() - begun;
  ::testing::internal::GetCapturedStderr();
  // At least 50 + 300 = 350 ms, because both waits run out before the throw.
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(settlement.settled);
}

}  // namespace
}  // namespace ordwyn
