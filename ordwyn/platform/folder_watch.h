// FolderWatch: a queue of changes to watched folders (inotify), owned.
//
// A folder is watched for its entries coming and going (created, removed,
// moved in or out) and for itself going away from where it was watched
// (removed, moved, its filesystem unmounted). What is watched is the folder,
// not its path: a watch keeps reporting for the folder wherever it is moved.
// The kernel drops changes when its queue is full; the watcher then reports
// them lost, and whatever a caller concluded from any watched folder must be
// read afresh.
//
// One thread at a time.
#ifndef ORDWYN_PLATFORM_FOLDER_WATCH_H_
#define ORDWYN_PLATFORM_FOLDER_WATCH_H_

#include <functional>
#include <optional>
#include <string_view>

#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/unique_fd.h"

namespace ordwyn::platform {

// One change read from the queue.
struct FolderChange {
  enum class Kind {
    // An entry of the folder `watch` came or went: `name` (empty where the
    // kernel named none).
    entry,
    // The folder `watch` was removed, moved, or unmounted, or its watch
    // ended: its later entries say nothing about the path it was watched at.
    folder_gone,
    // Changes were lost (the queue overflowed or cannot be read): any
    // watched folder may have changed.
    lost,
  };
  Kind kind = Kind::lost;
  int watch = -1;         // entry and folder_gone
  std::string_view name;  // entry only; valid during the call it is handed to
};

class FolderWatch {
 public:
  // Opens a change queue. Without one (the kernel's limits reached) the
  // watcher is not valid(): it watches nothing and reports nothing.
  FolderWatch();
  // Adopts `queue`, a descriptor read without waiting, as the change queue:
  // tests hand in one whose reads fail.
  explicit FolderWatch(UniqueFd queue);

  bool valid() const { return queue_.valid(); }

  // Starts watching the folder at `path`, a link there never followed.
  // Returns its watch number, the same one for a folder already watched; or
  // nullopt when it cannot be watched: nothing there, a link or a non-folder,
  // the kernel's limits reached, or no queue.
  std::optional<int> watch(const Path& path);

  // Reads every change queued now, without waiting, and hands each to
  // `on_change` in the order the kernel queued them. A queue that cannot be
  // read is reported `lost` once and closed: not valid() from then on.
  void drain(const std::function<void(const FolderChange&)>& on_change);

  // True when the filesystem holding `path` reports every change of a
  // folder's entries to a watch: local ones (ext2/3/4, XFS, Btrfs, tmpfs,
  // F2FS). Not network or FUSE filesystems, where another machine's changes
  // go unreported, nor a path whose filesystem cannot be read. A link at
  // `path` is followed.
  static bool reports_every_change(const Path& path);

 private:
  UniqueFd queue_;
};

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_FOLDER_WATCH_H_
