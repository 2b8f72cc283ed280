/*
 * Runs serve() inside the test process over two pipes, with fake command runners, and reads back
 * each frame as a line. ServedAgent keeps the write end of the input and the read end of the
 * output; the ProtocolWriter owns the output's write end. Closing the input's write end is what
 * ends serve. Gate holds a fake command blocked, so a test can fill the queue or end the input
 * while a request is still running. The tests check the order of frames, how malformed lines are
 * answered, the busy refusal at QUEUE_MAX, and the draining of the queue at end of input.
 */
#include "ordwyn/desktop_api/agent_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ordwyn/desktop_api/agent_test_support.h"
#include "ordwyn/desktop_api/protocol_frames.h"

namespace ordwyn {
namespace {

using testing::LineSource;

// A gate the fake commands can wait on.
class Gate {
 public:
  // Can be called more than once; notify_all wakes every waiter.
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns at once if the gate is already open.
  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// serve() on a pair of pipes inside this process, with a fake runner.
class ServedAgent {
 public:
  explicit ServedAgent(CommandRunner runner) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    input_.reset(in[1]);
    input_read_.reset(in[0]);
    output_.reset(out[0]);
    ::fcntl(input_.get(), F_SETFL, O_NONBLOCK);
    // The writer takes out[1], and output_ keeps out[0] for the LineSource. The input's write end
    // is non-blocking, so write_with_deadline can give up instead of hanging.
    writer_ = std::make_unique<ProtocolWriter>(platform::UniqueFd(out[1]), WriterFaults{});
    frames_ = std::make_unique<LineSource>(output_.get());
    // The runner is moved into the thread's lambda, so it lives as long as serve runs.
    server_ = std::thread([this, runner = std::move(runner)] { serve(input_read_.get(), *writer_, runner); });
  }
  ~ServedAgent() {
    // Closing input first gives the reader end of input; without it the join would never return.
    input_.reset();
    if (server_.joinable()) server_.join();
  }

  void send(const std::string& line) { ASSERT_TRUE(testing::write_with_deadline(input_.get(), line + "\n")); }
  void request(const std::string& id, const std::string& command) {
    send(Json{{"id", id}, {"command", command}}.dump());
  }
  // A missing frame yields "", so the following EXPECT_EQ reports a mismatch instead of value()
  // throwing.
  std::string next() {
    auto line = frames_->next();
    EXPECT_TRUE(line.has_value()) << "no frame";
    return line.value_or("");
  }
  LineSource& frames() { return *frames_; }
  // Ends the input and waits for serve() to return.
  void finish() {
    // After this the thread is no longer joinable, so the destructor skips its join.
    input_.reset();
    server_.join();
  }

 private:
  platform::UniqueFd input_;
  platform::UniqueFd input_read_;
  platform::UniqueFd output_;
  std::unique_ptr<ProtocolWriter> writer_;
  std::unique_ptr<LineSource> frames_;
  std::thread server_;
};

// "boom" throws a plain exception, "nope" an unknown-command error, and "refuse" returns a failure
// outcome. Any other command succeeds, echoing its name and whether a progress callback was
// passed.
DispatchOutcome echo(const std::string& command, const RequestJson&, const ProgressCallback* progress) {
  if (command == "boom") throw std::runtime_error("boom");
  if (command == "nope") throw UnknownCommandError(command);
  if (command == "refuse") return DispatchOutcome::failure("invalid_params", "invalid_params", "bad");
  if (progress != nullptr) {
    (*progress)(Json{{"managedRootId", "r"}, {"filesDiscovered", 2}});
    (*progress)(Json{{"managedRootId", "r"}, {"filesDiscovered", 2}, {"filesProcessed", 2}});
  }
  return DispatchOutcome::success(Json{{"command", command}, {"progress", progress != nullptr}});
}

TEST(AgentServerTest, EachRequestGetsStartedThenItsTerminalFrame) {
  ServedAgent agent(echo);
  agent.request("1", "managed_roots.list");
  EXPECT_EQ(agent.next(), R"({"id":"1","event":"started"})");
  EXPECT_EQ(agent.next(), R"({"id":"1","ok":true,"result":{"command":"managed_roots.list","progress":false}})");
  agent.request("2", "analysis.run");
  EXPECT_EQ(agent.next(), R"({"id":"2","event":"started"})");
  EXPECT_EQ(agent.next(), R"({"id":"2","event":"progress","data":{"managedRootId":"r","filesDiscovered":2}})");
  EXPECT_EQ(agent.next(),
            R"({"id":"2","event":"progress","data":{"managedRootId":"r","filesDiscovered":2,"filesProcessed":2}})");
  EXPECT_EQ(agent.next(), R"({"id":"2","ok":true,"result":{"command":"analysis.run","progress":true}})");
  agent.request("3", "nope");
  EXPECT_EQ(agent.next(), R"({"id":"3","event":"started"})");
  EXPECT_EQ(agent.next(),
            R"({"id":"3","ok":false,"error":{"kind":"fatal","code":"unknown_command","message":"unknown command: 'nope'"}})");
  agent.request("4", "boom");
  EXPECT_EQ(agent.next(), R"({"id":"4","event":"started"})");
  // pop_back drops the line terminator, since next() returns lines without it.
  std::string internal = encode_frame(terminal_error_frame("4", "fatal", "internal_error", GENERIC_INTERNAL_ERROR_DETAIL));
  internal.pop_back();
  EXPECT_EQ(agent.next(), internal);
  agent.request("5", "refuse");
  EXPECT_EQ(agent.next(), R"({"id":"5","event":"started"})");
  EXPECT_EQ(agent.next(),
            R"({"id":"5","ok":false,"error":{"kind":"invalid_params","code":"invalid_params","message":"bad"}})");
  // Same id twice: both run.
  agent.request("6", "x");
  agent.request("6", "x");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(agent.next(), R"({"id":"6","event":"started"})");
    EXPECT_EQ(agent.next(), R"({"id":"6","ok":true,"result":{"command":"x","progress":false}})");
  }
}

// Only "a" and "b" get frames. The empty line is skipped, while "[1]" and the numeric id leave no
// recoverable id, so they go to standard error only.
TEST(AgentServerTest, MalformedLinesAreAnsweredOnlyWithARecoverableId) {
  ServedAgent agent(echo);
  agent.send("");
  agent.send("[1]");
  agent.send(R"({"id":5,"command":"x"})");
  agent.send(R"({"id":"a"})");
  agent.send(R"({"id":"b","command":"x","params":null})");
  agent.request("c", "x");
  EXPECT_EQ(agent.next(),
            R"({"id":"a","ok":false,"error":{"kind":"malformed_request","code":"malformed_request","message":"missing/invalid 'command'"}})");
  EXPECT_EQ(agent.next(),
            R"({"id":"b","ok":false,"error":{"kind":"malformed_request","code":"malformed_request","message":"'params' must be an object"}})");
  EXPECT_EQ(agent.next(), R"({"id":"c","event":"started"})");
  EXPECT_EQ(agent.next(), R"({"id":"c","ok":true,"result":{"command":"x","progress":false}})");
}

TEST(AgentServerTest, TheSixtyFifthWaitingRequestIsRefusedAsBusyAndNeverStarted) {
  Gate gate;
  std::mutex ran_mutex;
  std::vector<std::string> ran;
  ServedAgent agent([&](const std::string& command, const RequestJson& params, const ProgressCallback*) {
    if (command == "hold") gate.wait();
    std::lock_guard<std::mutex> hold(ran_mutex);
    // Records the "n" param, or else the command name. "over" never runs, so it must never appear.
    ran.push_back(params.value("n", std::string(command)));
    return DispatchOutcome::success(Json::object());
  });
  agent.request("hold", "hold");
  // Waiting for "started" proves hold has been popped, so the queue count starts at zero.
  EXPECT_EQ(agent.next(), R"({"id":"hold","event":"started"})");
  for (int i = 0; i < static_cast<int>(QUEUE_MAX); ++i) {
    agent.send(Json{{"id", "q" + std::to_string(i)}, {"command", "q"}, {"params", {{"n", std::to_string(i)}}}}.dump());
  }
  agent.request("over", "q");
  // The refusal arrives before hold's terminal frame, because the reader writes it while the
  // worker is blocked.
  EXPECT_EQ(agent.next(), std::string(R"({"id":"over","ok":false,"error":{"kind":"busy","code":"queue_full","message":")") +
                              "VORLEN est\\u00e1 ocupado en este momento. Int\\u00e9ntalo de nuevo en unos segundos.\"}}");
  gate.open();
  EXPECT_EQ(agent.next(), R"({"id":"hold","ok":true,"result":{}})");
  for (int i = 0; i < static_cast<int>(QUEUE_MAX); ++i) {
    const std::string id = "q" + std::to_string(i);
    EXPECT_EQ(agent.next(), R"({"id":")" + id + R"(","event":"started"})");
    EXPECT_EQ(agent.next(), R"({"id":")" + id + R"(","ok":true,"result":{}})");
  }
  agent.request("after", "q");
  EXPECT_EQ(agent.next(), R"({"id":"after","event":"started"})");
  agent.finish();
  // hold, plus QUEUE_MAX queued requests, plus "after" makes QUEUE_MAX + 2. ran is read without
  // the lock because finish has already joined the server thread.
  EXPECT_EQ(ran.size(), QUEUE_MAX + 2);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "over"), 0);
}

TEST(AgentServerTest, EndOfInputDrainsTheQueueInOrder) {
  Gate gate;
  ServedAgent agent([&](const std::string& command, const RequestJson&, const ProgressCallback*) {
    if (command == "hold") gate.wait();
    return DispatchOutcome::success(Json::object());
  });
  agent.request("h", "hold");
  EXPECT_EQ(agent.next(), R"({"id":"h","event":"started"})");
  agent.request("a", "x");
  agent.request("b", "x");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.open();
  });
  // The input closes while h is blocked and a and b are queued. The join returns only after the
  // gate opens and the worker has drained both, leaving their frames in the pipe.
  agent.finish();
  release.join();
  for (const char* expected :
       {R"({"id":"h","ok":true,"result":{}})", R"({"id":"a","event":"started"})", R"({"id":"a","ok":true,"result":{}})",
        R"({"id":"b","event":"started"})", R"({"id":"b","ok":true,"result":{}})"}) {
    EXPECT_EQ(agent.next(), expected);
  }
}

}  // namespace
}  // namespace ordwyn
