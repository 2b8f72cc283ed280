/*
 * Thin POSIX wrappers for the vault's staging files. Both the exclusive openat and the write loop
 * retry on EINTR and turn any other error into platform::OsError naming the caller's path.
 */
#include "ordwyn/vault_engine/staging_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ordwyn/platform/os_error.h"

namespace ordwyn {

platform::UniqueFd create_staging_file(int dir_fd, const std::string& name, const Path& shown_as) {
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) platform::throw_os_error("create vault staging file", shown_as);
  return platform::UniqueFd(fd);
}

void write_all(int fd, const std::byte* data, std::size_t size, const Path& shown_as) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::throw_os_error("write vault staging file", shown_as);
    }
    // A short write only advances the cursor. For example, 10 bytes written as 6 and then 4 end
    // with size at 0; a zero-byte request writes nothing.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace ordwyn
