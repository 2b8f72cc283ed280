// SandboxRoot: the validated, resolved folder that confines one operation.
//
// Built fresh for every operation on a managed root. from_path refuses, in
// this order (SandboxRootError, English message):
//   1. a path that is not absolute
//        "sandbox root must be an absolute path, got: <path>"
//   2. a network path: one beginning with two slashes
//        "UNC sandbox roots are not supported: <path>"
//   3. a path holding a ".." component (containment never treats ".."
//      lexically, and a link before it would be followed)
//        "sandbox root must not contain '..' components: <path>"
//   4. a path that is itself a symbolic link (tested before resolving,
//      which would follow it and hide it)
//        "sandbox root must not be a symlink, junction, or reparse point: <path>"
//   5. a path that cannot be resolved strictly (links among its ancestors
//      are followed here)
//        "sandbox root does not exist or cannot be resolved: <path> (<error>)"
//   6. a resolved path that is not a directory
//        "sandbox root is not a directory: <resolved>"
//   7. a resolved folder on a network filesystem
//        "UNC sandbox roots are not supported: <path> (<fs type>)"
//   8. a resolved path that is not valid UTF-8 (its files could not be
//      recorded or reported as text)
//        "sandbox root path is not valid UTF-8: <resolved>"
// The result holds the resolved path.
#ifndef ORDWYN_SCANNER_SANDBOX_ROOT_H_
#define ORDWYN_SCANNER_SANDBOX_ROOT_H_

#include <stdexcept>
#include <string>

#include "ordwyn/domain/validators.h"

namespace ordwyn {

class SandboxRootError : public std::invalid_argument {
 public:
  explicit SandboxRootError(const std::string& message) : std::invalid_argument(message) {}
};

class SandboxRoot {
 public:
  // Throws SandboxRootError (never another error for a disk condition).
  static SandboxRoot from_path(const Path& raw_path);

  // The resolved absolute path of an existing directory.
  const Path& path() const { return path_; }

  bool operator==(const SandboxRoot&) const = default;

 private:
  explicit SandboxRoot(Path path) : path_(std::move(path)) {}
  Path path_;
};

}  // namespace ordwyn

#endif  // ORDWYN_SCANNER_SANDBOX_ROOT_H_
