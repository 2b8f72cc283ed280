/*
 * Exercises FolderMarkerCache on real folders, wrapping the system StructuralFs so each listing is
 * counted per path and can be made to fail once. Most tests skip unless the tree's filesystem is
 * one whose answers are kept, then change the folder between calls and check the answer against a
 * fresh uncached listing and the number of listings it took.
 */
#include "ordwyn/structural_safety/folder_marker_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/structural_safety/test_tree.h"

namespace ordwyn {
namespace {

using testing::TempTree;

// Memory-backed folders where the machine has them: a filesystem whose
// answers the cache keeps (the tests that count listings need one).
const std::string kBase = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";

// GTEST_SKIP returns from the enclosing test body, so inside the loop of cases it ends the whole
// test, not just one case.
#define SKIP_UNLESS_KEPT(tree)                                                 \
  if (!FolderMarkerCache::reports_every_change((tree).root()))                 \
  GTEST_SKIP() << "no folder here whose changes are all reported"

// The real disk, counting listings per folder; the next listing of a folder
// in `refuse` fails with that error.
struct CountingFs {
  std::map<Path, int> listings;
  std::map<Path, int> refuse;
  StructuralFs fs() {
    StructuralFs fs = StructuralFs::system();
    // The lambda captures this, so the CountingFs must outlive every StructuralFs it hands out.
    fs.list_directory = [this](const Path& p) {
      ++listings[p];
      if (auto it = refuse.find(p); it != refuse.end()) {
        const int error = it->second;
        // Erased before throwing, so only the next listing fails and the one after reads the disk
        // again.
        refuse.erase(it);
        throw platform::OsError(error, "list_directory", p);
      }
      return list_directory_kinds(p);
    };
    return fs;
  }
};

// The cache keys only on device and inode; mtime is filled in but plays no part in whether an
// answer is kept.
StatIdentity identity_of(const Path& path) {
  const platform::FileStatus status = platform::stat_no_follow(path);
  return StatIdentity{.st_dev = status.identity.device,
                      .st_ino = status.identity.inode,
                      .mtime = status.modified};
}

// Renders an answer as the marker's kind and file name, such as "package_json package.json", or
// "clear" when there is none.
std::string describe(const std::optional<StructuralProtection>& answer) {
  if (!answer) return "clear";
  return to_string(*answer->marker()) + " " + answer->marker_path()->filename().native();
}

// What a fresh listing says now.
std::string fresh(const Path& folder) {
  return describe(classify_directory(folder, list_directory_kinds(folder)));
}

void rename_or_fail(const Path& from, const Path& to) {
  ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

TEST(FolderMarkerCacheTest, AFolderIsListedOnceWhileOtherEntriesComeAndGo) {
  TempTree t(kBase);
  SKIP_UNLESS_KEPT(t);
  const Path docs = t.dir("docs");
  t.file("inbox/a.pdf");
  CountingFs counting;
  const StructuralFs fs = counting.fs();
  FolderMarkerCache cache;
  EXPECT_EQ(describe(cache.marker_answer(docs, identity_of(docs), fs)), "clear");
  t.file("docs/b.pdf");
  rename_or_fail(t.path("inbox/a.pdf"), t.path("docs/a.pdf"));
  rename_or_fail(t.path("docs/b.pdf"), t.path("docs/c.pdf"));
  ASSERT_EQ(::unlink(t.path("docs/c.pdf").c_str()), 0);
  // The folder's times changed with every move; its answer did not.
  EXPECT_EQ(describe(cache.marker_answer(docs, identity_of(docs), fs)), "clear");
  // Four changes to names that cannot be markers arrived as changes, yet none dropped the answer,
  // so the folder was listed once.
  EXPECT_EQ(counting.listings[docs], 1);
  EXPECT_EQ(cache.cached_folders(), 1u);
}

TEST(FolderMarkerCacheTest, AnEntryThatCouldBeAMarkerMakesTheFolderListedAfresh) {
  struct Case {
    const char* what;
    std::function<void(const TempTree&)> before;
    std::function<void(const TempTree&)> change;
    const char* answer_after;
  };
  const Case cases[] = {
      {"marker file created", [](const TempTree&) {},
       [](const TempTree& t) { t.file("docs/package.json"); }, "package_json package.json"},
      {"marker moved in", [](const TempTree& t) { t.file("other/Cargo.toml"); },
       [](const TempTree& t) { rename_or_fail(t.path("other/Cargo.toml"), t.path("docs/Cargo.toml")); },
       "cargo_toml Cargo.toml"},
      {"marker removed", [](const TempTree& t) { t.file("docs/go.mod"); },
       [](const TempTree& t) { ASSERT_EQ(::unlink(t.path("docs/go.mod").c_str()), 0); }, "clear"},
      {"marker moved out", [](const TempTree& t) { t.file("docs/pom.xml"); t.dir("other"); },
       [](const TempTree& t) { rename_or_fail(t.path("docs/pom.xml"), t.path("other/pom.xml")); },
       "clear"},
      {"git folder created", [](const TempTree&) {}, [](const TempTree& t) { t.dir("docs/.GIT"); },
       "git .GIT"},
      {"suffix marker created", [](const TempTree&) {},
       [](const TempTree& t) { t.file("docs/App.SLN"); }, "dotnet_solution App.SLN"},
      {"a stronger marker next to a weaker one", [](const TempTree& t) { t.file("docs/gemfile"); },
       [](const TempTree& t) { t.file("docs/package.json"); }, "package_json package.json"},
      {"a link with a marker's name (counts for nothing)", [](const TempTree&) {},
       [](const TempTree& t) { t.symlink("docs/package.json", "elsewhere"); }, "clear"},
  };
  // Each case gets its own tree and cache, so the counts start at zero: one listing for the first
  // answer, exactly one more after the change, and none for the third call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t(kBase);
    SKIP_UNLESS_KEPT(t);
    const Path docs = t.dir("docs");
    c.before(t);
    CountingFs counting;
    const StructuralFs fs = counting.fs();
    FolderMarkerCache cache;
    EXPECT_EQ(describe(cache.marker_answer(docs, identity_of(docs), fs)), fresh(docs));
    c.change(t);
    // Changes are judged by entry name, not kind: the link named package.json drops the answer and
    // forces the second listing, even though that listing still says clear.
    EXPECT_EQ(describe(cache.marker_answer(docs, identity_of(docs), fs)), c.answer_after);
    EXPECT_EQ(c.answer_after, fresh(docs));
    EXPECT_EQ(counting.listings[docs], 2);
    // Kept again from the second listing on.
    EXPECT_EQ(describe(cache.marker_answer(docs, identity_of(docs), fs)), c.answer_after);
    EXPECT_EQ(counting.listings[docs], 2);
  }
}

TEST(FolderMarkerCacheTest, AFolderReplacedOrMovedAwayAndBackIsListedAfresh) {
  TempTree t(kBase);
  SKIP_UNLESS_KEPT(t);
  const Path docs = t.dir("docs");
  CountingFs counting;
  const StructuralFs fs = counting.fs();
  FolderMarkerCache cache;
  EXPECT_EQ(describe(cache.marker_answer(docs, identity_of(docs), fs)), "clear");

  // Moved away and back: same identity at the same path, yet listed again.
  rename_or_fail(docs, t.path("away"));
  // The move away dropped the kept entry, so coming back with the same inode at the same path does
  // not bring the answer back.
  rename_or_fail(t.path("away"), docs);
  EXPECT_EQ(describe(cache.marker_answer(docs, identity_of(docs), fs)), "clear");
  EXPECT_EQ(counting.listings[docs], 2);

  // Replaced by another folder holding a marker: its own answer.
  rename_or_fail(docs, t.path("old"));
  t.file("docs/composer.json");
  EXPECT_EQ(describe(cache.marker_answer(docs, identity_of(docs), fs)), "composer_json composer.json");
  EXPECT_EQ(counting.listings[docs], 3);

  // The same folder asked for under another path is listed for that path.
  const Path old = t.path("old");
  // old has no kept entry: it was dropped when the folder moved, and an entry is reused only when
  // its kept path matches the asked path as well.
  EXPECT_EQ(describe(cache.marker_answer(old, identity_of(old), fs)), "clear");
  EXPECT_EQ(counting.listings[old], 1);
}

TEST(FolderMarkerCacheTest, AListingErrorPassesOutAndNothingIsKept) {
  // No skip here: the failure and the empty cache hold whether or not the filesystem keeps
  // answers.
  TempTree t(kBase);
  const Path docs = t.dir("docs");
  CountingFs counting;
  counting.refuse[docs] = EACCES;
  const StructuralFs fs = counting.fs();
  FolderMarkerCache cache;
  EXPECT_THROW(cache.marker_answer(docs, identity_of(docs), fs), platform::OsError);
  // The watch set up before the listing is forgotten on the error, so no entry stays behind.
  EXPECT_EQ(cache.cached_folders(), 0u);
  EXPECT_EQ(describe(cache.marker_answer(docs, identity_of(docs), fs)), "clear");
  EXPECT_EQ(counting.listings[docs], 2);
}

TEST(FolderMarkerCacheTest, NamesThatCouldBeMarkers) {
  // Matching ignores letter case and accepts suffix markers with any stem, an empty one as in
  // ".sln" or one whose bytes are not valid UTF-8.
  for (const char* name : {"package.json", "PACKAGE.JSON", ".git", ".Git", "x.csproj", "a.SLN",
                           ".sln", "CMakeLists.txt", "Gemfile", "\xff\xfe.sln"}) {
    EXPECT_TRUE(FolderMarkerCache::could_be_marker(name)) << name;
  }
  // Names that extend a marker or lack its leading dot match nothing, and neither do bytes that
  // are not valid UTF-8 without a marker suffix.
  for (const char* name : {"notes.txt", "package.json.bak", "git", "x.csproj.old", "go.mod~",
                           "\xff\xfe"}) {
    EXPECT_FALSE(FolderMarkerCache::could_be_marker(name)) << name;
  }
}

TEST(FolderMarkerCacheTest, TheCheckWithTheCacheMakesTheUncachedDecisions) {
  // Uses the default base, so the cache may keep nothing here; each check still requires the
  // cached and uncached decisions to agree.
  TempTree t;
  t.dir("Documentos");
  t.file("inbox/a.pdf");
  const Path root = t.root();
  const Path destination = t.path("Documentos/a.pdf");
  FolderMarkerCache cache;
  auto check = [&] {
    const StructuralCheckResult cached =
        find_structural_protection(destination, root, false, StructuralFs::system(), &cache);
    EXPECT_EQ(cached, find_structural_protection(destination, root, false));
    return is_eligible(cached);
  };
  EXPECT_TRUE(check());
  t.file("Documentos/b.pdf");
  EXPECT_TRUE(check());
  t.file("Documentos/setup.py");
  t.file("pyproject.toml");  // the root becomes a project
  // A marker at the root makes the destination ineligible, and removing it must make it eligible
  // again, which a stale kept answer for the root would break.
  EXPECT_FALSE(check());
  ASSERT_EQ(::unlink(t.path("pyproject.toml").c_str()), 0);
  EXPECT_TRUE(check());
}

}  // namespace
}  // namespace ordwyn
