#include "ordwyn/structural_safety/scan_structural_context.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/structural_safety/test_tree.h"

namespace ordwyn {
namespace {

using testing::TempTree;

// A wall clock far after every test folder's time: every listing is settled.
Clock late_clock() { return [] { return UtcTime::from_unix_micros(4102444800000000LL); }; }

struct CountingFs {
  std::map<Path, int> listings;
  StructuralFs fs() {
    StructuralFs fs = StructuralFs::system();
    fs.list_directory = [this](const Path& p) {
      ++listings[p];
      return list_directory_kinds(p);
    };
    return fs;
  }
};

std::string describe(const StructuralCheckResult& r) {
  if (is_eligible(r)) return "eligible";
  if (auto* p = std::get_if<StructuralProtection>(&r)) {
    return to_string(p->kind()) + " " + p->root_path().native();
  }
  const auto& f = std::get<StructuralInspectionFailure>(r);
  return "failure " + f.path().native() + ": " + f.detail();
}

TEST(ScanStructuralContextTest, SameDecisionsAsTheUncachedCheck) {
  TempTree t;
  t.file("plain/a.jpg");
  t.file("proj/package.json");
  t.file("proj/src/x.js");
  t.file("app/build/out.bin");
  t.file("real/in.txt");
  t.symlink("linkdir", "real");
  t.symlink("filelink", "plain/a.jpg");
  const Path root = t.root();
  ScanStructuralContext context(root, late_clock());
  const char* rels[] = {"plain/a.jpg", "proj/src/x.js", "proj/package.json", "app/build/out.bin",
                        "linkdir/in.txt", "filelink", "plain/missing.jpg", "Fotos/new.jpg", "",
                        "../x"};
  for (int round = 0; round < 2; ++round) {  // the second round answers from the cache
    for (const char* rel : rels) {
      for (bool source : {true, false}) {
        Path candidate = std::string(rel).empty() ? root : root / rel;
        EXPECT_EQ(describe(context.check_candidate(candidate, source)),
                  describe(find_structural_protection(candidate, root, source)))
            << rel << " source=" << source << " round=" << round;
      }
    }
  }
}

TEST(ScanStructuralContextTest, MissingAncestorNamedBuildIsPassedOver) {
  TempTree t;
  ScanStructuralContext context(t.root(), late_clock());
  Path candidate = t.path("build/new/x.txt");
  EXPECT_TRUE(is_eligible(context.check_candidate(candidate, false)));
  EXPECT_TRUE(std::holds_alternative<StructuralProtection>(
      find_structural_protection(candidate, t.root(), false)));
}

TEST(ScanStructuralContextTest, ListsEachSettledFolderOnce) {
  TempTree t;
  for (int i = 0; i < 5; ++i) t.file("a/b/f" + std::to_string(i) + ".txt");
  t.file("a/c/g.txt");
  CountingFs counter;
  ScanStructuralContext context(t.root(), late_clock(), counter.fs());
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(is_eligible(context.check_candidate(t.path("a/b/f" + std::to_string(i) + ".txt"), true)));
  }
  EXPECT_TRUE(is_eligible(context.check_candidate(t.path("a/c/g.txt"), true)));
  EXPECT_EQ(counter.listings[t.path("a/b")], 1);
  EXPECT_EQ(counter.listings[t.path("a/c")], 1);
  EXPECT_EQ(counter.listings[t.path("a")], 1);
  EXPECT_EQ(counter.listings[t.root()], 1);
  EXPECT_EQ(context.cached_ancestors(), 4u);
}

TEST(ScanStructuralContextTest, ChangedFolderIsDerivedAfresh) {
  TempTree t;
  t.file("a/b/f.txt");
  TempTree::set_mtime(t.path("a"), 1000000000);
  ScanStructuralContext context(t.root(), late_clock());
  EXPECT_TRUE(is_eligible(context.check_candidate(t.path("a/b/f.txt"), true)));
  t.file("a/Cargo.toml");  // the folder gets a new modification time
  auto r = context.check_candidate(t.path("a/b/f.txt"), true);
  ASSERT_TRUE(std::holds_alternative<StructuralProtection>(r)) << describe(r);
  EXPECT_EQ(std::get<StructuralProtection>(r).marker(), ProjectMarkerType::cargo_toml);
}

TEST(ScanStructuralContextTest, RenamedOrReplacedFolderIsDerivedAfresh) {
  TempTree t;
  t.file("x/sub/f.txt");
  ScanStructuralContext context(t.root(), late_clock());
  EXPECT_TRUE(is_eligible(context.check_candidate(t.path("x/sub/f.txt"), true)));
  // Same identity, same time, new name: the name test runs again.
  std::filesystem::rename(t.path("x/sub"), t.path("x/Vendor"));
  auto r = context.check_candidate(t.path("x/Vendor/f.txt"), true);
  ASSERT_TRUE(std::holds_alternative<StructuralProtection>(r)) << describe(r);
  EXPECT_EQ(std::get<StructuralProtection>(r).excluded_name(), "Vendor");
  // A folder that became a link is caught on the next call.
  std::filesystem::rename(t.path("x"), t.path("y"));
  t.symlink("x", "y");
  auto l = context.check_candidate(t.path("x/new.txt"), false);
  ASSERT_TRUE(std::holds_alternative<StructuralInspectionFailure>(l)) << describe(l);
  EXPECT_EQ(std::get<StructuralInspectionFailure>(l).path(), t.path("x"));
}

// Linux stamps folder times from a coarse clock: a marker added within the
// same tick leaves the time unchanged. Resetting the time by hand stands in
// for that; a recent folder must not be answered from the cache.
TEST(ScanStructuralContextTest, RecentFolderIsNotTrustedFromTheCache) {
  TempTree t;
  t.file("a/f.txt");
  const std::int64_t recent = 1'800'000'000;  // seconds
  TempTree::set_mtime(t.path("a"), recent);
  Clock just_after = [&] { return UtcTime::from_unix_micros((recent + 1) * 1'000'000); };
  ScanStructuralContext context(t.root(), just_after);
  EXPECT_TRUE(is_eligible(context.check_candidate(t.path("a/f.txt"), true)));
  t.file("a/go.mod");
  TempTree::set_mtime(t.path("a"), recent);  // same tick as before
  auto r = context.check_candidate(t.path("a/f.txt"), true);
  ASSERT_TRUE(std::holds_alternative<StructuralProtection>(r)) << describe(r);
  EXPECT_EQ(std::get<StructuralProtection>(r).marker(), ProjectMarkerType::go_mod);
}

// A folder just made (as a tree made right before its analysis) is too
// recent for its time to be trusted; while its changes are watched it is
// still listed once, and a marker added to it is seen.
TEST(ScanStructuralContextTest, RecentFolderIsListedOnceWhileItsChangesAreWatched) {
  TempTree t(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  if (!FolderMarkerCache::reports_every_change(t.root())) GTEST_SKIP() << "changes not reported here";
  for (const char* name : {"a/1.txt", "a/2.txt", "a/3.txt"}) t.file(name);
  CountingFs counter;
  ScanStructuralContext context(t.root(), system_clock(), counter.fs());
  for (const char* name : {"a/1.txt", "a/2.txt", "a/3.txt"}) {
    EXPECT_TRUE(is_eligible(context.check_candidate(t.path(name), true))) << name;
  }
  EXPECT_EQ(counter.listings[t.path("a")], 1);
  EXPECT_EQ(counter.listings[t.root()], 1);
  EXPECT_EQ(context.watched_folders(), 2u);
  EXPECT_EQ(context.cached_ancestors(), 0u);
  t.file("a/go.mod");
  auto r = context.check_candidate(t.path("a/1.txt"), true);
  ASSERT_TRUE(std::holds_alternative<StructuralProtection>(r)) << describe(r);
  EXPECT_EQ(std::get<StructuralProtection>(r).marker(), ProjectMarkerType::go_mod);
  EXPECT_EQ(counter.listings[t.path("a")], 2);
}

// Settled folders are answered by their time and never watched; a recent
// one below them is watched, listed once, and a marker added to it within
// the same tick is still seen.
TEST(ScanStructuralContextTest, OnlyRecentFoldersAreWatched) {
  TempTree t(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  if (!FolderMarkerCache::reports_every_change(t.root())) GTEST_SKIP() << "changes not reported here";
  for (const char* name : {"old/new/1.txt", "old/new/2.txt", "old/new/3.txt"}) t.file(name);
  const std::int64_t recent = 1'800'000'000;  // seconds
  TempTree::set_mtime(t.path("old/new"), recent);
  TempTree::set_mtime(t.path("old"), 1'000'000'000);
  TempTree::set_mtime(t.root(), 1'000'000'000);
  Clock just_after = [&] { return UtcTime::from_unix_micros((recent + 1) * 1'000'000); };
  CountingFs counter;
  ScanStructuralContext context(t.root(), just_after, counter.fs());
  for (const char* name : {"old/new/1.txt", "old/new/2.txt", "old/new/3.txt"}) {
    EXPECT_TRUE(is_eligible(context.check_candidate(t.path(name), true))) << name;
  }
  EXPECT_EQ(context.cached_ancestors(), 2u);  // the root and "old"
  EXPECT_EQ(context.watched_folders(), 1u);   // "old/new"
  EXPECT_EQ(counter.listings[t.root()], 1);
  EXPECT_EQ(counter.listings[t.path("old")], 1);
  EXPECT_EQ(counter.listings[t.path("old/new")], 1);
  t.file("old/new/go.mod");
  TempTree::set_mtime(t.path("old/new"), recent);  // same tick as before
  auto r = context.check_candidate(t.path("old/new/1.txt"), true);
  ASSERT_TRUE(std::holds_alternative<StructuralProtection>(r)) << describe(r);
  EXPECT_EQ(std::get<StructuralProtection>(r).marker(), ProjectMarkerType::go_mod);
  EXPECT_EQ(counter.listings[t.path("old/new")], 2);
  EXPECT_EQ(counter.listings[t.path("old")], 1);
}

TEST(ScanStructuralContextTest, FailuresAreNotCached) {
  TempTree t;
  t.file("locked/a.txt");
  t.file("locked/b.txt");
  int refusals = 0;
  StructuralFs fs = StructuralFs::system();
  fs.list_directory = [&](const Path& p) {
    if (p.filename() == "locked" && refusals++ == 0) {
      throw platform::OsError(EACCES, "list_directory", p);
    }
    return list_directory_kinds(p);
  };
  ScanStructuralContext context(t.root(), late_clock(), fs);
  auto first = context.check_candidate(t.path("locked/a.txt"), true);
  ASSERT_TRUE(std::holds_alternative<StructuralInspectionFailure>(first));
  EXPECT_EQ(std::get<StructuralInspectionFailure>(first).detail(),
            platform::OsError(EACCES, "list_directory", t.path("locked")).what());
  EXPECT_TRUE(is_eligible(context.check_candidate(t.path("locked/b.txt"), true)));
}

}  // namespace
}  // namespace ordwyn
