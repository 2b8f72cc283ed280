// ChildProcess: one spawned program with piped standard streams, owned
// through a pidfd so that killing and waiting can never hit a reused pid.
//
// Every pipe is made with O_CLOEXEC, so a later child never inherits an
// earlier child's pipe ends. The shell's end of standard input is
// non-blocking (writes carry a deadline). The child starts with default
// signal dispositions and an empty signal mask, whatever the shell set.
// The destructor kills and reaps a child that was not reaped yet: no zombie
// outlives its owner.
#ifndef ORDWYN_DESKTOP_SIDECAR_CHILD_PROCESS_H_
#define ORDWYN_DESKTOP_SIDECAR_CHILD_PROCESS_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ordwyn/platform/unique_fd.h"

namespace ordwyn::desktop {

struct SpawnCommand {
  std::string program;             // absolute path, run as is (no PATH search)
  std::vector<std::string> args;   // after argv[0]
  std::string working_dir;         // empty: the shell's own
  // Environment entries "NAME=value" laid over the shell's environment.
  std::vector<std::string> env_overrides;
};

class ChildProcess {
 public:
  // Starts the program; on failure returns nullptr and sets *error to the
  // system's error text.
  static std::unique_ptr<ChildProcess> spawn(const SpawnCommand& command, std::string* error);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The shell's pipe ends; each may be taken once (moved out).
  platform::UniqueFd take_stdin() { return std::move(stdin_); }
  platform::UniqueFd take_stdout() { return std::move(stdout_); }
  platform::UniqueFd take_stderr() { return std::move(stderr_); }

  // SIGKILL through the pidfd; harmless once the child has ended.
  void kill();
  // Reaps the child; returns at once when it was already reaped.
  void wait();
  // True when the child has ended within the deadline (it is then reaped).
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  bool reaped() const { return reaped_.load(); }
  // The wait status (as from waitpid) once reaped.
  int status() const { return status_.load(); }

 private:
  ChildProcess() = default;
  bool reap(int options);

  pid_t pid_ = -1;
  platform::UniqueFd pidfd_;
  platform::UniqueFd stdin_;
  platform::UniqueFd stdout_;
  platform::UniqueFd stderr_;
  std::atomic<bool> reaped_{false};
  std::atomic<int> status_{0};
};

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_SIDECAR_CHILD_PROCESS_H_
