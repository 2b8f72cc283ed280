// ProtocolWriter: the only writer of frames on the agent's real standard
// output once the handshake is out; and the agent's way to die when that
// output is gone.
//
// One lock is held from the start of a frame's write until its whole line
// is out, so frames of the reader and worker threads interleave only at
// line boundaries. emit_frame serialises its frame before taking the lock;
// emit_terminal_success makes only its prefix before, then writes the
// result text under the lock, and a deferred text (result_text.h: analysis,
// plan, batch apply, a batch history entry with its items, batch undo) is
// made there, item by item, as it is written. So any frame of the reader,
// a busy or malformed-request answer too, waits until such an answer has
// been made and written whole, and the reader, waiting there, reads no
// further request meanwhile. The output is an unbuffered descriptor, so a
// returned write is a flushed one.
//
// Two one-shot test hooks, read once at construction (ORDWYN_DESKTOP_TEST_*
// in the environment; an unset, empty or unknown value never fires):
//   FORCE_WRITE_FAILURE = started | progress | terminal | malformed
//       the first frame of that kind fails as a write error, nothing written
//   CORRUPT_FRAME       = started | terminal
//       the first frame of that kind is replaced by CORRUPTED_FRAME_LINE
// "started"/"progress" match the frame's `event`; "terminal" any frame with
// an `ok` member; "malformed" an error frame of kind "malformed_request".
// The force-failure test runs first. The handshake never goes through here.
#ifndef ORDWYN_DESKTOP_API_PROTOCOL_WRITER_H_
#define ORDWYN_DESKTOP_API_PROTOCOL_WRITER_H_

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ordwyn/desktop_api/wire_text.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/platform/unique_fd.h"

namespace ordwyn {

inline constexpr std::string_view FORCE_WRITE_FAILURE_ENV = "ORDWYN_DESKTOP_TEST_FORCE_WRITE_FAILURE";
inline constexpr std::string_view CORRUPT_FRAME_ENV = "ORDWYN_DESKTOP_TEST_CORRUPT_FRAME";

// A frame could not be written (or the force-failure hook fired).
class FrameWriteError : public std::runtime_error {
 public:
  explicit FrameWriteError(const std::string& message) : std::runtime_error(message) {}
};

struct WriterFaults {
  std::optional<std::string> force_write_failure;
  std::optional<std::string> corrupt_frame;

  static WriterFaults from_environment();
};

class ProtocolWriter {
 public:
  // Takes ownership of `output` (a duplicate of the real standard output).
  ProtocolWriter(platform::UniqueFd output, WriterFaults faults);
  ProtocolWriter(const ProtocolWriter&) = delete;
  ProtocolWriter& operator=(const ProtocolWriter&) = delete;

  // Writes one frame as one line. Throws FrameWriteError.
  void emit_frame(const Json& frame);
  // Writes the terminal success frame of `request_id` around the result's
  // wire text, piece by piece, as one line: the same bytes emit_frame
  // writes for terminal_success_frame(request_id, <the result's view>),
  // and the same test hooks ("terminal"). A deferred text is made as it is
  // written, under the lock. Throws FrameWriteError, or what the text throws
  // (the line is then broken).
  void emit_terminal_success(std::string_view request_id, const WireText& result);

 private:
  platform::UniqueFd output_;
  WriterFaults faults_;
  std::mutex mutex_;
  bool already_forced_ = false;
  bool already_corrupted_ = false;
};

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. Throws
// FrameWriteError with the OS text.
void write_all(int fd, std::string_view bytes);

// One diagnostic line (a line feed is added) on standard error, in a single
// write so lines of the two threads do not mix; a failure is ignored.
void write_diagnostic_line(std::string_view line);

// Never returns: writes "fatal transport failure: <reason>" to standard
// error and ends the whole process at once with status 1, from any thread,
// without running destructors, exit handlers or waiting for other threads.
[[noreturn]] void fatal_transport_failure(std::string_view reason);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_PROTOCOL_WRITER_H_
