// LineReader: the lines of a byte stream, as the shell writes them.
//
// A line ends at LF, CR LF or a lone CR; the end is removed. A last line
// without an end is still a line. No length limit; a long line is gathered
// in amortised linear time. A read error other than EINTR ends the input
// like end of file (the caller then drains and stops, never hangs).
#ifndef ORDWYN_DESKTOP_API_LINE_READER_H_
#define ORDWYN_DESKTOP_API_LINE_READER_H_

#include <cstddef>
#include <string>
#include <vector>

namespace ordwyn {

class LineReader {
 public:
  // Reads from `fd`, which it does not own.
  explicit LineReader(int fd) : fd_(fd), buffer_(kChunk) {}

  // The next line in `line`; false at the end of input.
  bool next_line(std::string& line);

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  bool fill();

  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool skip_lf_ = false;  // the last line ended with CR; an LF next belongs to it
};

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_LINE_READER_H_
