#include "ordwyn/destination/destination_inspection.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "ordwyn/managed_fs/managed_fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/path_rules.h"
#include "ordwyn/platform/unique_fd.h"

namespace ordwyn {

namespace {

std::optional<platform::FileStatus> system_stat_follow_if_exists(const Path& path) {
  try {
    return platform::stat_follow(path);
  } catch (const platform::OsError& e) {
    // Nothing usable there: missing, a path through a file, a dangling link
    // or a link loop. Anything else is a failed observation.
    const int n = e.error_number();
    if (n == ENOENT || n == ENOTDIR || n == ELOOP) return std::nullopt;
    throw;
  }
}

bool same_path(const Path& a, const Path& b) {
  return platform::posix_components(a.native()) == platform::posix_components(b.native());
}

std::string_view last_component(const Path& path) {
  auto parts = platform::posix_components(path.native());
  return parts.empty() ? std::string_view() : parts.back();
}

Path parent_of(const Path& path) { return platform::lexically_clean(path).parent_path(); }

DestinationConflict check(const SandboxRoot& root, const Path& source, const Path& destination,
                          const DestinationFs& fs) {
  const std::optional<Path> resolved_source = resolve_for_containment(source, fs);
  const std::optional<Path> resolved_destination = resolve_for_containment(destination, fs);
  if (resolved_source && resolved_destination && same_path(*resolved_source, *resolved_destination)) {
    return DestinationConflict::source_equals_destination;
  }
  if (last_component(source) != last_component(destination)) {
    return DestinationConflict::basename_mismatch;
  }
  if (!resolved_destination || !platform::is_inside(*resolved_destination, root.path())) {
    return DestinationConflict::outside_sandbox;
  }
  // A "." or ".." hides which folders the path passes (a link before a
  // ".." is never an ancestor of the cleaned path): unsafe, whatever the
  // folders are.
  const Path parent = parent_of(destination);
  if (platform::has_dot_component(destination.native()) ||
      has_unsafe_reparse_ancestor(parent, root.path(), fs)) {
    return DestinationConflict::unsafe_reparse_point;
  }
  const auto parent_status = fs.stat_follow_if_exists(parent);
  if (!parent_status || parent_status->kind != platform::FileKind::directory) {
    return DestinationConflict::parent_missing;
  }
  if (fs.stat_follow_if_exists(destination) || is_unsafe_reparse_point(destination, fs)) {
    return DestinationConflict::already_occupied;
  }
  return DestinationConflict::none;
}

}  // namespace

const DestinationFs& DestinationFs::system() {
  static const DestinationFs fs{
      .resolve_non_strict = [](const Path& p) { return platform::resolve_non_strict(p); },
      .stat_no_follow_if_exists = [](const Path& p) { return platform::stat_no_follow_if_exists(p); },
      .stat_follow_if_exists = system_stat_follow_if_exists,
  };
  return fs;
}

std::optional<Path> resolve_for_containment(const Path& path, const DestinationFs& fs) {
  try {
    return fs.resolve_non_strict(path);
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
}

bool is_unsafe_reparse_point(const Path& path, const DestinationFs& fs) {
  const auto status = fs.stat_no_follow_if_exists(path);
  return status && (status->is_symlink || status->is_junction);
}

bool has_unsafe_reparse_ancestor(const Path& path, const Path& boundary, const DestinationFs& fs) {
  // The walk below cannot see past a ".." (nothing holding one is inside
  // the boundary), so such a path fails closed instead of passing.
  if (platform::has_dot_component(path.native())) return true;
  Path current = platform::lexically_clean(path);
  if (is_unsafe_reparse_point(current, fs)) return true;
  for (;;) {
    Path next = current.parent_path();
    if (next.empty() || next == current) return false;
    current = std::move(next);
    if (!platform::is_inside(current, boundary) || same_path(current, boundary)) return false;
    if (is_unsafe_reparse_point(current, fs)) return true;
  }
}

DestinationInspection inspect_destination(const SandboxRoot& root, const Path& source_path,
                                          const Path& destination_path, const DestinationFs& fs) {
  DestinationConflict conflict;
  try {
    conflict = check(root, source_path, destination_path, fs);
  } catch (const platform::OsError&) {
    conflict = DestinationConflict::observation_failed;
  }
  return DestinationInspection{destination_path, conflict};
}

void prepare_destination_directory(const Path& directory) {
  const std::string& text = directory.native();
  const std::vector<std::string_view> parts = platform::posix_components(text);
  if (!platform::posix_is_absolute(text) || parts.empty() || parts.back() == "..") {
    throw std::invalid_argument("destination directory must be an absolute path ending in a "
                                "folder name, got: " + repr_path(directory));
  }
  const std::string name(parts.back());
  // Opened component by component without following a link, so the folder
  // is created exactly where the caller's checks looked, or not at all.
  platform::UniqueFd parent = platform::open_directory_no_follow(parent_of(directory));
  managed_fs::create_directory_no_replace_at(parent.get(), name);
}

}  // namespace ordwyn
