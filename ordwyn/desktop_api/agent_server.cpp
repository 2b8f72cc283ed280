/*
 * Turns lines of standard input into answered requests over two threads that share one WorkQueue
 * and one ProtocolWriter. reader_loop parses each line, then refuses it or queues it. worker_loop
 * pops the requests in order and answers each one, and serve starts both threads and joins them.
 * Every frame goes out through emit_or_die, so a frame that cannot be written ends the process
 * instead of leaving a request silently unanswered. The worker stops only at the empty optional
 * the reader pushes after its last request.
 */
#include "ordwyn/desktop_api/agent_server.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <typeinfo>

#include "ordwyn/desktop_api/line_reader.h"
#include "ordwyn/desktop_api/protocol_frames.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/memory.h"

namespace ordwyn {

namespace {

// Callers need no try block of their own. The prefix names which frame was lost, and it is put in
// front of the writer's exception text.
void emit_or_die(ProtocolWriter& writer, const Json& frame, const std::string& failure_prefix) {
  try {
    writer.emit_frame(frame);
  } catch (const std::exception& error) {
    fatal_transport_failure(failure_prefix + error.what());
  }
}

// __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees with std::free. Any nonzero
// status falls back to the raw name; when it succeeds, "St13runtime_error" becomes
// "std::runtime_error".
std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// The failure's type and text, for the standard-error line.
std::string current_exception_representation() {
  // Rethrows the exception being handled so it can be inspected. This is only valid inside a catch
  // handler, since a bare throw with no active exception calls std::terminate.
  try {
    throw;
  } catch (const std::exception& error) {
    return demangled(typeid(error).name()) + "(" + repr_text(error.what()) + ")";
  } catch (...) {
    // Exceptions not derived from std::exception have no what(), so only their type, read from the
    // C++ ABI, is shown.
    std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? demangled(type->name()) + "()" : std::string("unknown exception");
  }
}

}  // namespace

// The lock is released before notifying, so the woken worker does not block at once on the mutex.
// There is only one consumer, so notify_one is enough.
void WorkQueue::push(std::optional<Request> entry) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.push_back(std::move(entry));
  }
  ready_.notify_one();
}

std::optional<Request> WorkQueue::pop() {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate guards against spurious wakeups.
  ready_.wait(hold, [this] { return !entries_.empty(); });
  std::optional<Request> entry = std::move(entries_.front());
  entries_.pop_front();
  return entry;
}

// Counts only queued entries, not the one the worker is running. While one request runs, QUEUE_MAX
// more can wait.
std::size_t WorkQueue::waiting() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return entries_.size();
}

ProgressCallback make_progress_emitter(ProtocolWriter& writer, std::string request_id) {
  // The writer is captured by reference, so it must outlive the callback.
  return [&writer, request_id = std::move(request_id)](const Json& data) {
    emit_or_die(writer, progress_frame(request_id, data), "progress emit failed for " + request_id + ": ");
  };
}

void reader_loop(int input_fd, WorkQueue& queue, ProtocolWriter& writer) {
  LineReader reader(input_fd);
  std::string line;
  while (reader.next_line(line)) {
    if (line.empty()) continue;
    auto parsed = parse_request_line(line);
    if (auto* failure = std::get_if<RequestParseFailure>(&parsed)) {
      if (const auto& id = failure->recovered_id) {
        emit_or_die(writer,
                    terminal_error_frame(*id, "malformed_request", "malformed_request", failure->text),
                    "reader malformed-request emit failed: ");
      } else {
        write_diagnostic_line("malformed request, no id recoverable: " + failure->text);
      }
      continue;
    }
    Request& request = std::get<Request>(parsed);
    // Only this thread appends, so the count cannot grow before the push.
    if (queue.waiting() >= QUEUE_MAX) {
      // This refusal is written by the reader thread, so it can appear between another request's
      // started frame and its terminal frame.
      emit_or_die(writer, terminal_error_frame(request.id, "busy", "queue_full", BUSY_MESSAGE),
                  "reader queue-full emit failed: ");
      continue;
    }
    queue.push(std::move(request));
  }
  // Pushed after the loop, so every request read before the end of input is answered before the
  // worker stops.
  queue.push(std::nullopt);
}

// Runs one request and writes its terminal frame.
void answer(const Request& request, ProtocolWriter& writer, const CommandRunner& run_command) {
  const std::string& id = request.id;
  emit_or_die(writer, started_frame(id), "started emit failed for " + id + ": ");
  std::optional<ProgressCallback> progress;
  if (request.command == "analysis.run") progress = make_progress_emitter(writer, id);
  // A result goes out as the text the command wrote; only error frames
  // are built here.
  std::optional<DispatchOutcome> outcome;
  Json frame;
  try {
    // If run_command throws, outcome stays empty and the error frame built in the matching catch
    // is sent instead.
    outcome = run_command(request.command, request.params, progress ? &*progress : nullptr);
    if (!outcome->ok) {
      frame = terminal_error_frame(id, outcome->error_kind, outcome->error_code, outcome->error_message);
    }
  } catch (const UnknownCommandError& error) {
    frame = terminal_error_frame(id, "fatal", "unknown_command", error.what());
  } catch (...) {
    write_diagnostic_line("unexpected error handling " + request.command + ": " +
                          current_exception_representation());
    frame = terminal_error_frame(id, "fatal", "internal_error", GENERIC_INTERNAL_ERROR_DETAIL);
  }
  if (outcome && outcome->ok) {
    try {
      writer.emit_terminal_success(id, outcome->result);
    } catch (const std::exception& error) {
      fatal_transport_failure("terminal emit failed for " + id + ": " + error.what());
    }
    return;
  }
  emit_or_die(writer, frame, "terminal emit failed for " + id + ": ");
}

void worker_loop(WorkQueue& queue, ProtocolWriter& writer, const CommandRunner& run_command) {
  for (;;) {
    std::optional<Request> request = queue.pop();
    if (!request) return;
    answer(*request, writer, run_command);
    // Frees the request's params before memory is handed back.
    request.reset();
    // A command over a whole folder frees tens of MiB; the agent need not
    // keep them while it waits for the next one.
    platform::release_free_memory();
  }
}

void serve(int input_fd, ProtocolWriter& writer, const CommandRunner& run_command) {
  WorkQueue queue;
  // Both threads capture queue and writer by reference, so serve must not return before both
  // joins. The worker ends only after it takes the end marker.
  std::thread reader([&] { reader_loop(input_fd, queue, writer); });
  std::thread worker([&] { worker_loop(queue, writer, run_command); });
  reader.join();
  worker.join();
}

}  // namespace ordwyn
