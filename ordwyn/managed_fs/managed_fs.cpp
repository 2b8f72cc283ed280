#include "ordwyn/managed_fs/managed_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/unique_fd.h"

namespace ordwyn::managed_fs {

namespace {

using platform::OsError;
using platform::UniqueFd;

// A bare entry name: one component, so the *_at forms never walk through a
// folder (or a link) the caller did not open itself.
void ensure_entry_name(const std::string& name, const char* operation) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw OsError(EINVAL, operation, Path(name));
  }
}

Path parent_folder(const Path& path) {
  Path parent = path.parent_path();
  return parent.empty() ? Path(".") : parent;
}

// Makes a change of folder entries durable. The change itself has already
// happened and is visible, so a failing flush must not turn it into a
// reported failure: callers would record a change that did not happen as
// not done.
void flush_folder_fd(int fd) {
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
}

void flush_folder(const Path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  UniqueFd owner(fd);
  flush_folder_fd(fd);
}

}  // namespace

void move_no_replace(const Path& source, const Path& destination) {
  // The kernel refuses an occupied target atomically; there is deliberately
  // no fallback (copy, plain rename) when the filesystem lacks the flag.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) !=
      0) {
    platform::throw_os_error("rename", source, destination);
  }
  Path source_folder = parent_folder(source);
  Path destination_folder = parent_folder(destination);
  flush_folder(destination_folder);
  if (source_folder != destination_folder) flush_folder(source_folder);
}

void move_no_replace_at(int source_dir_fd, const std::string& source_name, int destination_dir_fd,
                        const std::string& destination_name) {
  ensure_entry_name(source_name, "rename");
  ensure_entry_name(destination_name, "rename");
  if (::renameat2(source_dir_fd, source_name.c_str(), destination_dir_fd, destination_name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    platform::throw_os_error("rename", Path(source_name), Path(destination_name));
  }
}

namespace {

// Fills a freshly created file and makes its bytes durable; `shown` names it
// in errors. The file is owned here, so it is closed on every way out, the
// block source's errors included.
std::uint64_t fill_new_file(UniqueFd file, const Path& shown, const BlockSource& blocks) {
  std::uint64_t written = 0;
  while (std::optional<std::string> block = blocks()) {
    platform::write_all(file.get(), *block, "write", shown);
    written += block->size();
  }
  while (::fsync(file.get()) != 0) {
    if (errno != EINTR) platform::throw_os_error("fsync", shown);
  }
  // close() can report a late write error (network filesystems); it is never
  // retried, the descriptor is gone either way.
  if (::close(file.release()) != 0 && errno != EINTR) platform::throw_os_error("close", shown);
  return written;
}

}  // namespace

std::uint64_t write_new_file(const Path& path, const BlockSource& blocks) {
  return fill_new_file(platform::create_new_file(AT_FDCWD, path.native(), 0666, "open", path), path, blocks);
}

std::uint64_t write_new_file_at(int dir_fd, const std::string& name, const BlockSource& blocks) {
  ensure_entry_name(name, "open");
  return fill_new_file(platform::create_new_file(dir_fd, name, 0666, "open", Path(name)), Path(name), blocks);
}

void create_directory_no_replace(const Path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) platform::throw_os_error("mkdir", path);
  flush_folder(parent_folder(path));
}

void create_directory_no_replace_at(int parent_dir_fd, const std::string& name) {
  ensure_entry_name(name, "mkdir");
  if (::mkdirat(parent_dir_fd, name.c_str(), 0777) != 0) {
    platform::throw_os_error("mkdir", Path(name));
  }
  flush_folder_fd(parent_dir_fd);
}

}  // namespace ordwyn::managed_fs
