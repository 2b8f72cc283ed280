// The agent's serving loops: one reader thread turns standard-input lines
// into queued requests, one worker thread runs them in arrival order.
//
// Reader, per line: an empty line is skipped; a line that does not parse
// (request_line.h) is answered with a "malformed_request" error frame when
// an id can be recovered from it, else reported on standard error; a
// request that finds QUEUE_MAX requests waiting gets the "busy" /
// "queue_full" frame and is never started; any other request is queued. At
// the end of input the reader queues the end marker.
//
// Worker, per request: the started frame; for "analysis.run" a progress
// emitter; the command runner; one terminal frame. UnknownCommandError
// becomes "fatal" / "unknown_command"; any other exception a standard-error
// line and "fatal" / "internal_error"; the worker goes on. At the end
// marker the worker stops, so every request queued before the end of input
// is still answered.
//
// A frame that cannot be written ends the process (fatal_transport_failure).
#ifndef ORDWYN_DESKTOP_API_AGENT_SERVER_H_
#define ORDWYN_DESKTOP_API_AGENT_SERVER_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "ordwyn/desktop_api/dispatch_outcome.h"
#include "ordwyn/desktop_api/protocol_writer.h"
#include "ordwyn/desktop_api/request_line.h"

namespace ordwyn {

// Called on the worker thread with each progress mapping of one analysis.
using ProgressCallback = std::function<void(const Json& data)>;

// Runs one command: the dispatcher in the agent, a fake in tests. `progress`
// is null for every command but "analysis.run".
using CommandRunner = std::function<DispatchOutcome(const std::string& command, const RequestJson& params,
                                                    const ProgressCallback* progress)>;

// First in, first out; no capacity of its own (the reader checks the bound).
// An empty optional is the end marker.
class WorkQueue {
 public:
  void push(std::optional<Request> entry);
  std::optional<Request> pop();  // waits for an entry
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::optional<Request>> entries_;
};

// The progress emitter of one "analysis.run" request.
ProgressCallback make_progress_emitter(ProtocolWriter& writer, std::string request_id);

void reader_loop(int input_fd, WorkQueue& queue, ProtocolWriter& writer);
void worker_loop(WorkQueue& queue, ProtocolWriter& writer, const CommandRunner& run_command);

// Starts the reader on `input_fd` and the worker, and returns when both
// have ended (input ended and the queue drained).
void serve(int input_fd, ProtocolWriter& writer, const CommandRunner& run_command);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_AGENT_SERVER_H_
