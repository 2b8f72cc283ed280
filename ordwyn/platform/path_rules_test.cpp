/*
 * Table and example tests for the POSIX path rules, with no disk access. IsInsideTable runs each
 * case through both is_inside overloads, so the Path and string_view forms must give the same
 * answers.
 */
#include "ordwyn/platform/path_rules.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ordwyn::platform {
namespace {

using ::testing::ElementsAre;

TEST(PosixPathRules, AbsoluteAndComponents) {
  EXPECT_TRUE(posix_is_absolute("/"));
  EXPECT_TRUE(posix_is_absolute("/a"));
  EXPECT_FALSE(posix_is_absolute("a/b"));
  EXPECT_FALSE(posix_is_absolute(""));
  EXPECT_FALSE(posix_is_absolute("\\a"));
  // Repeated slashes and "." are dropped, '\' stays inside a name, and ".." is kept as a
  // component.
  EXPECT_THAT(posix_components("//a/./b\\c//..//"), ElementsAre("a", "b\\c", ".."));
  EXPECT_TRUE(posix_components("/").empty());
  EXPECT_TRUE(has_dotdot_component("/a/../b"));
  EXPECT_TRUE(has_dotdot_component(".."));
  EXPECT_FALSE(has_dotdot_component("/a/..b/c.."));
  EXPECT_TRUE(has_dot_component("/a/./b"));
  EXPECT_TRUE(has_dot_component("/a/b/."));
  EXPECT_TRUE(has_dot_component("/a/../b"));
  // Names that only begin or end with dots are ordinary components. The empty piece after the
  // trailing "d/" is not a dot component.
  EXPECT_FALSE(has_dot_component("/a/.b/c./..c//d/"));
}

TEST(PosixPathRules, IsInsideTable) {
  struct Case {
    const char* candidate;
    const char* root;
    bool inside;
  };
  // Root "/" has no components, so every absolute path is inside it. The two rows with an empty
  // path hit the early fail-closed return before any splitting.
  const Case cases[] = {
      {"/a", "/a", true},
      {"/a/b", "/a", true},
      {"/a/b/c", "/a", true},
      {"/a//b/./c/", "/a/", true},
      {"/ab", "/a", false},
      {"/a", "/a/b", false},
      {"/A/b", "/a", false},        // letter case matters
      {"/a/B", "/a/b", false},
      {"/a\\b", "/a", false},       // '\' is a name byte, not a separator
      {"/a\\b/c", "/a\\b", true},
      {"/a/../b", "/a", false},     // ".." fails closed
      {"/a/b/..", "/a", false},
      {"/a/b", "/a/..", false},
      {"/anything", "/", true},
      {"/", "/", true},
      {"a/b", "/a", false},         // relative against absolute
      {"", "/", false},
      {"/a", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_inside(std::string_view(c.candidate), std::string_view(c.root)), c.inside)
        << c.candidate << " in " << c.root;
    EXPECT_EQ(is_inside(Path(c.candidate), Path(c.root)), c.inside) << c.candidate << " in " << c.root;
  }
}

TEST(PosixPathRules, RelativeInside) {
  EXPECT_EQ(relative_inside("/a/b/c", "/a").native(), "b/c");
  EXPECT_EQ(relative_inside("/a//b/", "/a/").native(), "b");
  // Equal paths give an empty relative path, not ".".
  EXPECT_EQ(relative_inside("/a", "/a").native(), "");
  EXPECT_THROW(relative_inside("/ab", "/a"), std::invalid_argument);
  // A ".." in the candidate makes is_inside fail, so relative_inside throws even though the path
  // textually starts with the root.
  EXPECT_THROW(relative_inside("/a/../x", "/a"), std::invalid_argument);
}

TEST(PosixPathRules, LexicallyClean) {
  EXPECT_EQ(lexically_clean("//a/./b//").native(), "/a/b");
  EXPECT_EQ(lexically_clean("/").native(), "/");
  // Absoluteness is kept even when no components remain, so this cleans to "/" rather than ".".
  EXPECT_EQ(lexically_clean("///.").native(), "/");
  EXPECT_EQ(lexically_clean("/a/../b").native(), "/a/../b");
  EXPECT_EQ(lexically_clean("a/./b/").native(), "a/b");
  // "./" is relative with no components, so it becomes "."; the empty input at the next line stays
  // empty.
  EXPECT_EQ(lexically_clean("./").native(), ".");
  EXPECT_EQ(lexically_clean("").native(), "");
}

}  // namespace
}  // namespace ordwyn::platform
