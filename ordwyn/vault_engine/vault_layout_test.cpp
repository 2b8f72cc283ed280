/*
 * Checks the pure path functions against fixed paths and the staging-name pattern, and the digest
 * guard shared by every digest-taking function, including verify_vault_object. It also covers the
 * disk-reading safety checks: overlapping roots, linked vault folders, and lookup results for
 * missing, verified, corrupted and unsafe objects. Each disk test works in its own TempDir.
 */
#include "ordwyn/vault_engine/vault_layout.h"

#include <filesystem>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "ordwyn/vault_engine/vault_lookup.h"
#include "ordwyn/vault_engine/vault_test_support.h"

namespace ordwyn {
namespace {

using testing_support::TempDir;
using testing_support::sha256_hex;
using testing_support::write_file;

// A real digest, so every path function accepts it; its first two characters name the prefix
// folder.
const std::string kDigest = sha256_hex("hello");

TEST(VaultPathsTest, ObjectPathsDeriveFromTheDigestOnly) {
  // This root need not exist, because the path functions never touch the disk.
  AppPaths paths = AppPaths::from_root("/data/app");
  EXPECT_EQ(objects_root(paths), Path("/data/app/vault/objects"));
  EXPECT_EQ(tmp_dir(paths), Path("/data/app/vault/tmp"));
  EXPECT_EQ(object_prefix_dir(paths, kDigest), Path("/data/app/vault/objects") / kDigest.substr(0, 2));
  EXPECT_EQ(object_abs_path(paths, kDigest), Path("/data/app/vault/objects") / kDigest.substr(0, 2) / kDigest);
  EXPECT_EQ(object_relative_path(kDigest), "objects/" + kDigest.substr(0, 2) + "/" + kDigest);

  Path temp = new_temp_path(paths);
  EXPECT_EQ(temp.parent_path(), tmp_dir(paths));
  EXPECT_TRUE(std::regex_match(temp.filename().native(), std::regex("[0-9a-f]{32}\\.partial")));
  // A second call gives a different name, because each name comes from a new UUID.
  EXPECT_NE(new_temp_path(paths), temp);
}

TEST(VaultPathsTest, EveryDigestFunctionRefusesWhatIsNotALowerCaseSha256) {
  AppPaths paths = AppPaths::from_root("/data/app");
  std::string upper = kDigest;
  upper[0] = 'A';
  upper[1] = 'B';
  // Each case breaks the rule differently: upper-case hex, 63 and 65 characters, a traversal path,
  // a 64-character string holding '/', and the empty string.
  const std::string cases[] = {upper, kDigest.substr(0, 63), kDigest + "0", "../../../../etc/passwd",
                               std::string(62, 'a') + "/x", ""};
  for (const std::string& digest : cases) {
    SCOPED_TRACE(digest);
    const std::string message = "not a validated sha256 digest: '" + digest + "'";
    auto expect_refused = [&](const std::function<void()>& call) {
      try {
        call();
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), message);
      }
    };
    expect_refused([&] { object_prefix_dir(paths, digest); });
    expect_refused([&] { object_abs_path(paths, digest); });
    expect_refused([&] { object_relative_path(digest); });
    // verify_vault_object must refuse the same way, by throwing, not by returning a lookup
    // failure.
    expect_refused([&] { verify_vault_object(paths, digest); });
  }
}

TEST(VaultSafetyTest, OverlappingRootsAreRefusedWithTheirOwnMessage) {
  TempDir dir;
  const Path managed = dir.path() / "managed";
  std::filesystem::create_directories(managed / "inner");
  std::filesystem::create_directories(dir.path() / "app" / "other");
  struct Case {
    Path app_root;
    Path managed_root;
    const char* message;
  };
  // The "not-yet" app root does not exist. Non-strict resolution keeps its missing tail, so it
  // still lies inside the managed root.
  const Case cases[] = {
      {managed, managed, "app-owned root must not equal the managed/sandbox root"},
      {managed / "inner", managed, "app-owned root must not be inside the managed/sandbox root"},
      {managed / "not-yet" / "app", managed, "app-owned root must not be inside the managed/sandbox root"},
      {dir.path() / "app", dir.path() / "app" / "other",
       "the managed/sandbox root must not be inside the app-owned root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      ensure_disjoint_roots(AppPaths::from_root(c.app_root), SandboxRoot::from_path(c.managed_root));
      ADD_FAILURE() << "accepted";
    } catch (const InvalidVaultConfigurationError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // An app root reached through a link into the managed root is inside it.
  std::filesystem::create_directory_symlink(managed / "inner", dir.path() / "sneaky");
  EXPECT_THROW(ensure_disjoint_roots(AppPaths::from_root(dir.path() / "sneaky"), SandboxRoot::from_path(managed)),
               InvalidVaultConfigurationError);
  // Sibling roots are accepted.
  EXPECT_NO_THROW(ensure_disjoint_roots(AppPaths::from_root(dir.path() / "app"), SandboxRoot::from_path(managed)));
}

TEST(VaultSafetyTest, LayoutIsCreatedOnceAndLinkedVaultFoldersAreRefused) {
  TempDir dir;
  const Path managed = dir.path() / "managed";
  std::filesystem::create_directories(managed);
  AppPaths paths = AppPaths::from_root(dir.path() / "app");
  // A second call on an already laid-out vault keeps the existing folders and does not throw.
  ensure_vault_layout(paths, SandboxRoot::from_path(managed));
  EXPECT_TRUE(std::filesystem::is_directory(objects_root(paths)));
  EXPECT_TRUE(std::filesystem::is_directory(tmp_dir(paths)));
  EXPECT_NO_THROW(ensure_vault_layout(paths, SandboxRoot::from_path(managed)));
  EXPECT_EQ(find_unsafe_vault_reparse_point(paths), std::nullopt);

  // For each of the three folders, a separate vault gets that folder swapped for a symlink.
  for (const Path& folder : {paths.vault_root(), objects_root(paths), tmp_dir(paths)}) {
    SCOPED_TRACE(folder.native());
    TempDir other;
    AppPaths linked = AppPaths::from_root(other.path() / "app");
    ensure_vault_layout(linked, SandboxRoot::from_path(managed));
    // Maps the folder's path from the first vault onto the second by replacing the root prefix.
    std::string relocated = folder.native();
    relocated.replace(0, paths.root().native().size(), linked.root().native());
    const Path target(relocated);
    // The real folder is moved aside and a link to it put in its place. The link leads to a valid
    // folder, so only its kind makes it unsafe.
    std::filesystem::rename(target, other.path() / "real");
    std::filesystem::create_directory_symlink(other.path() / "real", target);
    EXPECT_EQ(find_unsafe_vault_reparse_point(linked), target);
    try {
      ensure_vault_layout(linked, SandboxRoot::from_path(managed));
      ADD_FAILURE() << "accepted";
    } catch (const InvalidVaultConfigurationError& e) {
      // The error names the linked folder's own path.
      EXPECT_EQ(std::string(e.what()), "vault directory is a reparse point: " + target.native());
    }
  }
}

TEST(VaultLookupTest, ReportsUnsafeMissingCorruptedAndVerifiedObjects) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "managed");
  AppPaths paths = AppPaths::from_root(dir.path() / "app");
  ensure_vault_layout(paths, SandboxRoot::from_path(dir.path() / "managed"));

  // Before any object is written, the lookup reports not_found.
  EXPECT_EQ(std::get<VaultLookupFailure>(verify_vault_object(paths, kDigest)).status, VaultLookupStatus::not_found);

  std::filesystem::create_directories(object_prefix_dir(paths, kDigest));
  write_file(object_abs_path(paths, kDigest), "hello");
  auto found = std::get<VerifiedVaultObject>(verify_vault_object(paths, kDigest));
  EXPECT_EQ(found.sha256, kDigest);
  // size_bytes is 5, the length of "hello".
  EXPECT_EQ(found.size_bytes, 5u);
  EXPECT_EQ(found.abs_path, object_abs_path(paths, kDigest));
  EXPECT_EQ(found.relative_path, object_relative_path(kDigest));

  // One changed byte gives corrupted, and the object is not repaired.
  write_file(object_abs_path(paths, kDigest), "hellO");
  EXPECT_EQ(std::get<VaultLookupFailure>(verify_vault_object(paths, kDigest)).status, VaultLookupStatus::corrupted);
  EXPECT_EQ(testing_support::read_file(object_abs_path(paths, kDigest)), "hellO");  // left as found

  // A prefix folder that is a link is unsafe, even when it leads to the right bytes.
  const Path prefix = object_prefix_dir(paths, kDigest);
  write_file(object_abs_path(paths, kDigest), "hello");
  std::filesystem::rename(prefix, dir.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", prefix);
  auto unsafe = std::get<VaultLookupFailure>(verify_vault_object(paths, kDigest));
  EXPECT_EQ(unsafe.status, VaultLookupStatus::unsafe);
  // The failure's detail names the linked prefix folder, not the object inside it.
  EXPECT_EQ(unsafe.detail, prefix);
}

}  // namespace
}  // namespace ordwyn
