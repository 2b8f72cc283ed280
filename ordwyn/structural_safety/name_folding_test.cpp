#include "ordwyn/structural_safety/name_folding.h"

#include <gtest/gtest.h>

#include "ordwyn/structural_safety/structural_rules.h"

namespace ordwyn {
namespace {

TEST(NameFoldingTest, FoldsFullUnicodeAndRefusesInvalidUtf8) {
  EXPECT_EQ(fold_name("Node_Modules"), "node_modules");
  EXPECT_EQ(fold_name("STRASSE\xC3\x9F"), "strassess");  // ß folds to "ss" (full folding)
  EXPECT_EQ(fold_name("\xE2\x84\xAA"), "k");                // KELVIN SIGN
  EXPECT_EQ(fold_name("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(fold_name(""), "");
  EXPECT_EQ(fold_name("bad\xFFname"), std::nullopt);
  EXPECT_EQ(fold_name("\xC0\xAF"), std::nullopt);  // overlong '/'
}

TEST(NameFoldingTest, HardExcludedNamesMatchByCaseFold) {
  struct Case {
    const char* name;
    bool excluded;
  };
  const Case cases[] = {
      {"build", true},
      {"BUILD", true},
      {"Build", true},
      {"node_modules", true},
      {"NODE_MODULES", true},
      {".Git", true},
      {".VSCODE", true},
      {".venv", true},
      {"venv", true},
      {"Target", true},
      {"vendor", true},
      {".idea", true},
      {".gradle", true},
      {"di\xC5\xBFt", true},            // "diſt": LATIN SMALL LETTER LONG S folds to s
      {"node_module\xC5\xBF", true},    // "node_moduleſ"
      {"\xEF\xBC\xA2UILD", false},      // fullwidth B stays fullwidth
      {"bu\xC4\xB1ld", false},          // dotless i is not i
      {"builds", false},
      {"build ", false},
      {"src", false},
      {"", false},
      {"bui\xFFld", false},             // not UTF-8: cannot be folded, never matches
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_hard_excluded_directory_name(c.name), c.excluded) << c.name;
  }
}

TEST(NameFoldingTest, FoldedNameSuffixAndEquality) {
  FoldedName ascii("Solution.SLN");
  EXPECT_TRUE(ascii.ends_with(".sln"));
  EXPECT_FALSE(ascii.equals(".sln"));
  FoldedName kelvin("pac\xE2\x84\xAA" "age.json");
  EXPECT_TRUE(kelvin.equals("package.json"));
  // Not UTF-8: equal to nothing, but a suffix is still seen on the valid
  // tail, folded like any other name.
  FoldedName bad("x\xFE.sln");
  EXPECT_FALSE(bad.valid());
  EXPECT_TRUE(bad.ends_with(".sln"));
  EXPECT_FALSE(bad.equals("x\xFE.sln"));
  EXPECT_TRUE(FoldedName("\xFF" "App.CSPROJ").ends_with(".csproj"));
  EXPECT_TRUE(FoldedName("\xC3\xA9\xFF.\xC5\xBFln").ends_with(".sln"));  // ".ſln"
  EXPECT_FALSE(FoldedName("x.sl\xFFn").ends_with(".sln"));
  EXPECT_FALSE(FoldedName("x.sln\xFF").ends_with(".sln"));
  FoldedName short_name("ln");
  EXPECT_FALSE(short_name.ends_with(".sln"));
}

}  // namespace
}  // namespace ordwyn
