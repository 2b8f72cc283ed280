#include "ordwyn/platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>

#include "ordwyn/platform/path_rules.h"

namespace ordwyn::platform {

namespace {

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;
// Links followed while resolving one path before ELOOP, as the kernel does.
constexpr int kMaxLinkHops = 40;
constexpr int kMaxOpenRetries = 64;

std::optional<UtcTime> to_utc(const struct statx_timestamp& t) {
  return UtcTime::try_from_unix_nanos(t.tv_sec, t.tv_nsec);
}

// The status a statx call gave, or nullopt when one of its times lies
// outside the years 1 to 9999 (filesystems accept such times; the agent
// cannot store them): callers report that as EOVERFLOW, the errno stat()
// itself uses for a value it cannot represent.
std::optional<FileStatus> from_statx(const struct statx& sx) {
  const std::optional<UtcTime> modified = to_utc(sx.stx_mtime);
  const std::optional<UtcTime> born =
      (sx.stx_mask & STATX_BTIME) ? to_utc(sx.stx_btime) : modified;
  if (!modified || !born) return std::nullopt;
  FileStatus status;
  status.kind = kind_of_mode(sx.stx_mode);
  status.is_symlink = status.kind == FileKind::symlink;
  status.is_junction = false;
  status.has_reparse_attribute = status.is_symlink;
  // makedev gives the same number as st_dev, so identities from stat() and
  // statx() compare equal.
  status.identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  status.identity.inode = sx.stx_ino;
  status.size = sx.stx_size;
  status.modified = *modified;
  // Never ctime: it moves on rename and chmod, and a creation time must not.
  status.created = *born;
  const struct statx_timestamp& born_at = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  status.modified_exact = OsTimestamp{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  status.created_exact = OsTimestamp{born_at.tv_sec, born_at.tv_nsec};
  return status;
}

FileStatus status_of(const struct statx& sx, const char* operation, std::optional<Path> path) {
  std::optional<FileStatus> status = from_statx(sx);
  if (!status) throw OsError(EOVERFLOW, operation, std::move(path));
  return *status;
}

// statx, returning 0 or the errno.
int try_statx(int dir_fd, const char* name, int flags, struct statx* out) {
  int rc;
  do {
    rc = ::statx(dir_fd, name, flags, kStatxMask, out);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// A bare entry name: one component, never a way out of the folder.
bool is_single_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void ensure_single_component(const std::string& name, const char* operation) {
  if (!is_single_component(name)) throw OsError(EINVAL, operation, Path(name));
}

int open_retry(int dir_fd, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the folder `name` in `dir_fd` without following a link. The kernel
// answers ENOTDIR for a link there; it is reported as ELOOP, as openat2
// does, so callers can tell a link from a file.
int open_folder_no_follow(int dir_fd, const char* name) {
  int fd = open_retry(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOTDIR) {
    struct statx sx;
    if (try_statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, &sx) == 0 && S_ISLNK(sx.stx_mode)) {
      errno = ELOOP;
    } else {
      errno = ENOTDIR;
    }
  }
  return fd;
}

void ensure_beneath_input(const Path& relative) {
  const std::string& text = relative.native();
  if (text.empty()) throw OsError(EINVAL, "open_beneath", relative);
  if (posix_is_absolute(text) || has_dotdot_component(text)) {
    throw OsError(EXDEV, "open_beneath", relative);
  }
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of the folder open as `folder` (owned from here on), in the
// order the OS gives, without "." and "..": `make_entry(dir_fd, raw)` turns
// each into a DirEntry, or nullopt to leave it out. Failures are reported as
// list_directory of `path`.
template <typename MakeEntry>
std::vector<DirEntry> read_entries(UniqueFd folder, const std::optional<Path>& path,
                                   MakeEntry make_entry) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(folder.get()));
  if (!dir) throw_os_error("list_directory", path);
  folder.release();  // the stream owns it now
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* raw = ::readdir(dir.get());
    if (raw == nullptr) {
      if (errno != 0) throw_os_error("list_directory", path);
      break;
    }
    std::string_view name(raw->d_name);
    if (name == "." || name == "..") continue;
    std::optional<DirEntry> entry = make_entry(::dirfd(dir.get()), *raw);
    if (!entry) continue;
    entry->name.assign(name);
    entry->name_is_utf8 = is_valid_utf8(entry->name);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// An entry with its full status.
std::optional<DirEntry> entry_with_status(int dir_fd, const struct dirent& raw) {
  DirEntry entry;
  struct statx sx;
  int error_number = try_statx(dir_fd, raw.d_name, AT_SYMLINK_NOFOLLOW, &sx);
  if (error_number == 0) {
    entry.status = from_statx(sx);
    if (!entry.status) entry.stat_error = EOVERFLOW;
  } else {
    entry.stat_error = error_number;
  }
  return entry;
}

std::optional<FileKind> kind_of_d_type(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return FileKind::regular;
    case DT_DIR: return FileKind::directory;
    case DT_LNK: return FileKind::symlink;
    case DT_FIFO: return FileKind::fifo;
    case DT_SOCK: return FileKind::socket;
    case DT_CHR: return FileKind::char_device;
    case DT_BLK: return FileKind::block_device;
    default: return std::nullopt;
  }
}

FileStatus status_of_kind(FileKind kind) {
  FileStatus status;
  status.kind = kind;
  status.is_symlink = kind == FileKind::symlink;
  status.has_reparse_attribute = status.is_symlink;
  return status;
}

// An entry with its kind only: the listing's own where it gives one, else
// one status read; an entry gone by then is no entry of the folder.
std::optional<DirEntry> entry_with_kind(int dir_fd, const struct dirent& raw) {
  DirEntry entry;
  if (std::optional<FileKind> kind = kind_of_d_type(raw.d_type)) {
    entry.status = status_of_kind(*kind);
    return entry;
  }
  struct statx sx;
  int error_number = try_statx(dir_fd, raw.d_name, AT_SYMLINK_NOFOLLOW, &sx);
  if (error_number == ENOENT) return std::nullopt;
  if (error_number == 0) {
    entry.status = status_of_kind(kind_of_mode(sx.stx_mode));
  } else {
    entry.stat_error = error_number;
  }
  return entry;
}

std::vector<DirEntry> list_fd(int dir_fd, const std::optional<Path>& path) {
  // A fresh descriptor of the same folder: the listing owns it, and a
  // separate open file description keeps the caller's offset untouched.
  int own = open_retry(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) throw_os_error("list_directory", path);
  return read_entries(UniqueFd(own), path, entry_with_status);
}

std::string read_link(const std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) throw_os_error("readlink", Path(path));
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parent_of(const std::string& absolute) {
  std::size_t slash = absolute.find_last_of('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return absolute.substr(0, slash);
}

}  // namespace

UtcTime os_time_to_utc(std::int64_t seconds, std::int64_t nanoseconds) {
  return UtcTime::from_unix_nanos(seconds, nanoseconds);
}

FileKind kind_of_mode(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return FileKind::regular;
    case S_IFDIR: return FileKind::directory;
    case S_IFLNK: return FileKind::symlink;
    case S_IFIFO: return FileKind::fifo;
    case S_IFSOCK: return FileKind::socket;
    case S_IFCHR: return FileKind::char_device;
    case S_IFBLK: return FileKind::block_device;
    default: return FileKind::unknown;
  }
}

FileStatus stat_no_follow(const Path& path) {
  struct statx sx;
  int error_number = try_statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, &sx);
  if (error_number != 0) throw OsError(error_number, "stat", path);
  return status_of(sx, "stat", path);
}

std::optional<FileStatus> stat_no_follow_if_exists(const Path& path) {
  struct statx sx;
  int error_number = try_statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, &sx);
  if (error_number == ENOENT || error_number == ENOTDIR) return std::nullopt;
  if (error_number != 0) throw OsError(error_number, "stat", path);
  return status_of(sx, "stat", path);
}

std::optional<FileStatus> stat_no_follow_if_exists(const char* path) {
  struct statx sx;
  int error_number = try_statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, &sx);
  if (error_number == ENOENT || error_number == ENOTDIR) return std::nullopt;
  if (error_number != 0) throw OsError(error_number, "stat", Path(path));
  std::optional<FileStatus> status = from_statx(sx);
  if (!status) throw OsError(EOVERFLOW, "stat", Path(path));
  return status;
}

FileStatus stat_follow(const Path& path) {
  struct statx sx;
  int error_number = try_statx(AT_FDCWD, path.c_str(), 0, &sx);
  if (error_number != 0) throw OsError(error_number, "stat", path);
  return status_of(sx, "stat", path);
}

FileStatus stat_fd(int fd) {
  struct statx sx;
  int error_number = try_statx(fd, "", AT_EMPTY_PATH, &sx);
  if (error_number != 0) throw OsError(error_number, "fstat");
  return status_of(sx, "fstat", std::nullopt);
}

FileStatus stat_at_no_follow(int dir_fd, const std::string& name) {
  ensure_single_component(name, "stat");
  struct statx sx;
  int error_number = try_statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, &sx);
  if (error_number != 0) throw OsError(error_number, "stat", Path(name));
  return status_of(sx, "stat", Path(name));
}

UniqueFd open_read_no_follow(const Path& path) {
  int fd = open_retry(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw_os_error("open", path);
  return UniqueFd(fd);
}

UniqueFd open_beneath(int root_fd, const Path& relative, int flags) {
  ensure_beneath_input(relative);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? 0666 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // EAGAIN: a concurrent rename raced the lookup and the kernel asks for a
    // retry; a folder renamed without pause still ends in a failure.
    if (errno == EINTR || (errno == EAGAIN && attempt < kMaxOpenRetries)) continue;
    if (errno == ENOSYS) return open_beneath_by_components(root_fd, relative, flags);
    throw_os_error("open_beneath", relative);
  }
}

UniqueFd open_beneath_by_components(int root_fd, const Path& relative, int flags) {
  ensure_beneath_input(relative);
  std::vector<std::string_view> parts = posix_components(relative.native());
  if (parts.empty()) throw OsError(EINVAL, "open_beneath", relative);
  UniqueFd current;
  int at = root_fd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name(parts[i]);
    int fd = open_folder_no_follow(at, name.c_str());
    if (fd < 0) throw_os_error("open_beneath", relative);
    current.reset(fd);
    at = current.get();
  }
  std::string last(parts.back());
  int fd = open_retry(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw_os_error("open_beneath", relative);
  return UniqueFd(fd);
}

UniqueFd open_directory_no_follow(const Path& absolute) {
  const std::string& text = absolute.native();
  if (!posix_is_absolute(text) || has_dotdot_component(text)) {
    throw OsError(EINVAL, "open_directory", absolute);
  }
  // One lookup in the kernel refusing a link anywhere on the way; the walk
  // below is the same rule where the kernel lacks openat2.
  struct open_how how {};
  // A link as the last component is ELOOP too (with O_NOFOLLOW it would be
  // ENOTDIR, like a file).
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  for (int attempt = 0;; ++attempt) {
    long opened = ::syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how);
    if (opened >= 0) return UniqueFd(static_cast<int>(opened));
    if (errno == EINTR || (errno == EAGAIN && attempt < kMaxOpenRetries)) continue;
    if (errno == ENOSYS || errno == EAGAIN) break;
    throw_os_error("open_directory", absolute);
  }
  int fd = open_retry(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_os_error("open_directory", absolute);
  UniqueFd current(fd);
  for (std::string_view part : posix_components(text)) {
    std::string name(part);
    fd = open_folder_no_follow(current.get(), name.c_str());
    if (fd < 0) throw_os_error("open_directory", absolute);
    current.reset(fd);
  }
  return current;
}

UniqueFd open_directory_at(int dir_fd, const std::string& name) {
  ensure_single_component(name, "open_directory");
  int fd = open_folder_no_follow(dir_fd, name.c_str());
  if (fd < 0) throw_os_error("open_directory", Path(name));
  return UniqueFd(fd);
}

int create_directory_at(int dir_fd, const std::string& name, unsigned mode) {
  if (!is_single_component(name)) return EINVAL;
  return ::mkdirat(dir_fd, name.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int remove_file_at(int dir_fd, const std::string& name) {
  if (!is_single_component(name)) return EINVAL;
  return ::unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
}

int remove_file(const Path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

namespace {

// The kernel's name for what `fd` is open on, or nullopt when it cannot be
// told (removed, /proc unavailable).
std::optional<std::string> path_of_fd(int fd) {
  std::string target;
  try {
    target = read_link("/proc/self/fd/" + std::to_string(fd));
  } catch (const OsError&) {
    return std::nullopt;
  }
  // A removed entry reads as "<old path> (deleted)"; anything not absolute
  // is not a path on this filesystem.
  constexpr std::string_view kDeleted = " (deleted)";
  if (!posix_is_absolute(target) ||
      (target.size() >= kDeleted.size() &&
       target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)) {
    return std::nullopt;
  }
  return target;
}

// resolve_non_strict where the kernel can answer in a few calls: the whole
// path exists (one open following links, then the name of what it reached),
// or all of it but a last plain name that does not exist, not even as a
// dangling link. Anything else (nullopt) is left to the walk.
std::optional<std::string> resolve_in_kernel(const std::string& absolute) {
  int fd = open_retry(AT_FDCWD, absolute.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    UniqueFd owner(fd);
    return path_of_fd(fd);
  }
  if (errno != ENOENT) return std::nullopt;
  std::vector<std::string_view> parts = posix_components(absolute);
  if (parts.empty() || parts.back() == "." || parts.back() == ".." ||
      absolute.back() == '/') {
    return std::nullopt;
  }
  const std::string last(parts.back());
  const std::string parent = absolute.substr(0, absolute.rfind('/') + 1);
  fd = open_retry(AT_FDCWD, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  UniqueFd owner(fd);
  struct statx sx;
  if (try_statx(fd, last.c_str(), AT_SYMLINK_NOFOLLOW, &sx) != ENOENT) return std::nullopt;
  std::optional<std::string> resolved = path_of_fd(fd);
  if (!resolved) return std::nullopt;
  return join(*resolved, last);
}

}  // namespace

std::optional<Path> current_path_of_folder(int dir_fd) {
  std::optional<std::string> path = path_of_fd(dir_fd);
  if (!path) return std::nullopt;
  return Path(std::move(*path));
}

std::size_t read_some(int fd, std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw_os_error("read");
  }
}

std::size_t read_full(int fd, std::span<std::byte> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    std::size_t n = read_some(fd, buffer.subspan(total));
    if (n == 0) break;
    total += n;
  }
  return total;
}

WriteOutcome write_all(int fd, std::string_view bytes) {
  WriteOutcome outcome;
  while (outcome.written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + outcome.written, bytes.size() - outcome.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      break;
    }
    outcome.written += static_cast<std::size_t>(n);
  }
  return outcome;
}

void write_all(int fd, std::string_view bytes, const char* operation, const Path& shown_as) {
  const WriteOutcome outcome = write_all(fd, bytes);
  if (outcome.error != 0) throw OsError(outcome.error, operation, shown_as);
}

UniqueFd create_new_file(int dir_fd, const std::string& name, unsigned mode, const char* operation,
                         const Path& shown_as) {
  int fd = open_retry(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
  if (fd < 0) throw_os_error(operation, shown_as);
  return UniqueFd(fd);
}

std::vector<DirEntry> list_directory(const Path& path) {
  int fd = open_folder_no_follow(AT_FDCWD, path.c_str());
  if (fd < 0) throw_os_error("list_directory", path);
  return read_entries(UniqueFd(fd), path, entry_with_status);
}

std::vector<DirEntry> list_directory_fd(int dir_fd) { return list_fd(dir_fd, std::nullopt); }

std::vector<DirEntry> list_directory_kinds(const Path& path) {
  // O_NOFOLLOW alone: a link here fails as ENOTDIR, as a file does.
  int fd = open_retry(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_os_error("list_directory", path);
  return read_entries(UniqueFd(fd), path, entry_with_kind);
}

Path resolve_strict(const Path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) throw_os_error("resolve", path);
  return Path(resolved.get());
}

Path resolve_non_strict(const Path& path) {
  std::string input = path.native();
  if (!posix_is_absolute(input)) {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) throw_os_error("getcwd", path);
    input = join(cwd.get(), input);
  }
  if (std::optional<std::string> resolved = resolve_in_kernel(input)) return Path(*resolved);
  std::deque<std::string> pending;
  for (std::string_view part : posix_components(input)) pending.emplace_back(part);

  std::string resolved = "/";
  std::vector<std::string> tail;  // the missing part, kept as written
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (!tail.empty()) {
      tail.push_back(std::move(part));
      continue;
    }
    if (part == "..") {
      resolved = parent_of(resolved);
      continue;
    }
    std::string candidate = join(resolved, part);
    struct statx sx;
    int error_number = try_statx(AT_FDCWD, candidate.c_str(), AT_SYMLINK_NOFOLLOW, &sx);
    if (error_number == ENOENT || error_number == ENOTDIR) {
      tail.push_back(std::move(part));
      continue;
    }
    if (error_number != 0) throw OsError(error_number, "resolve", path);
    if (S_ISLNK(sx.stx_mode)) {
      if (++hops > kMaxLinkHops) throw OsError(ELOOP, "resolve", path);
      std::string target = read_link(candidate);
      std::vector<std::string_view> target_parts = posix_components(target);
      for (auto it = target_parts.rbegin(); it != target_parts.rend(); ++it) {
        pending.emplace_front(*it);
      }
      if (posix_is_absolute(target)) resolved.assign(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict) at -O2
      continue;
    }
    resolved = std::move(candidate);
  }
  for (const std::string& part : tail) resolved = join(resolved, part);
  return Path(resolved);
}

std::optional<std::string> network_filesystem_type(const Path& path) {
  struct statfs info;
  int rc;
  do {
    rc = ::statfs(path.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw_os_error("statfs", path);
  // Filesystems whose data lives on another machine. FUSE is left out on
  // purpose: its magic number does not say whether the backend is remote.
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case NFS_SUPER_MAGIC: return "nfs";
    case SMB_SUPER_MAGIC: return "smb";
    case CIFS_SUPER_MAGIC: return "cifs";
    case SMB2_SUPER_MAGIC: return "smb2";
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC: return "afs";
    case CODA_SUPER_MAGIC: return "coda";
    case NCP_SUPER_MAGIC: return "ncp";
    case CEPH_SUPER_MAGIC: return "ceph";
    case V9FS_MAGIC: return "9p";
    default: return std::nullopt;
  }
}

void fsync_fd(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw_os_error("fsync");
}

void fsync_file(const Path& path) {
  int fd = open_retry(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_os_error("fsync", path);
  UniqueFd owner(fd);
  try {
    fsync_fd(fd);
  } catch (const OsError& error) {
    throw OsError(error.error_number(), "fsync", path);
  }
}

void fsync_directory(const Path& path) {
  int fd = open_retry(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_os_error("fsync", path);
  UniqueFd owner(fd);
  try {
    fsync_fd(fd);
  } catch (const OsError& error) {
    throw OsError(error.error_number(), "fsync", path);
  }
}

void create_directories(const Path& path) {
  std::string input = path.native();
  if (!posix_is_absolute(input)) {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) throw_os_error("getcwd", path);
    input = join(cwd.get(), input);
  }
  std::string current = "/";
  for (std::string_view part : posix_components(input)) {
    std::string parent = current;
    current = join(current, part);
    if (part == "..") continue;
    if (::mkdir(current.c_str(), 0777) == 0) {
      fsync_directory(Path(parent));
      continue;
    }
    if (errno != EEXIST) throw_os_error("mkdir", Path(current));
    // Something is there already: a folder (or a link to one) is fine.
    struct statx sx;
    int error_number = try_statx(AT_FDCWD, current.c_str(), 0, &sx);
    if (error_number != 0) throw OsError(error_number, "mkdir", Path(current));
    if (!S_ISDIR(sx.stx_mode)) throw OsError(ENOTDIR, "mkdir", Path(current));
  }
}

}  // namespace ordwyn::platform
