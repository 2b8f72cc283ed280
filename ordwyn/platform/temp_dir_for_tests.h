// TempDir: a fresh folder under /tmp for tests that touch the disk, removed
// with everything in it (links are removed, never followed) on destruction.
#ifndef ORDWYN_PLATFORM_TEMP_DIR_FOR_TESTS_H_
#define ORDWYN_PLATFORM_TEMP_DIR_FOR_TESTS_H_

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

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

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_TEMP_DIR_FOR_TESTS_H_
