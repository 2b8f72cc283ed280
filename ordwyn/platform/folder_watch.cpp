#include "ordwyn/platform/folder_watch.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace ordwyn::platform {

namespace {

// Entries coming and going, and the folder itself going away from where it
// was watched; a link or a non-folder at the path is refused.
constexpr std::uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                          IN_DONT_FOLLOW;
constexpr std::uint32_t kFolderGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// Local filesystems whose every change to a folder's entries is reported.
constexpr std::array<decltype(statfs::f_type), 5> kReportingFilesystems{
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC, F2FS_SUPER_MAGIC};

}  // namespace

FolderWatch::FolderWatch() : queue_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::FolderWatch(UniqueFd queue) : queue_(std::move(queue)) {}

std::optional<int> FolderWatch::watch(const Path& path) {
  if (!queue_) return std::nullopt;
  const int watch = ::inotify_add_watch(queue_.get(), path.c_str(), kWatchedChanges);
  if (watch < 0) return std::nullopt;
  return watch;
}

void FolderWatch::drain(const std::function<void(const FolderChange&)>& on_change) {
  if (!queue_) return;
  alignas(inotify_event) std::array<char, 16384> buffer;
  for (;;) {
    ssize_t n = ::read(queue_.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      // A queue that cannot be read can no longer vouch for anything.
      queue_.reset();
      on_change(FolderChange{.kind = FolderChange::Kind::lost});
      return;
    }
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(n)) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + offset, sizeof event);
      const char* name = buffer.data() + offset + sizeof event;
      offset += sizeof event + event.len;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        on_change(FolderChange{.kind = FolderChange::Kind::lost});
      } else if ((event.mask & kFolderGone) != 0) {
        on_change(FolderChange{.kind = FolderChange::Kind::folder_gone, .watch = event.wd});
      } else {
        // The kernel pads the name with NULs.
        on_change(FolderChange{.kind = FolderChange::Kind::entry,
                               .watch = event.wd,
                               .name = std::string_view(name, ::strnlen(name, event.len))});
      }
    }
  }
}

bool FolderWatch::reports_every_change(const Path& path) {
  struct statfs facts;
  if (::statfs(path.c_str(), &facts) != 0) return false;
  for (auto type : kReportingFilesystems) {
    if (facts.f_type == type) return true;
  }
  return false;
}

}  // namespace ordwyn::platform
