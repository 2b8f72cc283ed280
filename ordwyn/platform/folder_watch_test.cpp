/*
 * Exercises FolderWatch against real folders in a temporary directory. Each test changes the disk,
 * then drains the queue into Seen values, copying each name out because a FolderChange's name view
 * lasts only for the call. The cases cover entries reported by name for the watched folder alone,
 * folders removed or moved away, and paths watch refuses. They also cover an overflowing queue and
 * one that cannot be read, and which filesystems report every change.
 */
#include "ordwyn/platform/folder_watch.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::platform {
namespace {

using Kind = FolderChange::Kind;

// A change as drain handed it, its name copied out.
struct Seen {
  Kind kind;
  int watch;
  std::string name;
  // The defaulted equality lets whole vectors of Seen be compared in one EXPECT_EQ.
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  // Indexed by the enum's underlying value, so the order must match the declaration: entry,
  // folder_gone, lost.
  const char* kinds[] = {"entry", "folder_gone", "lost"};
  return out << kinds[static_cast<int>(seen.kind)] << " " << seen.watch << " '" << seen.name << "'";
}

std::vector<Seen> drain_all(FolderWatch& watcher) {
  std::vector<Seen> seen;
  watcher.drain([&](const FolderChange& change) {
    // The name is copied into a std::string here, inside the callback, because the view it came
    // from is valid only during the call.
    seen.push_back(Seen{change.kind, change.watch, std::string(change.name)});
  });
  return seen;
}

void touch(const std::filesystem::path& path) {
  std::ofstream out(path);
  // Opening an ofstream creates the file; truncating an existing one raises no watched event.
  ASSERT_TRUE(out.good()) << path;
}

void move(const std::filesystem::path& from, const std::filesystem::path& to) {
  ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

TEST(FolderWatch, ReportsEntriesOfAWatchedFolderOnlyByName) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> before;
    std::function<void(const TempDir&)> change;
    std::vector<std::string> names;  // of the entries reported for "watched"
  };
  // A rename inside the folder yields two entries, the old name then the new one. Changes in
  // "other" or in a subfolder yield none, because only the watched folder's own entries are
  // reported.
  const Case cases[] = {
      {"file created", [](const TempDir&) {}, [](const TempDir& d) { touch(d / "watched/a.txt"); },
       {"a.txt"}},
      {"folder created", [](const TempDir&) {},
       [](const TempDir& d) { std::filesystem::create_directory(d / "watched/.git"); }, {".git"}},
      {"file removed", [](const TempDir& d) { touch(d / "watched/a.txt"); },
       [](const TempDir& d) { std::filesystem::remove(d / "watched/a.txt"); }, {"a.txt"}},
      {"moved in from an unwatched folder", [](const TempDir& d) { touch(d / "other/in.txt"); },
       [](const TempDir& d) { move(d / "other/in.txt", d / "watched/in.txt"); }, {"in.txt"}},
      {"moved out", [](const TempDir& d) { touch(d / "watched/out.txt"); },
       [](const TempDir& d) { move(d / "watched/out.txt", d / "other/out.txt"); }, {"out.txt"}},
      {"renamed inside", [](const TempDir& d) { touch(d / "watched/x"); },
       [](const TempDir& d) { move(d / "watched/x", d / "watched/y"); }, {"x", "y"}},
      {"only an unwatched folder changes", [](const TempDir&) {},
       [](const TempDir& d) { touch(d / "other/package.json"); }, {}},
      {"a file in a folder below changes", [](const TempDir& d) {
         std::filesystem::create_directory(d / "watched/sub");
       },
       [](const TempDir& d) { touch(d / "watched/sub/deep.txt"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directory(dir / "watched");
    std::filesystem::create_directory(dir / "other");
    // before runs ahead of watch, so its changes are never queued; the first drain must therefore
    // be empty.
    c.before(dir);
    FolderWatch watcher;
    ASSERT_TRUE(watcher.valid());
    const std::optional<int> watch = watcher.watch(dir / "watched");
    ASSERT_TRUE(watch.has_value());
    EXPECT_EQ(drain_all(watcher), std::vector<Seen>{});
    c.change(dir);
    std::vector<Seen> expected;
    for (const std::string& name : c.names) expected.push_back(Seen{Kind::entry, *watch, name});
    EXPECT_EQ(drain_all(watcher), expected);
    // A second drain finds nothing, because drain consumes every event it reads.
    EXPECT_EQ(drain_all(watcher), std::vector<Seen>{});  // each change once
  }
}

TEST(FolderWatch, AFolderRemovedOrMovedAwayIsGone) {
  TempDir dir;
  std::filesystem::create_directory(dir / "removed");
  std::filesystem::create_directory(dir / "moved");
  FolderWatch watcher;
  const std::optional<int> removed = watcher.watch(dir / "removed");
  const std::optional<int> moved = watcher.watch(dir / "moved");
  ASSERT_TRUE(removed && moved);
  EXPECT_NE(*removed, *moved);

  std::filesystem::remove(dir / "removed");
  move(dir / "moved", dir / "elsewhere");
  std::vector<Seen> seen = drain_all(watcher);
  auto gone = [&](int watch) {
    // Removing a folder can produce more than one event that maps to folder_gone (for example a
    // self-deletion followed by the end of its watch), so the checks ask for at least one.
    return std::count(seen.begin(), seen.end(), Seen{Kind::folder_gone, watch, ""});
  };
  EXPECT_GE(gone(*removed), 1);
  EXPECT_GE(gone(*moved), 1);
  // Both folders were empty, so no entry change is expected, only their own disappearance.
  for (const Seen& s : seen) EXPECT_EQ(s.kind, Kind::folder_gone) << s;

  // Another folder at the old path is a new watch, not the old one.
  std::filesystem::create_directory(dir / "moved");
  const std::optional<int> again = watcher.watch(dir / "moved");
  ASSERT_TRUE(again.has_value());
  // A new folder at the old path is a different inode and gets a fresh watch number, while
  // watching that same folder again returns the same number.
  EXPECT_NE(*again, *moved);
  EXPECT_EQ(watcher.watch(dir / "moved"), again);  // the same folder keeps its number
}

TEST(FolderWatch, WhatCannotBeWatchedIsRefusedAndTheQueueStays) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  touch(dir / "file");
  std::filesystem::create_directory_symlink("folder", dir / "link");
  FolderWatch watcher;
  for (const char* name : {"missing", "file", "link", "missing/below"}) {
    EXPECT_EQ(watcher.watch(dir / name), std::nullopt) << name;
  }
  EXPECT_TRUE(watcher.valid());
  EXPECT_TRUE(watcher.watch(dir / "folder").has_value());
}

TEST(FolderWatch, AnOverflowingQueueReportsChangesLost) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  // Skipped when the limit is unreadable or above 200000, since every two queued events cost one
  // rename.
  if (!(limit_file >> limit) || limit <= 0 || limit > 200'000) {
    GTEST_SKIP() << "the kernel's queue length is unknown or too long to fill";
  }
  TempDir dir;
  std::filesystem::create_directory(dir / "watched");
  FolderWatch watcher;
  const std::optional<int> watch = watcher.watch(dir / "watched");
  ASSERT_TRUE(watch.has_value());
  // Two changes a rename, and never two alike in a row (the kernel merges
  // those): one more than the queue holds.
  touch(dir / "watched/x");
  const UniqueFd folder = open_directory_no_follow(dir / "watched");
  // Each rename queues a moved-from and a moved-to event, and alternating x and y keeps neighbours
  // unlike. With a limit of 16384, i runs 0 to 8192, giving 8193 renames and 16386 events, plus
  // the creation of x: more than the queue holds.
  for (long i = 0; i <= limit / 2; ++i) {
    const bool forth = i % 2 == 0;
    ASSERT_EQ(::renameat(folder.get(), forth ? "x" : "y", folder.get(), forth ? "y" : "x"), 0);
  }
  std::vector<Seen> seen = drain_all(watcher);
  ASSERT_FALSE(seen.empty());
  // Overflow arrives last as lost, carrying the FolderChange defaults of watch -1 and no name. The
  // first event is still the creation of x.
  EXPECT_EQ(seen.back(), (Seen{Kind::lost, -1, ""}));
  EXPECT_EQ(seen.front(), (Seen{Kind::entry, *watch, "x"}));
  EXPECT_TRUE(watcher.valid());  // an overflow loses changes, not the queue
  touch(dir / "watched/after");
  // After the overflow the queue keeps reporting, so a new file shows up as a single entry.
  EXPECT_EQ(drain_all(watcher), (std::vector<Seen>{{Kind::entry, *watch, "after"}}));
}

TEST(FolderWatch, AQueueThatCannotBeReadIsLostOnceAndClosed) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  // Reading a folder's descriptor fails (EISDIR), as a broken queue would.
  FolderWatch watcher(open_directory_no_follow(dir.path()));
  ASSERT_TRUE(watcher.valid());
  EXPECT_EQ(drain_all(watcher), (std::vector<Seen>{{Kind::lost, -1, ""}}));
  EXPECT_FALSE(watcher.valid());
  EXPECT_EQ(drain_all(watcher), std::vector<Seen>{});
  // With the queue closed, drain reports nothing more and watch refuses every path.
  EXPECT_EQ(watcher.watch(dir / "folder"), std::nullopt);
}

TEST(FolderWatch, LocalFilesystemsReportEveryChange) {
  // /dev/shm is checked only when writable. /proc's type is not among those listed, and a missing
  // path fails statfs, so both give false.
  if (::access("/dev/shm", W_OK) == 0) {
    EXPECT_TRUE(FolderWatch::reports_every_change("/dev/shm"));
  }
  EXPECT_FALSE(FolderWatch::reports_every_change("/proc"));  // its entries change unreported
  TempDir dir;
  EXPECT_FALSE(FolderWatch::reports_every_change(dir / "missing"));
}

}  // namespace
}  // namespace ordwyn::platform
