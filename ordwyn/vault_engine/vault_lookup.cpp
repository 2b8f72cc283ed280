#include "ordwyn/vault_engine/vault_lookup.h"

#include <cerrno>

#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/vault_engine/content_digest.h"
#include "ordwyn/vault_engine/vault_layout.h"

namespace ordwyn {

namespace {

// Opens an object for reading and insists on a regular file; a FIFO or
// device swapped in is reported as not readable content.
platform::UniqueFd open_object(const Path& object_path) {
  platform::UniqueFd fd = platform::open_read_no_follow(object_path);
  if (platform::stat_fd(fd.get()).kind != platform::FileKind::regular) {
    throw platform::OsError(EINVAL, "open vault object (not a regular file)", object_path);
  }
  return fd;
}

}  // namespace

std::string rehash_vault_object(const Path& object_path) {
  platform::UniqueFd fd = open_object(object_path);
  return digest_fd(fd.get()).sha256;
}

VaultLookupOutcome verify_vault_object(const AppPaths& paths, const std::string& digest) {
  const Path prefix = object_prefix_dir(paths, digest);
  const Path object = object_abs_path(paths, digest);
  if (auto unsafe = find_unsafe_vault_reparse_point(paths)) {
    return VaultLookupFailure{VaultLookupStatus::unsafe, *unsafe};
  }
  if (is_unsafe_reparse_point(prefix)) {
    return VaultLookupFailure{VaultLookupStatus::unsafe, prefix};
  }
  auto status = platform::stat_no_follow_if_exists(object);
  if (!status) return VaultLookupFailure{VaultLookupStatus::not_found, std::nullopt};
  // Objects are only ever published as regular files; anything else in
  // their place (a link included) is not the object.
  if (status->kind != platform::FileKind::regular) {
    return VaultLookupFailure{VaultLookupStatus::corrupted, std::nullopt};
  }
  platform::UniqueFd fd = open_object(object);
  FdDigest seen = digest_fd(fd.get());
  if (seen.sha256 != digest) return VaultLookupFailure{VaultLookupStatus::corrupted, std::nullopt};
  return VerifiedVaultObject{
      .sha256 = digest,
      .abs_path = object,
      .relative_path = object_relative_path(digest),
      .size_bytes = seen.size,
  };
}

}  // namespace ordwyn
