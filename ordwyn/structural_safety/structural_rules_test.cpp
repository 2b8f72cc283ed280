/*
 * Exercises the structural rules two ways. Marker classification is checked against hand-built
 * listings, so no disk is read. The live checks (find_structural_protection, inspect_leaf,
 * inspect_reference_state) run against real TempTree folders. Some tests replace
 * StructuralFs::list_directory to inject OS errors and to count how many folders are listed.
 */
#include "ordwyn/structural_safety/structural_rules.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/structural_safety/test_tree.h"

namespace ordwyn {
namespace {

using platform::DirEntry;
using platform::FileKind;
using testing::TempTree;

// Builds a listed entry whose status carries only a kind. A symlink kind also sets is_symlink and
// has_reparse_attribute, so listed_kind sees it as a link rather than as a file of kind symlink.
// stat_error is left at its default.
DirEntry entry(std::string name, FileKind kind) {
  DirEntry e;
  e.name = std::move(name);
  platform::FileStatus status;
  status.kind = kind;
  status.is_symlink = kind == FileKind::symlink;
  status.has_reparse_attribute = status.is_symlink;
  e.status = status;
  return e;
}

// Builds an entry with no status, only the error from reading it. The tests use EACCES for an
// entry that may be either kind and ENOENT for one that vanished.
DirEntry unreadable(std::string name, int error_number) {
  DirEntry e;
  e.name = std::move(name);
  e.stat_error = error_number;
  return e;
}

// std::get throws std::bad_variant_access when `r` holds another alternative, so most callers
// assert the alternative first.
const StructuralProtection& protection_of(const StructuralCheckResult& r) {
  return std::get<StructuralProtection>(r);
}
const StructuralInspectionFailure& failure_of(const StructuralCheckResult& r) {
  return std::get<StructuralInspectionFailure>(r);
}

// Table-driven check of classify_directory. Each case gives entries in listing order, plus the
// expected marker row and the name of the entry marker_path must point at.
TEST(ClassifyDirectoryTest, MarkerTable) {
  constexpr auto D = FileKind::directory;
  constexpr auto F = FileKind::regular;
  constexpr auto L = FileKind::symlink;
  struct Case {
    const char* what;
    std::vector<DirEntry> entries;
    std::optional<ProjectMarkerType> marker;
    const char* marker_name;
  };
  // The first two cases show that table order beats listing order: .git wins whether it comes
  // before or after package.json. Within one row, the first matching entry in listing order wins
  // (b.sln over a.sln). A marker must be of the right kind: a .git file is no marker, nor is a
  // link or folder named package.json. An unreadable entry still counts (fail closed), but a
  // vanished one does not.
  const Case cases[] = {
      {"git beats earlier package.json", {entry("package.json", F), entry(".git", D)},
       ProjectMarkerType::git, ".git"},
      {"git beats later package.json", {entry(".git", D), entry("package.json", F)},
       ProjectMarkerType::git, ".git"},
      {"upper-case .GIT directory", {entry(".GIT", D)}, ProjectMarkerType::git, ".GIT"},
      {".git file is no marker", {entry(".git", F)}, std::nullopt, nullptr},
      {"link named package.json is no marker", {entry("package.json", L)}, std::nullopt, nullptr},
      {"folder named package.json is no marker", {entry("package.json", D)}, std::nullopt, nullptr},
      {"first .sln in listing order", {entry("b.sln", F), entry("a.sln", F)},
       ProjectMarkerType::dotnet_solution, "b.sln"},
      {"upper-case suffix", {entry("App.SLN", F)}, ProjectMarkerType::dotnet_solution, "App.SLN"},
      {"bare suffix", {entry(".sln", F)}, ProjectMarkerType::dotnet_solution, ".sln"},
      {"csproj", {entry("x.csproj", F)}, ProjectMarkerType::dotnet_project, "x.csproj"},
      {"solution beats project", {entry("x.csproj", F), entry("x.sln", F)},
       ProjectMarkerType::dotnet_solution, "x.sln"},
      {"CMakeLists.txt", {entry("CMakeLists.txt", F)}, ProjectMarkerType::cmake_lists, "CMakeLists.txt"},
      {"Gemfile", {entry("Gemfile", F)}, ProjectMarkerType::gemfile, "Gemfile"},
      {"Cargo.toml", {entry("Cargo.toml", F)}, ProjectMarkerType::cargo_toml, "Cargo.toml"},
      {"go.mod", {entry("go.mod", F)}, ProjectMarkerType::go_mod, "go.mod"},
      {"pom.xml", {entry("POM.XML", F)}, ProjectMarkerType::pom_xml, "POM.XML"},
      {"gradle pair", {entry("settings.gradle", F), entry("build.gradle", F)},
       ProjectMarkerType::build_gradle, "build.gradle"},
      {"composer", {entry("composer.json", F)}, ProjectMarkerType::composer_json, "composer.json"},
      {"pyproject", {entry("pyproject.toml", F)}, ProjectMarkerType::pyproject_toml, "pyproject.toml"},
      {"Kelvin sign folds to k", {entry("pac\xE2\x84\xAA" "age.json", F)},
       ProjectMarkerType::package_json, "pac\xE2\x84\xAA" "age.json"},
      {"FIFO counts as a file", {entry("go.mod", FileKind::fifo)}, ProjectMarkerType::go_mod, "go.mod"},
      {"invalid UTF-8 never equals a marker name", {entry("package.json\xFF", F)}, std::nullopt, nullptr},
      {"invalid UTF-8 ending in a marker suffix", {entry("Program.cs", F), entry("\xFF" "App.csproj", F)},
       ProjectMarkerType::dotnet_project, "\xFF" "App.csproj"},
      {"unreadable entry may be a marker", {unreadable("package.json", EACCES)},
       ProjectMarkerType::package_json, "package.json"},
      {"vanished entry is gone", {unreadable(".git", ENOENT)}, std::nullopt, nullptr},
      {"plain files", {entry("a.txt", F), entry("src", D)}, std::nullopt, nullptr},
      {"empty", {}, std::nullopt, nullptr},
  };
  // The folder need not exist, because classify_directory reads nothing beyond the entries it is
  // given.
  const Path dir = "/data/proj";
  for (const Case& c : cases) {
    auto found = classify_directory(dir, c.entries);
    // ASSERT stops the test here on a mismatch, so the checks below never dereference an empty
    // optional.
    ASSERT_EQ(found.has_value(), c.marker.has_value()) << c.what;
    if (!found) continue;
    EXPECT_EQ(found->kind(), StructuralProtectionKind::protected_tree) << c.what;
    EXPECT_EQ(found->root_path(), dir) << c.what;
    EXPECT_EQ(found->marker(), c.marker) << c.what;
    // marker_path uses the entry's name as listed, with its original case and bytes (".GIT",
    // "App.SLN"), not the folded form.
    EXPECT_EQ(found->marker_path(), dir / c.marker_name) << c.what;
    EXPECT_EQ(found->excluded_name(), std::nullopt) << c.what;
  }
}

// Lists a real folder. Only the four created names come back, so "." and ".." are not reported.
TEST(ListDirectoryKindsTest, ReportsKindsFromTheListing) {
  TempTree t;
  t.file("a.txt");
  t.dir("sub");
  t.symlink("link", "sub");
  t.fifo("pipe");
  auto entries = list_directory_kinds(t.root());
  ASSERT_EQ(entries.size(), 4u);
  auto kind_of = [&](const std::string& name) {
    // Dereferences the iterator without checking it, which relies on the size assertion above and
    // on each name being present.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const DirEntry& e) { return e.name == name; });
    return listed_kind(*it);
  };
  EXPECT_EQ(kind_of("a.txt"), ListedKind::file);
  EXPECT_EQ(kind_of("sub"), ListedKind::directory);
  EXPECT_EQ(kind_of("link"), ListedKind::symbolic_link);
  // A FIFO is neither link nor directory, so it counts as a file.
  EXPECT_EQ(kind_of("pipe"), ListedKind::file);
  // Listing a link to a folder throws instead of listing the target, so the listing does not
  // follow the link.
  EXPECT_THROW(list_directory_kinds(t.path("link")), platform::OsError);  // never follows
  try {
    list_directory_kinds(t.path("missing"));
    // Reached only if the call above did not throw.
    ADD_FAILURE();
  } catch (const platform::OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
}

// Every candidate here fails the strict-descendant precondition. They are the root itself (with or
// without a trailing slash), its parent, an unrelated path, paths holding ".." even when they
// would resolve inside the root, a relative path, and a sibling whose text merely starts with the
// root's text.
TEST(FindStructuralProtectionTest, ContainmentPrecondition) {
  TempTree t;
  t.file("a/x.txt");
  const Path root = t.root();
  const Path cases[] = {
      root,
      Path(root.native() + "/"),
      root.parent_path(),
      "/elsewhere/x.txt",
      Path(root.native() + "/a/../a/x.txt"),
      Path(root.native() + "/../" + root.filename().native() + "/a/x.txt"),
      "a/x.txt",
      Path(root.native() + "x/a.txt"),  // shares the prefix text, not the folder
  };
  for (const Path& candidate : cases) {
    // The precondition is checked in both modes, and the failure names the candidate exactly as
    // passed.
    for (bool source : {true, false}) {
      auto r = find_structural_protection(candidate, root, source);
      ASSERT_TRUE(std::holds_alternative<StructuralInspectionFailure>(r)) << candidate;
      EXPECT_EQ(failure_of(r).path(), candidate);
      EXPECT_EQ(failure_of(r).detail(), "candidate_path is not a strict descendant of root_path");
    }
  }
}

// Builds one real tree covering plain folders, markers, hard-excluded names, nesting and links. It
// then checks the decision for each candidate.
TEST(FindStructuralProtectionTest, DecisionsOnRealTrees) {
  TempTree t;
  t.file("plain/photo.jpg");
  t.file("proj/package.json");
  t.file("proj/src/main.js");
  t.dir("proj/.git");
  t.file("repo/.GIT/config");
  t.file("repo/notes.txt");
  t.file("gitfile/.git");
  t.file("gitfile/notes.txt");
  t.file("app/x.sln");
  t.file("app/Build/out.bin");
  t.file("nested/.git/HEAD");
  t.file("nested/deep/Build/y.bin");
  t.dir("real");
  t.file("real/in.txt");
  t.symlink("linkdir", "real");
  t.symlink("filelink.txt", "plain/photo.jpg");
  const Path root = t.root();

  struct Case {
    const char* what;
    std::string rel;
    bool source;
    // With no kind, the case is a failure when failure_detail is set and eligible otherwise.
    std::optional<StructuralProtectionKind> kind;  // nullopt: eligible or failure
    std::string protected_rel;
    const char* failure_detail;  // for failures
    std::string failure_rel;
  };
  // "missing source passes": a source that does not exist has no reparse status to refuse.
  // "missing ancestor named build": a folder that does not exist yet is still excluded by its
  // name, matched by case fold. In the two hard-exclusion-first cases, Build is the nearer
  // ancestor, so it decides before the marker further up.
  const Case cases[] = {
      {"plain file", "plain/photo.jpg", true, std::nullopt, "", nullptr, ""},
      {"missing source passes", "plain/gone.jpg", true, std::nullopt, "", nullptr, ""},
      {"file in protected root", "proj/src/main.js", true, StructuralProtectionKind::protected_tree,
       "proj", nullptr, ""},
      {"upper-case .GIT", "repo/notes.txt", true, StructuralProtectionKind::protected_tree, "repo",
       nullptr, ""},
      {".git file is no marker", "gitfile/notes.txt", true, std::nullopt, "", nullptr, ""},
      {"hard exclusion nearer than marker", "app/Build/out.bin", true,
       StructuralProtectionKind::hard_exclusion, "app/Build", nullptr, ""},
      {"nearest first", "nested/deep/Build/y.bin", true, StructuralProtectionKind::hard_exclusion,
       "nested/deep/Build", nullptr, ""},
      {"missing ancestor named build", "plain/build/new/x.jpg", false,
       StructuralProtectionKind::hard_exclusion, "plain/build", nullptr, ""},
      {"destination folder not created yet", "Fotos/x.jpg", false, std::nullopt, "", nullptr, ""},
      {"source link refused", "filelink.txt", true, std::nullopt, "",
       "candidate itself is a symlink, junction, or reparse point", "filelink.txt"},
      {"destination link is not inspected", "filelink.txt", false, std::nullopt, "", nullptr, ""},
      {"ancestor link refused", "linkdir/in.txt", true, std::nullopt, "",
       "ancestor is a symlink, junction, or reparse point", "linkdir"},
      {"ancestor link refused in destination mode", "linkdir/new/x.txt", false, std::nullopt, "",
       "ancestor is a symlink, junction, or reparse point", "linkdir"},
  };
  for (const Case& c : cases) {
    auto r = find_structural_protection(root / c.rel, root, c.source);
    if (c.kind) {
      ASSERT_TRUE(std::holds_alternative<StructuralProtection>(r)) << c.what;
      const auto& p = protection_of(r);
      EXPECT_EQ(p.kind(), *c.kind) << c.what;
      EXPECT_EQ(p.root_path(), root / c.protected_rel) << c.what;
      if (*c.kind == StructuralProtectionKind::hard_exclusion) {
        // excluded_name is the folder's last component as written on disk ("Build"), not the
        // listed lowercase form.
        EXPECT_EQ(p.excluded_name(), (root / c.protected_rel).filename().native()) << c.what;
        EXPECT_EQ(p.marker(), std::nullopt);
        EXPECT_EQ(p.marker_path(), std::nullopt);
      }
    } else if (c.failure_detail) {
      ASSERT_TRUE(std::holds_alternative<StructuralInspectionFailure>(r)) << c.what;
      EXPECT_EQ(failure_of(r).detail(), c.failure_detail) << c.what;
      EXPECT_EQ(failure_of(r).path(), root / c.failure_rel) << c.what;
    } else {
      EXPECT_TRUE(is_eligible(r)) << c.what;
    }
  }
  // marker_path names the marker entry as listed.
  auto r = find_structural_protection(root / "repo/notes.txt", root, true);
  EXPECT_EQ(protection_of(r).marker(), ProjectMarkerType::git);
  EXPECT_EQ(protection_of(r).marker_path(), root / "repo/.GIT");
  // proj holds both package.json and .git; git wins by table order.
  auto both = find_structural_protection(root / "proj/src/main.js", root, true);
  EXPECT_EQ(protection_of(both).marker(), ProjectMarkerType::git);
}

// Shows that the root itself is an ancestor that gets checked. A root named Build makes every
// candidate below it a hard exclusion, and root_path names the root as given.
TEST(FindStructuralProtectionTest, RootItselfIsTestedAndNamedAsWritten) {
  TempTree t;
  Path root = t.dir("Build");
  t.file("Build/a/x.txt");
  auto r = find_structural_protection(root / "a/x.txt", root, true);
  ASSERT_TRUE(std::holds_alternative<StructuralProtection>(r));
  EXPECT_EQ(protection_of(r).root_path(), root);
  EXPECT_EQ(protection_of(r).excluded_name(), "Build");
  // A trailing slash on the root changes nothing.
  auto again = find_structural_protection(root / "a/x.txt", Path(root.native() + "/"), true);
  EXPECT_EQ(protection_of(again).root_path(), root);

  t.file("proj/pyproject.toml");
  // In destination mode the candidate need not exist; the root's own marker still makes it a
  // protected tree.
  auto marker = find_structural_protection(t.path("proj/new.txt"), t.path("proj"), false);
  EXPECT_EQ(protection_of(marker).kind(), StructuralProtectionKind::protected_tree);
  EXPECT_EQ(protection_of(marker).marker_path(), t.path("proj/pyproject.toml"));
}

TEST(FindStructuralProtectionTest, StatusFailureOfTheCandidateIsAFailure) {
  TempTree t;
  // 300 bytes is longer than a single name may be, so the status read fails with an error other
  // than "does not exist".
  std::string long_name(300, 'n');  // ENAMETOOLONG: neither present nor absent
  auto r = find_structural_protection(t.root() / long_name, t.root(), true);
  ASSERT_TRUE(std::holds_alternative<StructuralInspectionFailure>(r));
  // rfind with position 0 is a prefix test: only the start of the detail is fixed, and the OS
  // message after it may vary.
  EXPECT_EQ(failure_of(r).detail().rfind("could not determine reference status: [Errno 36]", 0), 0u)
      << failure_of(r).detail();
  // In destination mode the candidate is not read, but the ancestor below it is.
  auto d = find_structural_protection(t.root() / long_name / "x", t.root(), false);
  ASSERT_TRUE(std::holds_alternative<StructuralInspectionFailure>(d));
  EXPECT_EQ(failure_of(d).path(), t.root() / long_name);
}

// `refuse` and `listings` are captured by reference, so flipping `refuse` changes later calls to
// the same fs.
TEST(FindStructuralProtectionTest, ListingFailureIsAFailureAndIsRetried) {
  TempTree t;
  t.file("locked/inner/a.txt");
  int listings = 0;
  bool refuse = true;
  StructuralFs fs = StructuralFs::system();
  fs.list_directory = [&](const Path& p) {
    ++listings;
    // Only the folder named "locked" is refused; every other listing goes to the real disk.
    if (refuse && p.filename() == "locked") throw platform::OsError(EACCES, "list_directory", p);
    return list_directory_kinds(p);
  };
  auto r = find_structural_protection(t.path("locked/inner/a.txt"), t.root(), true, fs);
  ASSERT_TRUE(std::holds_alternative<StructuralInspectionFailure>(r));
  EXPECT_EQ(failure_of(r).path(), t.path("locked"));
  // The failure detail is the OsError's own text, unchanged.
  EXPECT_EQ(failure_of(r).detail(),
            platform::OsError(EACCES, "list_directory", t.path("locked")).what());
  // Ancestors are listed nearest first, and the walk stops at the first failure.
  EXPECT_EQ(listings, 2);  // inner, then locked; the root is never reached
  refuse = false;
  // Without a FolderMarkerCache, nothing is remembered between calls, so a later call reads afresh
  // and succeeds.
  EXPECT_TRUE(is_eligible(find_structural_protection(t.path("locked/inner/a.txt"), t.root(), true, fs)));
}

TEST(FindStructuralProtectionTest, AncestorThatVanishesBeforeListingIsPassedOver) {
  TempTree t;
  t.file("a/b/x.txt");
  StructuralFs fs = StructuralFs::system();
  fs.list_directory = [&](const Path& p) -> std::vector<DirEntry> {
    // ENOENT while listing means the folder vanished after its status was read. It is skipped, not
    // reported as a failure.
    if (p.filename() == "b") throw platform::OsError(ENOENT, "list_directory", p);
    return list_directory_kinds(p);
  };
  EXPECT_TRUE(is_eligible(find_structural_protection(t.path("a/b/x.txt"), t.root(), true, fs)));
}

TEST(InspectLeafTest, States) {
  TempTree t;
  t.file("f.txt");
  t.dir("d");
  t.symlink("dirlink", "d");
  t.symlink("dangling", "nowhere");
  t.fifo("pipe");
  struct Case {
    std::string path;
    LeafState state;
  };
  // ENOENT (missing/deeper) and ENOTDIR (a path under a file) both count as absent. A trailing "/"
  // or "/." does not make the check follow dirlink. A dangling link is still a reparse point. A
  // FIFO is neither a normal file nor a folder. A path with ".." fails even though it exists.
  const Case cases[] = {
      {t.path("missing").native(), LeafState::absent},
      {t.path("missing/deeper").native(), LeafState::absent},
      {t.path("f.txt/under").native(), LeafState::absent},
      {t.path("d").native(), LeafState::normal_directory},
      {t.path("f.txt").native(), LeafState::normal_file},
      {t.path("dirlink").native(), LeafState::reparse_point},
      {t.path("dirlink").native() + "/", LeafState::reparse_point},  // the slash does not follow it
      {t.path("dirlink").native() + "/.", LeafState::reparse_point},
      {t.path("dangling").native(), LeafState::reparse_point},
      {t.path("pipe").native(), LeafState::inspection_failed},
      {t.path(std::string(300, 'n')).native(), LeafState::inspection_failed},
      {t.path("d/../f.txt").native(), LeafState::inspection_failed},
  };
  for (const Case& c : cases) EXPECT_EQ(inspect_leaf(c.path), c.state) << c.path;
}

// Only a plain existing path carries an identity, and it must agree with stat_no_follow on the
// inode and modification time. A link is a reparse point with no identity. A missing path equals a
// default ReferenceInspection.
TEST(InspectReferenceStateTest, IdentityOnlyForPlainExistingPaths) {
  TempTree t;
  t.dir("d");
  t.symlink("l", "d");
  auto plain = std::get<ReferenceInspection>(inspect_reference_state(t.path("d")));
  EXPECT_FALSE(plain.is_reparse);
  ASSERT_TRUE(plain.stat_identity.has_value());
  auto status = platform::stat_no_follow(t.path("d"));
  EXPECT_EQ(plain.stat_identity->st_ino, status.identity.inode);
  EXPECT_EQ(plain.stat_identity->mtime, status.modified);
  auto link = std::get<ReferenceInspection>(inspect_reference_state(t.path("l")));
  EXPECT_TRUE(link.is_reparse);
  EXPECT_FALSE(link.stat_identity.has_value());
  auto missing = std::get<ReferenceInspection>(inspect_reference_state(t.path("none")));
  EXPECT_EQ(missing, ReferenceInspection{});
}

}  // namespace
}  // namespace ordwyn
