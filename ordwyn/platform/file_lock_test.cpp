#include "ordwyn/platform/file_lock.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::platform {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, ExclusiveIsRefusedWhileAnyOtherLockIsHeldAndTakenOnceItIsGone) {
  TempDir temp;
  const Path path = temp.path() / "agent.lock";
  FileLock first = FileLock::open(path);
  FileLock second = FileLock::open(path);

  ASSERT_TRUE(first.try_exclusive());
  EXPECT_FALSE(second.try_exclusive()) << "exclusive against exclusive";

  first.share();
  EXPECT_FALSE(second.try_exclusive()) << "exclusive against shared";
  second.share();  // shared beside shared, without waiting

  { FileLock gone = std::move(first); }  // closing its description drops the lock
  EXPECT_FALSE(FileLock::open(path).try_exclusive()) << "the second still holds its shared lock";
  { FileLock gone = std::move(second); }
  EXPECT_TRUE(FileLock::open(path).try_exclusive());
}

TEST(FileLock, SharedWaitsUntilTheExclusiveHolderLetsGo) {
  TempDir temp;
  const Path path = temp.path() / "agent.lock";
  auto holder = std::make_unique<FileLock>(FileLock::open(path));
  ASSERT_TRUE(holder->try_exclusive());

  std::atomic<bool> shared{false};
  std::thread waiter([&] {
    FileLock lock = FileLock::open(path);
    lock.share();
    shared = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(shared.load()) << "took the shared lock beside an exclusive one";
  holder.reset();
  waiter.join();
  EXPECT_TRUE(shared.load());
}

TEST(FileLock, AKilledHolderLeavesNothingLocked) {
  TempDir temp;
  const Path path = temp.path() / "agent.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock lock = FileLock::open(path);
    const char taken = lock.try_exclusive() ? 'y' : 'n';
    (void)!::write(ready[1], &taken, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(taken, 'y');
  FileLock mine = FileLock::open(path);
  EXPECT_FALSE(mine.try_exclusive());

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(mine.try_exclusive());
}

TEST(FileLock, ALinkAtThePathIsRefusedNotFollowed) {
  TempDir temp;
  const Path target = temp.path() / "elsewhere";
  const Path link = temp.path() / "agent.lock";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  try {
    FileLock::open(link);
    FAIL() << "opened through a link";
  } catch (const OsError& error) {
    EXPECT_EQ(error.error_number(), ELOOP);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
}

}  // namespace
}  // namespace ordwyn::platform
