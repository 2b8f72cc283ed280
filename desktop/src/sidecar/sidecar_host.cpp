/*
 * Runs the agent program as a child and carries requests to it over its standard streams. A
 * generation is one child with its input pipe, its pending requests keyed by id and its retirement
 * state, held in state_ under mu_. spawn starts one after a handshake, request writes a line and
 * waits on a ReplySlot, and a per-generation read_stdout thread matches started, progress and
 * terminal frames to pending entries. When a generation ends, retire or shutdown answers each
 * entry still pending through rule_outcome, and the destructor joins every helper thread kept in
 * threads_.
 */
#include "desktop/src/sidecar/sidecar_host.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "desktop/src/sidecar/sidecar_command.h"
#include "ordwyn/platform/fs.h"

namespace ordwyn::desktop {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The waiting caller's end of one request. The deadline moves forward with
// each progress frame, so a long analysis that keeps reporting is not cut off.
struct SidecarHost::ReplySlot {
  std::mutex m;
  std::condition_variable cv;
  // Set once: the first deliver wins, so a terminal frame and a retirement racing for one request
  // give a single answer.
  std::optional<DesktopCallOutcome> outcome;
  // Stays at max until request has written its line and calls extend; progress frames then push it
  // forward.
  Clock::time_point deadline = Clock::time_point::max();
  // Set by request when it gives up waiting, so a later deliver is dropped instead of stored.
  bool abandoned = false;

  void deliver(DesktopCallOutcome value) {
    std::lock_guard<std::mutex> lock(m);
    if (outcome || abandoned) return;  // nobody is waiting any more
    outcome = std::move(value);
    cv.notify_all();
  }
  void extend(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(m);
    deadline = Clock::now() + timeout;
    // Wakes the waiter so it waits again against the new deadline.
    cv.notify_all();
  }
};

// The agent's standard input. Its mutex lets one request line out at a time;
// once a line went out in part, nothing may follow it.
struct SidecarHost::InputPipe {
  std::mutex m;
  platform::UniqueFd fd;
  // Set under m when a write went out in part or timed out; every later request on this pipe then
  // fails at once.
  bool cut_short = false;
};

// A one-shot wake-up: a drained reader tells its watchdog, and the host's
// destruction tells every watchdog and reaper to stop waiting.
struct SidecarHost::Signal {
  std::mutex m;
  std::condition_variable cv;
  // Never cleared: a wait after the fire returns true at once, and a zero timeout only reads the
  // flag.
  bool fired = false;

  void fire() {
    std::lock_guard<std::mutex> lock(m);
    fired = true;
    cv.notify_all();
  }
  // True when fired before the timeout.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, [&] { return fired; });
  }
};

namespace {

std::string escape_debug(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          ::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

SidecarSpawnError io_error(std::string text) {
  return SidecarSpawnError{SidecarSpawnError::Kind::kIo, std::move(text)};
}

SidecarSpawnError handshake_error(std::string text) {
  return SidecarSpawnError{SidecarSpawnError::Kind::kHandshakeFailed, std::move(text)};
}

// Writes all of `data` to a non-blocking pipe before `deadline`. Returns the
// error text on failure; *written tells how much went out.
std::optional<std::string> write_before(int fd, const std::string& data, Clock::time_point deadline,
                                        std::size_t* written, bool* timed_out) {
  *written = 0;
  *timed_out = false;
  for (;;) {
    // Writes from the first unsent byte, so a retry after a full pipe does not repeat what already
    // went out.
    const platform::WriteOutcome outcome = platform::write_all(fd, std::string_view(data).substr(*written));
    *written += outcome.written;
    if (outcome.error == 0) return std::nullopt;
    // Any error but EAGAIN ends the write; EAGAIN means the non-blocking pipe is full, and the
    // loop waits for room.
    if (outcome.error != EAGAIN) return std::string(::strerror(outcome.error));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      *timed_out = true;
      return std::string("timed out: the sidecar stopped reading its input");
    }
    // POLLOUT wakes once the agent reads and frees room; the added millisecond covers the cast's
    // rounding down, and each wait is capped at 60 seconds.
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
  }
}

}  // namespace

std::string SidecarSpawnError::debug_form() const {
  // Example: kind kIo with the text no "file" gives Io("no \"file\"").
  return std::string(kind == Kind::kIo ? "Io" : "HandshakeFailed") + "(\"" + escape_debug(text) +
         "\")";
}

std::optional<SidecarLaunch> resolve_launch(const std::optional<std::string>& resource_dir,
                                            const std::optional<std::string>& development_agent) {
  // A packaged agent wins when the resource directory holds a regular file by that name; it then
  // runs with the resource directory as its working directory.
  if (resource_dir) {
    std::string path = (std::filesystem::path(*resource_dir) / kPackagedAgentName).string();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return SidecarLaunch{SidecarLaunch::Kind::kPackaged, path, {}, *resource_dir};
    }
  }
  if (development_agent) {
    std::error_code ec;
    // canonical resolves symbolic links and fails for a path that does not exist, so a missing
    // development agent gives nullopt; the agent's own directory becomes the working directory.
    auto program = std::filesystem::canonical(*development_agent, ec);
    if (!ec) {
      return SidecarLaunch{SidecarLaunch::Kind::kDevelopment, program.string(), {},
                           program.parent_path().string()};
    }
  }
  return std::nullopt;
}

SidecarHost::SidecarHost(SidecarLaunch launch, std::optional<std::string> app_data_root_override,
                         ProgressSink progress_sink, SidecarHostOptions options)
    : launch_(std::move(launch)),
      app_data_root_override_(std::move(app_data_root_override)),
      progress_sink_(std::move(progress_sink)),
      options_(std::move(options)) {}

SidecarHost::~SidecarHost() {
  // shutdown kills and answers the current generation first, so the threads joined below can
  // finish.
  shutdown();
  {
    std::lock_guard<std::mutex> lock(threads_mu_);
    // From here on every new stop signal is fired at creation, so a thread started during the
    // joining also stops waiting at once.
    joining_ = true;
    for (auto& signal : stop_signals_) signal->fire();
  }
  // Joined in batches until none is left, because a thread being joined may start another, such as
  // a retirement watchdog.
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard<std::mutex> lock(threads_mu_);
      batch.swap(threads_);
    }
    if (batch.empty()) break;
    for (auto& t : batch) t.join();
  }
  // The last generation's child (already reaped) goes with state_.
}

void SidecarHost::say(const std::string& line) const {
  // A diagnostic callback, when given, takes every line instead of standard error.
  if (options_.diagnostic) {
    options_.diagnostic(line);
    return;
  }
  std::string text = line + "\n";
  ::fwrite(text.data(), 1, text.size(), stderr);
  ::fflush(stderr);
}

void SidecarHost::start_thread(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(threads_mu_);
  threads_.emplace_back(std::move(body));
}

std::shared_ptr<SidecarHost::Signal> SidecarHost::new_stop_signal() {
  auto signal = std::make_shared<Signal>();
  std::lock_guard<std::mutex> lock(threads_mu_);
  // A signal made after destruction began is fired at once, so its thread does not wait out its
  // timeout.
  if (joining_) signal->fire();
  stop_signals_.push_back(signal);
  return signal;
}

std::string SidecarHost::make_request_id() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The counter, not the clock, keeps ids apart, so two requests in the same nanosecond still
  // differ. Example: 0x1a2b ns and number 5 give req-1a2b-5.
  unsigned long long time_part = nanos < 0 ? 0ull : static_cast<unsigned long long>(nanos);
  unsigned long long number = next_request_number_.fetch_add(1);
  char buf[64];
  ::snprintf(buf, sizeof buf, "req-%llx-%llx", time_part, number);
  return buf;
}

std::uint64_t SidecarHost::current_generation() const {
  std::lock_guard<std::mutex> lock(mu_);
  // 0 when no generation was ever started.
  return state_ ? state_->number : 0;
}

std::optional<RetireState> SidecarHost::current_state() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!state_) return std::nullopt;
  return state_->state;
}

std::optional<pid_t> SidecarHost::current_pid() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!state_) return std::nullopt;
  return state_->child->pid();
}

std::size_t SidecarHost::pending_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ ? state_->pending.size() : 0;
}

std::optional<SidecarSpawnError> SidecarHost::spawn() {
  // request takes the same lock before starting a missing generation, so two starts never run at
  // once.
  std::lock_guard<std::mutex> permission(start_permission_);
  return spawn_with_permission();
}

std::optional<SidecarSpawnError> SidecarHost::spawn_with_permission() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A host that was shut down never starts a child, and a generation that is still active or
    // retiring must be retired first.
    if (closed_) return io_error("sidecar host is shut down");
    if (state_ && state_->state != RetireState::kRetired) {
      return io_error("cannot spawn: previous generation is not yet retired");
    }
  }

  SpawnCommand command;
  command.program = launch_.program;
  command.args = launch_.args;
  command.working_dir = launch_.working_dir;
  if (app_data_root_override_) {
    // The only environment change is the app data root, and only when overridden.
    command.env_overrides.push_back("ORDWYN_DESKTOP_APP_DATA_ROOT=" + *app_data_root_override_);
  }
  std::string spawn_error;
  std::shared_ptr<ChildProcess> child = ChildProcess::spawn(command, &spawn_error);
  if (!child) return io_error("failed to spawn sidecar: " + spawn_error);

  // Relayed before the handshake, so a failed start's diagnostics show.
  auto err = std::make_shared<platform::UniqueFd>(child->take_stderr());
  // The relay thread takes over the stderr end and reads it until the end of the stream.
  start_thread([this, err] { relay_stderr(std::move(*err)); });

  auto reader = std::make_shared<LineReader>(child->take_stdout());
  platform::UniqueFd stdin_fd = child->take_stdin();

  // A child that was not killed sees its input end and stops by itself; a
  // reaper makes sure it is gone (and reaped) in bounded time.
  auto leave_running = [&] {
    stdin_fd.reset();
    auto stop = new_stop_signal();
    start_thread([this, child, stop] { reap_orphan(child, stop); });
  };
  // Used when the child sent nothing in time, closed stdout, or speaks another protocol: it is
  // killed and reaped before the error returns.
  auto kill_now = [&] {
    child->kill();
    child->wait();
  };

  // The handshake must be the first line and must arrive within handshake_timeout.
  LineResult first = reader->read_line(Clock::now() + options_.handshake_timeout);
  switch (first.status) {
    case LineResult::Status::kError:
      leave_running();
      return handshake_error("read error: " + first.error);
    case LineResult::Status::kEof:
      kill_now();
      return handshake_error("sidecar closed stdout before sending a handshake");
    case LineResult::Status::kTimeout:
      kill_now();
      return handshake_error("no handshake line within " +
                             std::to_string(options_.handshake_timeout.count()) + " ms");
    case LineResult::Status::kLine:
      break;
  }
  // Trailing whitespace, including the line end, is dropped before parsing.
  std::optional<HandshakeFrame> handshake = parse_handshake(trim_trailing_whitespace(first.line));
  if (!handshake) {
    leave_running();
    return handshake_error("malformed handshake line");
  }
  // Both the protocol name and its version must match exactly.
  if (handshake->protocol != kProtocolName || handshake->protocol_version != kProtocolVersion) {
    kill_now();
    return handshake_error("incompatible protocol: got " + handshake->protocol + "/" +
                           std::to_string(handshake->protocol_version) + ", expected " +
                           std::string(kProtocolName) + "/" + std::to_string(kProtocolVersion));
  }

  std::uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A shutdown may have run during the handshake, which is read without mu_; the checked child
    // is then killed instead of installed.
    if (closed_) {
      child->kill();
      child->wait();
      return io_error("sidecar host is shut down");
    }
    number = next_generation_.fetch_add(1);
    Generation generation;
    generation.child = child;
    generation.input = std::make_shared<InputPipe>();
    generation.input->fd = std::move(stdin_fd);
    generation.number = number;
    generation.state = RetireState::kActive;
    state_ = std::move(generation);  // a retired record's handles close here
  }
  // The reader gets the generation number, so its frames and its end touch only this generation
  // and never a later one.
  start_thread([this, number, child, reader] { read_stdout(number, child, reader); });
  return std::nullopt;
}

void SidecarHost::relay_stderr(platform::UniqueFd fd) {
  LineReader reader(std::move(fd));
  for (;;) {
    LineResult r = reader.read_line();
    if (r.status == LineResult::Status::kEof) return;
    // A read failure with no raw line ends the relay; a line that is not UTF-8 still has its bytes
    // and is shown below.
    if (r.status == LineResult::Status::kError && r.line.empty()) return;
    std::string line = r.line;
    // Strips one LF and then one CR, so "oops\r\n" is shown as [sidecar] oops.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that is not UTF-8 is shown with replacement characters; the
    // relay keeps draining, or the agent would block (or die) on a full pipe.
    say("[sidecar] " + (r.status == LineResult::Status::kError ? lossy_utf8(line) : line));
  }
}

void SidecarHost::reap_orphan(std::shared_ptr<ChildProcess> child, std::shared_ptr<Signal> stop) {
  auto deadline = Clock::now() + options_.orphan_grace;
  // Checks at least every 100 ms, so a fired stop signal is noticed within that time.
  while (!child->wait_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(100)))) {
    // Kills once orphan_grace has passed or the host is being destroyed; the wait after the loop
    // then reaps the child.
    if (Clock::now() >= deadline || stop->wait_for(std::chrono::milliseconds(0))) {
      child->kill();
      break;
    }
  }
  // Reaps the child in every case, whether it exited by itself or was killed.
  child->wait();
}

DesktopCallOutcome SidecarHost::request(const std::string& command, const json& params) {
  std::optional<std::uint8_t> index = command_index(command);
  // A name outside the table is refused without starting or contacting the agent.
  if (!index) return DesktopCallOutcome::transport_unavailable("unknown command: " + command);
  const bool is_mutation = kSidecarCommands[*index].is_mutation;
  const std::string id = make_request_id();
  auto slot = std::make_shared<ReplySlot>();

  bool active = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    active = state_ && state_->state == RetireState::kActive;
  }
  // Double-checked: the state is read again under start_permission_, because another caller may
  // have started a generation while this one waited for the lock.
  if (!active) {
    std::lock_guard<std::mutex> permission(start_permission_);
    bool started_meanwhile = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      started_meanwhile = state_ && state_->state == RetireState::kActive;
    }
    if (!started_meanwhile) {
      // A failed start is reported with the error's debug form, e.g. sidecar unavailable:
      // HandshakeFailed("malformed handshake line").
      if (auto error = spawn_with_permission()) {
        return DesktopCallOutcome::transport_unavailable("sidecar unavailable: " +
                                                         error->debug_form());
      }
    }
  }

  std::shared_ptr<InputPipe> input;
  std::uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The new generation may already have ended, or a shutdown may have run, between the start and
    // this check.
    if (!state_ || state_->state != RetireState::kActive) {
      return DesktopCallOutcome::transport_unavailable("sidecar is not active");
    }
    // Recorded before the line goes out, so that the quickest answer finds it.
    state_->pending[id] = PendingRequest{slot, is_mutation, false};
    input = state_->input;
    number = state_->number;
  }

  // The line is written without the host lock: the stdout reader must go on
  // handling frames meanwhile, or an agent busy writing answers stops reading
  // and this write stalls.
  std::string line = write_request_frame(id, std::string(kSidecarCommands[*index].name), params);
  line += '\n';
  std::optional<std::string> failure;
  {
    // Holding input->m for the whole write keeps the lines of different requests from
    // interleaving.
    std::lock_guard<std::mutex> write_lock(input->m);
    if (input->cut_short) {
      failure = "an earlier request line was cut short";
    } else {
      // The callback runs before the write, while the pipe lock is held.
      if (options_.on_request_sent) options_.on_request_sent(id, command);
      std::size_t written = 0;
      bool timed_out = false;
      failure = write_before(input->fd.get(), line, Clock::now() + options_.write_timeout, &written,
                             &timed_out);
      // A failure with nothing written and no timeout leaves the pipe usable, so the generation
      // keeps running; a partial write or a timeout ends it.
      if (failure && (written > 0 || timed_out)) {
        // Half a line (or an agent that stopped reading) spoils the pipe for
        // every later request: end this generation before another line follows.
        input->cut_short = true;
        // kill_generation marks the generation retiring and kills the child; the stdout reader
        // then sees the end and retires it under the on-kill rule.
        kill_generation(number);
      }
    }
  }
  if (failure) {
    // The agent never read this line whole, so the command did not run,
    // whatever a retirement meanwhile sent to the reply slot.
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Only this generation's map is touched; if a later generation replaced it, the entry went
      // away with the old one.
      if (state_ && state_->number == number) state_->pending.erase(id);
    }
    // A mutation that failed to go out is reported as unavailable and a query as retryable; in
    // both cases the command did not run.
    if (is_mutation) {
      return DesktopCallOutcome::transport_unavailable("write to sidecar failed: " + *failure);
    }
    return DesktopCallOutcome::retryable_interrupted();
  }
  // The wait starts only now, so time spent waiting for room in the pipe does not count against
  // request_timeout.
  slot->extend(options_.request_timeout);

  std::unique_lock<std::mutex> lock(slot->m);
  for (;;) {
    // An outcome delivered during the write is returned at once.
    if (slot->outcome) return *slot->outcome;
    if (Clock::now() >= slot->deadline) break;
    // Waits against the current deadline; extend wakes the wait when the deadline moves, and the
    // loop reads it again.
    slot->cv.wait_until(lock, slot->deadline);
  }
  slot->abandoned = true;
  // The entry stays pending: the agent may still run the command. A change
  // may still happen, so a mutation is never reported as unreachable.
  if (is_mutation) return DesktopCallOutcome::unknown_mutation_outcome();
  return DesktopCallOutcome::transport_unavailable("timed out waiting for sidecar response");
}

void SidecarHost::read_stdout(std::uint64_t generation, std::shared_ptr<ChildProcess> child,
                              std::shared_ptr<LineReader> reader) {
  // Set by a kPassThenKill filter action.
  bool crashed_by_filter = false;
  for (;;) {
    LineResult r = reader->read_line();
    // Any status but a line, meaning the end of the stream or a read failure (a line that is not
    // UTF-8 included), hands over to end_of_output, which retires the generation.
    if (r.status != LineResult::Status::kLine) {
      end_of_output(generation, *child, r);
      return;
    }

    // After a filter's kill, lines still in the pipe are dropped, as if the
    // agent had died right there.
    if (crashed_by_filter) continue;
    std::string line = std::move(r.line);
    auto action = SidecarHostOptions::FilterAction::kPass;
    // The filter sees the raw line and only chooses between passing it and passing it then
    // killing; the line is still handled below.
    if (options_.inbound_filter) action = options_.inbound_filter(line);
    std::string_view trimmed = trim_trailing_whitespace(line);
    // Lines of only whitespace are skipped.
    if (!trimmed.empty()) {
      std::optional<InboundFrame> frame = classify_frame(trimmed);
      // A line that is no known frame is a protocol violation. The generation is marked retiring
      // and killed, and a watchdog bounds how long the drain below may take.
      if (!frame) {
        say("sidecar protocol violation in generation " + std::to_string(generation));
        kill_generation(generation);
        auto signal = new_stop_signal();
        start_thread([this, generation, signal] { retirement_watchdog(generation, signal); });
        // Reads and discards the rest of stdout until the end of the stream or a read failure.
        for (;;) {
          LineResult drained = reader->read_line();
          if (drained.status == LineResult::Status::kEof) break;
          if (drained.status == LineResult::Status::kError && drained.line.empty()) break;
        }
        child->kill();
        child->wait();
        // Fired after the kill and reap, so the watchdog returns without forcing a retirement of
        // its own.
        signal->fire();
        // Every pending request is answered under the on-kill rule; if the watchdog already
        // retired the generation, this call does nothing.
        retire(generation, Rule::kOnKill);
        return;
      }
      handle_frame(generation, *frame);
    }
    // The kill comes after the line was handled, so its terminal frame, if it is one, is delivered
    // before the agent dies.
    if (action == SidecarHostOptions::FilterAction::kPassThenKill) {
      child->kill();
      crashed_by_filter = true;
    }
  }
}

void SidecarHost::handle_frame(std::uint64_t generation, const InboundFrame& frame) {
  if (auto* started = std::get_if<StartedFrame>(&frame)) {
    std::lock_guard<std::mutex> lock(mu_);
    // Frames for a generation that was replaced, or for ids no longer pending, are ignored.
    if (state_ && state_->number == generation) {
      auto it = state_->pending.find(started->id);
      // has_started later lets rule_outcome tell a started mutation from one that never ran when
      // the agent exits by itself.
      if (it != state_->pending.end()) it->second.has_started = true;
    }
  } else if (auto* progress = std::get_if<ProgressFrame>(&frame)) {
    std::shared_ptr<ReplySlot> slot;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (state_ && state_->number == generation) {
        auto it = state_->pending.find(progress->id);
        if (it != state_->pending.end()) slot = it->second.reply;
      }
    }
    // extend and the progress sink run outside mu_; only the slot lookup needs it.
    if (slot) {
      slot->extend(options_.request_timeout);
      if (progress_sink_) progress_sink_(progress_payload(*progress));
    }
  } else if (auto* terminal = std::get_if<TerminalFrame>(&frame)) {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ && state_->number == generation) {
      auto it = state_->pending.find(terminal->id);
      if (it != state_->pending.end()) {
        std::shared_ptr<ReplySlot> slot = it->second.reply;
        // Erased before delivery, so a later retire of this generation cannot answer the request a
        // second time.
        state_->pending.erase(it);
        if (terminal->ok) {
          slot->deliver(DesktopCallOutcome::ok(terminal->result));
        } else if (terminal->error) {
          slot->deliver(DesktopCallOutcome::product_error(terminal->error->kind, terminal->error->code,
                                                          terminal->error->message));
        } else {
          // A failed terminal frame without a recognizable error is still answered, as a fatal
          // product error.
          slot->deliver(DesktopCallOutcome::product_error("fatal", "unknown",
                                                          "unrecognized terminal error shape"));
        }
      }
    }
  }
}

void SidecarHost::end_of_output(std::uint64_t generation, ChildProcess& child, const LineResult& end) {
  if (end.status == LineResult::Status::kError) {
    say("sidecar stdout read error: " + end.error);
  }
  bool killed_by_shell = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Retiring means the shell itself killed this generation through kill_generation.
    killed_by_shell = state_ && state_->number == generation && state_->state == RetireState::kRetiring;
  }
  // The agent is dead before anyone is answered, so nothing queued can
  // still run after a "retryable" answer.
  Rule rule = Rule::kOnExit;
  // The child is killed when the shell already killed it, when stdout failed, or when it has not
  // exited within exit_grace after closing stdout; only a timely exit without any of these keeps
  // the on-exit rule.
  if (killed_by_shell || end.status == LineResult::Status::kError ||
      !child.wait_until(Clock::now() + options_.exit_grace)) {
    child.kill();
    rule = Rule::kOnKill;
  }
  // Reaped before retire, so no answer goes out while the agent could still act on a queued
  // request.
  child.wait();
  if (killed_by_shell) rule = Rule::kOnKill;
  retire(generation, rule);
}

void SidecarHost::kill_generation(std::uint64_t generation) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only an active generation of this number moves to retiring, so a late call for an old or
  // already ending generation does nothing.
  if (state_ && state_->number == generation && state_->state == RetireState::kActive) {
    state_->state = RetireState::kRetiring;
    state_->child->kill();
  }
}

void SidecarHost::retirement_watchdog(std::uint64_t generation, std::shared_ptr<Signal> signal) {
  // Returns quietly when the drain finished in time; otherwise the generation is retired while the
  // reader may still be draining.
  if (signal->wait_for(options_.retirement_timeout)) return;
  say("retirement timeout exceeded for generation " + std::to_string(generation) +
      "; forcing retirement");
  retire(generation, Rule::kOnKill);
}

DesktopCallOutcome SidecarHost::rule_outcome(Rule rule, const PendingRequest& entry) {
  // After a kill, every mutation is unknown; after an exit within grace, only a mutation whose
  // started frame arrived is unknown. A query is retryable under both rules.
  bool unknown = rule == Rule::kOnKill ? entry.is_mutation : entry.is_mutation && entry.has_started;
  return unknown ? DesktopCallOutcome::unknown_mutation_outcome()
                 : DesktopCallOutcome::retryable_interrupted();
}

void SidecarHost::retire(std::uint64_t generation, Rule rule) {
  std::unordered_map<std::string, PendingRequest> taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Retirement happens at most once per generation: the reader, the watchdog and a shutdown may
    // all try, and only the first takes the pending map.
    if (!state_ || state_->number != generation || state_->state == RetireState::kRetired) return;
    taken.swap(state_->pending);
    state_->state = RetireState::kRetired;
  }
  // Replies go out without mu_ held; the retired record stays in state_ until the next spawn
  // replaces it.
  for (auto& [id, entry] : taken) entry.reply->deliver(rule_outcome(rule, entry));
}

void SidecarHost::shutdown() {
  std::unordered_map<std::string, PendingRequest> taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set before anything else, so a spawn after this point refuses, including one that is in the
    // middle of its handshake.
    closed_ = true;
    if (!state_ || state_->state == RetireState::kRetired) return;
    // The child is killed and reaped while mu_ is held, so a reader that ends meanwhile finds the
    // generation already retired.
    state_->child->kill();
    state_->child->wait();
    state_->state = RetireState::kRetired;
    taken.swap(state_->pending);
  }
  // Shutdown always uses the on-kill rule, so every pending mutation is reported as unknown.
  for (auto& [id, entry] : taken) entry.reply->deliver(rule_outcome(Rule::kOnKill, entry));
}

}  // namespace ordwyn::desktop
