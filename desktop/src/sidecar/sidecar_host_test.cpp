/*
 * Tests for SidecarHost. The FakeAgent fixture starts a host whose development launch runs
 * FAKE_SIDECAR_PATH with a script file and a log file kept in a temporary folder. Each test writes
 * a script, sets up the host with the options it needs, drives spawn, request and shutdown, then
 * checks outcomes, generation numbers, retire states, captured diagnostics and captured progress.
 * The polling helpers wait at most 500 rounds of 10 ms. The RealAgent tests run the built agent
 * when it exists and are skipped otherwise; RealAgentFaults passes one fault setting to it through
 * env(1).
 */
#include "desktop/src/sidecar/sidecar_host.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::desktop {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reads the whole file into one string; the fixture uses it to read the fake agent's log.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A host over the scripted fake agent, with its diagnostics and progress
// captured.
class FakeAgent : public ::testing::Test {
 protected:
  // Calling this again replaces host_. The previous host is destroyed first, which kills and reaps
  // its children, so each table case starts from a fresh host.
  void SetUpHost(SidecarHostOptions options = {},
                 std::optional<std::string> override_root = std::nullopt) {
    // A write to an agent that has gone would otherwise raise SIGPIPE and end the whole test
    // process instead of failing the write.
    signal(SIGPIPE, SIG_IGN);
    // Diagnostics and progress arrive on the host's own threads, so both captures go through mu_.
    options.diagnostic = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      diagnostics_.push_back(line);
    };
    // The fake agent gets the script path and the log path as its two arguments, and it runs in
    // the temporary folder.
    SidecarLaunch launch{SidecarLaunch::Kind::kDevelopment, FAKE_SIDECAR_PATH,
                         {script_.string(), log_.string()}, dir_.path().string()};
    host_ = std::make_unique<SidecarHost>(
        launch, override_root,
        [this](const AnalysisProgressPayload& p) {
          std::lock_guard<std::mutex> lock(mu_);
          progress_.push_back(p);
        },
        options);
  }
  // Truncates and rewrites the script. Tests rewrite it between generations so that the next start
  // runs different steps.
  void Script(const std::string& text) {
    std::ofstream(script_, std::ios::trunc) << text;
  }
  std::string Log() { return read_file(log_); }
  // Waits (bounded) until the log holds `text`.
  bool LogHas(const std::string& text) {
    // 500 rounds of 10 ms bound each wait at about 5 s, so a missing line fails the test instead
    // of hanging it.
    for (int i = 0; i < 500; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<std::string> Diagnostics() {
    std::lock_guard<std::mutex> lock(mu_);
    return diagnostics_;
  }
  // Compares whole lines. Relayed in RealAgentFaults matches fragments instead.
  bool DiagnosticsHave(const std::string& line) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& d : Diagnostics()) {
        if (d == line) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Declared before script_ and log_, which are built from it in member order.
  platform::TempDir dir_;
  std::filesystem::path script_ = dir_ / "script";
  std::filesystem::path log_ = dir_ / "log";
  // Guards diagnostics_ and progress_, which the host's threads append to while the test thread
  // reads them.
  std::mutex mu_;
  std::vector<std::string> diagnostics_;
  std::vector<AnalysisProgressPayload> progress_;
  std::unique_ptr<SidecarHost> host_;
};

// One handshake script with the start result it should give.
struct HandshakeCase {
  const char* script;
  std::optional<std::string> error;  // HandshakeFailed text; nullopt: success
  bool killed;                       // the child must not have seen its input end
};

// Each script sets the first line the fake agent prints. A trailing CR, extra spaces, extra keys
// and the array form are accepted. A wrong version or protocol, no line, or a silent agent is
// rejected and killed. A non-JSON line, a blank line, a duplicate key or invalid UTF-8 is
// rejected, but the child is left to end by itself.
TEST_F(FakeAgent, HandshakeTable) {
  const HandshakeCase cases[] = {
      {"raw {\"protocol\":\"ordwyn-desktop\",\"protocol_version\":1}\\r\nwait-eof\n", std::nullopt, false},
      {"raw  { \"protocol_version\" : 1, \"protocol\":\"ordwyn-desktop\", \"x\":1 }\nwait-eof\n", std::nullopt, false},
      {"raw [\"ordwyn-desktop\",1]\nwait-eof\n", std::nullopt, false},
      {"raw {\"protocol\":\"ordwyn-desktop\",\"protocol_version\":2}\nwait-eof\n",
       "incompatible protocol: got ordwyn-desktop/2, expected ordwyn-desktop/1", true},
      {"raw {\"protocol\":\"other\",\"protocol_version\":1}\nwait-eof\n",
       "incompatible protocol: got other/1, expected ordwyn-desktop/1", true},
      {"raw hello\nwait-eof\n", "malformed handshake line", false},
      {"raw   \nwait-eof\n", "malformed handshake line", false},
      {"raw {\"protocol\":\"ordwyn-desktop\",\"protocol_version\":1,\"protocol_version\":1}\nwait-eof\n",
       "malformed handshake line", false},
      {"exit 0\n", "sidecar closed stdout before sending a handshake", true},
      {"raw \\xff\\xfe\nwait-eof\n", "read error: stream did not contain valid UTF-8", false},
      {"sleep 100000\n", "no handshake line within 300 ms", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Clears the previous case's log so that its "eof" cannot satisfy this case.
    std::filesystem::remove(log_);
    std::ofstream(log_).close();
    Script(c.script);
    SidecarHostOptions options;
    // Keeps the silent case short; its expected text carries the same 300 ms.
    options.handshake_timeout = 300ms;
    SetUpHost(options);
    auto error = host_->spawn();
    if (!c.error) {
      ASSERT_FALSE(error.has_value()) << error->debug_form();
      // The first successful start is numbered 1.
      EXPECT_EQ(host_->current_generation(), 1u);
      EXPECT_EQ(host_->current_state(), RetireState::kActive);
      host_->shutdown();
      continue;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, SidecarSpawnError::Kind::kHandshakeFailed);
    EXPECT_EQ(error->text, *c.error);
    // A failed start leaves the number at 0.
    EXPECT_EQ(host_->current_generation(), 0u);
    // Checked right after spawn returns: a killed child never got to log that its input ended.
    if (c.killed) {
      EXPECT_EQ(Log().find("eof"), std::string::npos);
    } else {
      // Not killed: it sees its input end and stops by itself.
      EXPECT_TRUE(LogHas("eof"));
    }
    // Destroying the host kills and reaps whatever this case left running before the next case.
    host_.reset();
  }
}

// Two failed starts consume no generation numbers, so the first successful start is still
// generation 1.
TEST_F(FakeAgent, OnlySuccessfulStartsAreNumbered) {
  Script("exit 0\n");
  SetUpHost();
  EXPECT_TRUE(host_->spawn().has_value());
  EXPECT_TRUE(host_->spawn().has_value());
  Script("handshake\nwait-eof\n");
  ASSERT_FALSE(host_->spawn().has_value());
  EXPECT_EQ(host_->current_generation(), 1u);
  // An active generation is never replaced by another start.
  auto again = host_->spawn();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->debug_form(), "Io(\"cannot spawn: previous generation is not yet retired\")");
  EXPECT_EQ(host_->current_generation(), 1u);
}

// The packaged launch points at a path that does not exist, and no progress sink is given.
TEST_F(FakeAgent, MissingProgramIsAnIoErrorAndTheCallSaysSo) {
  SidecarHost host(SidecarLaunch{SidecarLaunch::Kind::kPackaged, "/nonexistent/vorlen-sidecar", {}, "/"},
                   std::nullopt, nullptr);
  auto error = host.spawn();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->debug_form(), "Io(\"failed to spawn sidecar: No such file or directory\")");
  // The request tries to start the agent itself. When that fails, its transport_unavailable
  // message embeds the spawn error's debug form.
  auto outcome = host.request("managed_roots.list", json::object());
  EXPECT_EQ(serialize_outcome(outcome),
            R"x({"outcome":"transport_unavailable","message":"sidecar unavailable: Io(\"failed to spawn sidecar: No such file or directory\")"})x");
}

TEST(SpawnErrorDebugForm, EscapesQuotesBackslashesAndControls) {
  SidecarSpawnError e{SidecarSpawnError::Kind::kHandshakeFailed, "a\"b\\c\nd\x01"};
  EXPECT_EQ(e.debug_form(), "HandshakeFailed(\"a\\\"b\\\\c\\nd\\u{1}\")");
}

// No spawn call: the first request starts the agent.
TEST_F(FakeAgent, RequestIdsAndTheRequestLine) {
  Script("handshake\nserve\n");
  SetUpHost();
  auto outcome = host_->request("destination_setup.prepare",
                                json::parse(R"({"managedRootId":"r","destinationCategories":["x"],"p":"caf\u00e9"})"));
  ASSERT_EQ(outcome.kind, OutcomeKind::kOk);
  // The fake agent's answer carries the params it received; the host writes keys in sorted order
  // and non-ASCII text as raw UTF-8.
  EXPECT_EQ(json_text(outcome.result["params"]),
            "{\"destinationCategories\":[\"x\"],\"managedRootId\":\"r\",\"p\":\"caf\xc3\xa9\"}");
  std::string log = Log();
  std::smatch m;
  // Ids take the form req-<hex>-<counter>, and the counter starts at 0.
  ASSERT_TRUE(std::regex_search(log, m, std::regex("request \\{\"id\":\"(req-([0-9a-f]+)-0)\",\"command\":"
                                                   "\"destination_setup.prepare\",\"params\":\\{\"destinationCategories\"")));
  // The hex part has no leading zero.
  EXPECT_NE(m[2].str()[0], '0');
  // make_request_id draws from the same counter as requests, so the next id ends in -1.
  std::string next = host_->make_request_id();
  EXPECT_TRUE(std::regex_match(next, std::regex("req-[1-9a-f][0-9a-f]*-1")));
}

// Command names must match exactly: case and a trailing space both count.
TEST_F(FakeAgent, UnknownCommandStartsNothingAndDrawsNoId) {
  Script("handshake\nserve\n");
  SetUpHost();
  for (const char* name : {"nope", "Managed_roots.list", "managed_roots.list "}) {
    EXPECT_EQ(serialize_outcome(host_->request(name, json::object())),
              std::string(R"({"outcome":"transport_unavailable","message":"unknown command: )") + name + "\"}");
  }
  // An unknown command starts no agent and draws no id.
  EXPECT_EQ(host_->current_generation(), 0u);
  EXPECT_TRUE(host_->make_request_id().ends_with("-0"));
}

struct LossCase {
  const char* command;
  const char* script;
  OutcomeKind expected;
};

// Every case ends with the agent lost while one request is pending. The expected kind depends on
// whether the command is a mutation, whether it was marked started, and whether the agent exited
// by itself or was killed.
TEST_F(FakeAgent, LosingTheAgentAnswersByCommandClass) {
  const LossCase cases[] = {
      // The agent exits: only a started mutation may have run.
      {"managed_roots.list", "handshake\nread\nexit 0\n", OutcomeKind::kRetryableInterrupted},
      {"apply.items", "handshake\nread\nstarted\nexit 3\n", OutcomeKind::kUnknownMutationOutcome},
      {"apply.items", "handshake\nread\nexit 0\n", OutcomeKind::kRetryableInterrupted},
      {"analysis.run", "handshake\nread\nstarted\nexit 0\n", OutcomeKind::kRetryableInterrupted},
      // The shell kills it (a corrupted frame): any mutation may have run.
      {"review.approve", "handshake\nread\nraw not-json-this-is-a-corrupted-frame{{{\n",
       OutcomeKind::kUnknownMutationOutcome},
      {"plan.create", "handshake\nread\nraw not-json-this-is-a-corrupted-frame{{{\n",
       OutcomeKind::kRetryableInterrupted},
      {"review.skip", "handshake\nread\nraw {\"id\":\"$ID\",\"ok\":\"true\"}\n",
       OutcomeKind::kUnknownMutationOutcome},
      // Invalid UTF-8 on the agent's output: killed, never left running.
      {"review.approve", "handshake\nread\nraw {\"id\":\"$ID\",\"event\":\"started\",\"x\":\"\\xff\"}\n",
       OutcomeKind::kUnknownMutationOutcome},
      {"history.list_recent", "handshake\nread\nraw \\xc3\n", OutcomeKind::kRetryableInterrupted},
      // Output closed while the agent lives on: it is killed, as a kill.
      {"managed_roots.add", "handshake\nread\nclose-stdout\nsleep 100000\n",
       OutcomeKind::kUnknownMutationOutcome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " / " + c.script);
    Script(c.script);
    SidecarHostOptions options;
    // The close-stdout case keeps its process running, so this grace bounds how long the host
    // waits before killing it.
    options.exit_grace = 200ms;
    SetUpHost(options);
    auto outcome = host_->request(c.command, json::object());
    EXPECT_EQ(outcome.kind, c.expected) << serialize_outcome(outcome);
    // Retirement may finish after the call has been answered, so the test polls for it.
    ASSERT_TRUE(Eventually([&] { return host_->current_state() == RetireState::kRetired; }));
    // The next request starts the next generation.
    Script("handshake\nserve\n");
    auto again = host_->request("managed_roots.list", json::object());
    EXPECT_EQ(again.kind, OutcomeKind::kOk);
    EXPECT_EQ(host_->current_generation(), 2u);
    host_.reset();
  }
}

// One generation answers five requests in turn, each with a different terminal shape.
TEST_F(FakeAgent, TerminalShapes) {
  Script(
      "handshake\n"
      "read\nraw {\"ok\":true,\"id\":\"$ID\"}\n"
      "read\nraw {\"id\":\"$ID\",\"ok\":false,\"error\":null}\n"
      "read\nraw {\"id\":\"$ID\",\"ok\":false}\n"
      "read\nerror invalid_params invalid_params bad \\\"x\\\"\n"
      "read\nraw {\"id\":\"never-sent\",\"ok\":true}\n\nraw    \nraw {\"id\":\"$ID\",\"ok\":true,\"result\":{\"b\":[1.0,2.5],\"a\":\"\\\\u00e9\"}}\n");
  SetUpHost();
  auto r1 = host_->request("managed_roots.list", json::object());
  // ok:true without a result gives a null result.
  EXPECT_EQ(serialize_outcome(r1), R"({"outcome":"ok","result":null})");
  const char* unrecognized =
      R"({"outcome":"product_error","kind":"fatal","code":"unknown","message":"unrecognized terminal error shape"})";
  // ok:false with a null or missing error is answered as a fatal product error with code
  // "unknown".
  EXPECT_EQ(serialize_outcome(host_->request("managed_roots.list", json::object())), unrecognized);
  EXPECT_EQ(serialize_outcome(host_->request("managed_roots.list", json::object())), unrecognized);
  // An agent error keeps its kind, code and message; the escaped quotes come through as quotes.
  EXPECT_EQ(serialize_outcome(host_->request("managed_roots.add", json::object())),
            R"({"outcome":"product_error","kind":"invalid_params","code":"invalid_params","message":"bad \"x\""})");
  // A frame for an id nobody sent, a blank line and a whitespace-only line are dropped. The
  // following frame still answers plan.create, with keys sorted, 1.0 written as 1.0 and the escape
  // decoded.
  EXPECT_EQ(serialize_outcome(host_->request("plan.create", json::object())),
            "{\"outcome\":\"ok\",\"result\":{\"a\":\"\xc3\xa9\",\"b\":[1.0,2.5]}}");
  // None of those lines was treated as a protocol violation: the generation is unchanged and still
  // active.
  EXPECT_EQ(host_->current_generation(), 1u);
  EXPECT_EQ(host_->current_state(), RetireState::kActive);
}

// The run takes about 1 s in total, but each progress frame renews the 400 ms deadline. No gap
// (250 ms) exceeds the deadline, so the call completes instead of timing out.
TEST_F(FakeAgent, ProgressIsRelayedAndKeepsALongAnalysisAlive) {
  Script(
      "handshake\nread\nstarted\n"
      "progress {\"managedRootId\":\"r\",\"filesDiscovered\":3}\nsleep 250\n"
      "progress {\"managedRootId\":\"r\",\"filesDiscovered\":3,\"filesProcessed\":1}\nsleep 250\n"
      "progress {}\nsleep 250\n"
      "progress {\"managedRootId\":\"r\",\"filesDiscovered\":-1,\"filesProcessed\":2.5}\nsleep 250\n"
      "ok {\"done\":true}\n");
  SidecarHostOptions options;
  options.request_timeout = 400ms;  // shorter than the whole run, longer than each gap
  SetUpHost(options);
  auto outcome = host_->request("analysis.run", json::object());
  EXPECT_EQ(serialize_outcome(outcome), R"({"outcome":"ok","result":{"done":true}})");
  std::lock_guard<std::mutex> lock(mu_);
  // Each of the four progress frames reaches the sink once, under the request's own id.
  ASSERT_EQ(progress_.size(), 4u);
  std::string id = progress_[0].request_id;
  EXPECT_EQ(serialize_analysis_progress(progress_[0]),
            R"({"requestId":")" + id + R"(","managedRootId":"r","filesDiscovered":3,"filesProcessed":null})");
  EXPECT_EQ(serialize_analysis_progress(progress_[1]),
            R"({"requestId":")" + id + R"(","managedRootId":"r","filesDiscovered":3,"filesProcessed":1})");
  // Missing fields come through as null.
  EXPECT_EQ(serialize_analysis_progress(progress_[2]),
            R"({"requestId":")" + id + R"(","managedRootId":null,"filesDiscovered":null,"filesProcessed":null})");
  // A negative count and a fractional count are given as null, while managedRootId is kept.
  EXPECT_EQ(serialize_analysis_progress(progress_[3]),
            R"({"requestId":")" + id + R"(","managedRootId":"r","filesDiscovered":null,"filesProcessed":null})");
}

// The agent takes both requests, then stays silent for 400 ms, which is longer than the 150 ms
// timeout.
TEST_F(FakeAgent, TimeOutsByCommandClassAndALateAnswerGoesNowhere) {
  Script("handshake\nread\nread\nsleep 400\nok {}\nraw {\"id\":\"$ID\",\"event\":\"started\"}\nwait-eof\n");
  SidecarHostOptions options;
  options.request_timeout = 150ms;
  SetUpHost(options);
  // A query that times out is transport_unavailable: nothing is known to have run.
  EXPECT_EQ(serialize_outcome(host_->request("managed_roots.list", json::object())),
            R"({"outcome":"transport_unavailable","message":"timed out waiting for sidecar response"})");
  // A mutation that times out may still happen.
  EXPECT_EQ(serialize_outcome(host_->request("apply.item", json::object())),
            R"({"outcome":"unknown_mutation_outcome"})");
  // Timed-out entries stay pending so that a late frame can still be matched and dropped.
  EXPECT_EQ(host_->pending_count(), 2u);
  // The late "ok {}" clears one entry; the test does not check which one.
  EXPECT_TRUE(Eventually([&] { return host_->pending_count() == 1u; }));
  // Timeouts and late answers do not retire the generation.
  EXPECT_EQ(host_->current_state(), RetireState::kActive);
}

// A corrupted frame makes the host kill the agent, but the state stays Retiring until the watchdog
// fires after retirement_timeout (500 ms) and forces Retired.
TEST_F(FakeAgent, AWedgedDrainIsRetiredByTheWatchdog) {
  Script("handshake\nread\nfork-hold 2000\nraw not-json\n");
  SidecarHostOptions options;
  options.retirement_timeout = 500ms;
  SetUpHost(options);
  DesktopCallOutcome undo;
  // Called on its own thread because the call returns only once the generation is retired.
  std::thread caller([&] { undo = host_->request("recovery.undo_batch", json::object()); });
  ASSERT_TRUE(Eventually([&] { return host_->current_state() == RetireState::kRetiring; }));
  // While the reader still drains, a start is refused.
  EXPECT_EQ(serialize_outcome(host_->request("managed_roots.list", json::object())),
            R"x({"outcome":"transport_unavailable","message":"sidecar unavailable: Io(\"cannot spawn: previous generation is not yet retired\")"})x");
  caller.join();
  // recovery.undo_batch is answered as a mutation under the kill rule.
  EXPECT_EQ(undo.kind, OutcomeKind::kUnknownMutationOutcome);
  EXPECT_TRUE(DiagnosticsHave("retirement timeout exceeded for generation 1; forcing retirement"));
  EXPECT_EQ(host_->current_state(), RetireState::kRetired);
}

// The agent never reads its input, and a 1 MiB line is more than its input pipe holds, so the
// write blocks until write_timeout (200 ms) gives up.
TEST_F(FakeAgent, AnAgentThatStopsReadingCannotHangTheCaller) {
  Script("handshake\nsleep 100000\n");
  SidecarHostOptions options;
  options.write_timeout = 200ms;
  SetUpHost(options);
  json big = json::object({{"blob", std::string(1 << 20, 'x')}});
  auto outcome = host_->request("managed_roots.add", big);
  EXPECT_EQ(serialize_outcome(outcome),
            R"({"outcome":"transport_unavailable","message":"write to sidecar failed: timed out: the sidecar stopped reading its input"})");
  // Half a line went out: that generation is killed and retired.
  EXPECT_TRUE(Eventually([&] { return host_->current_state() == RetireState::kRetired; }));
  // The test expects this call on the next generation to be answered by its command class, and to
  // come from generation 2.
  EXPECT_EQ(host_->request("plan.create", big).kind, OutcomeKind::kRetryableInterrupted);
  EXPECT_EQ(host_->current_generation(), 2u);
}

// Eight threads write 20000-byte lines at once.
TEST_F(FakeAgent, OverlappingCallsEachGetTheirOwnAnswer) {
  Script("handshake\nserve\n");
  SetUpHost();
  std::vector<std::thread> callers;
  std::vector<DesktopCallOutcome> outcomes(8);
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      outcomes[i] = host_->request("history.get_batch", json::object({{"n", i}, {"pad", std::string(20000, 'p')}}));
    });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(outcomes[i].kind, OutcomeKind::kOk);
    // Each answer carries its own caller's n, so answers were not crossed.
    EXPECT_EQ(outcomes[i].result["params"]["n"], i);
  }
}

// One call's frames stream in while another caller writes a line larger than
// any pipe holds. The agent reads that line only after its frames are out, so
// the frames must be handled while the line is being written, or agent and
// caller wait on each other until the write gives up.
TEST_F(FakeAgent, FramesAreHandledWhileALargeRequestLineIsWritten) {
  // 2000 frames of about 1000 bytes each, about 2 MB in all.
  const std::size_t kFrames = 2000;  // about 2 MiB of frames, beyond the largest pipe
  // The fake agent holds its frames back until this file exists.
  const std::filesystem::path go = dir_ / "go";
  std::string script = "handshake\nread\nwait-file " + go.string() + "\n";
  const std::string note(1000, 'n');
  for (std::size_t i = 0; i < kFrames; ++i) {
    script += "progress {\"filesDiscovered\":" + std::to_string(i) + ",\"note\":\"" + note + "\"}\n";
  }
  script += "ok {\"first\":true}\nread\nok {\"second\":true}\nwait-eof\n";
  Script(script);
  SidecarHostOptions options;
  // The agent starts its frames once the second line is about to go out.
  options.on_request_sent = [go](const std::string&, const std::string& command) {
    if (command == "history.get_batch") std::ofstream(go).close();
  };
  SetUpHost(options);
  DesktopCallOutcome analysis;
  // analysis.run waits on its own thread while the main thread sends the large line.
  std::thread first([&] { analysis = host_->request("analysis.run", json::object()); });
  // Waits until the agent has logged the first request, so that the two lines go out in a fixed
  // order.
  ASSERT_TRUE(LogHas("\"command\":\"analysis.run\""));
  // 2 << 20 is 2097152 bytes of padding.
  auto second = host_->request("history.get_batch", json::object({{"pad", std::string(2 << 20, 'p')}}));
  first.join();
  EXPECT_EQ(serialize_outcome(analysis), R"({"outcome":"ok","result":{"first":true}})");
  EXPECT_EQ(serialize_outcome(second), R"({"outcome":"ok","result":{"second":true}})");
  EXPECT_EQ(host_->current_state(), RetireState::kActive);
  std::lock_guard<std::mutex> lock(mu_);
  // Every one of the 2000 frames reached the sink, none was dropped while the write was under way.
  EXPECT_EQ(progress_.size(), kFrames);
}

// Two requests wait on an agent that has read both of them and then sleeps.
TEST_F(FakeAgent, ShutdownKillsAndAnswersPending) {
  Script("handshake\nread\nread\nsleep 100000\n");
  SetUpHost();
  DesktopCallOutcome prepare, list;
  std::thread a([&] { prepare = host_->request("destination_setup.prepare", json::object()); });
  std::thread b([&] { list = host_->request("managed_roots.list", json::object()); });
  ASSERT_TRUE(Eventually([&] { return host_->pending_count() == 2u; }));
  pid_t pid = *host_->current_pid();
  host_->shutdown();
  a.join();
  b.join();
  // destination_setup.prepare is answered as a possible mutation; the list query may simply be
  // retried.
  EXPECT_EQ(prepare.kind, OutcomeKind::kUnknownMutationOutcome);
  EXPECT_EQ(list.kind, OutcomeKind::kRetryableInterrupted);
  struct stat st;
  // A zombie still has a /proc entry, so a missing entry shows the child was reaped as well as
  // killed.
  EXPECT_NE(::stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0) << "child not reaped";
  // No new agent after the shutdown.
  EXPECT_EQ(host_->request("managed_roots.list", json::object()).kind, OutcomeKind::kTransportUnavailable);
  // After shutdown the call starts nothing, and the generation number stays 1.
  EXPECT_EQ(host_->current_generation(), 1u);
}

// Lines written to standard error before the handshake are relayed too, each prefixed with
// "[sidecar] ". A trailing CR is removed, and an invalid byte is replaced rather than dropping the
// line.
TEST_F(FakeAgent, StderrIsRelayedFromTheStartAndKeepsDraining) {
  Script("stderr before\nstderr bad \\xff line\nhandshake\nstderr after\\r\n");
  SetUpHost();
  ASSERT_FALSE(host_->spawn().has_value());
  // Waits for the line written after the handshake; once it is in, the earlier lines are in as
  // well, in their order.
  EXPECT_TRUE(DiagnosticsHave("[sidecar] after"));
  auto lines = Diagnostics();
  EXPECT_EQ(lines[0], "[sidecar] before");
  EXPECT_EQ(lines[1], "[sidecar] bad \xef\xbf\xbd line");
}

TEST_F(FakeAgent, AppDataOverrideReachesTheAgent) {
  // Three cases: no override, an empty override and a path with a space. The test expects an empty
  // override to be passed as set but empty, not as unset.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("/tmp/x y")}) {
    std::filesystem::remove(log_);
    std::ofstream(log_).close();
    Script("env ORDWYN_DESKTOP_APP_DATA_ROOT\nhandshake\n");
    SetUpHost({}, value);
    ASSERT_FALSE(host_->spawn().has_value());
    EXPECT_TRUE(LogHas(value ? "env ORDWYN_DESKTOP_APP_DATA_ROOT=" + *value + "\n"
                             : "env ORDWYN_DESKTOP_APP_DATA_ROOT unset\n"));
    host_.reset();
  }
}

// The pipes this process already had when the test began.
std::set<std::string> pipes_before() {
  // Collects every descriptor of this process that links to a pipe. A link that cannot be read
  // gives an empty target through ec, which is not counted.
  std::set<std::string> pipes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with("pipe:")) pipes.insert(target);
  }
  return pipes;
}

// The first generation exits, and then the second logs its open descriptors.
TEST_F(FakeAgent, ALaterGenerationInheritsNoPipeEnds) {
  std::set<std::string> inherited = pipes_before();
  Script("handshake\nread\nexit 0\n");
  SetUpHost();
  EXPECT_EQ(host_->request("managed_roots.list", json::object()).kind, OutcomeKind::kRetryableInterrupted);
  ASSERT_TRUE(Eventually([&] { return host_->current_state() == RetireState::kRetired; }));
  Script("handshake\nfds\nserve\n");
  EXPECT_EQ(host_->request("managed_roots.list", json::object()).kind, OutcomeKind::kOk);
  ASSERT_TRUE(LogHas("fds")) << Log();
  // Whatever the test runner passed down may show; no pipe of ours may.
  std::string log = Log();
  // Cuts the single fds line out of the log.
  std::string fds = log.substr(log.find("fds"));
  fds = fds.substr(0, fds.find('\n'));
  std::regex pipe_entry("pipe:\\[[0-9]+\\]");
  // Any pipe the second agent shows must have been open before the test, so none came from the
  // first generation or from the host.
  for (auto it = std::sregex_iterator(fds.begin(), fds.end(), pipe_entry); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(inherited.count(it->str())) << fds;
  }
}

// With no packaged file, the development path is used, and without one there is nothing.
TEST(ResolveLaunch, PackagedBesideTheShellElseDevelopmentElseNothing) {
  platform::TempDir dir;
  auto dev = resolve_launch(dir.path().string(), std::string(FAKE_SIDECAR_PATH));
  ASSERT_TRUE(dev.has_value());
  EXPECT_EQ(dev->kind, SidecarLaunch::Kind::kDevelopment);
  EXPECT_FALSE(resolve_launch(dir.path().string(), std::nullopt).has_value());
  // An empty regular file is enough to be taken as the packaged agent.
  std::ofstream(dir / "vorlen-sidecar").close();
  auto packaged = resolve_launch(dir.path().string(), std::nullopt);
  ASSERT_TRUE(packaged.has_value());
  EXPECT_EQ(packaged->kind, SidecarLaunch::Kind::kPackaged);
  EXPECT_EQ(packaged->program, (dir / "vorlen-sidecar").string());
}

// The real agent, when this tree has built it.
TEST(RealAgent, ListRoundTripsAndBadParamsAreProductErrors) {
  struct stat st;
  if (::stat(REAL_SIDECAR_PATH, &st) != 0) GTEST_SKIP() << "vorlen-sidecar not built";
  signal(SIGPIPE, SIG_IGN);
  platform::TempDir data;
  SidecarHost host(*resolve_launch(std::filesystem::path(REAL_SIDECAR_PATH).parent_path().string(),
                                   std::nullopt),
                   data.path().string(), nullptr);
  ASSERT_FALSE(host.spawn().has_value());
  auto list = host.request("managed_roots.list", json::object());
  EXPECT_EQ(list.kind, OutcomeKind::kOk) << serialize_outcome(list);
  EXPECT_EQ(host.current_generation(), 1u);
  // Null params are refused by the agent as a product error, not treated as a transport failure.
  auto bad = host.request("managed_roots.list", nullptr);
  EXPECT_EQ(bad.kind, OutcomeKind::kProductError) << serialize_outcome(bad);
  host.shutdown();
}

// The folder name and one file name are not plain ASCII; the listing must return the name with the
// same bytes.
TEST(RealAgent, AFolderIsAddedAndAnalysedWithProgressRelayed) {
  struct stat st;
  if (::stat(REAL_SIDECAR_PATH, &st) != 0) GTEST_SKIP() << "vorlen-sidecar not built";
  signal(SIGPIPE, SIG_IGN);
  platform::TempDir data;
  platform::TempDir files;
  std::filesystem::path folder = files / "Descargas de Jos\xc3\xa9";
  std::filesystem::create_directories(folder);
  for (const char* name : {"informe.pdf", "foto.jpg", "canci\xc3\xb3n.mp3"}) std::ofstream(folder / name) << name;
  std::mutex mu;
  std::vector<AnalysisProgressPayload> progress;
  SidecarHost host(*resolve_launch(std::filesystem::path(REAL_SIDECAR_PATH).parent_path().string(), std::nullopt),
                   data.path().string(), [&](const AnalysisProgressPayload& p) {
                     std::lock_guard<std::mutex> lock(mu);
                     progress.push_back(p);
                   });
  // No spawn call: the request starts the agent itself.
  auto added = host.request("managed_roots.add", json{{"path", folder.string()}});
  ASSERT_EQ(added.kind, OutcomeKind::kOk) << serialize_outcome(added);
  std::string root_id = added.result["id"];
  auto listed = host.request("managed_roots.list", json::object());
  ASSERT_EQ(listed.kind, OutcomeKind::kOk);
  EXPECT_NE(json_text(listed.result).find("Descargas de Jos\xc3\xa9"), std::string::npos) << json_text(listed.result);

  auto analysed = host.request("analysis.run", json{{"managedRootId", root_id}});
  ASSERT_EQ(analysed.kind, OutcomeKind::kOk) << serialize_outcome(analysed);
  std::lock_guard<std::mutex> lock(mu);
  // The agent reports at least one frame before any file is processed and one after all three are.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_TRUE(std::regex_match(progress.front().request_id, std::regex("req-[0-9a-f]+-[0-9a-f]+")));
  EXPECT_EQ(progress.front().managed_root_id, root_id);
  EXPECT_EQ(progress.front().files_discovered, 3u);
  EXPECT_EQ(progress.front().files_processed, std::nullopt);
  EXPECT_EQ(progress.back().files_processed, 3u);
  // A bad parameter is the agent's refusal, not a transport failure.
  auto refused = host.request("analysis.run", json{{"managedRootId", "not-a-uuid"}});
  EXPECT_EQ(refused.kind, OutcomeKind::kProductError) << serialize_outcome(refused);
}

// The real agent with one of its fault settings, started through env(1) so
// that the setting reaches only that child.
class RealAgentFaults : public ::testing::Test {
 protected:
  // Skips the whole fixture when the agent is not built; SIGPIPE is ignored as in FakeAgent.
  void SetUp() override {
    struct stat st;
    if (::stat(REAL_SIDECAR_PATH, &st) != 0) GTEST_SKIP() << "vorlen-sidecar not built";
    signal(SIGPIPE, SIG_IGN);
  }
  // env(1) is the program and gets the setting and the agent path as arguments, so every
  // generation of this host runs with that setting.
  std::unique_ptr<SidecarHost> Host(const std::string& setting) {
    SidecarHostOptions options;
    options.diagnostic = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      diagnostics_.push_back(line);
    };
    std::string agent = REAL_SIDECAR_PATH;
    return std::make_unique<SidecarHost>(
        SidecarLaunch{SidecarLaunch::Kind::kDevelopment, "/usr/bin/env", {setting, agent},
                      std::filesystem::path(agent).parent_path().string()},
        data_.path().string(), nullptr, options);
  }
  // Matches fragments, because the relayed line ends with an id that varies.
  bool Relayed(const std::string& fragment) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& d : diagnostics_) {
          if (d.find(fragment) != std::string::npos) return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  platform::TempDir data_;
  std::mutex mu_;
  std::vector<std::string> diagnostics_;
};

// The test expects the host to retire that generation before the call returns, so no polling is
// needed.
TEST_F(RealAgentFaults, ACorruptedTerminalFrameKillsThatAgent) {
  auto host = Host("ORDWYN_DESKTOP_TEST_CORRUPT_FRAME=terminal");
  EXPECT_EQ(host->request("managed_roots.list", json::object()).kind, OutcomeKind::kRetryableInterrupted);
  EXPECT_EQ(host->current_state(), RetireState::kRetired);
  // The next generation gets the same setting, so the mutation is lost the same way and answered
  // under the kill rule.
  EXPECT_EQ(host->request("managed_roots.add", json::object({{"path", data_.path().string()}})).kind,
            OutcomeKind::kUnknownMutationOutcome);
  EXPECT_EQ(host->current_generation(), 2u);
}

// The agent fails to write the started frame, so the request is never marked started and the apply
// is answered as safe to retry.
TEST_F(RealAgentFaults, AnAgentThatCannotWriteEndsAndNothingRan) {
  auto host = Host("ORDWYN_DESKTOP_TEST_FORCE_WRITE_FAILURE=started");
  EXPECT_EQ(host->request("apply.items", json::object()).kind, OutcomeKind::kRetryableInterrupted);
  EXPECT_TRUE(Relayed("[sidecar] fatal transport failure: started emit failed for req-"));
}

}  // namespace
}  // namespace ordwyn::desktop
