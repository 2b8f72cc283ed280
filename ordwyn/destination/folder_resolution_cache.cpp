#include "ordwyn/destination/folder_resolution_cache.h"

#include <optional>
#include <string_view>
#include <vector>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/path_rules.h"

namespace ordwyn {

namespace {

// The entry's own status, or nullopt when nothing is there; an error is
// reported as `failed` (the full walk then meets it and answers for it).
std::optional<platform::FileStatus> status_of(const std::string& path, bool& failed) {
  try {
    return platform::stat_no_follow_if_exists(path.c_str());
  } catch (const platform::OsError&) {
    failed = true;
    return std::nullopt;
  }
}

}  // namespace

Path FolderResolutionCache::resolve(const Path& path) {
  const std::string& text = path.native();
  if (!platform::posix_is_absolute(text) || platform::has_dot_component(text)) {
    return platform::resolve_non_strict(path);
  }
  const std::vector<std::string_view> parts = platform::posix_components(text);
  if (parts.size() < 2) return platform::resolve_non_strict(path);

  // The nearest folder above the name that exists: the path's own folder,
  // or, when that is missing, the first of its ancestors that is there.
  // The walk from "/" reaches such a folder as its resolved form and keeps
  // everything below it as written, so only then may the kept form stand
  // for the walk.
  auto prefix = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      out += '/';
      out += parts[i];
    }
    return out;
  };
  std::size_t depth = parts.size() - 1;
  std::string folder;
  std::optional<platform::FileStatus> folder_status;
  bool failed = false;
  for (; depth > 0; --depth) {
    folder = prefix(depth);
    folder_status = status_of(folder, failed);
    if (failed) return platform::resolve_non_strict(path);
    if (folder_status) break;
  }
  if (!folder_status || folder_status->is_symlink ||
      folder_status->kind != platform::FileKind::directory) {
    return platform::resolve_non_strict(path);
  }
  auto kept = folders_.find(folder);
  if (kept == folders_.end() || kept->second.identity != folder_status->identity) {
    std::string resolved = platform::resolve_non_strict(Path(folder)).native();
    kept = folders_.insert_or_assign(folder, Folder{folder_status->identity, std::move(resolved)})
               .first;
  }

  std::string candidate = kept->second.resolved;
  for (std::size_t i = depth; i < parts.size(); ++i) {
    if (candidate != "/") candidate += '/';
    candidate += parts[i];
  }
  // Below a missing folder everything is kept as written. In an existing
  // one the last component is taken as the walk would take it: missing is
  // kept as written, a link is followed (by the walk itself).
  if (depth + 1 < parts.size()) return Path(std::move(candidate));
  const std::optional<platform::FileStatus> entry = status_of(candidate, failed);
  if (failed || (entry && entry->is_symlink)) return platform::resolve_non_strict(path);
  return Path(std::move(candidate));
}

}  // namespace ordwyn
