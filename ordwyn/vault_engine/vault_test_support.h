// Helpers shared by the vault and recovery tests (tests only).
#ifndef ORDWYN_VAULT_ENGINE_VAULT_TEST_SUPPORT_H_
#define ORDWYN_VAULT_ENGINE_VAULT_TEST_SUPPORT_H_

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/hasher/sha256_stream.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::testing_support {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/ordwyn-vault-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = platform::resolve_strict(Path(pattern));
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const Path& path() const { return path_; }

 private:
  Path path_;
};

inline void write_file(const Path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.native());
}

inline std::string read_file(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.native());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string sha256_hex(const std::string& bytes) {
  return Sha256Stream::hex_of(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

using platform::names_in;

// A clock that ticks one second per reading from a fixed start and runs an
// action at a chosen reading (1-based), so a test can change the disk at an
// exact point of an engine's work ("at started_at").
class ScriptedClock {
 public:
  ScriptedClock() : state_(std::make_shared<State>()) {}

  void at_reading(int n, std::function<void()> action) { state_->actions[n] = std::move(action); }
  // Readings given in order instead of ticking (the clock may step back).
  void script(std::vector<std::int64_t> seconds) { state_->scripted = std::move(seconds); }
  int readings() const { return state_->count; }

  Clock clock() const {
    auto state = state_;
    return [state] {
      int n = ++state->count;
      if (auto it = state->actions.find(n); it != state->actions.end()) it->second();
      std::int64_t seconds = 1'700'000'000 + n;
      if (n - 1 < static_cast<int>(state->scripted.size())) seconds = state->scripted[n - 1];
      return UtcTime::from_unix_micros(seconds * 1'000'000);
    };
  }

 private:
  struct State {
    int count = 0;
    std::map<int, std::function<void()>> actions;
    std::vector<std::int64_t> scripted;
  };
  std::shared_ptr<State> state_;
};

// The path an open descriptor refers to.
inline Path fd_path(int fd) { return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)); }

// An fsync that fails with EIO for descriptors whose path satisfies `fails`
// and really syncs the others.
inline std::function<void(int)> failing_sync(std::function<bool(const Path&)> fails) {
  return [fails = std::move(fails)](int fd) {
    if (fails(fd_path(fd))) throw platform::OsError(EIO, "fsync");
    platform::fsync_fd(fd);
  };
}

}  // namespace ordwyn::testing_support

#endif  // ORDWYN_VAULT_ENGINE_VAULT_TEST_SUPPORT_H_
