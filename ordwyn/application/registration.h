// Managed-root registration: adding a folder with its breadth and overlap
// rules, the live resolution that turns a stored folder into a sandbox root
// at registration and again at every later use, the listing with live
// status, and soft removal.
//
// The live resolution (syntax, symbolic links on the way, a redirected
// folder's recorded target, existence as a directory, disjointness from the
// application-data folder) runs at every use, because the filesystem can
// change. The breadth rules (filesystem root, profile folders, protected
// system locations) and the duplicate/overlap rules run once, at
// registration.
//
// Linux forms: paths are POSIX, compared component-wise and byte-exact; a
// symbolic link is the only redirect ("reparse point"); a mount point is not
// a redirect. A status that cannot be read fails closed (it never counts as
// "no redirect").
#ifndef ORDWYN_APPLICATION_REGISTRATION_H_
#define ORDWYN_APPLICATION_REGISTRATION_H_

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/scanner/sandbox_root.h"

namespace ordwyn {

enum class ManagedRootPathFailureReason {
  unsupported_syntax,
  reparse_point_in_chain,
  invalid_or_unavailable,
  app_data_overlap,
};
template <>
struct EnumText<ManagedRootPathFailureReason> {
  static constexpr std::string_view name = "ManagedRootPathFailureReason";
  static constexpr std::array<std::string_view, 4> values{
      "unsupported_syntax", "reparse_point_in_chain", "invalid_or_unavailable",
      "app_data_overlap"};
};

struct ManagedRootPathFailure {
  ManagedRootPathFailureReason reason = ManagedRootPathFailureReason::invalid_or_unavailable;
  std::string detail;  // English diagnostic
  bool operator==(const ManagedRootPathFailure&) const = default;
};

struct ResolvedManagedRoot {
  SandboxRoot sandbox_root;  // always the real, link-free location
  // The link's resolved target, present exactly when the given path itself
  // is a link.
  std::optional<std::string> reparse_target;
  bool operator==(const ResolvedManagedRoot&) const = default;
};

using ManagedRootResolution = std::variant<ResolvedManagedRoot, ManagedRootPathFailure>;

// The reads the live resolution makes of one entry, links never followed.
// A seam: tests inject unreadable entries through it. Paths come as text:
// the walks probe every prefix of a path, and a Path built for each would
// split it again every time.
struct EntryStatusReader {
  // Status of the entry: nullopt when nothing exists there; throws
  // (platform::OsError or anything else) when the status cannot be read.
  std::function<std::optional<platform::FileStatus>(const std::string& path)> status;
  // The text stored in the link, as it stands (not resolved); sets `error`
  // when it cannot be read.
  std::function<Path(const std::string& link, std::error_code& error)> link_text;
};

// platform::stat_no_follow_if_exists and std::filesystem::read_symlink.
EntryStatusReader default_entry_status_reader();

// Folders no managed root may equal or lie inside, in the order they are
// checked.
inline constexpr std::array<std::string_view, 14> LINUX_PROTECTED_SYSTEM_LOCATIONS{
    "/bin", "/boot", "/dev",  "/etc",  "/lib", "/lib32", "/lib64",
    "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr", "/var",
};

// What the breadth rules of a registration depend on besides the path.
struct RegistrationEnvironment {
  // The user's home folder. Profile folders are the direct children of its
  // parent; when that parent is "/" (HOME=/root), only the home folder
  // itself counts. Absent: no profile rule.
  std::optional<Path> home;
  // Checked in order; the first one the folder equals or lies inside wins.
  std::vector<Path> protected_locations;
  EntryStatusReader status_reader = default_entry_status_reader();

  // HOME (else the password database's home) and the Linux protected
  // locations.
  static RegistrationEnvironment from_process();
};

// The live resolution, in order; the first failure is returned, nothing is
// thrown:
//  1. at most PATH_MAX - 1 (4095) bytes, absolute, no "." or ".."
//     component, no NUL byte, valid UTF-8 -> else unsupported_syntax
//  2. ancestor walk from "/" down to the leaf's parent: a link (or an
//     unreadable status) -> reparse_point_in_chain
//  3. the leaf: outside registration with no recorded target, a link ->
//     reparse_point_in_chain; with a recorded target, not a link ->
//     reparse_point_in_chain ("... is no longer a reparse point at all")
//  4. a link leaf: resolved strictly (invalid_or_unavailable), its target
//     walked and tested (reparse_point_in_chain), compared with the recorded
//     target as exact text (reparse_point_in_chain)
//  5. SandboxRoot::from_path of the folder in use -> invalid_or_unavailable
//  6. the application-data root equal to, inside or around it ->
//     app_data_overlap
// `recorded_target` is the root's stored reparse_target (nothing at
// registration); `is_registration` says whether this is the registration.
ManagedRootResolution resolve_safe_managed_root(
    const Path& path, const AppPaths& app_paths, const std::optional<std::string>& recorded_target,
    bool is_registration, const EntryStatusReader& status_reader = default_entry_status_reader());

// Registration, in order; nothing is written before the last step and a
// refusal throws one of the eight registration errors (errors.h):
//   live resolution -> InvalidManagedRootPathError / ManagedRootReparsePointError /
//                      AppDataManagedRootError (a path too long for the
//                      system is InvalidManagedRootPathError, before any
//                      disk access)
//   "/"             -> FilesystemRootManagedRootError
//   profile folder  -> UserProfileManagedRootError
//   protected place -> SystemDirectoryManagedRootError
//   same as an active root     -> DuplicateManagedRootError
//   inside/around an active one -> OverlappingManagedRootError
// then stores the root (store errors pass unchanged) and returns it as
// `available`. The caller holds the registration lock.
ManagedRootSummary register_managed_root(OrdwynStore& store, const AppPaths& app_paths,
                                         const Path& path, const Clock& clock,
                                         const RegistrationEnvironment& environment);

// Every active root, oldest first, with its status computed live now.
std::vector<ManagedRootSummary> list_managed_root_views(
    const OrdwynStore& store, const AppPaths& app_paths,
    const EntryStatusReader& status_reader = default_entry_status_reader());

// Service operations (context first). add_managed_root holds the
// registration lock for the whole call; the others take no lock.
ManagedRootSummary add_managed_root(const ServiceContext& ctx, const Path& path);
ManagedRootSummary add_managed_root(const ServiceContext& ctx, const Path& path,
                                    const RegistrationEnvironment& environment);
std::vector<ManagedRootSummary> list_managed_roots(const ServiceContext& ctx);
// A missing or already removed root is `rejected` with "managed_root_not_found"
// and "no active managed root with id=<id>"; otherwise the removal time is
// set from the clock. Nothing on disk changes; history stays.
RemoveManagedRootResult remove_managed_root(const ServiceContext& ctx, const Uuid& managed_root_id);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_REGISTRATION_H_
