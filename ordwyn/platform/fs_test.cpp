/*
 * Runs the platform filesystem layer against a real Linux filesystem. Each test builds entries in
 * a fresh TempDir, or in a private tmpfs folder, then calls the functions under test and checks
 * their answers against raw syscalls such as statx and lstat. Refusals are seen through errno_of,
 * which turns a thrown OsError into its errno so that ELOOP, EXDEV, EINVAL or EOVERFLOW compare as
 * plain numbers. The open-beneath cases run once for each implementation through a
 * value-parameterized suite, so the openat2 form and the component-by-component fallback must
 * agree case by case.
 */
#include "ordwyn/platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::platform {
namespace {

// Binary mode keeps the content bytes unchanged. An ASSERT inside a void helper returns only from
// this helper, so the calling test goes on after a failed write.
void write_file(const Path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good());
}

// Drains the descriptor through read_some until it returns 0. With 7 bytes per read, "hello,
// world" (12 bytes) takes reads of 7, then 5, then 0.
std::string read_all(int fd) {
  std::string out;
  std::byte buffer[7];  // small, so reads loop
  for (;;) {
    std::size_t n = read_some(fd, buffer);
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), n);
  }
}

// The errno of the OsError `call` throws; 0 when it throws nothing.
int errno_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const OsError& error) {
    // Only OsError is caught: any other exception escapes to the test and fails it, so a wrong
    // exception type never passes as an errno.
    return error.error_number();
  }
  return 0;
}

// Reference status read straight from the kernel, of the entry itself (AT_SYMLINK_NOFOLLOW),
// asking for the birth time too. A failed call is recorded by EXPECT_EQ and the zero-initialized
// struct is returned, so the test goes on with zeros.
struct statx raw_statx(const Path& path) {
  struct statx sx {};
  EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                    &sx),
            0);
  return sx;
}

TEST(OsTimeToUtc, FloorsToTheMicrosecond) {
  // 1 s + 999 ns is 1,000,000.999 µs, floored to 1,000,000. Likewise 1 s + 1,999 ns floors to
  // 1,000,001.
  EXPECT_EQ(os_time_to_utc(1, 999).unix_micros(), 1'000'000);
  EXPECT_EQ(os_time_to_utc(1, 1'999).unix_micros(), 1'000'001);
  // -1 s + 1 ns is -999,999.999 µs. Flooring gives -1,000,000, where truncation would give
  // -999,999.
  EXPECT_EQ(os_time_to_utc(-1, 1).unix_micros(), -1'000'000);  // toward the past
}

TEST(OsTimeToUtc, RefusesTimesOutsideYearsOneToNineThousandNineHundredNinetyNine) {
  // 253,402,300,799.999999999 s still formats as the last microsecond of year 9999, so the next
  // whole second is the first one refused. The accepted case also shows the nine nanosecond digits
  // cut to six.
  EXPECT_THROW(os_time_to_utc(253'402'300'800, 0), std::invalid_argument);
  EXPECT_EQ(os_time_to_utc(253'402'300'799, 999'999'999).payload_text(),
            "9999-12-31T23:59:59.999999+00:00");
}

// tmpfs keeps a year-10000 time; the status cannot hold it, and says so
// instead of building a time nobody can read back.
TEST(Stat, TimeOutsideTheRepresentableYearsIsOverflow) {
  if (::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no tmpfs at /dev/shm";
  std::string pattern = "/dev/shm/ordwyn-test-XXXXXX";
  // mkdtemp fills the XXXXXX in place, so pattern then holds the created folder's path.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const Path dir(pattern);
  // Cleanup is built right after the folder exists. The folder is therefore removed on every later
  // exit, including GTEST_SKIP and failed ASSERTs, which return from the test body.
  struct Cleanup {
    Path dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};
  write_file(dir / "future.txt", "x");
  write_file(dir / "fine.txt", "y");
  // UTIME_OMIT leaves the access time as it is. Only the modification time moves, to the first
  // second past year 9999.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {253'402'300'800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "future.txt").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  // The time is read back raw: on a filesystem that stored another value, the EOVERFLOW checks
  // would test nothing, so the test skips instead.
  if (raw_statx(dir / "future.txt").stx_mtime.tv_sec != 253'402'300'800) {
    GTEST_SKIP() << "this filesystem clamps file times";
  }
  EXPECT_EQ(errno_of([&] { stat_no_follow(dir / "future.txt"); }), EOVERFLOW);
  EXPECT_EQ(errno_of([&] { stat_follow(dir / "future.txt"); }), EOVERFLOW);
  // The at-form needs a folder descriptor, opened here without following links.
  UniqueFd folder = open_directory_no_follow(dir);
  EXPECT_EQ(errno_of([&] { stat_at_no_follow(folder.get(), "future.txt"); }), EOVERFLOW);
  std::map<std::string, int> errors;
  // Only the out-of-range entry loses its status. Its sibling in the same listing is still
  // stat'ed, so one bad time does not fail the whole listing.
  for (const DirEntry& entry : list_directory(dir)) {
    errors[entry.name] = entry.status ? 0 : entry.stat_error;
  }
  EXPECT_EQ(errors, (std::map<std::string, int>{{"fine.txt", 0}, {"future.txt", EOVERFLOW}}));
}

TEST(Stat, ExactTimesKeepTheNanoseconds) {
  TempDir dir;
  write_file(dir / "f", "x");
  // The nanoseconds 123,456,789 stay whole in modified_exact, while modified floors them to
  // 123,456 µs.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  FileStatus status = stat_no_follow(dir / "f");
  EXPECT_EQ(status.modified_exact, (OsTimestamp{1'600'000'000, 123'456'789}));
  EXPECT_EQ(status.modified.unix_micros(), 1'600'000'000'123'456);
  struct statx sx = raw_statx(dir / "f");
  // The expected creation time is the birth time when statx sets STATX_BTIME in its mask, and
  // otherwise the modification time, the same rule stat_no_follow keeps.
  const struct statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  EXPECT_EQ(status.created_exact, (OsTimestamp{born.tv_sec, born.tv_nsec}));
}

TEST(Stat, LinkIsReportedNotFollowed) {
  TempDir dir;
  write_file(dir / "target", "abc");
  // A relative link target resolves against the link's own folder, here dir.
  ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);

  FileStatus target = stat_no_follow(dir / "target");
  FileStatus link = stat_no_follow(dir / "link");
  EXPECT_EQ(target.kind, FileKind::regular);
  EXPECT_FALSE(target.is_symlink);
  EXPECT_FALSE(target.has_reparse_attribute);
  EXPECT_EQ(target.size, 3u);
  EXPECT_EQ(link.kind, FileKind::symlink);
  EXPECT_TRUE(link.is_symlink);
  EXPECT_TRUE(link.has_reparse_attribute);
  EXPECT_FALSE(link.is_junction);
  // Link and target are separate inodes, so identity tells them apart even though one leads to the
  // other.
  EXPECT_NE(link.identity, target.identity);

  // FileStatus compares with a defaulted ==, so each of the other stat forms must match the target
  // field by field, exact times included.
  EXPECT_EQ(stat_follow(dir / "link"), target);
  UniqueFd fd = open_read_no_follow(dir / "target");
  EXPECT_EQ(stat_fd(fd.get()), target);
  UniqueFd folder = open_directory_no_follow(dir.path());
  EXPECT_EQ(stat_at_no_follow(folder.get(), "link"), link);

  struct stat st {};
  ASSERT_EQ(::lstat((dir / "target").c_str(), &st), 0);
  // Identity is st_dev and st_ino widened to 64 bits, with no other mapping.
  EXPECT_EQ(target.identity.device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(target.identity.inode, static_cast<std::uint64_t>(st.st_ino));
}

TEST(Stat, CreatedIsBirthTimeElseModifiedNeverChangeTime) {
  TempDir dir;
  Path file = dir / "f";
  write_file(file, "x");
  // Modification time far in the past; utimensat and chmod both move ctime
  // to now, so a ctime leak shows.
  struct timespec times[2] = {{978'307'200, 123'456'789}, {978'307'200, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  FileStatus before = stat_no_follow(file);
  // chmod moves ctime but neither birth nor modification time, so created must come through this
  // call unchanged.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  FileStatus after = stat_no_follow(file);

  EXPECT_EQ(after.modified, os_time_to_utc(978'307'200, 123'456'789));
  EXPECT_EQ(after.created, before.created);
  struct statx sx = raw_statx(file);
  // Which expectation applies depends on whether this filesystem reports a birth time at all.
  if (sx.stx_mask & STATX_BTIME) {
    EXPECT_EQ(after.created, os_time_to_utc(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec));
  } else {
    EXPECT_EQ(after.created, after.modified);
  }
}

TEST(Stat, IdentityAndCreationSurviveRename) {
  TempDir dir;
  write_file(dir / "a", "x");
  FileStatus before = stat_no_follow(dir / "a");
  // A rename changes only the name, so inode, birth time and modification time all stay equal.
  // That holds only because created never comes from ctime.
  std::filesystem::rename(dir / "a", dir / "b");
  FileStatus after = stat_no_follow(dir / "b");
  EXPECT_EQ(after.identity, before.identity);
  EXPECT_EQ(after.created, before.created);
  EXPECT_EQ(after.modified, before.modified);
}

TEST(Stat, IfExistsIsAbsentForMissingAndBelowAFile) {
  TempDir dir;
  write_file(dir / "f", "");
  EXPECT_FALSE(stat_no_follow_if_exists(dir / "missing").has_value());
  // A path continuing below a regular file fails with ENOTDIR, which the if-exists form also
  // counts as absent.
  EXPECT_FALSE(stat_no_follow_if_exists(dir / "f" / "below").has_value());
  EXPECT_TRUE(stat_no_follow_if_exists(dir / "f").has_value());
  // For the same missing entry, the plain form throws instead of returning nullopt.
  EXPECT_EQ(errno_of([&] { stat_no_follow(dir / "missing"); }), ENOENT);
}

TEST(Stat, AtFormTakesOneComponentOnly) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  write_file(dir / "sub" / "f", "");
  UniqueFd folder = open_directory_no_follow(dir.path());
  // "sub/f" exists and is still refused, so the rule is on the name's shape, not on what it names.
  // Both functions must answer with the same EINVAL.
  for (const char* name : {"sub/f", "", ".", ".."}) {
    EXPECT_EQ(errno_of([&] { stat_at_no_follow(folder.get(), name); }), EINVAL) << name;
    EXPECT_EQ(errno_of([&] { open_directory_at(folder.get(), name); }), EINVAL) << name;
  }
  EXPECT_EQ(stat_at_no_follow(folder.get(), "sub").kind, FileKind::directory);
}

TEST(OpenReadNoFollow, FifoDoesNotBlockAndLinkFails) {
  TempDir dir;
  // No process holds the write end, so a blocking read-only open of this FIFO would wait for a
  // writer.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  UniqueFd fifo = open_read_no_follow(dir / "fifo");  // would hang without O_NONBLOCK
  // The open succeeds on a FIFO. It is the stat_fd kind that tells the caller this is not a
  // regular file.
  EXPECT_EQ(stat_fd(fifo.get()).kind, FileKind::fifo);

  write_file(dir / "f", "hello, world");
  ASSERT_EQ(::symlink("f", (dir / "link").c_str()), 0);
  // O_NOFOLLOW makes a link as the last component fail with ELOOP instead of opening f.
  EXPECT_EQ(errno_of([&] { open_read_no_follow(dir / "link"); }), ELOOP);
  UniqueFd file = open_read_no_follow(dir / "f");
  EXPECT_EQ(read_all(file.get()), "hello, world");
}

TEST(ReadFull, FillsTheBufferOrStopsAtTheEnd) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  UniqueFd fd = open_read_no_follow(dir / "f");
  std::byte buffer[4];
  // 10 bytes through a 4-byte buffer come as 4, 4, the 2 left, then 0. read_full returns short
  // only at end of file.
  EXPECT_EQ(read_full(fd.get(), buffer), 4u);
  EXPECT_EQ(read_full(fd.get(), buffer), 4u);
  EXPECT_EQ(read_full(fd.get(), buffer), 2u);
  EXPECT_EQ(read_full(fd.get(), buffer), 0u);
}

using OpenBeneathFn = UniqueFd (*)(int, const Path&, int);

// Takes a function pointer as its parameter, so open_beneath and open_beneath_by_components face
// the same cases.
class OpenBeneath : public ::testing::TestWithParam<OpenBeneathFn> {};

TEST_P(OpenBeneath, OpensInsideAndRefusesLinksAndEscapes) {
  OpenBeneathFn open = GetParam();
  TempDir dir;
  std::filesystem::create_directories(dir / "root" / "sub");
  write_file(dir / "root" / "sub" / "f", "inside");
  write_file(dir / "outside", "secret");
  // lnk and flink stay inside root and are still refused; links are refused, not just escapes. out
  // has an absolute target outside root.
  ASSERT_EQ(::symlink("sub", (dir / "root" / "lnk").c_str()), 0);
  ASSERT_EQ(::symlink("f", (dir / "root" / "sub" / "flink").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "root" / "out").c_str()), 0);
  UniqueFd root = open_directory_no_follow(dir / "root");

  UniqueFd file = open(root.get(), "sub/f", O_RDONLY);
  EXPECT_EQ(read_all(file.get()), "inside");
  EXPECT_EQ(open(root.get(), "sub", O_RDONLY | O_DIRECTORY).valid(), true);

  // ELOOP comes whether the link sits mid-path (lnk/f), last (sub/flink) or points outside root
  // (out).
  EXPECT_EQ(errno_of([&] { open(root.get(), "lnk/f", O_RDONLY); }), ELOOP);
  EXPECT_EQ(errno_of([&] { open(root.get(), "sub/flink", O_RDONLY); }), ELOOP);
  EXPECT_EQ(errno_of([&] { open(root.get(), "out", O_RDONLY); }), ELOOP);
  EXPECT_EQ(errno_of([&] { open(root.get(), "missing", O_RDONLY); }), ENOENT);
  // Any ".." is refused with EXDEV, even "sub/..", which would land on root itself. An absolute
  // path is refused the same way.
  for (const char* escape : {"../outside", "sub/../../outside", "sub/..", "/etc/passwd"}) {
    EXPECT_EQ(errno_of([&] { open(root.get(), escape, O_RDONLY); }), EXDEV) << escape;
  }
  // An empty path is told apart from an escape: EINVAL rather than EXDEV.
  EXPECT_EQ(errno_of([&] { open(root.get(), "", O_RDONLY); }), EINVAL);
}

INSTANTIATE_TEST_SUITE_P(BothForms, OpenBeneath,
                         ::testing::Values(&open_beneath, &open_beneath_by_components));

TEST(OpenDirectoryNoFollow, RefusesALinkAnywhereOnThePath) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a" / "b");
  ASSERT_EQ(::symlink("a", (dir / "lnk").c_str()), 0);
  UniqueFd fd = open_directory_no_follow(dir / "a" / "b");
  // The descriptor's identity matches the path's own, so the folder that was opened is the one
  // named.
  EXPECT_EQ(stat_fd(fd.get()).identity, stat_no_follow(dir / "a" / "b").identity);
  // A link fails with ELOOP both as a middle component and as the final one.
  EXPECT_EQ(errno_of([&] { open_directory_no_follow(dir / "lnk" / "b"); }), ELOOP);
  EXPECT_EQ(errno_of([&] { open_directory_no_follow(dir / "lnk"); }), ELOOP);
  write_file(dir / "a" / "f", "");
  EXPECT_EQ(errno_of([&] { open_directory_no_follow(dir / "a" / "f"); }), ENOTDIR);
  EXPECT_EQ(errno_of([&] { open_directory_no_follow("relative/a"); }), EINVAL);
  // ".." is refused by shape: a/../a would reach an existing folder, yet EINVAL comes back.
  EXPECT_EQ(errno_of([&] { open_directory_no_follow(dir / "a" / ".." / "a"); }), EINVAL);
}

TEST(CurrentPathOfFolder, FollowsTheFolderAndKnowsWhenItIsGone) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a" / "b");
  UniqueFd fd = open_directory_no_follow(dir / "a" / "b");
  EXPECT_EQ(current_path_of_folder(fd.get()), dir / "a" / "b");
  // The descriptor stays open across the rename, and the kernel's path for it follows the renamed
  // ancestor.
  std::filesystem::rename(dir / "a", dir / "c");
  EXPECT_EQ(current_path_of_folder(fd.get()), dir / "c" / "b");
  // Once the folder is removed, its place cannot be told, and the answer is nullopt rather than a
  // stale path.
  std::filesystem::remove(dir / "c" / "b");
  EXPECT_EQ(current_path_of_folder(fd.get()), std::nullopt);
}

TEST(ListDirectory, ReportsRawNamesLinksAndKinds) {
  TempDir dir;
  write_file(dir / "plain", "12345");
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  // The byte 0xff never occurs in UTF-8, so this name is invalid. It is created with ::open on the
  // raw bytes.
  const std::string bad_name = std::string("bad") + '\xff' + "name";
  int fd = ::open((dir.path().native() + "/" + bad_name).c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);

  std::map<std::string, DirEntry> by_name;
  for (DirEntry& entry : list_directory(dir.path())) by_name[entry.name] = std::move(entry);
  // Exactly four entries: "." and ".." are never listed.
  ASSERT_EQ(by_name.size(), 4u);

  EXPECT_TRUE(by_name.at("plain").name_is_utf8);
  ASSERT_TRUE(by_name.at("plain").status.has_value());
  EXPECT_EQ(by_name.at("plain").status->kind, FileKind::regular);
  EXPECT_EQ(by_name.at("plain").status->size, 5u);
  EXPECT_EQ(by_name.at("sub").status->kind, FileKind::directory);
  // A dangling link still has a status, because the link itself is stat'ed and its missing target
  // never is.
  ASSERT_TRUE(by_name.at("dangling").status.has_value());
  EXPECT_TRUE(by_name.at("dangling").status->is_symlink);
  EXPECT_EQ(by_name.at("dangling").stat_error, 0);
  EXPECT_FALSE(by_name.at(bad_name).name_is_utf8);
  ASSERT_TRUE(by_name.at(bad_name).status.has_value());
  EXPECT_EQ(by_name.at(bad_name).status->kind, FileKind::regular);
}

TEST(ListDirectory, RefusesALinkAndLeavesTheCallersDescriptorReusable) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  write_file(dir / "sub" / "f", "");
  ASSERT_EQ(::symlink("sub", (dir / "lnk").c_str()), 0);
  // list_directory refuses a link at the path with ELOOP; list_directory_kinds answers ENOTDIR for
  // the same case further down.
  EXPECT_EQ(errno_of([&] { list_directory(dir / "lnk"); }), ELOOP);

  UniqueFd fd = open_directory_no_follow(dir / "sub");
  // A second listing of the same descriptor sees the entry again, so listing neither closes the
  // caller's descriptor nor leaves it at the end.
  EXPECT_EQ(list_directory_fd(fd.get()).size(), 1u);
  EXPECT_EQ(list_directory_fd(fd.get()).size(), 1u);
}

TEST(ListDirectoryKinds, GivesNamesAndKindsOnlyAndFailsOnALinkAsOnAFile) {
  TempDir dir;
  write_file(dir / "plain", "12345");
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::symlink("sub", (dir / "lnk").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string bad_name = std::string("bad") + '\xff';
  write_file(dir / bad_name, "");

  std::map<std::string, DirEntry> by_name;
  for (DirEntry& entry : list_directory_kinds(dir.path())) by_name[entry.name] = std::move(entry);
  ASSERT_EQ(by_name.size(), 5u);
  const std::map<std::string, FileKind> kinds{{"plain", FileKind::regular},
                                              {"sub", FileKind::directory},
                                              {"lnk", FileKind::symlink},
                                              {"pipe", FileKind::fifo},
                                              {bad_name, FileKind::regular}};
  for (const auto& [name, kind] : kinds) {
    const DirEntry& entry = by_name.at(name);
    ASSERT_TRUE(entry.status.has_value()) << name;
    FileStatus expected;  // the kind and the link flags, nothing read beyond them
    expected.kind = kind;
    // Only a link sets both link flags. Identity, size and times stay at their defaults, so
    // comparing with a default-built status proves nothing else was read.
    expected.is_symlink = expected.has_reparse_attribute = kind == FileKind::symlink;
    EXPECT_EQ(*entry.status, expected) << name;
    EXPECT_EQ(entry.stat_error, 0) << name;
    EXPECT_EQ(entry.name_is_utf8, name != bad_name) << name;
  }

  // Here a link fails exactly as a regular file does, with ENOTDIR.
  EXPECT_EQ(errno_of([&] { list_directory_kinds(dir / "lnk"); }), ENOTDIR);
  EXPECT_EQ(errno_of([&] { list_directory_kinds(dir / "plain"); }), ENOTDIR);
  EXPECT_EQ(errno_of([&] { list_directory_kinds(dir / "missing"); }), ENOENT);
  // The error carries the operation name list_directory and the path as the caller gave it, not a
  // resolved one.
  try {
    list_directory_kinds(dir / "lnk");
  } catch (const OsError& error) {
    EXPECT_EQ(error.operation(), "list_directory");
    EXPECT_EQ(error.path(), dir / "lnk");
  }
}

TEST(Resolve, StrictFollowsLinksAndNeedsEveryComponent) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::symlink("sub", (dir / "lnk").c_str()), 0);
  // Strict resolution replaces the link with the real folder it names.
  EXPECT_EQ(resolve_strict(dir / "lnk"), dir / "sub");
  EXPECT_EQ(errno_of([&] { resolve_strict(dir / "lnk" / "missing"); }), ENOENT);
}

TEST(Resolve, NonStrictResolvesTheExistingPrefixAndKeepsTheTail) {
  TempDir dir;
  const std::string root = dir.path().native();
  std::filesystem::create_directory(dir / "sub");
  write_file(dir / "sub" / "f", "");
  ASSERT_EQ(::symlink("sub", (dir / "lnk").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent-ordwyn-test/elsewhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("../sub", (dir / "sub" / "up").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);

  struct Case {
    std::string input;
    std::string expected;
  };
  // Traces: "//sub/./f/" drops empty and "." parts. In "lnk/up/up/f", lnk gives sub, each up
  // (../sub) gives sub again, then f. "missing/../x" keeps its ".." because it lies in the missing
  // tail. "sub/f/below" keeps "below" as a tail under the existing file.
  const Case cases[] = {
      {root + "/missing/deeper", root + "/missing/deeper"},
      {root + "/lnk/missing", root + "/sub/missing"},
      {root + "/lnk/f", root + "/sub/f"},
      {root + "//sub/./f/", root + "/sub/f"},
      {root + "/sub/up/up/f", root + "/sub/f"},
      {root + "/sub/../sub/new", root + "/sub/new"},
      {root + "/missing/../x", root + "/missing/../x"},  // ".." in the tail is left alone
      {root + "/dangling/x", "/nonexistent-ordwyn-test/elsewhere/x"},
      {root + "/dangling", "/nonexistent-ordwyn-test/elsewhere"},  // a link is not a missing name
      {root + "/lnk/up/up/f", root + "/sub/f"},
      {root + "/sub/f/below", root + "/sub/f/below"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_non_strict(c.input).native(), c.expected) << c.input;
  // A self-referring link is an error (ELOOP), never treated as a missing tail.
  EXPECT_EQ(errno_of([&] { resolve_non_strict(dir / "loop" / "x"); }), ELOOP);
}

TEST(NetworkFilesystemType, LocalFolderIsNotNetwork) {
  TempDir dir;
  EXPECT_EQ(network_filesystem_type(dir.path()), std::nullopt);
  // The path must exist for its filesystem to be read, so a missing one throws ENOENT instead of
  // answering local.
  EXPECT_EQ(errno_of([&] { network_filesystem_type(dir / "missing"); }), ENOENT);
}

TEST(CreateDirectories, CreatesParentsAcceptsFoldersRefusesFiles) {
  TempDir dir;
  // All three levels are missing and get created in one call; the second call on an existing
  // folder must not throw.
  platform::create_directories(dir / "a" / "b" / "c");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
  platform::create_directories(dir / "a" / "b");
  write_file(dir / "file", "");
  // Only that both calls fail is checked, not which errno each gives.
  EXPECT_NE(errno_of([&] { platform::create_directories(dir / "file"); }), 0);
  EXPECT_NE(errno_of([&] { platform::create_directories(dir / "file" / "x"); }), 0);
  // The durability calls are only required not to throw, on a folder and on a file.
  fsync_directory(dir / "a");
  fsync_file(dir / "file");
}

TEST(CreateNewFile, CreatesOnlyWhereNothingIsAndNeverTruncatesOrFollows) {
  TempDir dir;
  UniqueFd folder = open_directory_no_follow(dir.path());
  write_file(dir / "existing", "precious");
  write_file(dir / "target", "behind a link");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");

  // Each name is taken: by a file, by a link to a file, and by a dangling link. All three must be
  // refused as already existing.
  for (const char* name : {"existing", "link", "dangling"}) {
    SCOPED_TRACE(name);
    try {
      create_new_file(folder.get(), name, 0600, "create", dir / name);
      ADD_FAILURE() << "created over an existing entry";
    } catch (const OsError& e) {
      EXPECT_TRUE(e.already_exists());
      EXPECT_EQ(e.operation(), "create");
      EXPECT_EQ(e.path(), dir / name);
    }
  }
  EXPECT_EQ(read_all(open_read_no_follow(dir / "existing").get()), "precious");
  EXPECT_EQ(read_all(open_read_no_follow(dir / "target").get()), "behind a link");
  // The dangling link's target was not created through it.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  // A fresh name succeeds. The descriptor is closed before the content is read back.
  UniqueFd fresh = create_new_file(folder.get(), "new.partial", 0600, "create", dir / "new.partial");
  write_all(fresh.get(), "staged", "write", dir / "new.partial");
  fresh.reset();
  EXPECT_EQ(read_all(open_read_no_follow(dir / "new.partial").get()), "staged");
  EXPECT_EQ(raw_statx(dir / "new.partial").stx_mode & 0777, 0600);

  // With the current folder, the name is a path.
  create_new_file(AT_FDCWD, (dir / "by-path").native(), 0600, "create", dir / "by-path");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "by-path"));
}

TEST(WriteAll, WritesEverythingOrTellsWhatWentOutAndWhy) {
  int ends[2];
  // O_NONBLOCK makes a full pipe answer EAGAIN instead of blocking the test.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const int capacity = ::fcntl(write_end.get(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);

  EXPECT_EQ(write_all(write_end.get(), "line\n").written, 5u);
  // More than the pipe holds: what fits goes out, then the full pipe stops it.
  const std::string more(static_cast<std::size_t>(capacity), 'x');
  // The 5 bytes already queued mean a write of exactly capacity bytes cannot all fit.
  WriteOutcome outcome = write_all(write_end.get(), more);
  EXPECT_EQ(outcome.error, EAGAIN);
  EXPECT_GT(outcome.written, 0u);
  EXPECT_LT(outcome.written, more.size());
  write_end.reset();  // so that reading ends where the written bytes do
  EXPECT_EQ(read_all(read_end.get()).size(), 5 + outcome.written);

  // The throwing form names the operation and the file.
  try {
    // A pipe's read end is not open for writing, so the write fails with EBADF.
    write_all(read_end.get(), "x", "write", Path("/shown/as"));
    ADD_FAILURE() << "wrote to a read end";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), EBADF);
    EXPECT_EQ(e.operation(), "write");
    EXPECT_EQ(e.path(), Path("/shown/as"));
  }
}

// The entry-level calls answer with an errno; anything already at the name
// (a link included) stays as it was.
TEST(EntriesAt, CreateFolderAndRemoveFileAnswerWithErrno) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  write_file(dir / "file", "kept");
  write_file(dir / "target", "behind a link");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  UniqueFd folder = open_directory_no_follow(dir.path());

  struct Case {
    const char* name;
    int error;
  };
  // The dangling name counts as taken (EEXIST) even though its target is missing. Names with '/',
  // and "", "." and "..", are refused with EINVAL.
  const Case creations[] = {
      {"new", 0},         {"folder", EEXIST}, {"file", EEXIST}, {"link", EEXIST},
      {"dangling", EEXIST}, {"", EINVAL},     {".", EINVAL},    {"..", EINVAL},
      {"folder/sub", EINVAL},
  };
  for (const Case& c : creations) {
    EXPECT_EQ(create_directory_at(folder.get(), c.name, 0700), c.error) << c.name;
  }
  EXPECT_EQ(stat_no_follow(dir / "new").kind, FileKind::directory);
  EXPECT_EQ(raw_statx(dir / "new").stx_mode & 0777, 0700);
  // Nothing was created through the dangling link, nor below folder through the two-component
  // name.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_FALSE(std::filesystem::exists(dir / "folder" / "sub"));

  // Removing a link removes the link. A folder gives EISDIR, and "folder/../file" gives EINVAL
  // even though it names an existing file.
  const Case removals[] = {
      {"link", 0}, {"dangling", 0}, {"gone", ENOENT}, {"folder", EISDIR}, {"", EINVAL}, {"..", EINVAL},
      {"folder/../file", EINVAL},
  };
  for (const Case& c : removals) {
    EXPECT_EQ(remove_file_at(folder.get(), c.name), c.error) << c.name;
  }
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "target"));  // a link goes, never its target
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "file"));
  // The file survived every refused removal and goes only when it is named directly.
  EXPECT_EQ(remove_file_at(folder.get(), "file"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));
}

TEST(OsError, TextNamesErrnoMessageAndPaths) {
  // Both paths are single-quoted and joined by " -> ", after the errno number and its message.
  EXPECT_STREQ(OsError(EEXIST, "rename", Path("/a/x"), Path("/b/x")).what(),
               "[Errno 17] File exists: '/a/x' -> '/b/x'");
  // A path holding a single quote is shown in double quotes instead.
  EXPECT_STREQ(OsError(ENOENT, "open", Path("/a/it's")).what(),
               "[Errno 2] No such file or directory: \"/a/it's\"");
  EXPECT_STREQ(OsError(EACCES, "open").what(), "[Errno 13] Permission denied");
  // A byte that is not valid UTF-8 is shown escaped as \xff.
  EXPECT_STREQ(OsError(EIO, "open", Path(std::string("/a/\xff"))).what(),
               "[Errno 5] Input/output error: '/a/\\xff'");

  OsError error(ENOTEMPTY, "rename", Path("/a"), Path("/b"));
  // ENOTEMPTY counts as already_exists, as for a rename onto a non-empty folder.
  EXPECT_TRUE(error.already_exists());
  EXPECT_FALSE(error.not_found());
  EXPECT_EQ(error.operation(), "rename");
  EXPECT_EQ(error.path2(), Path("/b"));
  EXPECT_TRUE(OsError(ENOENT, "open").not_found());
}

TEST(OsError, ThrowOsErrorTakesTheCurrentErrno) {
  // throw_os_error takes errno as it stands when it is called, so errno must be read before any
  // other call can change it.
  errno = ENOTDIR;
  EXPECT_EQ(errno_of([] { throw_os_error("open", Path("/x")); }), ENOTDIR);
}

}  // namespace
}  // namespace ordwyn::platform
