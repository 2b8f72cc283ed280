// FileLock: an advisory lock (flock) on one folder.
//
// The lock belongs to the open file description this object owns, so two
// FileLocks on the same folder conflict even inside one process, and the
// kernel drops the lock when the description closes: at destruction, and
// when the process ends in any way, a kill included. Nothing is ever left
// locked by a process that is gone.
//
// A folder rather than a lock file inside it: a file can be deleted or
// replaced while its holders keep locking the old one, so a later process
// would lock a new file alone beside them; a folder cannot be removed while
// it holds anything, and one moved elsewhere takes what it holds with it.
//
// Advisory only: it orders the processes that take it, nothing else.
#ifndef ORDWYN_PLATFORM_FILE_LOCK_H_
#define ORDWYN_PLATFORM_FILE_LOCK_H_

#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/unique_fd.h"

namespace ordwyn::platform {

class FileLock {
 public:
  // Opens the folder `path` for locking. A link at `path` is followed, as
  // every other open of that folder's files follows it, so two spellings of
  // one folder share one lock. Holds no lock yet. Throws OsError (ENOTDIR
  // for anything but a folder).
  static FileLock open_folder(const Path& path);

  // Takes the exclusive lock when no other description holds any lock on
  // the folder: true when taken, false at once when another holds one.
  // From shared, the kernel drops the shared lock first, so a refused
  // upgrade leaves no lock at all. Throws OsError on any other failure.
  bool try_exclusive();

  // Takes the shared lock when no other description holds the exclusive
  // one: true when taken, false at once otherwise. From exclusive, the
  // kernel drops the exclusive lock first, so another process may take it
  // in between; false then, and this description holds no lock. Throws
  // OsError on any other failure.
  bool try_share();

  // Takes the shared lock, waiting as long as another description holds
  // the exclusive one (see try_share for the conversion). Throws OsError.
  void share();

  FileLock(FileLock&&) = default;
  FileLock& operator=(FileLock&&) = default;

 private:
  FileLock(UniqueFd fd, Path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  Path path_;
};

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_FILE_LOCK_H_
