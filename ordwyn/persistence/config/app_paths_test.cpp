/*
 * Tests path derivation, root selection and root creation without touching the real process
 * environment. Literal roots and AppDataEnvironment values drive from_root and
 * default_app_data_root. A map and a counting home lookup stand in for getenv and the passwd
 * entry. Only the tests that check the disk use a temporary folder.
 */
#include "ordwyn/persistence/config/app_paths.h"

#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

TEST(AppPathsTest, DerivesDatabaseAndVaultDirectlyUnderTheRoot) {
  struct Case {
    const char* root;
    const char* database;
    const char* vault;
  };
  // The "/data/Ordwyn/" case keeps its trailing separator in root() but does not double it in the
  // joined paths.
  const Case cases[] = {
      {"/home/ana/.ordwyn", "/home/ana/.ordwyn/ordwyn.sqlite3", "/home/ana/.ordwyn/vault"},
      {"/data/Ordwyn/", "/data/Ordwyn/ordwyn.sqlite3", "/data/Ordwyn/vault"},
      {"/", "/ordwyn.sqlite3", "/vault"},
      // Kept lexically as given: nothing is resolved or case-changed.
      {"/a/../B", "/a/../B/ordwyn.sqlite3", "/a/../B/vault"},
  };
  for (const auto& c : cases) {
    AppPaths paths = AppPaths::from_root(c.root);
    EXPECT_EQ(paths.root().native(), c.root);
    EXPECT_EQ(paths.database_path().native(), c.database) << c.root;
    EXPECT_EQ(paths.vault_root().native(), c.vault) << c.root;
  }
  // The defaulted operator== compares all three stored paths, so roots that differ only in case
  // are unequal.
  EXPECT_EQ(AppPaths::from_root("/x/y"), AppPaths::from_root("/x/y"));
  EXPECT_NE(AppPaths::from_root("/x/y"), AppPaths::from_root("/x/Y"));
}

// Returns the std::invalid_argument text, or "no error" when from_root accepts the root; any other
// exception type propagates to the test.
std::string plain_message(const char* root) {
  try {
    AppPaths::from_root(root);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no error";
}

TEST(AppPathsTest, RefusesARelativeRootWithoutTouchingTheDisk) {
  // Each of these must be refused, including the drive-letter forms, because is_absolute_path
  // alone decides.
  const char* roots[] = {"", "datos", "./datos", "~/datos", "C:datos", "C:\\Users\\ana"};
  EXPECT_EQ(plain_message("datos"), "application-data root must be absolute, got: 'datos'");
  for (const char* root : roots) {
    try {
      AppPaths::from_root(root);
      ADD_FAILURE() << root;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "application-data root must be absolute, got: " + repr_text(root))
          << root;
    }
  }
  // A root that does not exist must be accepted and must not be created; the failing lstat shows
  // nothing appeared.
  platform::TempDir tmp;
  AppPaths::from_root(tmp / "missing");  // a root that does not exist is fine
  struct stat st;
  EXPECT_NE(::lstat((tmp / "missing").c_str(), &st), 0);
}

TEST(AppPathsTest, DefaultRootFirstMatchWins) {
  struct Case {
    const char* name;
    AppDataEnvironment env;
    const char* root;
  };
  // Each brace holds the override, APPDATA and home, in that order. "~/$HOME/x" shows that no '~'
  // or variable expansion happens.
  const Case cases[] = {
      {"override", {"/srv/ordwyn", "/home/ana/AppData", "/home/ana"}, "/srv/ordwyn"},
      {"override kept verbatim", {"~/$HOME/x", std::nullopt, "/home/ana"}, "~/$HOME/x"},
      {"relative override passed on", {"datos", "/appdata", "/home/ana"}, "datos"},
      {"empty override counts as unset", {"", "/home/ana/AppData", "/home/ana"},
       "/home/ana/AppData/Ordwyn"},
      {"appdata", {std::nullopt, "/home/ana/AppData", "/home/ana"}, "/home/ana/AppData/Ordwyn"},
      {"empty appdata counts as unset", {std::nullopt, "", "/home/ana"}, "/home/ana/.ordwyn"},
      {"home", {std::nullopt, std::nullopt, "/home/ana"}, "/home/ana/.ordwyn"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_app_data_root(c.env).native(), c.root) << c.name;
  }
  EXPECT_THROW(default_app_data_root({std::nullopt, std::nullopt, std::nullopt}), std::runtime_error);
  // All three values empty behaves like all three unset: step 3 has no home and throws.
  EXPECT_THROW(default_app_data_root({"", "", ""}), std::runtime_error);
  // A relative override stops the start at AppPaths.
  EXPECT_THROW(AppPaths::from_root(default_app_data_root({"datos", std::nullopt, "/h"})),
               std::invalid_argument);
}

TEST(AppPathsTest, ReadsTheEnvironmentThroughTheGivenLookups) {
  std::map<std::string, std::string> vars;
  // Counts the fallback calls, so the first case can prove the passwd lookup is skipped while HOME
  // is non-empty.
  int home_lookups = 0;
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto home_lookup = [&]() -> std::optional<std::string> {
    ++home_lookups;
    return std::string("/var/lib/ana");
  };

  vars = {{"ORDWYN_DESKTOP_APP_DATA_ROOT", "/srv/o"}, {"APPDATA", "/ad"}, {"HOME", "/home/ana"}};
  AppDataEnvironment env = read_app_data_environment(lookup, home_lookup);
  EXPECT_EQ(env.app_data_root_override, "/srv/o");
  EXPECT_EQ(env.appdata, "/ad");
  EXPECT_EQ(env.home, "/home/ana");
  EXPECT_EQ(home_lookups, 0);

  // Reassigning vars drops the other variables, which is why the override and APPDATA come back as
  // nullopt.
  vars = {{"HOME", ""}};  // an empty HOME falls back to the user's entry
  env = read_app_data_environment(lookup, home_lookup);
  EXPECT_FALSE(env.app_data_root_override);
  EXPECT_FALSE(env.appdata);
  EXPECT_EQ(env.home, "/var/lib/ana");
  EXPECT_EQ(default_app_data_root(env).native(), "/var/lib/ana/.ordwyn");

  vars.clear();
  // A home lookup that returns nullopt leaves home unset, so choosing the root throws.
  env = read_app_data_environment(lookup, [] { return std::optional<std::string>(); });
  EXPECT_THROW(default_app_data_root(env), std::runtime_error);
}

TEST(AppPathsTest, CreatesTheRootAndItsMissingParents) {
  platform::TempDir tmp;
  // "a/b/Ordwyn" puts two missing parents under the temporary folder, so the call must create the
  // whole chain.
  AppPaths paths = AppPaths::from_root(tmp / "a/b/Ordwyn");
  create_app_data_root(paths);
  struct stat st;
  ASSERT_EQ(::lstat(paths.root().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(::lstat(paths.vault_root().c_str(), &st), 0);  // only the root is made
  create_app_data_root(paths);                             // an existing root is fine

  // A regular file where a parent folder is needed makes folder creation fail with
  // platform::OsError.
  std::ofstream(tmp / "file") << "x";
  EXPECT_THROW(create_app_data_root(AppPaths::from_root(tmp / "file/Ordwyn")), platform::OsError);
}

}  // namespace
}  // namespace ordwyn
