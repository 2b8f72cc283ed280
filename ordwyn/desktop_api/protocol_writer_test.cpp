/*
 * Drives a ProtocolWriter over a pipe and reads its lines back with LineSource to check the two
 * test hooks and large results. The outcomes helper writes a list of frames and records for each
 * one the line read, a corrupted marker or a failed marker. Running it with results_as_text false
 * and true checks that emit_frame and emit_terminal_success apply the hooks alike and give
 * identical bytes. Other tests cover a result bigger than a pipe and a write to a pipe whose read
 * end is closed.
 */
#include "ordwyn/desktop_api/protocol_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "ordwyn/desktop_api/agent_test_support.h"
#include "ordwyn/desktop_api/protocol_frames.h"

namespace ordwyn {
namespace {

// Writes `frames` through a writer with `faults`; returns per frame what
// came out: the line, "<corrupted>" or "<failed>". With `results_as_text`,
// a success frame goes out as its result's wire text, as the worker sends
// it.
std::vector<std::string> outcomes(const WriterFaults& faults, const std::vector<Json>& frames,
                                  bool results_as_text) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  platform::UniqueFd read_end(fds[0]);
  // The writer owns the write end, which is closed when the writer is destroyed on return.
  ProtocolWriter writer(platform::UniqueFd(fds[1]), faults);
  testing::LineSource lines(read_end.get());
  std::vector<std::string> seen;
  for (const auto& frame : frames) {
    try {
      if (results_as_text && frame.value("ok", false)) {
        writer.emit_terminal_success(frame["id"].get<std::string>(), WireText::of(frame["result"]));
      } else {
        writer.emit_frame(frame);
      }
    } catch (const FrameWriteError& error) {
      // The error must name the force-failure variable, showing it came from the hook and not from
      // a real write failure. Nothing is read for such a frame, since nothing was written.
      EXPECT_NE(std::string(error.what()).find("ORDWYN_DESKTOP_TEST_FORCE_WRITE_FAILURE"), std::string::npos);
      seen.push_back("<failed>");
      continue;
    }
    auto line = lines.next();
    seen.push_back(line == CORRUPTED_FRAME_LINE ? "<corrupted>" : line.value_or("<none>"));
  }
  return seen;
}

TEST(ProtocolWriterTest, EachHookFiresOnceOnTheFirstFrameOfItsKind) {
  // The last frame holds non-ASCII bytes in both id and result, so the text path must escape them
  // just as encode_frame does.
  const std::vector<Json> frames = {
      started_frame("a"),
      progress_frame("a", Json{{"filesDiscovered", 1}}),
      terminal_error_frame("b", "busy", "queue_full", "m"),
      terminal_error_frame("c", "malformed_request", "malformed_request", "m"),
      started_frame("d"),
      progress_frame("d", Json::object()),
      terminal_success_frame("d", Json::object()),
      terminal_error_frame("e", "malformed_request", "malformed_request", "m"),
      terminal_success_frame("f\xC3\xA9", Json{{"x", "\xC3\xA9"}}),
  };
  // The lines expected with no hooks: each frame's encoding without its line feed, since
  // LineSource gives lines without it.
  std::vector<std::string> plain;
  for (const auto& frame : frames) {
    plain.push_back(encode_frame(frame));
    plain.back().pop_back();
  }
  struct Case {
    WriterFaults faults;
    std::vector<int> failed;
    std::vector<int> corrupted;
  };
  // Indexes name frames of the list above: 0 the first started, 1 the first progress, 2 the busy
  // error (the first terminal), 3 the first malformed error, 4 the second started. For example,
  // with terminal for both hooks frame 2 fails, so corruption fires on the next terminal frame, 3.
  // Empty and wrongly cased values never fire.
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"started", std::nullopt}, {0}, {}},
      {{"progress", std::nullopt}, {1}, {}},
      {{"terminal", std::nullopt}, {2}, {}},
      {{"malformed", std::nullopt}, {3}, {}},
      {{std::nullopt, "started"}, {}, {0}},
      {{std::nullopt, "terminal"}, {}, {2}},
      {{std::nullopt, "progress"}, {}, {}},
      {{std::nullopt, "malformed"}, {}, {}},
      {{"", ""}, {}, {}},
      {{"STARTED", "Terminal"}, {}, {}},
      // Failure is tested first; corruption then fires on the next match.
      {{"started", "started"}, {0}, {4}},
      {{"terminal", "terminal"}, {2}, {3}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = plain;
    for (int i : c.failed) expected[static_cast<std::size_t>(i)] = "<failed>";
    for (int i : c.corrupted) expected[static_cast<std::size_t>(i)] = "<corrupted>";
    // Each case runs once through emit_frame and once through the result-as-text path, and both
    // must give the same lines.
    for (bool results_as_text : {false, true}) {
      EXPECT_EQ(outcomes(c.faults, frames, results_as_text), expected)
          << c.faults.force_write_failure.value_or("-") << " / " << c.faults.corrupt_frame.value_or("-")
          << (results_as_text ? " (results as text)" : "");
    }
  }
}

// A result is a terminal frame for both hooks: the first one fails or is
// corrupted, the next goes out.
TEST(ProtocolWriterTest, HooksFireOnAResultWrittenAsText) {
  // Only the first success frame fails or is corrupted; the second goes out intact because each
  // hook fires once.
  const std::vector<Json> frames = {started_frame("a"), terminal_success_frame("a", Json{{"n", 1}}),
                                    terminal_success_frame("b", Json{{"n", 2}})};
  const std::string second = R"({"id":"b","ok":true,"result":{"n":2}})";
  EXPECT_EQ(outcomes({"terminal", std::nullopt}, frames, true),
            (std::vector<std::string>{R"({"id":"a","event":"started"})", "<failed>", second}));
  EXPECT_EQ(outcomes({std::nullopt, "terminal"}, frames, true),
            (std::vector<std::string>{R"({"id":"a","event":"started"})", "<corrupted>", second}));
}

// A result far larger than a pipe goes out whole, as one line with the
// bytes of the frame built whole.
TEST(ProtocolWriterTest, ALargeResultTextIsOneLineWithTheFramesBytes) {
  Json items = Json::array();
  // 5000 items make the line far larger than a pipe, so the writer blocks until the reader drains
  // it; that is why the write runs on its own thread.
  for (int i = 0; i < 5000; ++i) items.push_back(Json{{"i", i}, {"t", "acci\xC3\xB3n /a/b"}});
  const Json result{{"items", items}, {"n", 5000}};
  WireText text;
  // The items member is null in the template and is filled from the callback item by item, so the
  // text is made in pieces.
  text.append_object_with_array(Json{{"items", nullptr}, {"n", 5000}}, "items", 5000,
                                [&](std::size_t i) { return items[i]; });
  // More than two pieces shows the text really was split rather than made as one string.
  ASSERT_GT(text.pieces().size(), 2u);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  platform::UniqueFd read_end(fds[0]);
  ProtocolWriter writer(platform::UniqueFd(fds[1]), WriterFaults{});
  std::thread write([&] { writer.emit_terminal_success("r", text); });
  testing::LineSource lines(read_end.get());
  const auto line = lines.next();
  write.join();
  // The expected line is the frame built whole and encoded in one go, minus its line feed.
  std::string expected = encode_frame(terminal_success_frame("r", result));
  expected.pop_back();
  EXPECT_EQ(line, expected);
}

TEST(ProtocolWriterTest, AClosedOutputIsAWriteError) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::signal(SIGPIPE, SIG_IGN);
  ::close(fds[0]);
  // With the read end closed and SIGPIPE ignored, the write fails with an error code instead of
  // ending the process, and the writer reports it as FrameWriteError.
  ProtocolWriter writer(platform::UniqueFd(fds[1]), WriterFaults{});
  EXPECT_THROW(writer.emit_frame(started_frame("a")), FrameWriteError);
}

}  // namespace
}  // namespace ordwyn
