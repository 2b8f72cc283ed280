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
  std::string folder;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder += '/';
    folder += parts[i];
  }

  // The walk from "/" reaches the folder as its resolved form exactly when
  // the folder exists: only then may the kept form stand for that walk.
  bool failed = false;
  const std::optional<platform::FileStatus> folder_status = status_of(folder, failed);
  if (failed || !folder_status || folder_status->is_symlink ||
      folder_status->kind != platform::FileKind::directory) {
    return platform::resolve_non_strict(path);
  }
  auto kept = folders_.find(folder);
  if (kept == folders_.end() || kept->second.identity != folder_status->identity) {
    std::string resolved = platform::resolve_non_strict(Path(folder)).native();
    kept = folders_.insert_or_assign(folder, Folder{folder_status->identity, std::move(resolved)})
               .first;
  }

  // The last component, as the walk would take it: missing is kept as
  // written, a link is followed (by the walk itself).
  std::string candidate = kept->second.resolved;
  if (candidate != "/") candidate += '/';
  candidate += parts.back();
  const std::optional<platform::FileStatus> entry = status_of(candidate, failed);
  if (failed || (entry && entry->is_symlink)) return platform::resolve_non_strict(path);
  return Path(std::move(candidate));
}

}  // namespace ordwyn
