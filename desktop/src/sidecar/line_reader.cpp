/*
 * Checks UTF-8 and reads lines from a file descriptor. utf8_sequence measures one well-formed
 * sequence and is shared by is_valid_utf8, which fails on the first bad one, and lossy_utf8, which
 * replaces it. read_line keeps unread bytes in pending_ and a sticky eof_ flag, so one call may
 * return bytes read by an earlier one.
 */
#include "desktop/src/sidecar/line_reader.h"

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ordwyn::desktop {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // Lead bytes 0x80 to 0xC1 and above 0xF4 fall to the final else and give 0.
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // Narrowed second-byte ranges reject overlong forms (after 0xE0 and 0xF0), surrogates (after
    // 0xED) and values above U+10FFFF (after 0xF4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as ill-formed.
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only the lead byte is replaced and scanning resumes at the next byte, so each byte of a
      // broken sequence that cannot start one gets its own U+FFFD.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

LineResult LineReader::read_line(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Marks how far pending_ was already searched for '\n', so each pass searches only newly read
  // bytes.
  std::size_t scanned = 0;
  for (;;) {
    std::size_t newline = pending_.find('\n', scanned);
    if (newline != std::string::npos || (eof_ && !pending_.empty())) {
      // The line keeps its '\n'; at the end of the stream the remaining bytes form a last line
      // without one.
      std::size_t end = newline == std::string::npos ? pending_.size() : newline + 1;
      LineResult result;
      result.line = pending_.substr(0, end);
      // The line is removed before its UTF-8 is checked, so after a bad line the next call
      // continues with the following one.
      pending_.erase(0, end);
      if (!is_valid_utf8(result.line)) {
        result.status = LineResult::Status::kError;
        result.error = "stream did not contain valid UTF-8";
      } else {
        result.status = LineResult::Status::kLine;
      }
      return result;
    }
    // eof_ stays set, so every later call also returns kEof.
    if (eof_) return LineResult{LineResult::Status::kEof, {}, {}};
    scanned = pending_.size();

    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      // A timeout leaves pending_ untouched, and a later call resumes with the partial line.
      if (left.count() <= 0) return LineResult{LineResult::Status::kTimeout, {}, {}};
      pollfd p{fd_.get(), POLLIN, 0};
      // One extra millisecond covers the cast's rounding down, and each wait is capped at 60
      // seconds; a poll timeout or EINTR goes back to the deadline check.
      int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
      if (rc < 0 && errno != EINTR) {
        return LineResult{LineResult::Status::kError, {}, ::strerror(errno)};
      }
      if (rc <= 0) continue;
    }
    char buffer[kBufferSize];
    // On a blocking descriptor without a deadline, this read waits until data or the end of the
    // stream arrives.
    ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return LineResult{LineResult::Status::kError, {}, ::strerror(errno)};
    }
    if (n == 0) {
      // Zero bytes means the writer closed; the loop then hands out whatever remains in pending_.
      eof_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace ordwyn::desktop
