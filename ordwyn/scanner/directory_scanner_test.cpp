/*
 * Exercises DirectoryScanner against real temporary trees, checking the files found, the issues
 * raised, the protected trees and the events. Scans run on StepClock, whose reads are one second
 * apart, so times in a result can be predicted from the number of reads. Tests that need failures
 * the disk will not produce on its own replace ScannerIo members such as list_directory. Some also
 * lower max_open_directories to force folders to be reopened from their ancestors.
 */
#include "ordwyn/scanner/directory_scanner.h"

#include <climits>
#include <set>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/reserved_artifacts/reserved_artifacts.h"
#include "ordwyn/scanner/path_facts.h"
#include "ordwyn/structural_safety/test_tree.h"

namespace ordwyn {
namespace {

using testing::TempTree;

// A clock that advances one second per read, so every read is distinct.
class StepClock {
 public:
  // Times are held in microseconds, so the default start of 1,700,000,000 seconds becomes
  // 1,700,000,000,000,000. Read n returns start plus (n−1) steps.
  explicit StepClock(std::int64_t start_seconds = 1'700'000'000) : next_(start_seconds * 1'000'000) {}
  // The returned Clock captures `this`, so the StepClock must outlive every scan that reads it.
  Clock clock() {
    return [this] {
      ++reads;
      UtcTime t = UtcTime::from_unix_micros(next_);
      next_ += step_;
      return t;
    };
  }
  void set_step(std::int64_t micros) { step_ = micros; }
  // Counts every read, so a test can derive the value of the last one.
  int reads = 0;

 private:
  std::int64_t next_;
  std::int64_t step_ = 1'000'000;
};

// A fixed id, so each discovered file's managed_root_id can be compared with a constant.
const Uuid kManagedRoot = Uuid::from_text("6f1f2b1e-7a4c-4d2e-9a55-0c1d2e3f4a5b");

// The local clock lives until run() returns, which is as long as the scanner reads it.
ScanResult scan(const Path& root, ScannerIo io = ScannerIo::system()) {
  StepClock clock;
  return DirectoryScanner(SandboxRoot::from_path(root), kManagedRoot, clock.clock(), std::move(io)).run();
}

std::set<std::string> file_paths(const ScanResult& r) {
  std::set<std::string> out;
  for (const auto& f : r.files()) out.insert(f.path().native());
  return out;
}

struct IssueView {
  std::string path;
  ScanIssueType type;
  ScanIssueSeverity severity;
  std::string message;
  // Issues are ordered only by path, so a std::set of them keeps at most one issue per path.
  bool operator<(const IssueView& o) const { return path < o.path; }
  bool operator==(const IssueView&) const = default;
};

std::set<IssueView> issue_views(const ScanResult& r) {
  std::set<IssueView> out;
  for (const auto& i : r.issues()) {
    out.insert({i.path().native(), i.issue_type(), i.severity(), i.message()});
  }
  return out;
}

// Prints one issue per line for failure messages.
std::string issue_dump(const ScanResult& r) {
  std::string out;
  for (const auto& i : r.issues()) {
    out += i.path().native() + " " + to_string(i.issue_type()) + " " + i.message() + "\n";
  }
  return out;
}

TEST(DirectoryScannerTest, DiscoversRegularFilesWithTheirFactsAndEvents) {
  TempTree t;
  t.file("a.txt", "hello");
  t.file("docs/b.pdf", "1234567");
  t.file("docs/deeper/c.jpg", "");
  StepClock clock;
  DirectoryScanner scanner(SandboxRoot::from_path(t.root()), kManagedRoot, clock.clock());
  ScanResult r = scanner.run();

  EXPECT_EQ(r.scan_run().status(), ScanStatus::completed);
  EXPECT_EQ(r.scan_run().root_path(), t.root());
  EXPECT_EQ(r.scan_run().files_discovered(), 3);
  // started_at is the first clock read, which is the start value itself.
  EXPECT_EQ(r.scan_run().started_at(), UtcTime::from_unix_micros(1'700'000'000'000'000));
  ASSERT_TRUE(r.scan_run().completed_at().has_value());
  // completed_at is the last clock read, so it is the start plus one second for each earlier read.
  EXPECT_EQ(*r.scan_run().completed_at(), UtcTime::from_unix_micros((1'700'000'000LL + clock.reads - 1) * 1'000'000));
  EXPECT_TRUE(r.issues().empty()) << issue_dump(r);
  EXPECT_TRUE(r.protected_trees().empty());
  EXPECT_EQ(file_paths(r), (std::set<std::string>{t.path("a.txt"), t.path("docs/b.pdf"),
                                                  t.path("docs/deeper/c.jpg")}));

  ASSERT_EQ(r.events().size(), 3u);
  for (std::size_t i = 0; i < r.files().size(); ++i) {
    const DiscoveredFile& f = r.files()[i];
    auto status = platform::stat_no_follow(f.path());
    EXPECT_EQ(f.size_bytes(), static_cast<std::int64_t>(status.size));
    EXPECT_EQ(f.created_at(), status.created);
    EXPECT_EQ(f.modified_at(), status.modified);
    // A scan takes no digest, so none is recorded.
    EXPECT_EQ(f.sha256(), std::nullopt);
    EXPECT_EQ(f.discovered_by_scan_id(), r.scan_run().id());
    EXPECT_EQ(f.managed_root_id(), kManagedRoot);

    // Each file's event carries the same index, so files and events can be paired directly.
    const DomainEvent& e = r.events()[i];  // one event right after each file
    EXPECT_EQ(e.event_type(), EventType::file_discovered);
    EXPECT_EQ(e.entity_type(), EntityType::file);
    EXPECT_EQ(e.entity_id(), f.id());
    // discover reads the clock for discovered_at and then again for the event stamp, and StepClock
    // puts one second between the two reads.
    EXPECT_EQ(e.timestamp().unix_micros(), f.discovered_at().unix_micros() + 1'000'000);
    EXPECT_EQ(e.payload().dump(),
              Json({{"scan_id", r.scan_run().id().str()}, {"path", f.path().native()}}).dump());
  }
  // A second run is a new, independent scan.
  ScanResult again = scanner.run();
  EXPECT_NE(again.scan_run().id(), r.scan_run().id());
  EXPECT_EQ(file_paths(again), file_paths(r));
}

TEST(DirectoryScannerTest, LinksAreNeverFollowed) {
  TempTree outside;
  outside.file("secret.txt");
  TempTree t;
  t.file("real/in.txt");
  t.file("plain.txt");
  t.symlink("to_dir", "real");
  t.symlink("to_file", t.path("plain.txt").native());
  // "." resolves to the root itself, which counts as inside the sandbox.
  t.symlink("to_root", ".");
  t.symlink("build", "real");  // a link named like an excluded folder is still a link
  t.symlink("escape_dir", outside.root().native());
  t.symlink("escape_file", outside.path("secret.txt").native());
  // ".." resolves to the root's parent, which is outside, so it is reported as an escape naming
  // that parent.
  t.symlink("escape_up", "..");
  t.symlink("dangling", "gone/nothing");
  // A link to itself cannot be resolved, so it is reported like the dangling link.
  t.symlink("loop", "loop");
  ScanResult r = scan(t.root());
  EXPECT_EQ(r.scan_run().status(), ScanStatus::completed);
  EXPECT_EQ(file_paths(r), (std::set<std::string>{t.path("real/in.txt"), t.path("plain.txt")}));
  const std::string root = t.root().native();
  using T = ScanIssueType;
  using S = ScanIssueSeverity;
  std::set<IssueView> expected{
      {root + "/to_dir", T::symlink_not_followed, S::info, "reference not followed"},
      {root + "/to_file", T::symlink_not_followed, S::info, "reference not followed"},
      {root + "/to_root", T::symlink_not_followed, S::info, "reference not followed"},
      {root + "/build", T::symlink_not_followed, S::info, "reference not followed"},
      {root + "/escape_dir", T::sandbox_escape_attempt, S::critical,
       "reference target outside sandbox: " + outside.root().native()},
      {root + "/escape_file", T::sandbox_escape_attempt, S::critical,
       "reference target outside sandbox: " + outside.path("secret.txt").native()},
      {root + "/escape_up", T::sandbox_escape_attempt, S::critical,
       "reference target outside sandbox: " + t.root().parent_path().native()},
      {root + "/dangling", T::unresolvable_reference, S::warning, "reference target could not be resolved"},
      {root + "/loop", T::unresolvable_reference, S::warning, "reference target could not be resolved"},
  };
  EXPECT_EQ(issue_views(r), expected) << issue_dump(r);
  // issue_views keeps one issue per path, so the count is checked as well to catch a path reported
  // twice.
  EXPECT_EQ(r.issues().size(), expected.size());
}

TEST(DirectoryScannerTest, UnsupportedEntriesAreReported) {
  TempTree t;
  // A FIFO is neither a regular file nor a folder, so it gets the unsupported-entry warning while
  // its sibling is found.
  t.fifo("pipe");
  t.file("ok.txt");
  ScanResult r = scan(t.root());
  ASSERT_EQ(r.issues().size(), 1u);
  EXPECT_EQ(r.issues()[0].path(), t.path("pipe"));
  EXPECT_EQ(r.issues()[0].issue_type(), ScanIssueType::unsupported_entry_type);
  EXPECT_EQ(r.issues()[0].severity(), ScanIssueSeverity::warning);
  EXPECT_EQ(r.issues()[0].message(), "not a regular file or directory");
  EXPECT_EQ(file_paths(r), std::set<std::string>{t.path("ok.txt")});
}

TEST(DirectoryScannerTest, EveryMarkerKindMakesAProtectedTree) {
  TempTree t;
  struct Case {
    const char* folder;
    const char* marker_entry;
    bool marker_is_dir;
    ProjectMarkerType marker;
  };
  // Several entries use other cases (.Git, Package.json, App.SLN), so these marker names are
  // expected to match whatever their case.
  const Case cases[] = {
      {"p_git", ".Git", true, ProjectMarkerType::git},
      {"p_package", "Package.json", false, ProjectMarkerType::package_json},
      {"p_pyproject", "pyproject.toml", false, ProjectMarkerType::pyproject_toml},
      {"p_cargo", "Cargo.toml", false, ProjectMarkerType::cargo_toml},
      {"p_go", "go.mod", false, ProjectMarkerType::go_mod},
      {"p_pom", "pom.xml", false, ProjectMarkerType::pom_xml},
      {"p_build_gradle", "build.gradle", false, ProjectMarkerType::build_gradle},
      {"p_settings_gradle", "settings.gradle", false, ProjectMarkerType::settings_gradle},
      {"p_sln", "App.SLN", false, ProjectMarkerType::dotnet_solution},
      {"p_csproj", "app.csproj", false, ProjectMarkerType::dotnet_project},
      {"p_cmake", "CMakeLists.txt", false, ProjectMarkerType::cmake_lists},
      {"p_composer", "composer.json", false, ProjectMarkerType::composer_json},
      {"p_gemfile", "Gemfile", false, ProjectMarkerType::gemfile},
  };
  for (const Case& c : cases) {
    std::string folder = std::string("projects/") + c.folder;
    // .git is a folder marker, so it is made as a folder holding a HEAD file.
    if (c.marker_is_dir) {
      t.file(folder + "/" + c.marker_entry + "/HEAD");
    } else {
      t.file(folder + "/" + c.marker_entry);
    }
    // src/code.txt must not be found, because a project folder is not read further once its marker
    // is seen.
    t.file(folder + "/src/code.txt");
  }
  t.file("projects/not_a_marker/.git");  // a file named .git is no marker
  t.file("projects/keep.txt");
  ScanResult r = scan(t.root());
  EXPECT_EQ(r.scan_run().status(), ScanStatus::completed);
  EXPECT_TRUE(r.issues().empty()) << issue_dump(r);
  EXPECT_EQ(file_paths(r), (std::set<std::string>{t.path("projects/keep.txt"),
                                                  t.path("projects/not_a_marker/.git")}));
  ASSERT_EQ(r.protected_trees().size(), std::size(cases));
  std::size_t tree_events = 0;
  // Events of both kinds are interleaved. The protected-tree events are expected in the same order
  // as protected_trees().
  for (const auto& e : r.events()) {
    if (e.event_type() != EventType::protected_tree_detected) continue;
    const auto& p = r.protected_trees()[tree_events++];
    EXPECT_EQ(e.entity_type(), EntityType::scan);
    EXPECT_EQ(e.entity_id(), r.scan_run().id());
    EXPECT_EQ(e.payload().dump(), Json({{"scan_id", r.scan_run().id().str()},
                                        {"root_path", p.root_path().native()},
                                        {"marker", to_string(*p.marker())},
                                        {"marker_path", p.marker_path()->native()}})
                                      .dump());
  }
  EXPECT_EQ(tree_events, std::size(cases));
  for (const Case& c : cases) {
    Path folder = t.path(std::string("projects/") + c.folder);
    auto it = std::find_if(r.protected_trees().begin(), r.protected_trees().end(),
                           [&](const StructuralProtection& p) { return p.root_path() == folder; });
    ASSERT_NE(it, r.protected_trees().end()) << c.folder;
    EXPECT_EQ(it->kind(), StructuralProtectionKind::protected_tree);
    EXPECT_EQ(it->marker(), c.marker) << c.folder;
    // The marker path is the project folder joined with the marker entry's name exactly as it is
    // cased on disk.
    EXPECT_EQ(it->marker_path(), folder / c.marker_entry) << c.folder;
  }
}

TEST(DirectoryScannerTest, ProtectedRootIsNotRead) {
  TempTree t;
  // A marker at the root protects the whole sandbox: one protected tree, its event, and no files
  // even from subfolders.
  t.file("pyproject.toml");
  t.file("src/a.py");
  ScanResult r = scan(t.root());
  EXPECT_EQ(r.scan_run().status(), ScanStatus::completed);
  EXPECT_TRUE(r.files().empty());
  ASSERT_EQ(r.protected_trees().size(), 1u);
  EXPECT_EQ(r.protected_trees()[0].root_path(), t.root());
  EXPECT_EQ(r.protected_trees()[0].marker(), ProjectMarkerType::pyproject_toml);
  ASSERT_EQ(r.events().size(), 1u);
  EXPECT_EQ(r.events()[0].event_type(), EventType::protected_tree_detected);
  EXPECT_TRUE(r.issues().empty());
}

TEST(DirectoryScannerTest, HardExcludedFoldersAreSkippedSilentlyInAnyCase) {
  TempTree t;
  // The list mixes cases and includes a name spelled with a long s (U+017F), which is expected to
  // count as an excluded name as well.
  const char* excluded[] = {"Build", "NODE_MODULES", "node_modules", "Dist", "di\xC5\xBFt" /* diſt */,
                            "Vendor", ".IDEA", ".Venv", "venv", "TARGET", ".gradle", ".VSCode"};
  for (const char* name : excluded) t.file(std::string("work/") + name + "/inside.txt");
  // Names that only resemble excluded ones, and a regular file named build, are ordinary entries.
  t.file("work/build.txt");
  t.file("work/builds/kept.txt");
  t.file("work/sub/build");  // a file named build is an ordinary file
  ScanResult r = scan(t.root());
  EXPECT_TRUE(r.issues().empty()) << issue_dump(r);
  EXPECT_EQ(file_paths(r), (std::set<std::string>{t.path("work/build.txt"), t.path("work/builds/kept.txt"),
                                                  t.path("work/sub/build")}));
}

TEST(DirectoryScannerTest, HardExcludedRootGivesAnEmptyCompletedScan) {
  for (const char* name : {"node_modules", "Node_Modules", "BUILD", "di\xC5\xBFt"}) {
    TempTree t;
    Path root = t.dir(name);
    t.file(std::string(name) + "/a.txt");
    StepClock clock;
    ScanResult r = DirectoryScanner(SandboxRoot::from_path(root), kManagedRoot, clock.clock()).run();
    EXPECT_EQ(r.scan_run().status(), ScanStatus::completed) << name;
    EXPECT_EQ(r.scan_run().files_discovered(), 0);
    // completed_at is set even though the root was never opened.
    EXPECT_TRUE(r.scan_run().completed_at().has_value());
    EXPECT_TRUE(r.files().empty());
    EXPECT_TRUE(r.events().empty());
    EXPECT_TRUE(r.issues().empty());
    EXPECT_TRUE(r.protected_trees().empty());
  }
}

TEST(DirectoryScannerTest, ReservedRestoreNamesAreInvisible) {
  TempTree t;
  std::string prefix(RESTORE_TEMP_PREFIX);
  t.file(prefix + "0123456789abcdef0123456789abcdef.partial");
  t.file(prefix + "folder/inside.txt");
  t.file(prefix);  // the bare prefix
  // The reserved-name test comes first, so this link gives no issue even though it points outside
  // the root.
  t.symlink(prefix + "link", "/etc");
  t.file("sub/" + prefix + "x.partial");
  t.file(prefix + "\xFF.partial");  // the reserved test comes before the UTF-8 one
  // The reserved-name test is case-sensitive and anchored at the start, so these two are ordinary
  // files.
  t.file(".ORDWYN_RESTORE.other-case.txt");
  t.file("x" + prefix + "y");
  ScanResult r = scan(t.root());
  EXPECT_TRUE(r.issues().empty()) << issue_dump(r);
  EXPECT_EQ(file_paths(r), (std::set<std::string>{t.path(".ORDWYN_RESTORE.other-case.txt"),
                                                  t.path("x" + prefix + "y")}));
}

TEST(DirectoryScannerTest, NamesThatAreNotUtf8AreReportedAndLeftAlone) {
  TempTree t;
  t.file("bad\xFF.txt");
  // The folder's name is not UTF-8, so it is not descended into and inner.txt is not found.
  t.file("dir\xFE/inner.txt");
  // The link is reported for its name and is not classified by its target.
  t.symlink("link\xC0", "/etc");
  t.file("good.txt");
  ScanResult r = scan(t.root());
  EXPECT_EQ(r.scan_run().status(), ScanStatus::completed);
  EXPECT_EQ(file_paths(r), std::set<std::string>{t.path("good.txt")});
  std::set<IssueView> expected;
  for (const char* name : {"bad\xFF.txt", "dir\xFE", "link\xC0"}) {
    expected.insert({t.path(name).native(), ScanIssueType::unsupported_entry_type, ScanIssueSeverity::warning,
                     "entry name is not valid UTF-8; left untouched"});
  }
  EXPECT_EQ(issue_views(r), expected);
  // Events must still serialise to JSON when names are not UTF-8.
  for (const auto& e : r.events()) EXPECT_NO_THROW(dump_json(e.to_json()));
}

// A marker whose name cannot be decoded still protects its project: the
// suffix is seen, the folder is pruned and none of its files is eligible.
TEST(DirectoryScannerTest, MarkerSuffixOnANameThatIsNotUtf8ProtectsTheProject) {
  TempTree t;
  t.file("proj/\xFF" "App.csproj");
  t.file("proj/Program.cs");
  t.file("keep.txt");
  ScanResult r = scan(t.root());
  EXPECT_EQ(r.scan_run().status(), ScanStatus::completed) << issue_dump(r);
  EXPECT_EQ(file_paths(r), std::set<std::string>{t.path("keep.txt")});
  ASSERT_EQ(r.protected_trees().size(), 1u);
  EXPECT_EQ(r.protected_trees()[0].root_path(), t.path("proj"));
  EXPECT_EQ(r.protected_trees()[0].marker(), ProjectMarkerType::dotnet_project);
  EXPECT_EQ(r.protected_trees()[0].marker_path(), t.path("proj/\xFF" "App.csproj"));
  ASSERT_EQ(r.events().size(), 2u);  // the protected tree and keep.txt
  for (const auto& e : r.events()) {
    if (e.event_type() != EventType::protected_tree_detected) continue;
    // The payload holds diagnostic_path_text of the marker path rather than its raw bytes.
    EXPECT_EQ(e.payload()["marker_path"].get<std::string>(),
              diagnostic_path_text(t.path("proj/\xFF" "App.csproj")));
    EXPECT_NO_THROW(dump_json(e.to_json()));
  }
}

// Thousands of folders are made and removed much faster in memory.
std::string deep_tree_base() { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

// tmpfs keeps file times a four-digit year cannot hold. Such a file is
// reported and left alone instead of being recorded with a time that can
// never be read back.
TEST(DirectoryScannerTest, FileTimesOutsideYearsOneToNineThousandNineHundredNinetyNineAreIssues) {
  TempTree t(deep_tree_base());
  t.file("future.txt");
  t.file("ancient.txt");
  t.file("far/inside.txt");
  t.file("ok.txt");
  // Only the modification time is changed, because UTIME_OMIT leaves the access time as it was.
  // AT_SYMLINK_NOFOLLOW applies the change to the entry itself.
  auto set_mtime = [&](const char* name, std::int64_t seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  set_mtime("future.txt", 253'402'300'800);  // 10000-01-01T00:00:00Z
  set_mtime("ancient.txt", -62'135'596'801);  // 0000-12-31T23:59:59Z
  // A folder with such a time is reported the same way and is not descended into, so
  // far/inside.txt is not found.
  set_mtime("far", 253'402'300'800);
  struct stat st {};
  ASSERT_EQ(::lstat(t.path("future.txt").c_str(), &st), 0);
  // Reading the time back detects a filesystem that stored a different value, and the test is
  // skipped there.
  if (st.st_mtim.tv_sec != 253'402'300'800) GTEST_SKIP() << "this filesystem clamps file times";

  ScanResult r = scan(t.root());
  EXPECT_EQ(r.scan_run().status(), ScanStatus::completed);
  EXPECT_EQ(file_paths(r), std::set<std::string>{t.path("ok.txt")});
  std::set<IssueView> expected;
  for (const char* name : {"future.txt", "ancient.txt", "far"}) {
    expected.insert({t.path(name).native(), ScanIssueType::stat_failed, ScanIssueSeverity::warning,
                     "file time outside the years 1 to 9999 cannot be recorded; left untouched"});
  }
  EXPECT_EQ(issue_views(r), expected);
  // What was recorded can be read back.
  for (const auto& f : r.files()) EXPECT_EQ(DiscoveredFile::from_json(f.to_json()), f);
}

TEST(DirectoryScannerTest, DeepTreeIsWalkedWithoutRecursion) {
  TempTree t(deep_tree_base());
  // 3000 nested folders named d put bottom.txt at a path longer than PATH_MAX. The walk still
  // reaches it because each folder is opened relative to its parent's descriptor.
  std::size_t deepest = t.deep_chain("deep", 3000, "d", "bottom.txt");
  ASSERT_GT(deepest, static_cast<std::size_t>(PATH_MAX));
  t.file("deep/top.txt");
  for (int i = 0; i < 8; ++i) t.file("side" + std::to_string(i) + "/f.txt");
  ScanResult r = scan(t.root());
  EXPECT_EQ(r.scan_run().status(), ScanStatus::completed);
  EXPECT_TRUE(r.issues().empty()) << issue_dump(r).substr(0, 2000);
  // Ten files: bottom.txt, deep/top.txt and one in each of the eight side folders.
  ASSERT_EQ(r.files().size(), 10u);
  std::size_t longest = 0;
  for (const auto& f : r.files()) longest = std::max(longest, f.path().native().size());
  EXPECT_EQ(longest, deepest);
}

// Few open descriptors force folders to be reopened from their ancestors;
// the walk must find exactly what it finds with many.
TEST(DirectoryScannerTest, ReopenedFoldersGiveTheSameScan) {
  TempTree t;
  for (const char* rel : {"a/b/c/d/1.txt", "a/b/c/2.txt", "a/b/e/3.txt", "a/b/e/f/4.txt", "a/5.txt",
                          "a/g/6.txt", "h/7.txt", "a/b/c/d/i/j/8.txt", "a/b/c/k/9.txt"}) {
    t.file(rel);
  }
  ScanResult wide = scan(t.root());
  ScannerIo io = ScannerIo::system();
  // With a limit of 2, only the root and the newest frame stay open. Going back to a shallower
  // folder's next child therefore means reopening its chain from the root.
  io.max_open_directories = 2;
  ScanResult narrow = scan(t.root(), io);
  EXPECT_TRUE(narrow.issues().empty()) << issue_dump(narrow);
  EXPECT_EQ(file_paths(narrow), file_paths(wide));
  EXPECT_EQ(file_paths(narrow).size(), 9u);
}

TEST(DirectoryScannerTest, FolderReplacedWhileClosedIsNotReadInItsPlace) {
  TempTree t;
  t.file("a/b/c/1.txt");
  t.file("a/b/d/2.txt");
  ScannerIo io = ScannerIo::system();
  io.max_open_directories = 2;
  bool swapped = false;
  // The hook fires on whichever of a/b/c and a/b/d is listed first, since listing order is not
  // fixed.
  io.list_directory = [&](int fd, const std::string& text) {
    Path p(text);
    if (!swapped && (p == t.path("a/b/c") || p == t.path("a/b/d"))) {
      swapped = true;  // "a" is replaced by another folder of the same name
      // By this point a and b have been closed to stay within the limit. The next sibling
      // therefore forces a reopen from the root, which finds the new a with a different identity
      // and fails with ESTALE.
      std::filesystem::rename(t.path("a"), t.path("old_a"));
      t.file("a/b/c/evil.txt");
      t.file("a/b/d/evil.txt");
    }
    return platform::list_directory_fd(fd);
  };
  ScanResult r = scan(t.root(), io);
  for (const auto& f : r.files()) EXPECT_NE(f.path().filename(), "evil.txt");
  ASSERT_EQ(r.issues().size(), 1u) << issue_dump(r);
  // walk_subdirectory reports ESTALE as stat_failed, and the message is the reopen error's own
  // text.
  EXPECT_EQ(r.issues()[0].issue_type(), ScanIssueType::stat_failed);
  EXPECT_THAT(r.issues()[0].message(), ::testing::HasSubstr("Stale file handle"));
}

TEST(DirectoryScannerTest, ListingFailuresOfSubfoldersAreIssues) {
  TempTree t;
  t.file("locked/a.txt");
  t.file("broken/b.txt");
  t.file("fine/c.txt");
  ScannerIo io = ScannerIo::system();
  io.list_directory = [&](int fd, const std::string& text) -> std::vector<platform::DirEntry> {
    Path p(text);
    // These errors carry no path, yet the expected issue text names the folder's full path.
    if (p.filename() == "locked") throw platform::OsError(EACCES, "list_directory");
    if (p.filename() == "broken") throw platform::OsError(EIO, "list_directory");
    return platform::list_directory_fd(fd);
  };
  ScanResult r = scan(t.root(), io);
  EXPECT_EQ(r.scan_run().status(), ScanStatus::completed);
  EXPECT_EQ(file_paths(r), std::set<std::string>{t.path("fine/c.txt")});
  std::set<IssueView> expected{
      {t.path("locked"), ScanIssueType::permission_denied, ScanIssueSeverity::warning,
       platform::OsError(EACCES, "list_directory", t.path("locked")).what()},
      {t.path("broken"), ScanIssueType::stat_failed, ScanIssueSeverity::warning,
       platform::OsError(EIO, "list_directory", t.path("broken")).what()},
  };
  EXPECT_EQ(issue_views(r), expected);
}

TEST(DirectoryScannerTest, EntriesWhoseStatusFailedAreIssues) {
  TempTree t;
  t.file("real.txt");
  ScannerIo io = ScannerIo::system();
  io.list_directory = [&](int fd, const std::string&) {
    auto entries = platform::list_directory_fd(fd);
    // Each listing also gets three entries that have only an error number and no status, as if
    // their stat had failed.
    for (auto [name, error] : {std::pair{"gone.txt", ENOENT}, std::pair{"denied.txt", EACCES},
                               std::pair{"odd.txt", EIO}}) {
      platform::DirEntry e;
      e.name = name;
      e.stat_error = error;
      entries.push_back(e);
    }
    return entries;
  };
  ScanResult r = scan(t.root(), io);
  EXPECT_EQ(file_paths(r), std::set<std::string>{t.path("real.txt")});
  auto text = [&](int error, const char* name) {
    return std::string(platform::OsError(error, "stat", t.path(name)).what());
  };
  // ENOENT, EACCES and EIO map to not_found, permission_denied and stat_failed respectively, each
  // with its own stat error text.
  std::set<IssueView> expected{
      {t.path("gone.txt"), ScanIssueType::not_found, ScanIssueSeverity::warning, text(ENOENT, "gone.txt")},
      {t.path("denied.txt"), ScanIssueType::permission_denied, ScanIssueSeverity::warning,
       text(EACCES, "denied.txt")},
      {t.path("odd.txt"), ScanIssueType::stat_failed, ScanIssueSeverity::warning, text(EIO, "odd.txt")},
  };
  EXPECT_EQ(issue_views(r), expected);
}

TEST(DirectoryScannerTest, RootThatCannotBeListedFailsTheScan) {
  TempTree t;
  Path root = t.dir("root");
  t.file("root/a.txt");
  SandboxRoot sandbox = SandboxRoot::from_path(root);
  // The root is removed after the SandboxRoot is made, so opening it fails with ENOENT.
  testing::remove_tree(root);
  StepClock clock;
  ScanResult r = DirectoryScanner(sandbox, kManagedRoot, clock.clock()).run();
  EXPECT_EQ(r.scan_run().status(), ScanStatus::failed);
  EXPECT_TRUE(r.scan_run().completed_at().has_value());
  EXPECT_EQ(r.scan_run().files_discovered(), 0);
  ASSERT_EQ(r.issues().size(), 1u);
  EXPECT_EQ(r.issues()[0].path(), root);
  EXPECT_EQ(r.issues()[0].issue_type(), ScanIssueType::scan_aborted);
  EXPECT_EQ(r.issues()[0].severity(), ScanIssueSeverity::critical);
  EXPECT_EQ(r.issues()[0].message(), "sandbox root became inaccessible: " +
                                         std::string(platform::OsError(ENOENT, "open_directory", root).what()));
}

TEST(DirectoryScannerTest, UnexpectedErrorAbortsButKeepsWhatWasFound) {
  TempTree t;
  t.file("a.txt");
  t.file("sub/b.txt");
  ScannerIo io = ScannerIo::system();
  io.list_directory = [&](int fd, const std::string& text) -> std::vector<platform::DirEntry> {
    Path p(text);
    // A plain runtime_error is not an OsError, so no per-entry handler catches it and it aborts
    // the whole scan.
    if (p.filename() == "sub") throw std::runtime_error("boom");
    auto entries = platform::list_directory_fd(fd);
    // Files first, so one is found before the failure.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const platform::DirEntry& e) { return e.name == "a.txt"; });
    return entries;
  };
  ScanResult r = scan(t.root(), io);
  EXPECT_EQ(r.scan_run().status(), ScanStatus::failed);
  EXPECT_EQ(file_paths(r), std::set<std::string>{t.path("a.txt")});
  EXPECT_EQ(r.scan_run().files_discovered(), 1);
  // The event for a.txt, found before the failure, is kept in the result.
  EXPECT_EQ(r.events().size(), 1u);
  ASSERT_EQ(r.issues().size(), 1u);
  EXPECT_EQ(r.issues()[0].path(), t.root());
  EXPECT_EQ(r.issues()[0].issue_type(), ScanIssueType::scan_aborted);
  EXPECT_EQ(r.issues()[0].message(), "unexpected error during scan: boom");
}

TEST(DirectoryScannerTest, ClockSteppingBackDoesNotLoseTheScan) {
  TempTree t;
  t.file("a.txt");
  StepClock clock;
  // Each clock read is now one second earlier than the one before, so the final read falls before
  // started_at.
  clock.set_step(-1'000'000);
  ScanResult r = DirectoryScanner(SandboxRoot::from_path(t.root()), kManagedRoot, clock.clock()).run();
  EXPECT_EQ(r.scan_run().status(), ScanStatus::completed);
  EXPECT_EQ(r.scan_run().completed_at(), r.scan_run().started_at());
  EXPECT_EQ(r.files().size(), 1u);
}

}  // namespace
}  // namespace ordwyn
