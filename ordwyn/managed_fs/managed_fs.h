// The only code that changes anything inside a managed root.
//
// Three operations and nothing else: none replaces, truncates, copies,
// deletes, hashes, verifies or decides. Callers make every containment, link
// and identity test beforehand and turn a thrown OsError into their own
// result.
#ifndef ORDWYN_MANAGED_FS_MANAGED_FS_H_
#define ORDWYN_MANAGED_FS_MANAGED_FS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/os_error.h"

namespace ordwyn::managed_fs {

// Produces the next block of bytes, or nullopt at the end. May throw; the
// error leaves the file written so far in place and propagates unchanged.
using BlockSource = std::function<std::optional<std::string>()>;

// One renameat2(RENAME_NOREPLACE): fails (EEXIST) when anything exists at
// `destination`; EXDEV and EINVAL are failures too. No fallback of any kind.
// Both folders are flushed after a rename that happened.
void move_no_replace(const Path& source, const Path& destination);
// Same, relative to folder descriptors opened earlier by the caller, and
// only the rename: the caller flushes the folders through the descriptors
// it holds (each engine does, reporting a failed flush its own way), so
// they are not flushed twice.
void move_no_replace_at(int source_dir_fd, const std::string& source_name, int destination_dir_fd,
                        const std::string& destination_name);

// Creates `path` exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) and writes the
// blocks in order as they are produced; short writes and EINTR handled.
// The data is fsynced before the file is closed. Returns the bytes written.
std::uint64_t write_new_file(const Path& path, const BlockSource& blocks);
// Same, creating the single entry `name` inside the folder `dir_fd`.
std::uint64_t write_new_file_at(int dir_fd, const std::string& name, const BlockSource& blocks);

// Creates exactly one folder; never its parents, never success on an
// existing entry (EEXIST), ENOENT when the parent is missing.
void create_directory_no_replace(const Path& path);
// Same, as mkdirat relative to a parent folder descriptor.
void create_directory_no_replace_at(int parent_dir_fd, const std::string& name);

}  // namespace ordwyn::managed_fs

#endif  // ORDWYN_MANAGED_FS_MANAGED_FS_H_
