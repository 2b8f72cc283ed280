/*
 * Runs a real SidecarHost over the fake agent program, driven by a script file in a temporary
 * directory, with a platform that answers synchronously and no updater. Each test sends calls
 * through Call and checks the exact reply text, the call log, the host's state or the delivered
 * events.
 */
#include "desktop/src/lib/bridge_router.h"

#include <signal.h>

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::desktop {
namespace {

using nlohmann::json;

// The picker and restart answer at once on the caller's thread. Events are guarded by `mu` because
// emit may arrive from worker threads.
class FakePlatform : public BridgePlatform {
 public:
  void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(answer); }
  void restart(std::function<void(BridgeResult)> done) override {
    restarts++;
    done(BridgeResult::failure("cannot restart"));
  }
  void deliver_event(const std::string& name, const std::string& payload) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(name + " " + payload);
  }
  std::optional<std::string> answer;
  int restarts = 0;
  std::mutex mu;
  std::vector<std::string> events;
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    // With SIGPIPE ignored, writing to a closed agent pipe returns an error instead of ending the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    // The script file must exist before the host is built, since its path and the log path are
    // passed as the fake agent's arguments.
    std::ofstream(dir_ / "script") << "handshake\nserve\n";
    host_ = std::make_unique<SidecarHost>(
        SidecarLaunch{SidecarLaunch::Kind::kDevelopment, FAKE_SIDECAR_PATH,
                      {(dir_ / "script").string(), (dir_ / "log").string()}, dir_.path().string()},
        std::nullopt, nullptr);
    // A null updater makes every updater command fail with "the updater is not available".
    router_ = std::make_unique<BridgeRouter>(*host_, platform_, nullptr);
  }
  // Blocks on a promise set by `done`. A reply later than 30 seconds is recorded as a failure,
  // though get still waits for it.
  std::string Call(const std::string& cmd, const json& args) {
    std::promise<std::string> reply;
    router_->invoke(cmd, args, [&](const std::string& text) { reply.set_value(text); });
    auto future = reply.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  platform::TempDir dir_;
  FakePlatform platform_;
  std::unique_ptr<SidecarHost> host_;
  std::unique_ptr<BridgeRouter> router_;
};

TEST_F(BridgeTest, DesktopCallAnswersTheEnvelopeAsValue) {
  // The reply lists params as a then b, because nlohmann::json objects keep keys sorted.
  EXPECT_EQ(Call("desktop_call", json::parse(R"({"command":"managed_roots.list","params":{"b":1,"a":2}})")),
            R"({"ok":true,"value":{"outcome":"ok","result":{"command":"managed_roots.list","params":{"a":2,"b":1}}}})");
  // An unknown agent command is still ok:true at the bridge level, with the failure inside the
  // envelope.
  EXPECT_EQ(Call("desktop_call", json::parse(R"({"command":"nope","params":{}})")),
            R"({"ok":true,"value":{"outcome":"transport_unavailable","message":"unknown command: nope"}})");
}

TEST_F(BridgeTest, DesktopCallWithoutItsArgumentsIsRefusedBeforeAnyRequest) {
  // The cases are a missing params, a missing command, and a non-string command.
  for (const char* args : {R"({"command":"managed_roots.list"})", R"({"params":{}})",
                           R"({"command":1,"params":{}})"}) {
    std::string reply = Call("desktop_call", json::parse(args));
    EXPECT_TRUE(reply.starts_with(R"({"ok":false,"error":"invalid args)")) << reply;
  }
  // Generation 0 and a request id ending in "-0" show that no agent was spawned and no request was
  // made.
  EXPECT_EQ(host_->current_generation(), 0u);
  EXPECT_TRUE(host_->make_request_id().ends_with("-0"));
}

TEST_F(BridgeTest, NamesOutsideTheAllowListAreRefused) {
  for (const char* cmd : {"plugin:event|emit", "plugin:webview|internal_toggle_devtools",
                          "plugin:window|set_title", "plugin:menu|new", "plugin:tray|new", "x"}) {
    EXPECT_EQ(Call(cmd, json::object()),
              std::string(R"({"ok":false,"error":"command )") + cmd + R"( not allowed"})");
  }
}

TEST_F(BridgeTest, FolderPickerAnswersAPathOrNull) {
  // The spaces and quotes must survive JSON escaping in the reply.
  platform_.answer = "/home/ana/Fotos \"1\"";
  EXPECT_EQ(Call("plugin:dialog|open", json::parse(R"({"options":{"directory":true}})")),
            R"({"ok":true,"value":"/home/ana/Fotos \"1\""})");
  platform_.answer.reset();
  EXPECT_EQ(Call("plugin:dialog|open", json::object()), R"({"ok":true,"value":null})");
}

TEST_F(BridgeTest, EventsReachThePageOnlyOnceListened) {
  // This emit comes before any listen, so it is dropped. The first listen then returns id 1.
  router_->emit("analysis-progress", "{}");
  EXPECT_EQ(Call("plugin:event|listen", json::parse(R"({"event":"analysis-progress"})")),
            R"({"ok":true,"value":1})");
  router_->emit("analysis-progress", R"({"requestId":"r"})");
  router_->emit("other", "{}");
  // Reading events without its mutex works here because the fake delivers on emit's own thread.
  ASSERT_EQ(platform_.events.size(), 1u);
  EXPECT_EQ(platform_.events[0], R"(analysis-progress {"requestId":"r"})");
}

TEST_F(BridgeTest, UpdaterWithoutAServiceFailsAndTheCallLogKeepsEverything) {
  // The allow-list passes this name, so the null updater check is what answers, and the log holds
  // exactly that one call with its reply.
  EXPECT_EQ(Call("plugin:updater|check", json::object()),
            R"({"ok":false,"error":"the updater is not available"})");
  auto calls = router_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cmd, "plugin:updater|check");
  EXPECT_EQ(calls[0].reply, R"({"ok":false,"error":"the updater is not available"})");
}

}  // namespace
}  // namespace ordwyn::desktop
