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
  EXPECT_THAT(posix_components("//a/./b\\c//..//"), ElementsAre("a", "b\\c", ".."));
  EXPECT_TRUE(posix_components("/").empty());
  EXPECT_TRUE(has_dotdot_component("/a/../b"));
  EXPECT_TRUE(has_dotdot_component(".."));
  EXPECT_FALSE(has_dotdot_component("/a/..b/c.."));
  EXPECT_TRUE(has_dot_component("/a/./b"));
  EXPECT_TRUE(has_dot_component("/a/b/."));
  EXPECT_TRUE(has_dot_component("/a/../b"));
  EXPECT_FALSE(has_dot_component("/a/.b/c./..c//d/"));
}

TEST(PosixPathRules, IsInsideTable) {
  struct Case {
    const char* candidate;
    const char* root;
    bool inside;
  };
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
  EXPECT_EQ(relative_inside("/a", "/a").native(), "");
  EXPECT_THROW(relative_inside("/ab", "/a"), std::invalid_argument);
  EXPECT_THROW(relative_inside("/a/../x", "/a"), std::invalid_argument);
}

TEST(PosixPathRules, LexicallyClean) {
  EXPECT_EQ(lexically_clean("//a/./b//").native(), "/a/b");
  EXPECT_EQ(lexically_clean("/").native(), "/");
  EXPECT_EQ(lexically_clean("///.").native(), "/");
  EXPECT_EQ(lexically_clean("/a/../b").native(), "/a/../b");
  EXPECT_EQ(lexically_clean("a/./b/").native(), "a/b");
  EXPECT_EQ(lexically_clean("./").native(), ".");
  EXPECT_EQ(lexically_clean("").native(), "");
}

TEST(WindowsPathRules, AbsoluteNeedsDriveAndRoot) {
  struct Case {
    const char* path;
    bool absolute;
  };
  const Case cases[] = {
      {"C:\\Fotos", true},
      {"c:/Fotos", true},
      {"C:\\", true},
      {"\\\\server\\share\\folder", true},
      {"//server/share/folder", true},
      {"\\\\server\\share\\", true},
      {"C:Fotos", false},            // drive-relative
      {"C:", false},
      {"\\Fotos", false},            // rooted, no drive
      {"/Fotos", false},
      {"Fotos", false},
      {"", false},
      {"\\\\server", false},
      {"\\\\server\\share", false},  // no separator after the share
      {"\\\\\\share\\x", false},     // empty server
      {"1:\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(windows::is_absolute(c.path), c.absolute) << c.path;
}

TEST(WindowsPathRules, ContainmentIgnoresCaseAndSeparatorKind) {
  struct Case {
    const char* candidate;
    const char* root;
    bool inside;
  };
  const Case cases[] = {
      {"C:\\Fotos\\2024", "c:/fotos", true},
      {"C:\\FOTOS", "C:\\fotos\\", true},
      {"C:\\Fotos2", "C:\\Fotos", false},
      {"D:\\Fotos\\x", "C:\\Fotos", false},
      {"\\\\Server\\Share\\Dir\\f", "//server/share/dir", true},
      {"\\\\server\\other\\f", "\\\\server\\share", false},
      {"C:\\Fotos\\..\\Privado", "C:\\Fotos", false},
      {"C:\\Ärger\\x", "c:\\ärger", true},       // non-ASCII letters fold too
      {"C:\\ΣΊΣΥΦΟΣ", "C:\\σίσυφος", true},
      {"C:\\Fotos", "C:Fotos", false},            // drive-relative is another anchor
      {"\\Fotos\\x", "C:\\Fotos", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows::is_inside(c.candidate, c.root), c.inside) << c.candidate << " in " << c.root;
  }
  EXPECT_TRUE(windows::paths_equal("C:\\Fotos\\", "c:/FOTOS"));
  EXPECT_FALSE(windows::paths_equal("C:\\Fotos\\x", "C:\\Fotos"));
}

}  // namespace
}  // namespace ordwyn::platform
