// FileLock: an advisory lock (flock) on one lock file.
//
// The lock belongs to the open file description this object owns, so two
// FileLocks on the same file conflict even inside one process, and the
// kernel drops the lock when the description closes: at destruction, and
// when the process ends in any way, a kill included. Nothing is ever left
// locked by a process that is gone.
//
// Advisory only: it orders the processes that take it, nothing else.
#ifndef ORDWYN_PLATFORM_FILE_LOCK_H_
#define ORDWYN_PLATFORM_FILE_LOCK_H_

#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/unique_fd.h"

namespace ordwyn::platform {

class FileLock {
 public:
  // Opens `path` for locking, creating an empty file (mode 0600) when there
  // is none; a link at `path` is refused (ELOOP), not followed. Holds no
  // lock yet. Throws OsError.
  static FileLock open(const Path& path);

  // Takes the exclusive lock when no other description holds any lock on
  // the file: true when taken, false at once when another holds one. From
  // shared, the conversion is not atomic (the kernel drops the shared lock
  // first). Throws OsError on any other failure.
  bool try_exclusive();

  // Takes the shared lock, waiting as long as another description holds the
  // exclusive one. From exclusive, the conversion is not atomic: the kernel
  // drops the exclusive lock first, so another process may take it in
  // between; this call then waits until that one lets it go. Throws OsError.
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
