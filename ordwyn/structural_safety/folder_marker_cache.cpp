#include "ordwyn/structural_safety/folder_marker_cache.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ordwyn {

namespace {

// What can change a folder's answer: entries coming and going, and the
// folder itself going away from where it was listed.
constexpr std::uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                          IN_DONT_FOLLOW;
constexpr std::uint32_t kFolderGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// Local filesystems whose every change to a folder's entries is reported.
constexpr std::array<decltype(statfs::f_type), 5> kReportingFilesystems{
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC, F2FS_SUPER_MAGIC};

}  // namespace

FolderMarkerCache::FolderMarkerCache()
    : changes_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

bool FolderMarkerCache::could_be_marker(std::string_view name) {
  // An entry of unknown kind may be a file or a folder: it matches every
  // row its name matches.
  platform::DirEntry entry;
  entry.name.assign(name);
  entry.name_is_utf8 = is_valid_utf8(entry.name);
  return find_project_marker(std::span<const platform::DirEntry>(&entry, 1)).has_value();
}

bool FolderMarkerCache::reports_every_change(const Path& path) {
  struct statfs facts;
  if (::statfs(path.c_str(), &facts) != 0) return false;
  for (auto type : kReportingFilesystems) {
    if (facts.f_type == type) return true;
  }
  return false;
}

void FolderMarkerCache::forget_watch(int watch) {
  auto found = by_watch_.find(watch);
  if (found == by_watch_.end()) return;
  entries_.erase(found->second);
  by_watch_.erase(found);
}

void FolderMarkerCache::drain_changes() {
  if (!changes_) return;
  alignas(inotify_event) std::array<char, 16384> buffer;
  for (;;) {
    ssize_t n = ::read(changes_.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      // A queue that cannot be read can no longer vouch for anything.
      entries_.clear();
      by_watch_.clear();
      changes_.reset();
      return;
    }
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(n)) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + offset, sizeof event);
      const char* name = buffer.data() + offset + sizeof event;
      offset += sizeof event + event.len;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        // Changes were lost: nothing kept can be trusted.
        entries_.clear();
        by_watch_.clear();
      } else if ((event.mask & kFolderGone) != 0) {
        forget_watch(event.wd);
      } else if (event.len > 0 && could_be_marker(std::string_view(name, ::strnlen(name, event.len)))) {
        forget_watch(event.wd);
      }
    }
  }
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
  if (changes_ && reports_every_change(path)) {
    watch = ::inotify_add_watch(changes_.get(), path.c_str(), kWatchedChanges);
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
