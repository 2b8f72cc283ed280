/*
 * Drives LineReader through a pipe fed by a writer thread, writing in pieces so that line ends
 * fall across reads. It checks each line-end form, that no extra line appears at the end, and a
 * line of several megabytes.
 */
#include "ordwyn/desktop_api/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "ordwyn/platform/unique_fd.h"

namespace ordwyn {
namespace {

// All lines of `input`, written by a second thread in pieces of `piece`
// bytes so line ends fall across reads.
std::vector<std::string> lines_of(const std::string& input, std::size_t piece) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  platform::UniqueFd read_end(fds[0]);
  std::thread writer([fd = fds[1], &input, piece] {
    for (std::size_t at = 0; at < input.size(); at += piece) {
      std::size_t n = std::min(piece, input.size() - at);
      EXPECT_EQ(::write(fd, input.data() + at, n), static_cast<ssize_t>(n));
    }
    ::close(fd);
  });
  LineReader reader(read_end.get());
  std::vector<std::string> lines;
  std::string line;
  while (reader.next_line(line)) lines.push_back(line);
  // The reading loop ends only after the writer closes its end, so the join here does not wait on
  // a blocked writer.
  writer.join();
  return lines;
}

TEST(LineReaderTest, EveryLineEndAndAPieceBoundaryAnywhere) {
  // "d\r\r\n" gives "d" then an empty line: the first CR ends d, and the CR LF after it ends an
  // empty line.
  const std::string input = "a\nb\r\nc\rd\r\r\ne\n\nlast";
  const std::vector<std::string> expected = {"a", "b", "c", "d", "", "e", "", "last"};
  for (std::size_t piece : {1, 2, 3, 7, 4096}) EXPECT_EQ(lines_of(input, piece), expected) << piece;
}

TEST(LineReaderTest, EndsWithoutAnExtraLine) {
  EXPECT_EQ(lines_of("a\r\n", 1), std::vector<std::string>{"a"});
  EXPECT_EQ(lines_of("a\r", 1), std::vector<std::string>{"a"});
  // Empty input yields no line at all, while a lone LF yields one empty line.
  EXPECT_EQ(lines_of("", 1), std::vector<std::string>{});
  EXPECT_EQ(lines_of("\n", 1), std::vector<std::string>{""});
}

TEST(LineReaderTest, ALongLineIsGatheredWhole) {
  std::string big(5 * 1024 * 1024 + 3, 'x');
  auto lines = lines_of(big + "\nend", 1 << 16);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], big);
  EXPECT_EQ(lines[1], "end");
}

}  // namespace
}  // namespace ordwyn
