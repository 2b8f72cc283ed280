#include "ordwyn/desktop_api/bootstrap.h"

#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

using namespace std::chrono_literals;

constexpr AgentLockTiming kShortWait{.exclusive_wait = 150ms, .retry_every = 10ms};

// Another agent's lock: its own open file description of the lock file.
platform::FileLock other_agent_lock(const AppPaths& paths) {
  return platform::FileLock::open(paths.root() / AGENT_LOCK_FILENAME);
}

// Whether a fresh description could take the lock, shared or exclusive,
// without waiting.
bool could_take(const AppPaths& paths, int how) {
  platform::UniqueFd fd(::open((paths.root() / AGENT_LOCK_FILENAME).c_str(), O_RDWR | O_CLOEXEC));
  return fd && ::flock(fd.get(), how | LOCK_NB) == 0;
}

class AgentLockTest : public ::testing::Test {
 protected:
  platform::TempDir temp_;
  AppPaths paths_ = AppPaths::from_root(temp_.path());
};

TEST_F(AgentLockTest, ALoneAgentSettlesHoldingTheLockAloneThenServesHoldingItShared) {
  bool settled = false;
  bool others_kept_out = false;
  platform::FileLock held = take_agent_lock(paths_, [&] {
    settled = true;
    others_kept_out = !could_take(paths_, LOCK_SH);
  });
  EXPECT_TRUE(settled);
  EXPECT_TRUE(others_kept_out) << "another agent could start serving while this one settled";
  EXPECT_TRUE(could_take(paths_, LOCK_SH)) << "a second window could not start";
  EXPECT_FALSE(could_take(paths_, LOCK_EX)) << "a later start could settle beside this agent";
}

TEST_F(AgentLockTest, BesideAServingAgentSettlementIsSkippedWithOneLine) {
  platform::FileLock serving = other_agent_lock(paths_);
  serving.share();
  bool settled = false;
  ::testing::internal::CaptureStderr();
  platform::FileLock held = take_agent_lock(paths_, [&] { settled = true; }, kShortWait);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(settled);
  EXPECT_EQ(said,
            "start: interrupted moves not settled: another agent is running on this application data "
            "(a later start on its own settles them)\n");
  EXPECT_FALSE(could_take(paths_, LOCK_EX)) << "the skipping agent must hold its shared lock too";
}

TEST_F(AgentLockTest, AnAgentEndingWithinTheWaitLeavesTheSettlementToTheNewOne) {
  auto ending = std::make_unique<platform::FileLock>(other_agent_lock(paths_));
  ending->share();
  std::thread ends([&] {
    std::this_thread::sleep_for(100ms);
    ending.reset();
  });
  bool settled = false;
  platform::FileLock held = take_agent_lock(paths_, [&] { settled = true; },
                                            AgentLockTiming{.exclusive_wait = 5s, .retry_every = 10ms});
  ends.join();
  EXPECT_TRUE(settled);
}

TEST_F(AgentLockTest, AnAgentThatCannotSettleWaitsForTheOneSettlingBeforeItServes) {
  platform::FileLock settling = other_agent_lock(paths_);
  ASSERT_TRUE(settling.try_exclusive());
  std::atomic<bool> serving{false};
  bool settled = false;
  std::thread starts([&] {
    ::testing::internal::CaptureStderr();
    platform::FileLock held = take_agent_lock(paths_, [&] { settled = true; }, kShortWait);
    ::testing::internal::GetCapturedStderr();
    serving = true;
  });
  std::this_thread::sleep_for(kShortWait.exclusive_wait + 200ms);
  EXPECT_FALSE(serving.load()) << "served while another agent was settling";
  settling.share();  // the settling agent is done and serves
  starts.join();
  EXPECT_TRUE(serving.load());
  EXPECT_FALSE(settled);
}

}  // namespace
}  // namespace ordwyn
