// The filesystem calls the agent's engines make, instead of calling the OS.
//
// POSIX/Linux implementation; a Windows one could sit beside it. Nothing
// here follows a symbolic link unless its name says "follow" or "resolve".
// A symbolic link is what the rest of the agent calls a reparse point;
// junctions and the reparse attribute do not exist on Linux and are always
// reported absent.
//
// Times: every OS timestamp becomes a UtcTime through os_time_to_utc (floor
// to the microsecond). Creation time is the statx birth time; where the
// filesystem has none, the modification time (never st_ctime, which changes
// on rename and chmod). A status whose time lies outside the years 1 to 9999
// (tmpfs and others accept such times) cannot be represented: the stat
// functions fail with EOVERFLOW and a listing gives that entry no status
// and stat_error EOVERFLOW.
//
// Failures are thrown as OsError unless a function says otherwise.
#ifndef ORDWYN_PLATFORM_FS_H_
#define ORDWYN_PLATFORM_FS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/unique_fd.h"

namespace ordwyn::platform {

// The one conversion of OS timestamps (seconds + nanoseconds since the Unix
// epoch) into the agent's time: floor to the microsecond. Throws
// std::invalid_argument outside the years 1 to 9999.
UtcTime os_time_to_utc(std::int64_t seconds, std::int64_t nanoseconds);

enum class FileKind { regular, directory, symlink, fifo, socket, char_device, block_device, unknown };

// The kind named by a st_mode / stx_mode value.
FileKind kind_of_mode(unsigned mode);

// Volume + file index on Windows; st_dev + st_ino here.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An OS timestamp exactly as the filesystem holds it.
struct OsTimestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const OsTimestamp&) const = default;
};

struct FileStatus {
  FileKind kind = FileKind::unknown;
  bool is_symlink = false;         // the "reparse point" of the agent's rules
  bool is_junction = false;        // always false on Linux
  bool has_reparse_attribute = false;  // == is_symlink on Linux
  FileIdentity identity;
  std::uint64_t size = 0;
  UtcTime modified;
  UtcTime created;  // birth time, else modification time
  // The same two times at full precision: what tells a change within one
  // microsecond apart (identity snapshots compare these).
  OsTimestamp modified_exact;
  OsTimestamp created_exact;
  bool operator==(const FileStatus&) const = default;
};

// Status of the entry at `path` itself (a link is reported, not followed).
FileStatus stat_no_follow(const Path& path);
// Same, but nullopt when nothing exists at `path` (ENOENT or ENOTDIR).
std::optional<FileStatus> stat_no_follow_if_exists(const Path& path);
// Same, for a path held as text: a caller probing every prefix of a deep
// path builds no Path (whose constructor splits every component) per probe.
std::optional<FileStatus> stat_no_follow_if_exists(const char* path);
// Status following links (for resolved paths only).
FileStatus stat_follow(const Path& path);
// Status of an open descriptor.
FileStatus stat_fd(int fd);
// Status of `name` in the folder `dir_fd`, not following a link.
FileStatus stat_at_no_follow(int dir_fd, const std::string& name);

// Opens a regular file for reading: O_RDONLY|O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC,
// so a link fails (ELOOP) and a FIFO or device swapped in cannot block.
// The caller checks the kind through stat_fd.
UniqueFd open_read_no_follow(const Path& path);
// Opens `relative` (no leading '/', no "..") beneath the folder `root_fd`
// with openat2 RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS, or, where the kernel
// lacks openat2, component by component with O_NOFOLLOW. `flags` are open
// flags (O_RDONLY|O_NONBLOCK etc.); O_NOFOLLOW|O_CLOEXEC are always added.
// `relative` that is empty, absolute or holds ".." is refused (EXDEV; EINVAL
// when empty).
UniqueFd open_beneath(int root_fd, const Path& relative, int flags);
// The component-by-component form open_beneath falls back to: every folder
// on the way opened O_NOFOLLOW|O_DIRECTORY, the last component O_NOFOLLOW.
UniqueFd open_beneath_by_components(int root_fd, const Path& relative, int flags);
// Opens a folder at an absolute path with every component opened
// O_NOFOLLOW from "/": fails with ELOOP when any component is a link
// (ENOTDIR when one is not a folder); every folder open here reports a link
// as ELOOP.
// A relative path or a ".." component is refused (EINVAL).
UniqueFd open_directory_no_follow(const Path& absolute);
// Opens the folder `name` inside `dir_fd`, not following a link. `name` is
// one component: empty, ".", ".." or a name holding '/' is refused (EINVAL),
// as in every *_at function here.
UniqueFd open_directory_at(int dir_fd, const std::string& name);

// Creates the folder `name` inside `dir_fd` with the permission bits `mode`
// (the umask applies). Returns 0, or the errno: EEXIST when anything is
// there already, a link included (never followed). The caller names the
// folder in its own error.
int create_directory_at(int dir_fd, const std::string& name, unsigned mode);
// Removes the entry `name` (not a folder) from `dir_fd`; a link is removed
// itself, never its target. Returns 0 or the errno.
int remove_file_at(int dir_fd, const std::string& name);
// Removes the entry at `path` (not a folder; a link is removed itself, and
// links in the folders above are followed as any open follows them).
// Returns 0 or the errno.
int remove_file(const Path& path);

// Where the open folder `dir_fd` is now: its absolute path as the kernel
// tracks it (after renames of it or of its ancestors), or nullopt when that
// cannot be told (the folder was removed, /proc is unavailable).
std::optional<Path> current_path_of_folder(int dir_fd);

// Reads up to buffer.size() bytes; retries EINTR; 0 at end of file.
std::size_t read_some(int fd, std::span<std::byte> buffer);
// Reads until the buffer is full or end of file; returns the count.
std::size_t read_full(int fd, std::span<std::byte> buffer);

// What write_all did: the bytes that went out, and the errno of the write
// that stopped it (0 when every byte went out).
struct WriteOutcome {
  std::size_t written = 0;
  int error = 0;
};
// Writes all of `bytes`, retrying short writes and EINTR, and stops at the
// first other failure. On a non-blocking descriptor that may be EAGAIN: the
// caller waits and writes the rest.
WriteOutcome write_all(int fd, std::string_view bytes);
// The same, throwing OsError(errno, operation, shown_as) on a failure.
void write_all(int fd, std::string_view bytes, const char* operation, const Path& shown_as);

// Creates the file `name` (relative to `dir_fd` as openat takes it; with
// AT_FDCWD a path) for writing, exclusively: O_CREAT|O_EXCL|O_NOFOLLOW with
// the permission bits `mode` (the umask applies), EINTR retried. Anything
// already there, a dangling link included, is refused (EEXIST) and left as
// it is: never truncated, never followed. Throws OsError(errno, operation,
// shown_as).
UniqueFd create_new_file(int dir_fd, const std::string& name, unsigned mode, const char* operation,
                         const Path& shown_as);

struct DirEntry {
  std::string name;          // raw bytes; may be invalid UTF-8
  bool name_is_utf8 = true;  // callers report invalid names and leave them alone
  // Status of the entry itself; absent when the entry vanished or could not
  // be stat'ed (stat_error holds the errno then).
  std::optional<FileStatus> status;
  int stat_error = 0;
};

// Lists a folder (not following a link at `path`), entries in the order the
// OS gives, without "." and "..".
std::vector<DirEntry> list_directory(const Path& path);
std::vector<DirEntry> list_directory_fd(int dir_fd);
// Lists a folder by name and kind only: the kind the listing itself gives
// (readdir's d_type), with one status read only where the filesystem gives
// none; cheaper than list_directory when only names and kinds matter. Each
// status carries the kind and the link flags, nothing else. An entry gone
// before its kind could be read is left out; one whose kind could not be
// read has no status and its errno in stat_error. A link at `path` is not
// followed and fails as a file there does (ENOTDIR).
std::vector<DirEntry> list_directory_kinds(const Path& path);

// Strict resolution: every component must exist; links followed (realpath).
Path resolve_strict(const Path& path);
// Non-strict: the longest existing prefix resolved, the missing tail kept
// lexically ("." and empty components dropped, ".." kept as it stands so
// that containment fails closed). A relative path is taken from the current
// folder. A link in the existing prefix is followed even when its target is
// missing, so a dangling link cannot make an outside path look inside.
Path resolve_non_strict(const Path& path);

// Name of the network filesystem holding `path` ("nfs", "smb", "cifs",
// "smb2", "afs", "coda", "ncp", "ceph", "9p"), or nullopt for a local one
// (statfs f_type; a link at `path` is followed). FUSE counts as local: its
// type does not tell a remote backend from a local one.
std::optional<std::string> network_filesystem_type(const Path& path);

// Durability helpers: what the agent publishes is on disk before it reports
// success. fsync_file and fsync_directory flush what the path names (a link
// at the path is followed: flushing changes nothing).
void fsync_fd(int fd);
void fsync_file(const Path& path);
void fsync_directory(const Path& path);

// Creates the folder and its missing parents (the application-data folder);
// an existing folder (or a link to one) is fine, an existing non-folder
// fails (ENOTDIR). Call it qualified: unqualified, a std::filesystem::path
// argument also finds std::filesystem::create_directories.
// Each folder created is made durable in its parent.
void create_directories(const Path& path);

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_FS_H_
