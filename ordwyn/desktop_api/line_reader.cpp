/*
 * Splits a file descriptor's bytes into lines through one fixed buffer. next_line scans the window
 * between begin_ and end_, and it calls fill only once that window is empty.
 */
#include "ordwyn/desktop_api/line_reader.h"

#include <errno.h>
#include <unistd.h>

namespace ordwyn {

bool LineReader::fill() {
  if (at_end_) return false;
  for (;;) {
    ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    // A signal interrupting the read is retried. Any other failure, like a zero-byte read, ends
    // the input for good.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      at_end_ = true;
      return false;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }
}

bool LineReader::next_line(std::string& line) {
  line.clear();
  bool have_any = false;
  for (;;) {
    if (begin_ == end_ && !fill()) return have_any;
    if (skip_lf_) {
      skip_lf_ = false;
      if (buffer_[begin_] == '\n') {
        ++begin_;
        continue;
      }
    }
    have_any = true;
    std::size_t i = begin_;
    while (i < end_ && buffer_[i] != '\n' && buffer_[i] != '\r') ++i;
    line.append(buffer_.data() + begin_, i - begin_);
    if (i == end_) {
      begin_ = end_;
      continue;
    }
    // A CR may be the last byte of one read with its LF at the start of the next, so skip_lf_
    // carries the pair across fills.
    skip_lf_ = buffer_[i] == '\r';
    begin_ = i + 1;
    return true;
  }
}

}  // namespace ordwyn
