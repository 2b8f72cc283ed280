/*
 * Tests the managed_fs operations against real folders in a temporary directory. Moves must refuse
 * any occupied target, a second volume and names that are not bare. Exclusive file creation must
 * write blocks in order, leave partial output when the source throws and close the descriptor on
 * every path. Single-folder creation must refuse existing entries and missing parents. Failures
 * are compared by errno through errno_of.
 */
#include "ordwyn/managed_fs/managed_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::managed_fs {
namespace {

namespace fs = std::filesystem;
using platform::OsError;
using platform::TempDir;
using platform::UniqueFd;

// ASSERT_TRUE in a void helper ends only this helper, not the calling test.
void write_file(const Path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good());
}

// A missing file reads as an empty string, so tests check absence separately with fs::exists.
std::string read_file(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns 0 when the call throws nothing; exceptions other than OsError propagate and fail the
// test.
int errno_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const OsError& error) {
    return error.error_number();
  }
  return 0;
}

// Hands out the given blocks, then the end.
BlockSource blocks_of(std::vector<std::string> blocks) {
  // The position lives behind a shared pointer because the lambda is not mutable; copies of the
  // returned BlockSource share one position.
  auto next = std::make_shared<std::size_t>(0);
  return [blocks = std::move(blocks), next]() -> std::optional<std::string> {
    if (*next == blocks.size()) return std::nullopt;
    return blocks[(*next)++];
  };
}

TEST(MoveNoReplace, MovesOntoAFreeName) {
  TempDir dir;
  write_file(dir / "a", "data");
  fs::create_directory(dir / "sub");
  move_no_replace(dir / "a", dir / "sub" / "b");
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_file(dir / "sub" / "b"), "data");
}

TEST(MoveNoReplace, RefusesAnOccupiedFileAndChangesNothing) {
  TempDir dir;
  write_file(dir / "a", "source");
  write_file(dir / "b", "target");
  try {
    move_no_replace(dir / "a", dir / "b");
    FAIL() << "moved onto an existing file";
  } catch (const OsError& error) {
    EXPECT_EQ(error.error_number(), EEXIST);
    EXPECT_TRUE(error.already_exists());
    // The message names the errno, its text and both paths, source first.
    EXPECT_EQ(std::string(error.what()),
              "[Errno 17] File exists: '" + (dir / "a").native() + "' -> '" + (dir / "b").native() + "'");
  }
  EXPECT_EQ(read_file(dir / "a"), "source");
  EXPECT_EQ(read_file(dir / "b"), "target");
}

TEST(MoveNoReplace, RefusesAnExistingFolderEvenAnEmptyOne) {
  TempDir dir;
  fs::create_directory(dir / "src");
  write_file(dir / "src" / "inside", "x");
  fs::create_directory(dir / "empty");
  write_file(dir / "file", "f");
  // A plain rename may replace an empty folder. With RENAME_NOREPLACE, moving either a folder or a
  // file onto an existing empty folder fails with EEXIST.
  EXPECT_EQ(errno_of([&] { move_no_replace(dir / "src", dir / "empty"); }), EEXIST);
  EXPECT_EQ(errno_of([&] { move_no_replace(dir / "file", dir / "empty"); }), EEXIST);
  EXPECT_EQ(read_file(dir / "src" / "inside"), "x");
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
  EXPECT_EQ(read_file(dir / "file"), "f");
}

TEST(MoveNoReplace, RefusesADanglingLinkAtTheTarget) {
  TempDir dir;
  write_file(dir / "a", "x");
  ASSERT_EQ(::symlink("nowhere", (dir / "b").c_str()), 0);
  // The link counts as an occupied name even though it points nowhere, and it is left as it was.
  EXPECT_EQ(errno_of([&] { move_no_replace(dir / "a", dir / "b"); }), EEXIST);
  EXPECT_TRUE(fs::is_symlink(dir / "b"));
  EXPECT_EQ(read_file(dir / "a"), "x");
}

TEST(MoveNoReplace, AnotherVolumeFailsAndNothingIsCopied) {
  TempDir dir;
  write_file(dir / "a", "x");
  // /dev/shm serves as the second volume only when it exists and lies on a different device from
  // the temporary folder; otherwise the test is skipped.
  if (!fs::is_directory("/dev/shm") ||
      platform::stat_follow("/dev/shm").identity.device ==
          platform::stat_no_follow(dir.path()).identity.device) {
    GTEST_SKIP() << "no second volume";
  }
  // The process id keeps the name apart from other test runs that share /dev/shm.
  const Path target = Path("/dev/shm") / ("ordwyn-test-" + std::to_string(::getpid()));
  EXPECT_EQ(errno_of([&] { move_no_replace(dir / "a", target); }), EXDEV);
  // symlink_status checks the name itself, so even a leftover link would count as something
  // created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_EQ(read_file(dir / "a"), "x");
}

TEST(MoveNoReplace, MissingSourceFails) {
  TempDir dir;
  EXPECT_EQ(errno_of([&] { move_no_replace(dir / "missing", dir / "b"); }), ENOENT);
}

TEST(MoveNoReplaceAt, WorksOnFolderDescriptorsAndTakesBareNamesOnly) {
  TempDir dir;
  fs::create_directory(dir / "from");
  fs::create_directory(dir / "to");
  write_file(dir / "from" / "a", "x");
  write_file(dir / "to" / "taken", "y");
  UniqueFd from = platform::open_directory_no_follow(dir / "from");
  UniqueFd to = platform::open_directory_no_follow(dir / "to");
  EXPECT_EQ(errno_of([&] { move_no_replace_at(from.get(), "a", to.get(), "taken"); }), EEXIST);
  // Names with a slash, or equal to "..", are refused with EINVAL before any rename is tried, so
  // the file stays in "from" for the final move.
  EXPECT_EQ(errno_of([&] { move_no_replace_at(from.get(), "a", to.get(), "../x"); }), EINVAL);
  EXPECT_EQ(errno_of([&] { move_no_replace_at(from.get(), "..", to.get(), "x"); }), EINVAL);
  move_no_replace_at(from.get(), "a", to.get(), "b");
  EXPECT_EQ(read_file(dir / "to" / "b"), "x");
  EXPECT_EQ(read_file(dir / "to" / "taken"), "y");
  EXPECT_FALSE(fs::exists(dir / "from" / "a"));
}

TEST(WriteNewFile, WritesTheBlocksInOrder) {
  TempDir dir;
  // 3 << 20 is 3145728 bytes. The empty block adds nothing, so the count is 4 plus that.
  std::string big(3 << 20, 'z');  // larger than one write may take
  EXPECT_EQ(write_new_file(dir / "f", blocks_of({"ab", "", "cd", big})), 4u + big.size());
  EXPECT_EQ(read_file(dir / "f"), "abcd" + big);
}

TEST(WriteNewFileAt, CreatesInTheOpenedFolderAndTakesBareNamesOnly) {
  TempDir dir;
  fs::create_directory(dir / "in");
  write_file(dir / "in" / "taken", "keep");
  UniqueFd in = platform::open_directory_no_follow(dir / "in");
  EXPECT_EQ(errno_of([&] { write_new_file_at(in.get(), "taken", blocks_of({"x"})); }), EEXIST);
  // The refused "../out" must not create anything outside the opened folder.
  EXPECT_EQ(errno_of([&] { write_new_file_at(in.get(), "../out", blocks_of({"x"})); }), EINVAL);
  EXPECT_EQ(read_file(dir / "in" / "taken"), "keep");
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_EQ(write_new_file_at(in.get(), "new", blocks_of({"ab", "c"})), 3u);
  EXPECT_EQ(read_file(dir / "in" / "new"), "abc");
}

TEST(WriteNewFile, EmptySourceMakesAnEmptyFile) {
  TempDir dir;
  EXPECT_EQ(write_new_file(dir / "f", blocks_of({})), 0u);
  EXPECT_TRUE(fs::is_regular_file(dir / "f"));
  EXPECT_EQ(fs::file_size(dir / "f"), 0u);
}

TEST(WriteNewFile, OccupiedPathIsRefusedBeforeTheSourceIsAsked) {
  TempDir dir;
  write_file(dir / "f", "old");
  ASSERT_EQ(::symlink("nowhere", (dir / "link").c_str()), 0);
  fs::create_directory(dir / "folder");
  for (const char* name : {"f", "link", "folder"}) {
    int asked = 0;
    // Counts calls to prove that the exclusive open fails before the source is asked for a single
    // block.
    BlockSource source = [&]() -> std::optional<std::string> {
      ++asked;
      return std::nullopt;
    };
    EXPECT_EQ(errno_of([&] { write_new_file(dir / name, source); }), EEXIST) << name;
    EXPECT_EQ(asked, 0) << name;
  }
  EXPECT_EQ(read_file(dir / "f"), "old");
  // No file appeared where the dangling link points, so creation did not follow the link.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));  // the link was not followed
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(WriteNewFile, SourceErrorPropagatesAndLeavesWhatWasWritten) {
  TempDir dir;
  int calls = 0;
  BlockSource source = [&]() -> std::optional<std::string> {
    // Two blocks, then a throw on the third call; the error must reach the caller unchanged and
    // the two blocks stay on disk.
    if (++calls <= 2) return std::string(calls == 1 ? "first-" : "second");
    throw std::runtime_error("vault read failed");
  };
  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the type.
  EXPECT_THROW(
      {
        try {
          write_new_file(dir / "partial", source);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "vault read failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(read_file(dir / "partial"), "first-second");
}

TEST(WriteNewFile, ClosesTheFileOnEveryPath) {
  TempDir dir;
  // Counts entries in /proc/self/fd. The iterator's own descriptor is counted both times, so it
  // cancels out.
  auto open_descriptors = [] {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
  };
  std::size_t before = open_descriptors();
  write_new_file(dir / "ok", blocks_of({"x"}));
  BlockSource failing = []() -> std::optional<std::string> { throw std::runtime_error("no"); };
  EXPECT_THROW(write_new_file(dir / "bad", failing), std::runtime_error);
  // Equal counts after one successful and one failing write show that neither left its descriptor
  // open.
  EXPECT_EQ(open_descriptors(), before);
}

TEST(WriteNewFile, MissingParentFails) {
  TempDir dir;
  // The missing parent gives ENOENT, and no parent folder is made on the way.
  EXPECT_EQ(errno_of([&] { write_new_file(dir / "missing" / "f", blocks_of({"x"})); }), ENOENT);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(CreateDirectoryNoReplace, CreatesExactlyOneFolder) {
  TempDir dir;
  create_directory_no_replace(dir / "new");
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  EXPECT_TRUE(fs::is_empty(dir / "new"));
}

TEST(CreateDirectoryNoReplace, AnyExistingEntryFailsWithAlreadyExists) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  write_file(dir / "folder" / "keep", "k");
  write_file(dir / "file", "f");
  ASSERT_EQ(::symlink("nowhere", (dir / "link").c_str()), 0);
  // Each kind of entry, a dangling link included, makes mkdir fail with EEXIST and leaves the
  // entry untouched.
  for (const char* name : {"folder", "file", "link"}) {
    try {
      create_directory_no_replace(dir / name);
      ADD_FAILURE() << name << " reported as created";
    } catch (const OsError& error) {
      EXPECT_EQ(error.error_number(), EEXIST) << name;
      EXPECT_TRUE(error.already_exists()) << name;
    }
  }
  EXPECT_EQ(read_file(dir / "folder" / "keep"), "k");
  EXPECT_EQ(read_file(dir / "file"), "f");
  // The link's target was not created, so mkdir did not follow the link.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(CreateDirectoryNoReplace, MissingParentFailsAndNoParentIsCreated) {
  TempDir dir;
  try {
    create_directory_no_replace(dir / "missing" / "child");
    FAIL() << "created a folder under a missing parent";
  } catch (const OsError& error) {
    EXPECT_TRUE(error.not_found());
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(CreateDirectoryNoReplaceAt, CreatesInTheOpenFolderAndRefusesPaths) {
  TempDir dir;
  fs::create_directory(dir / "parent");
  UniqueFd parent = platform::open_directory_no_follow(dir / "parent");
  create_directory_no_replace_at(parent.get(), "child");
  EXPECT_TRUE(fs::is_directory(dir / "parent" / "child"));
  EXPECT_EQ(errno_of([&] { create_directory_no_replace_at(parent.get(), "child"); }), EEXIST);
  // A name containing a slash and an empty name are both refused before mkdirat, so nothing is
  // created inside "child".
  EXPECT_EQ(errno_of([&] { create_directory_no_replace_at(parent.get(), "child/x"); }), EINVAL);
  EXPECT_EQ(errno_of([&] { create_directory_no_replace_at(parent.get(), ""); }), EINVAL);
  EXPECT_FALSE(fs::exists(dir / "parent" / "child" / "x"));
}

}  // namespace
}  // namespace ordwyn::managed_fs
