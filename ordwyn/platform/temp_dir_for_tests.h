// TempDir: a fresh folder under /tmp for tests that touch the disk, removed
// with everything in it (links are removed, never followed) on destruction;
// and names_in, what a test finds in one of its folders.
#ifndef ORDWYN_PLATFORM_TEMP_DIR_FOR_TESTS_H_
#define ORDWYN_PLATFORM_TEMP_DIR_FOR_TESTS_H_

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace ordwyn::platform {

class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/ordwyn-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolved, so tests can compare against resolved paths.
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_TEMP_DIR_FOR_TESTS_H_
