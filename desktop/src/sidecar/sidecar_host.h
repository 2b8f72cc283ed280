// SidecarHost: the shell's one owner of the agent process.
//
// It starts the agent (a generation per successful start), checks its
// handshake, relays its standard error, sends one request line per call and
// answers every call with a DesktopCallOutcome: from the agent's terminal
// frame, or by the retirement rules when the agent is lost. One host mutex
// guards the current generation and its pending map; starts are serialised by
// a separate start permission taken before the host mutex. Request lines are
// written under the generation's own input mutex, never under the host mutex:
// the stdout reader needs the host mutex for every frame, and an agent whose
// output is not drained stops reading its input. The input mutex may be held
// while taking the host mutex, never the other way round.
//
// Threads: per generation one stdout reader and one stderr relay, one
// watchdog per protocol violation and one reaper per child left running by a
// failed start. The host owns them all and joins them on destruction, after
// killing and reaping every child it started.
#ifndef ORDWYN_DESKTOP_SIDECAR_SIDECAR_HOST_H_
#define ORDWYN_DESKTOP_SIDECAR_SIDECAR_HOST_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/protocol/frames.h"
#include "desktop/src/protocol/outcome.h"
#include "desktop/src/sidecar/child_process.h"
#include "desktop/src/sidecar/line_reader.h"
#include "ordwyn/platform/unique_fd.h"

namespace ordwyn::desktop {

// Which program a start runs.
struct SidecarLaunch {
  enum class Kind { kPackaged, kDevelopment };
  Kind kind = Kind::kPackaged;
  std::string program;            // absolute path of the agent program
  std::vector<std::string> args;  // none for the real agent
  std::string working_dir;        // the folder holding the program
};

// The packaged agent beside the shell ("vorlen-sidecar" in `resource_dir`)
// when it is a regular file; else the build tree's agent when this build has
// a development launch; else nullopt (start-up must stop).
std::optional<SidecarLaunch> resolve_launch(const std::optional<std::string>& resource_dir,
                                            const std::optional<std::string>& development_agent);

inline constexpr const char* kPackagedAgentName = "vorlen-sidecar";

// The failure of a start.
struct SidecarSpawnError {
  enum class Kind { kIo, kHandshakeFailed };
  Kind kind = Kind::kIo;
  std::string text;
  // "Io(\"text\")" / "HandshakeFailed(\"text\")", text escaped.
  std::string debug_form() const;
};

enum class RetireState { kActive, kRetiring, kRetired };

struct SidecarHostOptions {
  std::chrono::milliseconds request_timeout{120'000};
  std::chrono::milliseconds retirement_timeout{10'000};
  // A silent agent must not hold a start (and the window) for ever.
  std::chrono::milliseconds handshake_timeout{10'000};
  // An agent that stops reading must not hang every call under the lock.
  std::chrono::milliseconds write_timeout{5'000};
  // After the agent's output ends: how long it may take to exit by itself
  // before the shell kills it.
  std::chrono::milliseconds exit_grace{1'000};
  // How long a child left running by a failed handshake may take to end
  // once its input is closed before it is killed.
  std::chrono::milliseconds orphan_grace{10'000};
  // One diagnostic line (no line end); default: standard error.
  std::function<void(const std::string&)> diagnostic;
  // Test seams of the harness's agent proxy. Called with every request line
  // sent (id, command) and every line read from the agent before it is
  // classified; the filter may rewrite the line or delay, and may ask for
  // the child to be killed once the line has been handled.
  std::function<void(const std::string& id, const std::string& command)> on_request_sent;
  enum class FilterAction { kPass, kPassThenKill };
  std::function<FilterAction(std::string& line)> inbound_filter;
};

class SidecarHost {
 public:
  using ProgressSink = std::function<void(const AnalysisProgressPayload&)>;

  SidecarHost(SidecarLaunch launch, std::optional<std::string> app_data_root_override,
              ProgressSink progress_sink, SidecarHostOptions options = {});
  ~SidecarHost();
  SidecarHost(const SidecarHost&) = delete;
  SidecarHost& operator=(const SidecarHost&) = delete;

  // Starts a generation unless one is active (starts are serialised).
  // nullopt on success.
  std::optional<SidecarSpawnError> spawn();

  // One call: never fails, every ending is an outcome. Safe from any thread
  // but the window's main thread (it waits for the agent).
  DesktopCallOutcome request(const std::string& command, const nlohmann::json& params);

  // Kills and reaps the agent and answers its pending requests; later
  // requests are answered "transport_unavailable" without a start.
  void shutdown();

  // Introspection for tests and the harness.
  std::uint64_t current_generation() const;
  std::optional<RetireState> current_state() const;
  std::optional<pid_t> current_pid() const;
  std::size_t pending_count() const;
  // Every request id drawn so far (tests check their form).
  std::string make_request_id();

 private:
  struct ReplySlot;
  struct PendingRequest {
    std::shared_ptr<ReplySlot> reply;
    bool is_mutation = false;
    bool has_started = false;
  };
  struct InputPipe;
  struct Generation {
    std::shared_ptr<ChildProcess> child;
    // Shared with the writers of the moment, so that a writer never writes to
    // a descriptor closed (and reused) by the next start.
    std::shared_ptr<InputPipe> input;
    std::unordered_map<std::string, PendingRequest> pending;
    std::uint64_t number = 0;
    RetireState state = RetireState::kActive;
  };
  struct Signal;
  enum class Rule { kOnExit, kOnKill };

  std::optional<SidecarSpawnError> spawn_with_permission();
  void read_stdout(std::uint64_t generation, std::shared_ptr<ChildProcess> child,
                   std::shared_ptr<LineReader> reader);
  // A well-formed frame of `generation`: marks its request started, extends
  // its deadline and relays its progress, or answers it. A frame for a
  // request no longer pending, or of a generation no longer current, is
  // dropped.
  void handle_frame(std::uint64_t generation, const InboundFrame& frame);
  // The agent's output ended (`end` is anything but a line): the agent gets
  // exit_grace to exit by itself (none after a read error or when the shell
  // was already retiring it), else it is killed; then it is reaped and the
  // generation retired, by the on-kill rule unless it exited by itself.
  void end_of_output(std::uint64_t generation, ChildProcess& child, const LineResult& end);
  void relay_stderr(platform::UniqueFd fd);
  void retirement_watchdog(std::uint64_t generation, std::shared_ptr<Signal> signal);
  void reap_orphan(std::shared_ptr<ChildProcess> child, std::shared_ptr<Signal> stop);
  void retire(std::uint64_t generation, Rule rule);
  void kill_generation(std::uint64_t generation);
  static DesktopCallOutcome rule_outcome(Rule rule, const PendingRequest& entry);
  void start_thread(std::function<void()> body);
  std::shared_ptr<Signal> new_stop_signal();
  void say(const std::string& line) const;

  const SidecarLaunch launch_;
  const std::optional<std::string> app_data_root_override_;
  const ProgressSink progress_sink_;
  const SidecarHostOptions options_;

  std::mutex start_permission_;
  mutable std::mutex mu_;  // the host lock
  std::optional<Generation> state_;
  bool closed_ = false;

  std::atomic<std::uint64_t> next_generation_{1};
  std::atomic<std::uint64_t> next_request_number_{0};

  std::mutex threads_mu_;
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<Signal>> stop_signals_;
  bool joining_ = false;
};

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_SIDECAR_SIDECAR_HOST_H_
