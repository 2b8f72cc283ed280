// Test helpers for the agent's protocol: reading lines with a deadline,
// writing with a deadline, and the built agent program as a child process.
// Every wait has a deadline, so a broken agent fails a test instead of
// hanging the suite.
#ifndef ORDWYN_DESKTOP_API_AGENT_TEST_SUPPORT_H_
#define ORDWYN_DESKTOP_API_AGENT_TEST_SUPPORT_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ordwyn/domain/json.h"
#include "ordwyn/platform/unique_fd.h"

extern char** environ;

namespace ordwyn::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr auto kDeadline = 60s;

// Lines of a descriptor, each awaited until a deadline.
class LineSource {
 public:
  explicit LineSource(int fd) : fd_(fd) {}

  // The next LF-terminated line without its LF; nullopt at end of input
  // or when the deadline passes first (timed_out() tells which).
  std::optional<std::string> next(std::chrono::milliseconds wait = kDeadline) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      auto newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      if (ended_) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out_ = true;
        return std::nullopt;
      }
      pollfd wait_for{fd_, POLLIN, 0};
      int ready = ::poll(&wait_for, 1, static_cast<int>(left.count()));
      if (ready <= 0) continue;
      char buffer[65536];
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended_ = true;
        continue;
      }
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Everything up to the end of input (or the deadline).
  std::string rest(std::chrono::milliseconds wait = kDeadline) {
    std::string all;
    while (auto line = next(wait)) all += *line + "\n";
    all += pending_;
    pending_.clear();
    return all;
  }

  // True when nothing arrives within `wait` (the stream stays quiet).
  bool quiet_for(std::chrono::milliseconds wait) {
    if (pending_.find('\n') != std::string::npos) return false;
    pollfd wait_for{fd_, POLLIN, 0};
    return ::poll(&wait_for, 1, static_cast<int>(wait.count())) == 0;
  }

  bool timed_out() const { return timed_out_; }

 private:
  int fd_;
  std::string pending_;
  bool ended_ = false;
  bool timed_out_ = false;
};

// Writes all bytes to a non-blocking descriptor within the deadline.
inline bool write_with_deadline(int fd, std::string_view bytes, std::chrono::milliseconds wait = kDeadline) {
  const auto deadline = Clock::now() + wait;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd wait_for{fd, POLLOUT, 0};
    ::poll(&wait_for, 1, static_cast<int>(left.count()));
  }
  return true;
}

inline Json parse_frame(const std::string& line) { return Json::parse(line); }

// The agent program as a child with piped standard streams. `env` entries
// are set (an empty optional removes the variable) on top of this process's
// environment.
class AgentProcess {
 public:
  AgentProcess(const std::string& program, const std::map<std::string, std::optional<std::string>>& env) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text(*entry);
      auto eq = text.find('=');
      if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : merged) texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program_copy = program;
    char* argv[] = {program_copy.data(), nullptr};
    int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_.reset(in[1]);
    stdout_.reset(out[0]);
    stderr_.reset(err[0]);
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
    ::fcntl(stdin_.get(), F_SETFL, O_NONBLOCK);
    out_ = std::make_unique<LineSource>(stdout_.get());
    // Standard error is drained all the time, so a chatty agent never
    // blocks on it.
    err_drain_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        ssize_t got = ::read(stderr_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        std::lock_guard<std::mutex> hold(err_mutex_);
        err_text_.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;
  ~AgentProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_drain_.joinable()) err_drain_.join();
  }

  pid_t pid() const { return pid_; }
  bool send(std::string_view bytes) { return stdin_ && write_with_deadline(stdin_.get(), bytes); }
  bool send_line(const Json& request) { return send(request.dump() + "\n"); }
  void close_stdin() { stdin_.reset(); }
  void close_stdout() {
    out_.reset();
    stdout_.reset();
  }

  // The next frame line (nullopt at end of output or after the deadline).
  std::optional<std::string> next_line(std::chrono::milliseconds wait = kDeadline) { return out_->next(wait); }
  Json next_frame() {
    auto line = next_line();
    if (!line) throw std::runtime_error("no frame: output ended or timed out");
    return parse_frame(*line);
  }
  LineSource& out() { return *out_; }

  // Standard error so far.
  std::string stderr_text() {
    std::lock_guard<std::mutex> hold(err_mutex_);
    return err_text_;
  }
  // Waits until standard error holds `text`.
  bool wait_stderr_contains(const std::string& text, std::chrono::milliseconds wait = kDeadline) {
    const auto deadline = Clock::now() + wait;
    while (stderr_text().find(text) == std::string::npos) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Exit status when it ended normally; -signal when killed by a signal;
  // nullopt when it did not end within the deadline (it is then killed).
  std::optional<int> wait_exit(std::chrono::milliseconds wait = kDeadline) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        // The drain may still hold the last bytes the agent wrote before it
        // ended: its pipe reaches end of file now, so wait for it.
        if (err_drain_.joinable()) err_drain_.join();
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return -WTERMSIG(status);
        return std::nullopt;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd stdin_;
  platform::UniqueFd stdout_;
  platform::UniqueFd stderr_;
  std::unique_ptr<LineSource> out_;
  std::mutex err_mutex_;
  std::string err_text_;
  std::thread err_drain_;
};

}  // namespace ordwyn::testing

#endif  // ORDWYN_DESKTOP_API_AGENT_TEST_SUPPORT_H_
