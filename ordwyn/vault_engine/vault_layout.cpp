/*
 * Derives every vault path from a validated digest or a fresh UUID. At engine construction it also
 * checks that the app root and the managed root do not overlap and that no top vault folder is a
 * symlink. ensure_vault_layout runs these steps in order: disjoint roots, the link sweep, then
 * creating each missing folder and syncing its parent.
 */
#include "ordwyn/vault_engine/vault_layout.h"

#include "ordwyn/domain/uuid.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/path_rules.h"

namespace ordwyn {

namespace {

// Resolves a root without requiring it to exist and cleans it lexically, so roots are compared by
// where they really lead. A link into the managed root resolves inside it. Resolution errors
// become InvalidVaultConfigurationError naming `which`.
Path resolve_for_disjointness(const Path& path, std::string_view which) {
  Path resolved;
  try {
    resolved = platform::resolve_non_strict(path);
  } catch (const platform::OsError& e) {
    throw InvalidVaultConfigurationError(std::string(which) + " could not be resolved: " +
                                         repr_path(path) + " (" + e.what() + ")");
  }
  // A missing tail is kept as written; ".." in it cannot be compared
  // safely, so it is refused rather than guessed at.
  if (platform::has_dotdot_component(resolved.native())) {
    throw InvalidVaultConfigurationError(std::string(which) +
                                         " must not hold '..' components: " + repr_path(path));
  }
  return platform::lexically_clean(resolved);
}

}  // namespace

const std::string& ensure_vault_digest(const std::string& digest) {
  if (!is_sha256_text(digest)) {
    throw std::invalid_argument("not a validated sha256 digest: " + repr_text(digest));
  }
  return digest;
}

Path objects_root(const AppPaths& paths) { return paths.vault_root() / std::string(OBJECTS_DIRNAME); }

Path tmp_dir(const AppPaths& paths) { return paths.vault_root() / std::string(TMP_DIRNAME); }

// The digest is checked before substr, so a short or malformed string never becomes part of a
// path.
Path object_prefix_dir(const AppPaths& paths, const std::string& digest) {
  ensure_vault_digest(digest);
  return objects_root(paths) / digest.substr(0, 2);
}

Path object_abs_path(const AppPaths& paths, const std::string& digest) {
  return object_prefix_dir(paths, digest) / digest;
}

std::string object_relative_path(const std::string& digest) {
  ensure_vault_digest(digest);
  return std::string(OBJECTS_DIRNAME) + "/" + digest.substr(0, 2) + "/" + digest;
}

// Each call uses a new random UUID, so concurrent captures get distinct staging files.
Path new_temp_path(const AppPaths& paths) { return tmp_dir(paths) / (Uuid::new_v4().hex() + ".partial"); }

void ensure_disjoint_roots(const AppPaths& paths, const SandboxRoot& sandbox) {
  const Path app = resolve_for_disjointness(paths.root(), "app-owned root");
  const Path managed = resolve_for_disjointness(sandbox.path(), "managed/sandbox root");
  // Equal roots are reported before either containment check, each with its own message.
  if (app == managed) {
    throw InvalidVaultConfigurationError("app-owned root must not equal the managed/sandbox root");
  }
  if (platform::is_inside(app, managed)) {
    throw InvalidVaultConfigurationError("app-owned root must not be inside the managed/sandbox root");
  }
  if (platform::is_inside(managed, app)) {
    throw InvalidVaultConfigurationError("the managed/sandbox root must not be inside the app-owned root");
  }
}

bool is_unsafe_reparse_point(const Path& path) {
  try {
    auto status = platform::stat_no_follow_if_exists(path);
    return status && status->is_symlink;
  } catch (const platform::OsError&) {
    return true;
  }
}

std::optional<Path> find_unsafe_vault_reparse_point(const AppPaths& paths) {
  // The vault root is checked first, so it is the one reported when it is itself a link.
  for (const Path& folder : {paths.vault_root(), objects_root(paths), tmp_dir(paths)}) {
    if (is_unsafe_reparse_point(folder)) return folder;
  }
  return std::nullopt;
}

void ensure_vault_layout(const AppPaths& paths, const SandboxRoot& sandbox) {
  ensure_disjoint_roots(paths, sandbox);
  if (auto unsafe = find_unsafe_vault_reparse_point(paths)) {
    throw InvalidVaultConfigurationError("vault directory is a reparse point: " + unsafe->native());
  }
  // Each folder is stat-ed again here, and one that is now a link is refused rather than reused.
  // The vault root comes first, so it exists before objects and tmp are created and their parent
  // is synced.
  for (const Path& folder : {paths.vault_root(), objects_root(paths), tmp_dir(paths)}) {
    auto status = platform::stat_no_follow_if_exists(folder);
    if (status) {
      if (status->is_symlink) {
        throw InvalidVaultConfigurationError("vault directory is a reparse point: " + folder.native());
      }
      continue;
    }
    platform::create_directories(folder);
    // The new folder's entry is durable before anything is stored in it.
    platform::fsync_directory(folder.parent_path());
  }
}

}  // namespace ordwyn
