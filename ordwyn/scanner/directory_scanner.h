// DirectoryScanner: walks one sandbox root read-only and reports every
// regular file as a DiscoveredFile with its "file_discovered" event.
//
// Per entry, in this order (the first that applies decides):
//   1. a reserved internal artifact name: skipped silently;
//   2. a name that is not valid UTF-8: an "unsupported_entry_type" issue,
//      the entry left untouched (a folder is not descended into);
//   3. a directory with a hard-excluded name: skipped silently;
//   4. no status from the listing: "not_found" / "permission_denied" /
//      "stat_failed" from the error;
//   5. a symbolic link: never followed; an issue by where its target lies
//      ("symlink_not_followed", "sandbox_escape_attempt",
//      "unresolvable_reference");
//   6. a directory: walked completely before the next entry (depth first);
//      a marker among its entries makes it a protected tree, recorded with
//      its "protected_tree_detected" event and not read further;
//   7. a regular file: discovered;
//   8. anything else (FIFO, socket, device): "unsupported_entry_type".
// Only a root that cannot be listed, or an error the per-entry handling does
// not cover, stops the walk: the scan run ends "failed" with one
// "scan_aborted" issue; everything gathered before stays in the result.
//
// Folders are opened relative to their parent's descriptor without following
// a link, so no link is followed at any level and paths longer than PATH_MAX
// are walked. The walk keeps its own stack (no recursion); at most
// max_open_directories folder descriptors stay open, and a folder whose
// descriptor was closed is reopened from its nearest open ancestor and must
// still be the folder that was listed.
//
// The facts of each entry come with its listing: a plain file or folder costs
// no further disk access; only links are resolved. Nothing is ever written.
#ifndef ORDWYN_SCANNER_DIRECTORY_SCANNER_H_
#define ORDWYN_SCANNER_DIRECTORY_SCANNER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/unique_fd.h"
#include "ordwyn/scanner/sandbox_root.h"
#include "ordwyn/scanner/scan_result.h"

namespace ordwyn {

// The operating-system calls of a walk; tests replace them to reach
// failures. Each throws platform::OsError.
struct ScannerIo {
  // Opens the sandbox root folder with no link anywhere on its path.
  std::function<platform::UniqueFd(const Path& root)> open_root;
  // Opens the folder `name` inside `dir_fd`, not following a link.
  std::function<platform::UniqueFd(int dir_fd, const std::string& name)> open_directory_at;
  // Lists the open folder at `dir_path`: every entry with its own status.
  // (The path is text: building a Path per folder would cost a component
  // split that grows with depth.)
  std::function<std::vector<platform::DirEntry>(int dir_fd, const std::string& dir_path)>
      list_directory;
  // Status of an open folder (to check a reopened folder's identity).
  std::function<platform::FileStatus(int fd)> stat_fd;
  // Folder descriptors the walk keeps open at once (at least 2).
  std::size_t max_open_directories = 64;

  static ScannerIo system();
};

class DirectoryScanner {
 public:
  DirectoryScanner(SandboxRoot root, Uuid managed_root_id, Clock clock = system_clock(),
                   ScannerIo io = ScannerIo::system());

  // One scan with a fresh scan id; never raises for anything the disk does.
  ScanResult run();

 private:
  SandboxRoot root_;
  Uuid managed_root_id_;
  Clock clock_;
  ScannerIo io_;
};

// Scans `root` with the system clock.
ScanResult scan_sandbox(const SandboxRoot& root, const Uuid& managed_root_id);

}  // namespace ordwyn

#endif  // ORDWYN_SCANNER_DIRECTORY_SCANNER_H_
