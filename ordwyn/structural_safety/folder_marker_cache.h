// FolderMarkerCache: the marker answers of folders (classify_directory of a
// listing) kept for one command, such as a batch of moves, so a folder that
// many checks pass through is listed once and not once per check.
//
// Each answer stays exact: before a folder is listed it is watched for
// changes (inotify), and every answer first reads what changed since. An
// entry that could be a project marker coming or going, the folder itself
// moved, deleted or unmounted, or a change queue that overflowed drops the
// answer, and the next check lists the folder afresh. Other entries coming
// and going (the command's own moves among them) change no answer and keep
// it. A folder's change time is no key here: every move into the folder
// changes it, and a coarse clock can give a change by another program the
// same time as the command's own.
//
// Only folders on local filesystems whose changes the kernel reports
// completely are kept (ext2/3/4, XFS, Btrfs, tmpfs, F2FS); on anything else
// (network and FUSE filesystems, where another machine's changes go
// unreported), or without a change queue (its limits reached), every check
// lists afresh, as without a cache.
//
// Lives for one command on one thread; owns its change queue.
#ifndef ORDWYN_STRUCTURAL_SAFETY_FOLDER_MARKER_CACHE_H_
#define ORDWYN_STRUCTURAL_SAFETY_FOLDER_MARKER_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/folder_watch.h"
#include "ordwyn/structural_safety/structural_protection.h"
#include "ordwyn/structural_safety/structural_rules.h"

namespace ordwyn {

class FolderMarkerCache {
 public:
  FolderMarkerCache();

  // classify_directory of a listing of the folder at `path`, whose no-follow
  // status the caller has just read as `identity`. From the cache when this
  // folder was listed at this path and nothing that could change the answer
  // happened since; otherwise listed now with `fs.list_directory` (its error
  // propagates unchanged and nothing is kept).
  std::optional<StructuralProtection> marker_answer(const Path& path,
                                                    const StatIdentity& identity,
                                                    const StructuralFs& fs);

  // Folders whose answer is kept now (for tests and diagnostics).
  std::size_t cached_folders();

  // True when an entry of this name, of any kind, could be a project marker.
  static bool could_be_marker(std::string_view name);
  // True when folders at `path` are on a filesystem whose answers are kept.
  static bool reports_every_change(const Path& path);

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  struct Entry {
    Path path;
    int watch;
    std::optional<StructuralProtection> answer;
  };

  // Applies every queued change to the kept answers.
  void drain_changes();
  void forget_watch(int watch);

  platform::FolderWatch changes_;  // not valid when the kernel gave no queue
  std::map<Key, Entry> entries_;
  std::map<int, Key> by_watch_;
};

}  // namespace ordwyn

#endif  // ORDWYN_STRUCTURAL_SAFETY_FOLDER_MARKER_CACHE_H_
