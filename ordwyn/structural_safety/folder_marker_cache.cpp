#include "ordwyn/structural_safety/folder_marker_cache.h"

namespace ordwyn {

FolderMarkerCache::FolderMarkerCache() = default;

bool FolderMarkerCache::could_be_marker(std::string_view name) {
  // An entry of unknown kind may be a file or a folder: it matches every
  // row its name matches.
  platform::DirEntry entry;
  entry.name.assign(name);
  entry.name_is_utf8 = is_valid_utf8(entry.name);
  return find_project_marker(std::span<const platform::DirEntry>(&entry, 1)).has_value();
}

bool FolderMarkerCache::reports_every_change(const Path& path) {
  return platform::FolderWatch::reports_every_change(path);
}

void FolderMarkerCache::forget_watch(int watch) {
  auto found = by_watch_.find(watch);
  if (found == by_watch_.end()) return;
  entries_.erase(found->second);
  by_watch_.erase(found);
}

void FolderMarkerCache::drain_changes() {
  changes_.drain([this](const platform::FolderChange& change) {
    switch (change.kind) {
      case platform::FolderChange::Kind::lost:
        // Changes went unseen: nothing kept can be trusted.
        entries_.clear();
        by_watch_.clear();
        break;
      case platform::FolderChange::Kind::folder_gone: forget_watch(change.watch); break;
      case platform::FolderChange::Kind::entry:
        if (!change.name.empty() && could_be_marker(change.name)) forget_watch(change.watch);
        break;
    }
  });
}

std::optional<StructuralProtection> FolderMarkerCache::marker_answer(const Path& path,
                                                                     const StatIdentity& identity,
                                                                     const StructuralFs& fs) {
  const Key key{identity.st_dev, identity.st_ino};
  drain_changes();
  if (auto found = entries_.find(key); found != entries_.end() && found->second.path == path) {
    return found->second.answer;
  }

  // Watched before it is listed, so nothing that happens from the listing
  // on goes unseen. The path may name another folder by now than the one
  // the caller identified; then the checks below keep nothing.
  int watch = -1;
  if (changes_.valid() && reports_every_change(path)) {
    watch = changes_.watch(path).value_or(-1);
  }
  if (watch >= 0) {
    forget_watch(watch);
    entries_.insert_or_assign(key, Entry{path, watch, std::nullopt});
    by_watch_[watch] = key;
  }
  std::optional<StructuralProtection> answer;
  try {
    answer = classify_directory(path, fs.list_directory(path));
  } catch (...) {
    if (watch >= 0) forget_watch(watch);
    throw;
  }
  if (watch < 0) return answer;

  // Kept only when the folder stayed put from the watch to now (a move or
  // deletion of the watched folder, or a marker entry, dropped it while
  // draining) and the path still names the folder the caller identified.
  drain_changes();
  auto kept = entries_.find(key);
  if (kept == entries_.end() || kept->second.watch != watch) return answer;
  std::optional<platform::FileStatus> now;
  try {
    now = fs.stat_no_follow_if_exists(path);
  } catch (...) {
  }
  if (!now || now->is_symlink || now->identity.device != identity.st_dev ||
      now->identity.inode != identity.st_ino) {
    forget_watch(watch);
    return answer;
  }
  kept->second.answer = answer;
  return answer;
}

std::size_t FolderMarkerCache::cached_folders() {
  drain_changes();
  return entries_.size();
}

}  // namespace ordwyn
