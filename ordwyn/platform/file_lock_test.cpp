/*
 * Checks FileLock against flock's rules using real folders. Two descriptions of one folder
 * conflict even within one process, and a refused upgrade leaves no lock. The lock belongs to the
 * folder, not to the files in it or the spelling of its path. share waits for an exclusive holder,
 * a killed holder leaves nothing locked, and only an existing folder can be opened.
 */
#include "ordwyn/platform/file_lock.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::platform {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, ExclusiveIsRefusedWhileAnyOtherLockIsHeldAndTakenOnceItIsGone) {
  TempDir temp;
  const Path path = temp.path();
  FileLock first = FileLock::open_folder(path);
  FileLock second = FileLock::open_folder(path);

  ASSERT_TRUE(first.try_exclusive());
  EXPECT_FALSE(second.try_exclusive()) << "exclusive against exclusive";

  EXPECT_FALSE(second.try_share()) << "shared against exclusive";
  // Converting first from exclusive to shared is what lets second take the shared lock below while
  // still being refused the exclusive one.
  first.share();
  EXPECT_FALSE(second.try_exclusive()) << "exclusive against shared";
  EXPECT_TRUE(second.try_share()) << "shared beside shared, without waiting";

  { FileLock gone = std::move(first); }  // closing its description drops the lock
  EXPECT_FALSE(FileLock::open_folder(path).try_exclusive()) << "the second still holds its shared lock";
  { FileLock gone = std::move(second); }
  EXPECT_TRUE(FileLock::open_folder(path).try_exclusive());
}

TEST(FileLock, ARefusedUpgradeLeavesNoLockAtAll) {
  TempDir temp;
  FileLock mine = FileLock::open_folder(temp.path());
  FileLock other = FileLock::open_folder(temp.path());
  mine.share();
  ASSERT_TRUE(other.try_share());
  // The upgrade is refused because other holds a shared lock, and the kernel has already dropped
  // mine's shared lock. The fresh exclusive lock below can only succeed if mine holds nothing.
  EXPECT_FALSE(mine.try_exclusive());
  { FileLock gone = std::move(other); }
  EXPECT_TRUE(FileLock::open_folder(temp.path()).try_exclusive()) << "the refused upgrade kept a lock";
}

TEST(FileLock, TheLockIsTheFolderWhateverHappensToTheFilesInIt) {
  // A lock file can be deleted or replaced under its holders; the folder
  // holding the data cannot.
  TempDir temp;
  const Path folder = temp.path() / "app";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "data") << "x";
  FileLock serving = FileLock::open_folder(folder);
  serving.share();
  // The data file is deleted and replaced while the lock is held, yet a new description is still
  // refused, because the lock sits on the folder's inode.
  std::filesystem::remove(folder / "data");
  std::ofstream(folder / "data") << "y";
  EXPECT_FALSE(FileLock::open_folder(folder).try_exclusive());
  // Another spelling of the same folder (through a link) is the same lock.
  const Path link = temp.path() / "link";
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  EXPECT_FALSE(FileLock::open_folder(link).try_exclusive());
}

TEST(FileLock, SharedWaitsUntilTheExclusiveHolderLetsGo) {
  TempDir temp;
  const Path path = temp.path();
  // Held through a unique_ptr so that reset can close its description mid-test while the waiter
  // thread is blocked.
  auto holder = std::make_unique<FileLock>(FileLock::open_folder(path));
  ASSERT_TRUE(holder->try_exclusive());

  std::atomic<bool> waiting{false};
  std::atomic<bool> shared{false};
  std::thread waiter([&] {
    FileLock lock = FileLock::open_folder(path);
    waiting = true;
    lock.share();
    shared = true;
  });
  // Only a waiter that has reached share() can show that it waits.
  while (!waiting.load()) std::this_thread::yield();
  // The pause gives the waiter time to block in flock. The check shows only that it has not got
  // through, not exactly when it reached the kernel.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(shared.load()) << "took the shared lock beside an exclusive one";
  holder.reset();
  waiter.join();
  EXPECT_TRUE(shared.load());
}

TEST(FileLock, AKilledHolderLeavesNothingLocked) {
  TempDir temp;
  const Path path = temp.path();
  // The pipe carries one byte from the child once it has tried the lock, so the parent checks only
  // after the child holds it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock lock = FileLock::open_folder(path);
    // After reporting, pause keeps the child alive and holding the lock until SIGKILL arrives.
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
  FileLock mine = FileLock::open_folder(path);
  EXPECT_FALSE(mine.try_exclusive());

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // Reaping the child ensures its descriptors are closed, and its lock dropped, before the retry.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(mine.try_exclusive());
}

TEST(FileLock, OnlyAFolderCanBeLocked) {
  TempDir temp;
  const Path file = temp.path() / "agent.lock";
  std::ofstream(file) << "";
  // O_DIRECTORY on a regular file fails with ENOTDIR, and a missing path fails with ENOENT. Either
  // must throw OsError rather than open.
  for (const Path& path : {file, temp.path() / "missing"}) {
    try {
      FileLock::open_folder(path);
      ADD_FAILURE() << "opened " << path.native();
    } catch (const OsError& error) {
      EXPECT_TRUE(error.error_number() == ENOTDIR || error.error_number() == ENOENT) << error.what();
    }
  }
}

}  // namespace
}  // namespace ordwyn::platform
