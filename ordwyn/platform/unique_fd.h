// UniqueFd: sole owner of a file descriptor; closes it on destruction.
#ifndef ORDWYN_PLATFORM_UNIQUE_FD_H_
#define ORDWYN_PLATFORM_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace ordwyn::platform {

// Move-only owner. A moved-from object holds -1, so its destructor closes nothing and each
// descriptor is closed once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // The self-move check stops reset() from closing the descriptor that is about to be kept.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Hands the descriptor to the caller without closing it. reset() closes the old descriptor only
  // when it is non-negative.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_UNIQUE_FD_H_
