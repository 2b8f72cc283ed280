/*
 * Writes protocol frames to an owned output descriptor under one mutex and applies two test hooks
 * read from the environment. emit_frame matches each frame against the hook targets with the
 * helpers below. emit_terminal_success checks only the "terminal" value, since its frame is always
 * a terminal success. Both set a one-shot flag under the lock, so each hook fires at most once per
 * writer. Write errors become FrameWriteError, and fatal_transport_failure ends the process.
 */
#include "ordwyn/desktop_api/protocol_writer.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ordwyn/desktop_api/protocol_frames.h"
#include "ordwyn/platform/diagnostics.h"
#include "ordwyn/platform/fs.h"

namespace ordwyn {

namespace {

// An unset variable gives nullopt; a set but empty one gives an empty string, which matches no
// target.
std::optional<std::string> environment_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool has_event(const Json& frame, std::string_view event) {
  auto found = frame.find("event");
  return found != frame.end() && found->is_string() && found->get_ref<const std::string&>() == event;
}

// Any frame holding an `ok` member counts as terminal, whether success or error.
bool is_terminal(const Json& frame) { return frame.contains("ok"); }

// Only error.kind equal to "malformed_request" matches; a busy error or a success frame does not.
bool is_malformed_answer(const Json& frame) {
  auto error = frame.find("error");
  if (error == frame.end() || !error->is_object()) return false;
  auto kind = error->find("kind");
  return kind != error->end() && kind->is_string() &&
         kind->get_ref<const std::string&>() == "malformed_request";
}

// Targets are compared case-sensitively, so any other text, 'STARTED' for one, never fires.
bool force_failure_fires(const std::string& target, const Json& frame) {
  if (target == "started") return has_event(frame, "started");
  if (target == "progress") return has_event(frame, "progress");
  if (target == "terminal") return is_terminal(frame);
  if (target == "malformed") return is_malformed_answer(frame);
  return false;
}

// Corruption has only these two targets; 'progress' or 'malformed' never fire here.
bool corruption_fires(const std::string& target, const Json& frame) {
  if (target == "started") return has_event(frame, "started");
  if (target == "terminal") return is_terminal(frame);
  return false;
}

}  // namespace

WriterFaults WriterFaults::from_environment() {
  return WriterFaults{environment_value(FORCE_WRITE_FAILURE_ENV), environment_value(CORRUPT_FRAME_ENV)};
}

ProtocolWriter::ProtocolWriter(platform::UniqueFd output, WriterFaults faults)
    : output_(std::move(output)), faults_(std::move(faults)) {}

void ProtocolWriter::emit_frame(const Json& frame) {
  // The frame is encoded before the lock, so other threads are not held while it is serialised.
  const std::string line = encode_frame(frame);
  std::lock_guard<std::mutex> hold(mutex_);
  // Failure is tested before corruption. When both target the same kind, the first matching frame
  // fails and corruption waits for the next match.
  if (!already_forced_ && faults_.force_write_failure &&
      force_failure_fires(*faults_.force_write_failure, frame)) {
    already_forced_ = true;
    throw FrameWriteError("forced write failure (" + std::string(FORCE_WRITE_FAILURE_ENV) + "=" +
                          *faults_.force_write_failure + ")");
  }
  if (!already_corrupted_ && faults_.corrupt_frame && corruption_fires(*faults_.corrupt_frame, frame)) {
    already_corrupted_ = true;
    // The corrupted line replaces the frame entirely, and the real line is dropped.
    write_all(output_.get(), std::string(CORRUPTED_FRAME_LINE) + "\n");
    return;
  }
  write_all(output_.get(), line);
}

void ProtocolWriter::emit_terminal_success(std::string_view request_id, const WireText& result) {
  const std::string prefix = terminal_success_prefix(request_id);
  std::lock_guard<std::mutex> hold(mutex_);
  // A success frame is terminal, never started, progress or malformed.
  if (!already_forced_ && faults_.force_write_failure == "terminal") {
    already_forced_ = true;
    throw FrameWriteError("forced write failure (" + std::string(FORCE_WRITE_FAILURE_ENV) + "=" +
                          *faults_.force_write_failure + ")");
  }
  if (!already_corrupted_ && faults_.corrupt_frame == "terminal") {
    already_corrupted_ = true;
    write_all(output_.get(), std::string(CORRUPTED_FRAME_LINE) + "\n");
    return;
  }
  // Prefix, result pieces and the closing "}\n" are all written under the one lock, so no other
  // frame lands inside this line.
  write_all(output_.get(), prefix);
  // A deferred text is made here; a throw once part of the line is out
  // leaves it broken, and the caller ends the agent.
  result.write_to([this](std::string_view piece) { write_all(output_.get(), piece); });
  write_all(output_.get(), "}\n");
}

void write_all(int fd, std::string_view bytes) {
  const platform::WriteOutcome outcome = platform::write_all(fd, bytes);
  // outcome.error holds an errno value, and 0 means every byte went out.
  if (outcome.error != 0) throw FrameWriteError(std::string("write failed: ") + std::strerror(outcome.error));
}

void write_diagnostic_line(std::string_view line) { platform::report_diagnostic(line); }

void fatal_transport_failure(std::string_view reason) {
  // The text is built whole so that it goes out in a single write.
  std::string text = "fatal transport failure: ";
  text.append(reason);
  text.push_back('\n');
  platform::write_all(STDERR_FILENO, text);  // nothing more can be done if this fails
  ::_exit(1);
}

}  // namespace ordwyn
