/*
 * Builds a regular file, a link to a file and a dangling link in a temporary folder. It checks
 * that create_staging_file refuses each with an already-exists error and leaves every target as it
 * was. It then checks that a fresh name is created and that write_all's bytes read back.
 */
#include "ordwyn/vault_engine/staging_file.h"

#include <fcntl.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/vault_engine/vault_test_support.h"

namespace ordwyn {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(StagingFileTest, CreatesOnlyWhereNothingIsAndNeverTruncatesOrFollows) {
  TempDir dir;
  platform::UniqueFd folder = platform::open_directory_no_follow(dir.path());
  write_file(dir.path() / "existing", "precious");
  write_file(dir.path() / "target", "behind a link");
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling");

  for (const char* name : {"existing", "link", "dangling"}) {
    SCOPED_TRACE(name);
    try {
      create_staging_file(folder.get(), name, dir.path() / name);
      ADD_FAILURE() << "created over an existing entry";
    } catch (const platform::OsError& e) {
      EXPECT_TRUE(e.already_exists());
    }
  }
  EXPECT_EQ(read_file(dir.path() / "existing"), "precious");
  EXPECT_EQ(read_file(dir.path() / "target"), "behind a link");
  // The dangling link's target must still be absent, showing the create did not follow the link.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));

  platform::UniqueFd fresh = create_staging_file(folder.get(), "new.partial", dir.path() / "new.partial");
  const std::string bytes = "staged";
  write_all(fresh.get(), reinterpret_cast<const std::byte*>(bytes.data()), bytes.size(), dir.path() / "new.partial");
  // The descriptor is closed before reading the file back.
  fresh.reset();
  EXPECT_EQ(read_file(dir.path() / "new.partial"), "staged");
}

}  // namespace
}  // namespace ordwyn
