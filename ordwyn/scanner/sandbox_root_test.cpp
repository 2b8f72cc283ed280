/*
 * Tests SandboxRoot::from_path and the path_facts helpers against real temporary trees of folders,
 * files and symlinks built with TempTree. refusal() reduces each call to its exact error text or
 * "accepted", so the tests compare whole messages.
 */
#include "ordwyn/scanner/sandbox_root.h"

#include <gtest/gtest.h>

#include "ordwyn/scanner/path_facts.h"
#include "ordwyn/structural_safety/test_tree.h"

namespace ordwyn {
namespace {

using testing::TempTree;

// Only SandboxRootError is caught. Any other exception escapes and fails the test, which checks
// that from_path wraps every disk error.
std::string refusal(const Path& path) {
  try {
    SandboxRoot::from_path(path);
  } catch (const SandboxRootError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(SandboxRootTest, AcceptsAFolderAndHoldsItsResolvedPath) {
  TempTree t;
  t.dir("real/photos");
  t.symlink("via", "real");
  EXPECT_EQ(SandboxRoot::from_path(t.path("real/photos")).path(), t.path("real/photos"));
  // A link among the ancestors is followed; only the root itself must not be one.
  EXPECT_EQ(SandboxRoot::from_path(t.path("via/photos")).path(), t.path("real/photos"));
  // The "." component and the trailing slash disappear in strict resolution, so the stored path
  // equals the clean one.
  EXPECT_EQ(SandboxRoot::from_path(Path(t.path("real").native() + "/./photos/")).path(),
            t.path("real/photos"));
}

TEST(SandboxRootTest, RefusalsInOrder) {
  TempTree t;
  t.dir("real");
  t.file("file.txt");
  t.symlink("link", "real");
  t.symlink("dangling", "nowhere");
  const std::string root = t.root().native();
  struct Case {
    std::string path;
    std::string message;
  };
  // Each case lets the earlier checks pass and trips only the intended one. "dangling" is refused
  // as a link before strict resolution could report its missing target. "link/" and "link/." show
  // that a trailing slash or dot does not hide the link.
  const Case cases[] = {
      {"relative/x", "sandbox root must be an absolute path, got: relative/x"},
      {"", "sandbox root must be an absolute path, got: "},
      {"//server/share", "UNC sandbox roots are not supported: //server/share"},
      {"//tmp", "UNC sandbox roots are not supported: //tmp"},  // even when it exists
      {root + "/real/../real", "sandbox root must not contain '..' components: " + root + "/real/../real"},
      {root + "/link", "sandbox root must not be a symlink, junction, or reparse point: " + root + "/link"},
      {root + "/link/", "sandbox root must not be a symlink, junction, or reparse point: " + root + "/link/"},
      {root + "/link/.", "sandbox root must not be a symlink, junction, or reparse point: " + root + "/link/."},
      {root + "/dangling", "sandbox root must not be a symlink, junction, or reparse point: " + root + "/dangling"},
      {root + "/missing", "sandbox root does not exist or cannot be resolved: " + root +
                              "/missing ([Errno 2] No such file or directory: '" + root + "/missing')"},
      {root + "/file.txt", "sandbox root is not a directory: " + root + "/file.txt"},
  };
  // Streaming c.path names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.path), c.message) << c.path;
}

TEST(SandboxRootTest, RefusesAPathThatIsNotUtf8) {
  TempTree t;
  // The byte \xFF can never occur in valid UTF-8. The directory therefore exists and resolves, and
  // only the last check refuses it.
  std::string name = "bad\xFFname";
  t.dir(name);
  std::string message = refusal(t.root() / name);
  EXPECT_EQ(message, "sandbox root path is not valid UTF-8: " + repr_path(t.root() / name));
  // The message stays valid UTF-8 because the resolved path is rendered through repr_path rather
  // than copied raw.
  EXPECT_TRUE(is_valid_utf8(message));
}

TEST(PathFactsTest, UncAndReparseTests) {
  EXPECT_TRUE(is_unc_path("//server/share"));
  EXPECT_TRUE(is_unc_path("///x"));
  EXPECT_FALSE(is_unc_path("/x//y"));
  EXPECT_FALSE(is_unc_path("/"));
  TempTree t;
  t.dir("d");
  t.symlink("l", "d");
  EXPECT_TRUE(is_reparse_point(t.path("l")));
  EXPECT_TRUE(is_reparse_point(Path(t.path("l").native() + "/")));
  EXPECT_FALSE(is_reparse_point(t.path("d")));
  EXPECT_FALSE(is_reparse_point(t.path("missing")));
  EXPECT_FALSE(is_reparse_point(t.root() / std::string(300, 'x')));  // a failed read is false
}

TEST(PathFactsTest, ResolveReferenceTarget) {
  TempTree t;
  t.dir("d/inner");
  t.symlink("rel", "d/inner");
  t.symlink("abs", t.path("d").native());
  t.symlink("chain", "rel");
  t.symlink("dangling", "d/none");
  t.symlink("loop", "loop");
  // "up" points to "../" relative to the tree root, so its target is the root's parent.
  t.symlink("up", "../");
  EXPECT_EQ(resolve_reference_target(t.path("rel")), t.path("d/inner"));
  EXPECT_EQ(resolve_reference_target(t.path("abs")), t.path("d"));
  EXPECT_EQ(resolve_reference_target(t.path("chain")), t.path("d/inner"));
  EXPECT_EQ(resolve_reference_target(t.path("up")), t.root().parent_path());
  // A dangling link and a self-referencing loop both yield nullopt, because resolving or following
  // them fails.
  EXPECT_EQ(resolve_reference_target(t.path("dangling")), std::nullopt);
  EXPECT_EQ(resolve_reference_target(t.path("loop")), std::nullopt);
}

}  // namespace
}  // namespace ordwyn
