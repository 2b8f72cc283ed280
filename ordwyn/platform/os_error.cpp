/*
 * Builds the OsError exception. The constructor renders the what() text once, from errno, a
 * locale-independent system message and the quoted paths. It also keeps the raw parts for callers
 * that branch on them. throw_os_error reads errno first, so it must run straight after the failing
 * call, before anything else can change errno.
 */
#include "ordwyn/platform/os_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace ordwyn::platform {

namespace {

// The untranslated system message: the text must not depend on the locale,
// and strerrordesc_np is thread-safe where strerror is not.
std::string system_message(int error_number) {
  const char* text = ::strerrordesc_np(error_number);
  if (text == nullptr) return "Unknown error " + std::to_string(error_number);
  return text;
}

std::string render(int error_number, const std::optional<Path>& path,
                   const std::optional<Path>& path2) {
  std::string text = "[Errno " + std::to_string(error_number) + "] " + system_message(error_number);
  if (path) {
    text += ": " + repr_path(*path);
    // path2 appears in the text only when path is also set, joined by " -> ".
    if (path2) text += " -> " + repr_path(*path2);
  }
  return text;
}

}  // namespace

OsError::OsError(int error_number, std::string operation, std::optional<Path> path,
                 std::optional<Path> path2)
    : std::runtime_error(render(error_number, path, path2)),
      errno_(error_number),
      operation_(std::move(operation)),
      path_(std::move(path)),
      path2_(std::move(path2)) {}

bool OsError::already_exists() const { return errno_ == EEXIST || errno_ == ENOTEMPTY; }

bool OsError::not_found() const { return errno_ == ENOENT; }

void throw_os_error(std::string operation, std::optional<Path> path, std::optional<Path> path2) {
  // Copied before any string is built, since building the operation and paths can allocate and
  // change errno.
  int error_number = errno;
  throw OsError(error_number, std::move(operation), std::move(path), std::move(path2));
}

}  // namespace ordwyn::platform
