/*
 * Tests LineReader and lossy_utf8 over real pipes. Bytes go into a pipe up front, or from a thread
 * when large, and each test checks the statuses and lines read back. The cases cover line ends,
 * lines longer than the buffer, UTF-8 errors confined to one line, a deadline with partial data,
 * and byte replacement.
 */
#include "desktop/src/sidecar/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace ordwyn::desktop {
namespace {

using Status = LineResult::Status;

// A reader over a pipe already holding `bytes`; the write end is closed
// unless `keep_open`.
struct PipeReader {
  // All bytes are written before any reading, so they must fit in the pipe's buffer; closing the
  // writer makes the reader see the end of the stream after them.
  explicit PipeReader(const std::string& bytes, bool keep_open = false) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    writer.reset(fds[1]);
    if (!keep_open) writer.reset();
    reader = std::make_unique<LineReader>(platform::UniqueFd(fds[0]));
  }
  platform::UniqueFd writer;
  std::unique_ptr<LineReader> reader;
};

TEST(LineReader, LinesEndsAndTheLastLineWithoutEnd) {
  // Line ends come back as sent: "\r\n" stays whole, and the empty line is returned as "\n".
  PipeReader p("a\r\nb\n\nlast");
  EXPECT_EQ(p.reader->read_line().line, "a\r\n");
  EXPECT_EQ(p.reader->read_line().line, "b\n");
  EXPECT_EQ(p.reader->read_line().line, "\n");
  LineResult last = p.reader->read_line();
  EXPECT_EQ(last.status, Status::kLine);
  EXPECT_EQ(last.line, "last");
  // The repeated kEof check shows that the end of the stream stays reported.
  EXPECT_EQ(p.reader->read_line().status, Status::kEof);
  EXPECT_EQ(p.reader->read_line().status, Status::kEof);
}

TEST(LineReader, LongLinesAreWhole) {
  // 3 × 8192 + 17 = 24593 bytes, so the line spans at least four reads of the buffer.
  std::string big(3 * LineReader::kBufferSize + 17, 'x');
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Writing from a thread lets reading proceed while the data is still going in.
  std::thread writer([&] {
    std::string data = big + "\nnext\n";
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
  });
  LineReader reader{platform::UniqueFd(fds[0])};
  EXPECT_EQ(reader.read_line().line, big + "\n");
  EXPECT_EQ(reader.read_line().line, "next\n");
  writer.join();
}

TEST(LineReader, InvalidUtf8IsAReadErrorForThatLineOnly) {
  // After each bad line the reader goes on with the next one, so one error does not spoil the rest
  // of the stream.
  PipeReader p("ok \xc3\xa9\n\xc3\x28\nthen\n\xed\xa0\x80\n\xf0\x9f\x98\x80\n\xc0\xaf\n");
  EXPECT_EQ(p.reader->read_line().status, Status::kLine);
  LineResult bad = p.reader->read_line();
  EXPECT_EQ(bad.status, Status::kError);
  EXPECT_EQ(bad.error, "stream did not contain valid UTF-8");
  EXPECT_EQ(p.reader->read_line().line, "then\n");
  EXPECT_EQ(p.reader->read_line().status, Status::kError);  // a surrogate
  EXPECT_EQ(p.reader->read_line().status, Status::kLine);   // an emoji
  EXPECT_EQ(p.reader->read_line().status, Status::kError);  // an overlong form
}

TEST(LineReader, ADeadlineEndsTheWaitAndKeepsPartialBytes) {
  PipeReader p("partial", /*keep_open=*/true);
  // The write end stays open, so the deadline and not the end of the stream ends the wait, after
  // about 50 ms.
  LineResult r = p.reader->read_line(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  EXPECT_EQ(r.status, Status::kTimeout);
  ASSERT_EQ(::write(p.writer.get(), " line\n", 6), 6);
  // "partial" stayed buffered across the timeout and is joined with the bytes written afterwards.
  EXPECT_EQ(p.reader->read_line().line, "partial line\n");
}

TEST(Utf8, LossyReplacesEachBadByte) {
  // Each bad byte, including a lone lead byte at the end, becomes one replacement, while the valid
  // sequence in the second case passes unchanged.
  EXPECT_EQ(lossy_utf8("a\xff" "b\xc3"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_EQ(lossy_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace ordwyn::desktop
