#include "ordwyn/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "ordwyn/platform/os_error.h"

namespace ordwyn::platform {

FileLock FileLock::open(const Path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw_os_error("open", path);
  return FileLock(std::move(fd), path);
}

bool FileLock::try_exclusive() {
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw_os_error("flock", path_);
  }
}

void FileLock::share() {
  while (::flock(fd_.get(), LOCK_SH) != 0) {
    if (errno != EINTR) throw_os_error("flock", path_);
  }
}

}  // namespace ordwyn::platform
