/*
 * Runs inspect_destination against a real temporary tree holding a link inside the root, a link
 * leading out, a link higher up, a file where a folder belongs and a dangling link. One table case
 * per conflict shows that an earlier rule wins over a later one. Failing observations are injected
 * through a copied DestinationFs to show OS errors becoming observation_failed while other
 * exceptions pass through. Further tests check where the ancestor walk stops, and that
 * prepare_destination_directory creates only one folder, reports occupied and missing parents by
 * error kind, never creates through a link and refuses paths naming no folder.
 */
#include "ordwyn/destination/destination_inspection.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

namespace fs = std::filesystem;

// One byte, so the entry is a regular file.
void touch(const Path& p) { std::ofstream(p) << "x"; }

// root/
//   inbox/report.pdf  inbox/existing.pdf
//   Documentos/  Documents/existing.pdf     (canonical and legacy folders)
//   Imágenes          a file where the folder should be
//   Videos -> a/      a link to a folder inside the root
//   Code -> outside   a link leading out of the root
//   Audio/report.pdf  a dangling link
//   a/b/   via -> a   (a link further up the destination's parents)
class InspectDestinationTest : public ::testing::Test {
 protected:
  // Folders are made before the links and files that live in or point at them.
  void SetUp() override {
    root_ = tmp_.path() / "root";
    outside_ = tmp_.path() / "outside";
    fs::create_directories(root_ / "inbox");
    fs::create_directories(outside_);
    fs::create_directories(root_ / "Documentos");
    fs::create_directories(root_ / "Documents");
    fs::create_directories(root_ / "a" / "b");
    fs::create_directories(root_ / "Audio");
    touch(root_ / "inbox" / "report.pdf");
    touch(root_ / "inbox" / "existing.pdf");
    touch(root_ / "Documents" / "existing.pdf");
    touch(root_ / "Im\xC3\xA1genes");
    // Videos resolves inside the root, so containment passes and only the link rule catches it.
    fs::create_directory_symlink(root_ / "a", root_ / "Videos");
    fs::create_directory_symlink(outside_, root_ / "Code");
    fs::create_directory_symlink(root_ / "a", root_ / "via");
    // nowhere.pdf is never created, so this link dangles.
    fs::create_symlink(root_ / "nowhere.pdf", root_ / "Audio" / "report.pdf");
  }

  SandboxRoot sandbox() const { return SandboxRoot::from_path(root_); }
  Path src(const std::string& name = "report.pdf") const { return root_ / "inbox" / name; }

  platform::TempDir tmp_;
  Path root_;
  Path outside_;
};

TEST_F(InspectDestinationTest, ConflictPerTreeShape) {
  struct Case {
    const char* label;
    Path source;
    Path destination;
    DestinationConflict conflict;
  };
  // "same file through .." reaches rule 1 before the dot rule. "Link leading out" resolves
  // outside, so rule 3 fires before rule 4. A letter-case difference fails the byte comparison of
  // rule 2.
  const Case cases[] = {
      {"file already where it goes", src(), src(), DestinationConflict::source_equals_destination},
      {"same file through ..", src(), root_ / "Documentos" / ".." / "inbox" / "report.pdf",
       DestinationConflict::source_equals_destination},
      {"name differs in letter case", src(), root_ / "Documentos" / "Report.pdf",
       DestinationConflict::basename_mismatch},
      {"outside the root", src(), outside_ / "report.pdf", DestinationConflict::outside_sandbox},
      {"escape through ..", src(), root_ / "Documentos" / ".." / ".." / "outside" / "report.pdf",
       DestinationConflict::outside_sandbox},
      {"link leading out (containment before links)", src(), root_ / "Code" / "report.pdf",
       DestinationConflict::outside_sandbox},
      {"link in place of the folder", src(), root_ / "Videos" / "report.pdf",
       DestinationConflict::unsafe_reparse_point},
      {"link further up", src(), root_ / "via" / "b" / "report.pdf",
       DestinationConflict::unsafe_reparse_point},
      {"link before a ..", src(), root_ / "via" / ".." / "Documentos" / "report.pdf",
       DestinationConflict::unsafe_reparse_point},
      {".. through plain folders", src(), root_ / "a" / ".." / "Documentos" / "report.pdf",
       DestinationConflict::unsafe_reparse_point},
      {"a . component", src(), root_ / "." / "Documentos" / "report.pdf",
       DestinationConflict::unsafe_reparse_point},
      {"folder missing", src(), root_ / "Comprimidos" / "report.pdf",
       DestinationConflict::parent_missing},
      {"file in place of the folder", src(), root_ / "Im\xC3\xA1genes" / "report.pdf",
       DestinationConflict::parent_missing},
      {"dangling link at the name", src(), root_ / "Audio" / "report.pdf",
       DestinationConflict::already_occupied},
      {"file at the name", src("existing.pdf"), root_ / "Documents" / "existing.pdf",
       DestinationConflict::already_occupied},
      {"folder under its earlier English name", src(), root_ / "Documents" / "report.pdf",
       DestinationConflict::none},
      {"canonical folder", src(), root_ / "Documentos" / "report.pdf", DestinationConflict::none},
      {"directly in the root", src(), root_ / "report.pdf", DestinationConflict::none},
  };
  for (const auto& c : cases) {
    DestinationInspection r = inspect_destination(sandbox(), c.source, c.destination);
    // Compared as text so a failure prints the conflict names.
    EXPECT_EQ(to_text(r.conflict), to_text(c.conflict)) << c.label;
    EXPECT_EQ(r.destination_path, c.destination) << c.label;
  }
}

TEST_F(InspectDestinationTest, FailedObservationsAreConflictsNotErrors) {
  const Path destination = root_ / "Documentos" / "report.pdf";
  // EACCES is not among the errors the system stat maps to "nothing there", so it escapes as an
  // OsError.
  auto failing = [](const Path&) -> std::optional<platform::FileStatus> {
    throw platform::OsError(EACCES, "stat", Path("/x"));
  };

  DestinationFs no_lstat = DestinationFs::system();
  // The lstat first runs in the ancestor walk (rule 4), and inspect_destination turns the throw
  // into observation_failed.
  no_lstat.stat_no_follow_if_exists = failing;
  EXPECT_EQ(inspect_destination(sandbox(), src(), destination, no_lstat).conflict,
            DestinationConflict::observation_failed);

  DestinationFs no_stat = DestinationFs::system();
  // Here the follow-stat of the parent (rule 5) is the first to throw.
  no_stat.stat_follow_if_exists = failing;
  EXPECT_EQ(inspect_destination(sandbox(), src(), destination, no_stat).conflict,
            DestinationConflict::observation_failed);

  // A failed resolution only makes the path count as unresolved.
  DestinationFs no_resolve = DestinationFs::system();
  // The destination becomes unresolved: rule 1 is skipped and rule 3 reports outside_sandbox.
  no_resolve.resolve_non_strict = [&](const Path& p) -> Path {
    if (p == destination) throw platform::OsError(ELOOP, "resolve", p);
    return platform::resolve_non_strict(p);
  };
  EXPECT_EQ(inspect_destination(sandbox(), src(), destination, no_resolve).conflict,
            DestinationConflict::outside_sandbox);
  DestinationFs no_resolve_source = DestinationFs::system();
  // An unresolved source only skips rule 1; every later rule passes for this destination.
  no_resolve_source.resolve_non_strict = [&](const Path& p) -> Path {
    if (p == src()) throw platform::OsError(EACCES, "resolve", p);
    return platform::resolve_non_strict(p);
  };
  EXPECT_EQ(inspect_destination(sandbox(), src(), destination, no_resolve_source).conflict,
            DestinationConflict::none);

  // Errors that are not the operating system's are not swallowed.
  DestinationFs broken = DestinationFs::system();
  // A logic_error is not an OsError, so inspect_destination's catch lets it through.
  broken.stat_follow_if_exists = [](const Path&) -> std::optional<platform::FileStatus> {
    throw std::logic_error("bug");
  };
  EXPECT_THROW(inspect_destination(sandbox(), src(), destination, broken), std::logic_error);
}

TEST_F(InspectDestinationTest, AncestorWalkStopsBeforeTheRoot) {
  // The root itself is tested only when it is the parent being checked.
  EXPECT_FALSE(has_unsafe_reparse_ancestor(root_ / "a" / "b", root_));
  // b itself is a folder, but its ancestor via is a link.
  EXPECT_TRUE(has_unsafe_reparse_ancestor(root_ / "via" / "b", root_));
  // The path itself is always tested, and Videos is a link.
  EXPECT_TRUE(has_unsafe_reparse_ancestor(root_ / "Videos", root_));
  // A link above the boundary is not the walk's business.
  EXPECT_FALSE(has_unsafe_reparse_ancestor(root_ / "a" / "b", root_ / "a"));
  // A missing entry has no status, so it is not a link.
  EXPECT_FALSE(has_unsafe_reparse_ancestor(root_ / "missing" / "deeper", root_));
  // A link before a ".." is not an ancestor of the cleaned path: fail closed.
  EXPECT_TRUE(has_unsafe_reparse_ancestor(root_ / "via" / ".." / "Documentos", root_));
}

// The same tree, reused for folder creation.
class PrepareDestinationDirectoryTest : public InspectDestinationTest {};

TEST_F(PrepareDestinationDirectoryTest, CreatesExactlyOneFolder) {
  prepare_destination_directory(root_ / "Comprimidos");
  // symlink_status confirms a real folder was made, not a link.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root_ / "Comprimidos")));
  EXPECT_TRUE(fs::is_empty(root_ / "Comprimidos"));
  // The canonical folder is created beside an earlier English one.
  prepare_destination_directory(root_ / "Programas");
  EXPECT_TRUE(fs::is_directory(root_ / "Programas"));
}

TEST_F(PrepareDestinationDirectoryTest, OccupiedPathRaisesAlreadyExists) {
  // The target "gone" is never created.
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  const Path occupied[] = {
      root_ / "Documentos",            // a folder
      root_ / "Im\xC3\xA1genes",       // a file in place of the folder
      root_ / "Videos",                // a link to a folder
      root_ / "dangling",              // a dangling link
  };
  // Each path must throw an already-exists OsError; ADD_FAILURE marks a call that returned.
  for (const auto& p : occupied) {
    try {
      prepare_destination_directory(p);
      ADD_FAILURE() << p;
    } catch (const platform::OsError& e) {
      EXPECT_TRUE(e.already_exists()) << p << ": " << e.what();
    }
  }
  // Nothing was created through the dangling link, and the file in the folder's place is left as
  // it was.
  EXPECT_FALSE(fs::exists(root_ / "gone"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root_ / "Im\xC3\xA1genes")));
}

TEST_F(PrepareDestinationDirectoryTest, MissingParentRaisesNotFoundAndCreatesNothing) {
  try {
    prepare_destination_directory(root_ / "missing" / "Documentos");
    FAIL();
  } catch (const platform::OsError& e) {
    EXPECT_TRUE(e.not_found()) << e.what();
  }
  // A missing parent makes the call fail without creating that parent.
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(PrepareDestinationDirectoryTest, NeverCreatesThroughALinkedParent) {
  // root/Code leads out of the root, root/via to a folder inside it: in both
  // cases nothing is created at the link's target.
  EXPECT_THROW(prepare_destination_directory(root_ / "Code" / "Documentos"), platform::OsError);
  // Neither the outside target nor the in-root target of the link gained a folder.
  EXPECT_FALSE(fs::exists(outside_ / "Documentos"));
  EXPECT_THROW(prepare_destination_directory(root_ / "via" / "Documentos"), platform::OsError);
  EXPECT_FALSE(fs::exists(root_ / "a" / "Documentos"));
}

TEST_F(PrepareDestinationDirectoryTest, RefusesPathsThatNameNoFolder) {
  // The three refusals: a relative path, "/" with no components, and a path ending in "..".
  EXPECT_THROW(prepare_destination_directory(Path("relative/Documentos")), std::invalid_argument);
  EXPECT_THROW(prepare_destination_directory(Path("/")), std::invalid_argument);
  EXPECT_THROW(prepare_destination_directory(root_ / "a" / ".."), std::invalid_argument);
}

}  // namespace
}  // namespace ordwyn
