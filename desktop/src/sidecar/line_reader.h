// LineReader: reads LF-terminated lines from a pipe through an 8 KiB buffer.
//
// A line has no length limit; bytes read past a line stay buffered for the
// next call. A line that is not valid UTF-8 is a read error. The optional
// deadline bounds the wait for a complete line.
#ifndef ORDWYN_DESKTOP_SIDECAR_LINE_READER_H_
#define ORDWYN_DESKTOP_SIDECAR_LINE_READER_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ordwyn/platform/unique_fd.h"

namespace ordwyn::desktop {

struct LineResult {
  enum class Status { kLine, kEof, kError, kTimeout };
  Status status = Status::kEof;
  std::string line;   // kLine: the line with its line end; kError: the raw line when known
  std::string error;  // kError: the error text
};

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  // The next line. A last line without a line end before the end of the
  // stream is returned as a line; the end follows on the next call.
  LineResult read_line(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  int fd() const { return fd_.get(); }

 private:
  platform::UniqueFd fd_;
  std::string pending_;
  bool eof_ = false;
};

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed byte sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_SIDECAR_LINE_READER_H_
