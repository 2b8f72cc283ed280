// Writes benchmark input quickly: pseudo-random bytes, never sparse.
//
//   ordwyn_bench_make_tree small DIR FOLDERS FILES_PER_FOLDER MIN_BYTES MAX_BYTES
//   ordwyn_bench_make_tree mixed DIR FOLDERS FILES_PER_FOLDER MIN_BYTES MAX_BYTES
//   ordwyn_bench_make_tree big FILE BYTES
//
// `small` names every file fNNNNN.bin (no category). `mixed` gives the
// files a cycle of extensions over every file category the agent knows
// (executables and an unknown kind included) and names unique across the
// whole tree, so moving them all into per-category folders never collides.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct XorShift {
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  void fill(std::vector<std::uint64_t>& words) {
    for (auto& w : words) w = next();
  }
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ordwyn_bench_make_tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void write_all(int fd, const void* data, std::size_t size, const std::string& path) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      die("write " + path);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_file(const std::string& path, const void* data, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("open " + path);
  write_all(fd, data, size, path);
  if (::close(fd) != 0) die("close " + path);
}

// One entry per file in turn: ten that the agent may move without review,
// one that always awaits review and one it has no category for.
constexpr const char* kMixedExtensions[] = {"pdf", "docx", "txt", "jpg", "png", "mp3",
                                            "mp4", "zip", "py",  "json", "exe", "bin"};

int small(const std::string& dir, long folders, long files, long min_bytes, long max_bytes,
          bool mixed) {
  XorShift rng;
  std::vector<std::uint64_t> words(static_cast<std::size_t>(max_bytes) / 8 + 1);
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + dir);
  for (long d = 0; d < folders; ++d) {
    char folder[64];
    std::snprintf(folder, sizeof folder, "/d%03ld", d);
    std::string folder_path = dir + folder;
    if (::mkdir(folder_path.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + folder_path);
    for (long f = 0; f < files; ++f) {
      auto size = static_cast<std::size_t>(min_bytes) +
                  static_cast<std::size_t>(rng.next() %
                                           static_cast<std::uint64_t>(max_bytes - min_bytes + 1));
      rng.fill(words);
      char name[64];
      if (mixed) {
        const long index = d * files + f;
        std::snprintf(name, sizeof name, "/f%07ld.%s", index,
                      kMixedExtensions[index % std::size(kMixedExtensions)]);
      } else {
        std::snprintf(name, sizeof name, "/f%05ld.bin", f);
      }
      write_file(folder_path + name, words.data(), size);
    }
  }
  return 0;
}

int big(const std::string& path, long long bytes) {
  XorShift rng;
  std::vector<std::uint64_t> words((1 << 20) / 8);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("open " + path);
  long long left = bytes;
  while (left > 0) {
    rng.fill(words);
    std::size_t n = static_cast<std::size_t>(std::min<long long>(left, 1 << 20));
    write_all(fd, words.data(), n, path);
    left -= static_cast<long long>(n);
  }
  if (::close(fd) != 0) die("close " + path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && (args[0] == "small" || args[0] == "mixed")) {
    return small(args[1], std::stol(args[2]), std::stol(args[3]), std::stol(args[4]),
                 std::stol(args[5]), args[0] == "mixed");
  }
  if (args.size() == 3 && args[0] == "big") return big(args[1], std::stoll(args[2]));
  std::fprintf(stderr,
               "usage: ordwyn_bench_make_tree small DIR FOLDERS FILES MIN MAX\n"
               "       ordwyn_bench_make_tree mixed DIR FOLDERS FILES MIN MAX\n"
               "       ordwyn_bench_make_tree big FILE BYTES\n");
  return 2;
}
