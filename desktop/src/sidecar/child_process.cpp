/*
 * Starts an agent program with its three standard streams on fresh pipes and tracks it through a
 * Linux pidfd. spawn creates the pipes, makes the parent's stdin end non-blocking, builds the
 * posix_spawn attributes and file actions, merges the environment, spawns, and then opens the
 * pidfd; the caller takes the pipe ends afterwards. kill, wait and wait_until all go through the
 * pidfd. reap stores the wait status and sets the reaped_ flag, which the destructor checks before
 * killing and waiting for a child nobody reaped.
 */
#include "desktop/src/sidecar/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

// The process environment, read by merged_environment as the base that overrides are laid over.
extern char** environ;

namespace ordwyn::desktop {

using platform::UniqueFd;

namespace {

// A Pipe that still holds its ends closes both through UniqueFd when it goes out of scope.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Fills *pipe only on success; on failure *error gets the system's text and *pipe is left empty.
bool make_pipe(Pipe* pipe, std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = ::strerror(errno);
    return false;
  }
  pipe->read.reset(fds[0]);
  pipe->write.reset(fds[1]);
  return true;
}

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  // Initialized in the constructor and destroyed in the destructor; copying is deleted so each is
  // destroyed exactly once.
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Keeps each name at the place it first appears, with the last value given for it. Example:
// environ PATH=/a, HOME=/h and overrides HOME=/x, NEW=1 give PATH=/a, HOME=/x, NEW=1. An entry
// without '=' uses the whole entry as its name.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> by_name;
  std::vector<std::string> order;
  auto put = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    if (by_name.find(name) == by_name.end()) order.push_back(name);
    by_name[name] = entry;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) put(*e);
  for (const auto& entry : overrides) put(entry);
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) out.push_back(by_name[name]);
  return out;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnCommand& command, std::string* error) {
  Pipe in, out, err;
  // A pipe made before a later failure is closed by its UniqueFd when this returns.
  if (!make_pipe(&in, error) || !make_pipe(&out, error) || !make_pipe(&err, error)) return nullptr;
  // Only the parent's write end becomes non-blocking; the child's read end, duplicated onto
  // descriptor 0, is a separate pipe end and stays blocking.
  int flags = ::fcntl(in.write.get(), F_GETFL);
  if (flags < 0 || ::fcntl(in.write.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = ::strerror(errno);
    return nullptr;
  }

  // SpawnSetup releases the attributes and file actions on every return below, including a failed
  // spawn.
  SpawnSetup setup;
  sigset_t all_default;
  sigemptyset(&all_default);
  // These signals are reset to their default action in the child, so a disposition the parent set,
  // such as ignoring SIGPIPE, does not carry over across exec.
  sigaddset(&all_default, SIGPIPE);
  sigaddset(&all_default, SIGCHLD);
  sigaddset(&all_default, SIGINT);
  sigaddset(&all_default, SIGTERM);
  sigaddset(&all_default, SIGHUP);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigdefault(&setup.attr, &all_default);
  posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // dup2 clears O_CLOEXEC on the child's copies only; every other pipe end
  // (this child's and any other child's) closes at exec.
  posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
  // An empty working_dir leaves the child in the parent's current directory.
  if (!command.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir.c_str());
  }

  std::vector<std::string> env = merged_environment(command.env_overrides);
  std::vector<char*> envp;
  // envp and argv point into the strings of env and args, which must stay alive until posix_spawn
  // returns.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args;
  // argv[0] is the program path itself, followed by command.args.
  args.push_back(command.program);
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                         envp.data());
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    *error = ::strerror(rc);
    return nullptr;
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  // Until this child is reaped its pid cannot be reused, so opening the
  // pidfd after the spawn is race-free.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The child is already running here, so a failed pidfd_open must not leave it behind: it is
  // killed and reaped with waitpid, retrying on EINTR, before nullptr is returned.
  if (pidfd < 0) {
    *error = ::strerror(errno);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child->reaped_ = true;
    return nullptr;
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  // The pipe ends move into the child only now, so every earlier return left them to close with
  // their Pipe.
  child->pidfd_.reset(pidfd);
  child->stdin_ = std::move(in.write);
  child->stdout_ = std::move(out.read);
  child->stderr_ = std::move(err.read);
  return child;
}

ChildProcess::~ChildProcess() {
  // Only a child with a pidfd that nobody reaped is killed and waited for, so the object leaves no
  // zombie.
  if (pidfd_ && !reaped_) {
    kill();
    wait();
  }
}

void ChildProcess::kill() {
  if (!pidfd_) return;
  ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
}

bool ChildProcess::reap(int options) {
  if (reaped_) return true;
  siginfo_t info;
  ::memset(&info, 0, sizeof info);
  for (;;) {
    // P_PIDFD waits on exactly the process the pidfd names, so a reused pid cannot be reaped by
    // mistake.
    int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                      WEXITED | options);
    if (rc == 0) break;
    if (errno == EINTR) continue;
    // ECHILD: another thread reaped it meanwhile.
    return reaped_.load();
  }
  // With WNOHANG, waitid returns 0 and leaves si_pid zero when the child has not changed state,
  // which is why info was zeroed first.
  if (info.si_pid == 0) return false;  // WNOHANG and still running
  // Rebuilds a waitpid-style status: exit code 3 becomes 3 << 8 = 768, and death by signal 9
  // becomes 9, so the usual WIFEXITED and WEXITSTATUS macros read it correctly.
  int status = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : info.si_status & 0x7f;
  status_ = status;
  reaped_ = true;
  return true;
}

void ChildProcess::wait() {
  // Blocks until the child ends, or returns at once when reap finds it already reaped.
  if (pidfd_) reap(0);
}

bool ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (!pidfd_) return true;
  for (;;) {
    // Checked before the deadline, so a child that has already ended counts as ended even when the
    // deadline has passed.
    if (reap(WNOHANG)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A pidfd turns readable once its process ends, so poll wakes at the exit instead of at the
    // timeout. One millisecond is added because the cast rounds down, and each wait is capped at
    // 60 seconds before the loop checks again.
    pollfd p{pidfd_.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
  }
}

}  // namespace ordwyn::desktop
