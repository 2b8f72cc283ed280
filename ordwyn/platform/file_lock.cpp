/*
 * Wraps flock on a folder's own descriptor. open_folder opens the folder, following a link, and
 * takes no lock. try_exclusive and try_share ask without waiting; share waits. All three repeat a
 * call that a signal interrupted and turn any other failure into an OsError naming the folder.
 */
#include "ordwyn/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "ordwyn/platform/os_error.h"

namespace ordwyn::platform {

FileLock FileLock::open_folder(const Path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw_os_error("open", path);
  return FileLock(std::move(fd), path);
}

namespace {

// flock without waiting: true when taken, false when another holds a
// conflicting lock.
bool try_flock(int fd, int operation, const Path& path) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    // EWOULDBLOCK is the only answer counted as a refusal; EINTR goes round the loop again, and
    // anything else throws.
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw_os_error("flock", path);
  }
}

}  // namespace

bool FileLock::try_exclusive() { return try_flock(fd_.get(), LOCK_EX, path_); }

bool FileLock::try_share() { return try_flock(fd_.get(), LOCK_SH, path_); }

void FileLock::share() {
  while (::flock(fd_.get(), LOCK_SH) != 0) {
    if (errno != EINTR) throw_os_error("flock", path_);
  }
}

}  // namespace ordwyn::platform
