// FolderResolutionCache: non-strict resolution of many paths within one
// operation (one plan) without walking each of them from "/".
//
// resolve(path) answers as platform::resolve_non_strict(path) does for the
// same disk. The nearest existing folder above the path's name (its own
// folder, or the first ancestor that exists when that folder is missing)
// has its resolved form kept under the folder's text and identity (st_dev,
// st_ino) when it is a folder and not a link; a later path reaching a
// folder of the same text and the same identity starts from the kept form,
// so it costs a status read of each folder up to that one and one of its
// own name instead of one per component from "/" (what lies below a missing
// folder is kept as written, as the walk keeps it). A folder replaced since
// (another identity), turned into a link or gone is walked afresh, and so is
// every path the short form does not cover exactly: a "." or ".."
// component, a relative path, a link where the nearest folder or the name
// should be, an error.
//
// Within one operation a kept folder's resolution is trusted while the folder
// keeps its identity: the operation has resolved its root live before it
// starts. Lives for one operation on one thread; never shared or stored.
#ifndef ORDWYN_DESTINATION_FOLDER_RESOLUTION_CACHE_H_
#define ORDWYN_DESTINATION_FOLDER_RESOLUTION_CACHE_H_

#include <string>
#include <unordered_map>

#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/fs.h"

namespace ordwyn {

class FolderResolutionCache {
 public:
  // Throws platform::OsError as platform::resolve_non_strict does.
  Path resolve(const Path& path);

  // Number of folders kept (for tests).
  std::size_t kept_folders() const { return folders_.size(); }

 private:
  struct Folder {
    platform::FileIdentity identity;
    std::string resolved;
  };
  std::unordered_map<std::string, Folder> folders_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DESTINATION_FOLDER_RESOLUTION_CACHE_H_
