// A benchmark's side of the agent's protocol: starts the built agent with
// its own application-data folder, checks the handshake, and sends one
// request at a time, returning the result of its terminal frame. Started
// and progress frames are read and passed over. Any failure (no handshake,
// output ended, an error frame) prints what happened and ends the benchmark:
// a figure measured past a failed step would mean nothing.
#ifndef ORDWYN_DESKTOP_API_BENCH_AGENT_CLIENT_H_
#define ORDWYN_DESKTOP_API_BENCH_AGENT_CLIENT_H_

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "ordwyn/desktop_api/agent_test_support.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn::bench {

class AgentClient {
 public:
  AgentClient(const std::string& program, const Path& data)
      : agent_(program, {{"ORDWYN_DESKTOP_APP_DATA_ROOT", data.native()}}) {
    if (agent_.next_line(std::chrono::hours(1)) != R"({"protocol":"ordwyn-desktop","protocol_version":1})") {
      fail("no handshake: " + agent_.stderr_text());
    }
  }

  // Sends one request and returns its terminal result.
  Json call(const std::string& command, const Json& params) {
    const std::string id = "b" + std::to_string(++counter_);
    if (!agent_.send(Json{{"id", id}, {"command", command}, {"params", params}}.dump() + "\n")) {
      fail("send failed during " + command);
    }
    for (;;) {
      auto line = agent_.next_line(std::chrono::hours(1));
      if (!line) fail("agent output ended during " + command + ": " + agent_.stderr_text());
      Json frame = Json::parse(*line);
      if (!frame.contains("ok")) continue;
      if (frame["ok"] != true) fail(command + " failed: " + frame.dump());
      return std::move(frame["result"]);
    }
  }

  testing::AgentProcess& process() { return agent_; }

  [[noreturn]] static void fail(const std::string& what) {
    std::fprintf(stderr, "agent benchmark: %s\n", what.c_str());
    std::exit(1);
  }

 private:
  testing::AgentProcess agent_;
  int counter_ = 0;
};

}  // namespace ordwyn::bench

#endif  // ORDWYN_DESKTOP_API_BENCH_AGENT_CLIENT_H_
