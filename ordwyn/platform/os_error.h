// OsError: an operating-system call that failed.
//
// Carries the errno value, the operation and the one or two paths involved.
// what() reads like "[Errno 17] File exists: '/a/x' -> '/b/x'": callers put
// that text unchanged into failure reasons.
#ifndef ORDWYN_PLATFORM_OS_ERROR_H_
#define ORDWYN_PLATFORM_OS_ERROR_H_

#include <optional>
#include <stdexcept>
#include <string>

#include "ordwyn/domain/validators.h"

namespace ordwyn::platform {

class OsError : public std::runtime_error {
 public:
  OsError(int error_number, std::string operation, std::optional<Path> path = std::nullopt,
          std::optional<Path> path2 = std::nullopt);

  int error_number() const { return errno_; }
  const std::string& operation() const { return operation_; }
  const std::optional<Path>& path() const { return path_; }
  const std::optional<Path>& path2() const { return path2_; }

  bool already_exists() const;  // EEXIST (ENOTEMPTY too, for rename onto a folder)
  bool not_found() const;       // ENOENT

 private:
  int errno_;
  std::string operation_;
  std::optional<Path> path_;
  std::optional<Path> path2_;
};

// Throws OsError for the current errno.
[[noreturn]] void throw_os_error(std::string operation, std::optional<Path> path = std::nullopt,
                                 std::optional<Path> path2 = std::nullopt);

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_OS_ERROR_H_
