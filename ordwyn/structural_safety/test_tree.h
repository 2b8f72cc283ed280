// Real temporary folder trees for tests (header-only; test code only).
//
// Trees live under /tmp (or another base folder) and are removed on destruction by a walk that opens
// one folder at a time relative to the last, so trees deeper than PATH_MAX
// are built and removed too. Links are never followed while removing.
#ifndef ORDWYN_STRUCTURAL_SAFETY_TEST_TREE_H_
#define ORDWYN_STRUCTURAL_SAFETY_TEST_TREE_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ordwyn::testing {

inline void check_sys(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Removes `path` and everything below it without following links, holding
// one folder descriptor at a time ("..": back to the parent).
inline void remove_tree(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  check_sys(fd >= 0, "open " + path.native());
  std::vector<std::string> names;  // folders entered below `path`
  for (;;) {
    DIR* dir = ::fdopendir(::dup(fd));
    check_sys(dir != nullptr, "fdopendir");
    std::string child_dir;
    while (struct dirent* e = ::readdir(dir)) {
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      struct stat cs;
      if (::fstatat(fd, e->d_name, &cs, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(cs.st_mode)) {
        if (child_dir.empty()) child_dir = e->d_name;
      } else {
        ::unlinkat(fd, e->d_name, 0);
      }
    }
    ::closedir(dir);
    if (!child_dir.empty()) {
      ::fchmod(fd, 0700);
      int next = ::openat(fd, child_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      check_sys(next >= 0, "openat " + child_dir);
      ::close(fd);
      fd = next;
      names.push_back(child_dir);
      continue;
    }
    if (names.empty()) break;
    int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check_sys(parent >= 0, "openat ..");
    ::close(fd);
    fd = parent;
    ::unlinkat(fd, names.back().c_str(), AT_REMOVEDIR);
    names.pop_back();
  }
  ::close(fd);
  ::rmdir(path.c_str());
}

class TempTree {
 public:
  // `base` is the folder that holds the tree; "/dev/shm" (memory) suits
  // trees with thousands of folders.
  explicit TempTree(const std::string& base = "/tmp") {
    std::string pattern = base + "/ordwyn-test-XXXXXX";
    check_sys(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    char* resolved = ::realpath(pattern.c_str(), nullptr);
    check_sys(resolved != nullptr, "realpath");
    root_ = resolved;
    std::free(resolved);
  }
  ~TempTree() { remove_tree(root_); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(std::string_view rel) const { return root_ / std::string(rel); }

  // Creates the folder and its missing parents.
  std::filesystem::path dir(std::string_view rel) const {
    std::filesystem::path p = path(rel);
    std::filesystem::create_directories(p);
    return p;
  }
  // Creates (or replaces) a file, with its missing parent folders.
  std::filesystem::path file(std::string_view rel, std::string_view content = "x") const {
    std::filesystem::path p = path(rel);
    std::filesystem::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check_sys(fd >= 0, "create " + p.native());
    check_sys(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
              "write");
    ::close(fd);
    return p;
  }
  std::filesystem::path symlink(std::string_view rel, const std::string& target) const {
    std::filesystem::path p = path(rel);
    std::filesystem::create_directories(p.parent_path());
    check_sys(::symlink(target.c_str(), p.c_str()) == 0, "symlink " + p.native());
    return p;
  }
  std::filesystem::path fifo(std::string_view rel) const {
    std::filesystem::path p = path(rel);
    std::filesystem::create_directories(p.parent_path());
    check_sys(::mkfifo(p.c_str(), 0644) == 0, "mkfifo " + p.native());
    return p;
  }

  // Sets the modification time of the entry itself (links not followed).
  static void set_mtime(const std::filesystem::path& p, std::int64_t seconds, long nanos = 0) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanos;
    times[1] = times[0];
    check_sys(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0,
              "utimensat " + p.native());
  }

  // Builds `levels` nested folders named `name` below `rel` (mkdirat/openat,
  // so the depth is not bounded by PATH_MAX) and puts a file `leaf_file`
  // in the deepest one. Returns the number of bytes of the deepest path.
  std::size_t deep_chain(std::string_view rel, int levels, const std::string& name,
                         const std::string& leaf_file) const {
    std::filesystem::path start = dir(rel);
    int fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check_sys(fd >= 0, "open");
    for (int i = 0; i < levels; ++i) {
      check_sys(::mkdirat(fd, name.c_str(), 0755) == 0, "mkdirat");
      int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      check_sys(next >= 0, "openat");
      ::close(fd);
      fd = next;
    }
    int file = ::openat(fd, leaf_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check_sys(file >= 0, "create leaf");
    ::close(file);
    ::close(fd);
    return start.native().size() + static_cast<std::size_t>(levels) * (name.size() + 1) +
           1 + leaf_file.size();
  }

 private:
  std::filesystem::path root_;
};

}  // namespace ordwyn::testing

#endif  // ORDWYN_STRUCTURAL_SAFETY_TEST_TREE_H_
