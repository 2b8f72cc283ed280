/*
 * Looks up the real user's passwd entry with the reentrant getpwuid_r, growing the string buffer
 * on demand.
 */
#include "ordwyn/platform/user_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ordwyn::platform {

std::optional<std::string> passwd_home_directory() {
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  while (true) {
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    // ERANGE means the buffer was too small. It doubles from the sysconf hint or 16384 and stops
    // growing at 1 MiB; after that, ERANGE returns nullopt.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::string(result->pw_dir);
  }
}

}  // namespace ordwyn::platform
