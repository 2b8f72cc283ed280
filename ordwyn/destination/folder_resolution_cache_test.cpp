#include "ordwyn/destination/folder_resolution_cache.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

namespace fs = std::filesystem;

void touch(const Path& p) { std::ofstream(p) << "x"; }

// tmp/
//   real/sub/a.txt  real/sub/b.txt  real/file.txt
//   up -> real           a link above the folder
//   elsewhere/sub/       what `up` may be pointed at later
//   real/sub/link.txt -> ../file.txt    a link as the last component
//   real/sub/dangling -> missing.txt
class FolderResolutionCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    fs::create_directories(base_ / "real" / "sub");
    fs::create_directories(base_ / "elsewhere" / "sub");
    touch(base_ / "real" / "sub" / "a.txt");
    touch(base_ / "real" / "sub" / "b.txt");
    touch(base_ / "real" / "file.txt");
    fs::create_directory_symlink(base_ / "real", base_ / "up");
    fs::create_symlink("../file.txt", base_ / "real" / "sub" / "link.txt");
    fs::create_symlink("missing.txt", base_ / "real" / "sub" / "dangling");
  }

  // The cache's answer, checked against the walk from "/" on the same disk.
  Path resolve_both(const Path& path) {
    const Path walked = platform::resolve_non_strict(path);
    const Path cached = cache_.resolve(path);
    EXPECT_EQ(cached, walked) << path;
    return cached;
  }

  platform::TempDir tmp_;
  Path base_;
  FolderResolutionCache cache_;
};

TEST_F(FolderResolutionCacheTest, AnswersAsTheWalkFromTheRootForEveryShape) {
  const Path cases[] = {
      base_ / "real" / "sub" / "a.txt",
      base_ / "real" / "sub" / "a.txt",  // again, from the kept folder
      base_ / "real" / "sub" / "b.txt",
      base_ / "real" / "sub" / "missing.txt",
      base_ / "up" / "sub" / "a.txt",           // a link above the folder
      base_ / "up" / "sub" / "new.txt",
      base_ / "real" / "sub" / "link.txt",      // a link as the last component
      base_ / "real" / "sub" / "dangling",
      base_ / "real" / "file.txt" / "below",    // a file where a folder would be
      base_ / "real" / "gone" / "deeper" / "x", // missing folders
      base_ / "real" / "gone" / "x",
      base_ / "up" / "gone" / "x",              // missing below a link
      base_ / "real" / "sub" / "dangling" / "x",  // a dangling link as folder
      base_ / "real" / "sub" / "a.txt" / "x",     // a file as folder
      base_ / "up" / ".." / "real" / "sub" / "a.txt",
      base_ / "real" / "." / "sub" / "a.txt",
      base_ / "up",
      Path("/"),
      Path("/tmp"),
  };
  for (const Path& path : cases) resolve_both(path);
  EXPECT_EQ(resolve_both(base_ / "up" / "sub" / "a.txt"), base_ / "real" / "sub" / "a.txt");
  // Folders that exist are kept once each (a missing one through the
  // nearest existing folder above it); files and links are not.
  EXPECT_EQ(cache_.kept_folders(), 4u);  // real/sub, up/sub, real and the base folder
}

TEST_F(FolderResolutionCacheTest, AFolderReplacedSinceIsWalkedAfresh) {
  const Path through_link = base_ / "up" / "sub" / "a.txt";
  EXPECT_EQ(resolve_both(through_link), base_ / "real" / "sub" / "a.txt");

  // The link above now leads elsewhere: the folder reached has another
  // identity, so the kept form does not answer.
  fs::remove(base_ / "up");
  fs::create_directory_symlink(base_ / "elsewhere", base_ / "up");
  EXPECT_EQ(resolve_both(through_link), base_ / "elsewhere" / "sub" / "a.txt");

  // The folder itself turned into a link; then gone.
  const Path direct = base_ / "real" / "sub" / "b.txt";
  EXPECT_EQ(resolve_both(direct), direct);
  fs::rename(base_ / "real" / "sub", base_ / "real" / "old");
  fs::create_directory_symlink(base_ / "elsewhere" / "sub", base_ / "real" / "sub");
  EXPECT_EQ(resolve_both(direct), base_ / "elsewhere" / "sub" / "b.txt");
  fs::remove(base_ / "real" / "sub");
  EXPECT_EQ(resolve_both(direct), direct);

  // A folder missing at first, then made, then made a link.
  const Path later = base_ / "real" / "later" / "c.txt";
  EXPECT_EQ(resolve_both(later), later);
  fs::create_directory(base_ / "real" / "later");
  EXPECT_EQ(resolve_both(later), later);
  fs::remove(base_ / "real" / "later");
  fs::create_directory_symlink(base_ / "elsewhere", base_ / "real" / "later");
  EXPECT_EQ(resolve_both(later), base_ / "elsewhere" / "c.txt");
}

TEST_F(FolderResolutionCacheTest, ErrorsAreTheWalksOwn) {
  // A loop of links at the last component: the walk's error, not a guess.
  fs::create_symlink("loop2", base_ / "real" / "sub" / "loop1");
  fs::create_symlink("loop1", base_ / "real" / "sub" / "loop2");
  const Path looping = base_ / "real" / "sub" / "loop1";
  resolve_both(base_ / "real" / "sub" / "a.txt");
  EXPECT_THROW(platform::resolve_non_strict(looping), platform::OsError);
  try {
    cache_.resolve(looping);
    FAIL() << "no error for a loop of links";
  } catch (const platform::OsError& error) {
    EXPECT_EQ(error.error_number(), ELOOP);
  }
}

}  // namespace
}  // namespace ordwyn
