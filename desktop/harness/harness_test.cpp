// Drives the real desktop-harness program over HTTP, with the scripted fake
// agent behind it.
#include <curl/curl.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/sidecar/child_process.h"
#include "desktop/src/sidecar/line_reader.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::desktop {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One HTTP exchange: status 0 when no response arrived, the raw header lines, and the body.
struct Reply {
  long status = 0;
  std::string headers;
  std::string body;
};

// curl write callback shared by headers and body; returning every byte keeps curl from aborting
// the transfer.
size_t append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// GET by default; post text turns it into a POST with that body. curl errors are not checked, so a
// failure shows as status 0 and an empty body.
Reply http(const std::string& url, const std::optional<std::string>& post = std::nullopt) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
  curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

class HarnessTest : public ::testing::Test {
 protected:
  // Writes the agent script into the temp dir, starts the harness with the fake agent given that
  // script and a log path, then waits up to 30 s for the harness's first stdout line to learn its
  // port.
  void Start(const std::string& script) {
    signal(SIGPIPE, SIG_IGN);
    std::ofstream(dir_ / "script") << script;
    SpawnCommand command{HARNESS_PATH,
                         {"--agent", FAKE_SIDECAR_PATH, "--agent-arg", (dir_ / "script").string(),
                          "--agent-arg", (dir_ / "log").string(), "--app-data", dir_.path().string()},
                         dir_.path().string(),
                         {}};
    std::string error;
    harness_ = ChildProcess::spawn(command, &error);
    ASSERT_TRUE(harness_) << error;
    // Holds the harness's stdin pipe for the fixture's lifetime.
    stdin_ = harness_->take_stdin();
    LineReader out(harness_->take_stdout());
    LineResult first = out.read_line(std::chrono::steady_clock::now() + 30s);
    ASSERT_EQ(first.status, LineResult::Status::kLine);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first.line, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/")));
    base_ = "http://127.0.0.1:" + m[1].str();
  }
  // SIGTERM wakes the harness's sigwait; its orderly shutdown must end within 20 s with exit
  // status 0.
  void TearDown() override {
    if (harness_) {
      ::kill(harness_->pid(), SIGTERM);
      EXPECT_TRUE(harness_->wait_until(std::chrono::steady_clock::now() + 20s));
      EXPECT_TRUE(WIFEXITED(harness_->status()) && WEXITSTATUS(harness_->status()) == 0);
    }
  }
  std::string Invoke(const std::string& cmd, const json& args) {
    return http(base_ + "/__bridge/invoke", json{{"cmd", cmd}, {"args", args}}.dump()).body;
  }
  // Throws if the reply is not JSON.
  json Post(const std::string& path, const json& body) {
    return json::parse(http(base_ + path, body.dump()).body);
  }

  platform::TempDir dir_;
  std::unique_ptr<ChildProcess> harness_;
  platform::UniqueFd stdin_;
  std::string base_;
};

// /history is not a file, yet the test expects the same page and policy there as at the root.
TEST_F(HarnessTest, ServesThePageWithItsPolicyOnEveryRoute) {
  Start("handshake\nserve\n");
  for (const char* path : {"/", "/history", "/index.html"}) {
    Reply page = http(base_ + path);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<div id=\"root\">"), std::string::npos);
    // The policy must allow an inline script only by its SHA-256 hash: 43 base64 characters and
    // padding.
    EXPECT_TRUE(std::regex_search(page.headers, std::regex(
        "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
        "data:; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; connect-src 'self'\r\n")))
        << page.headers;
  }
}

TEST_F(HarnessTest, BridgeCallsPickerAndRefusals) {
  Start("handshake\nserve\n");
  // json orders object keys, so params already goes out as a then z; the expected result repeats
  // the command and params in that order.
  EXPECT_EQ(Invoke("desktop_call", json::parse(R"({"command":"managed_roots.list","params":{"z":1,"a":0}})")),
            R"({"ok":true,"value":{"outcome":"ok","result":{"command":"managed_roots.list","params":{"a":0,"z":1}}}})");
  EXPECT_EQ(Invoke("plugin:window|set_title", json::object()),
            R"({"ok":false,"error":"command plugin:window|set_title not allowed"})");
  // Two answers for three dialogs: the third finds the queue empty and gets null.
  Post("/__test/picker", json{{"answers", {"/tmp/uno", nullptr}}});
  EXPECT_EQ(Invoke("plugin:dialog|open", json::object()), R"({"ok":true,"value":"/tmp/uno"})");
  EXPECT_EQ(Invoke("plugin:dialog|open", json::object()), R"({"ok":true,"value":null})");
  EXPECT_EQ(Invoke("plugin:dialog|open", json::object()), R"({"ok":true,"value":null})");
  json calls = json::parse(http(base_ + "/__test/calls").body);
  // Five calls, since the refused set_title call is logged too; calls[2] is therefore the first
  // dialog.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0]["cmd"], "desktop_call");
  EXPECT_EQ(calls[2]["reply"]["value"], "/tmp/uno");
}

TEST_F(HarnessTest, ProxyFaultsReachThePageAsOutcomes) {
  Start("handshake\nserve\n");
  // Both faults, a corrupted reply and a kill after Started, must reach the page as
  // unknown_mutation_outcome, and a later call must succeed again.
  Post("/__test/proxy", json{{"corruptNextFrame", true}});
  EXPECT_EQ(Invoke("desktop_call", json{{"command", "review.approve"}, {"params", json::object()}}),
            R"({"ok":true,"value":{"outcome":"unknown_mutation_outcome"}})");
  Post("/__test/proxy", json{{"killAfterStarted", "apply.items"}});
  EXPECT_EQ(Invoke("desktop_call", json{{"command", "apply.items"}, {"params", json::object()}}),
            R"({"ok":true,"value":{"outcome":"unknown_mutation_outcome"}})");
  EXPECT_TRUE(Invoke("desktop_call", json{{"command", "plan.create"}, {"params", json::object()}})
                  .starts_with(R"({"ok":true,"value":{"outcome":"ok")"));
  json state = json::parse(http(base_ + "/__test/state").body);
  // Expects generation 3 once both faulted calls and the successful call are done.
  EXPECT_EQ(state["generation"], 3);
}

TEST_F(HarnessTest, ProgressReachesTheEventStream) {
  // The script reports progress for the request before its ok reply.
  Start("handshake\nread\nstarted\nprogress {\"managedRootId\":\"r\",\"filesDiscovered\":2}\nok {}\nserve\n");
  std::string events;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, (base_ + "/__bridge/events").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &events);
    // The stream never ends by itself, so this 5 s timeout is what ends the reader.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
  });
  // Polls up to 500 times at 10 ms until the stream is registered, so the broadcast has a
  // receiver.
  for (int i = 0; i < 500 && json::parse(http(base_ + "/__test/state").body)["eventStreams"] != 1; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Invoke("desktop_call", json{{"command", "analysis.run"}, {"params", json::object()}}),
            R"({"ok":true,"value":{"outcome":"ok","result":{}}})");
  // Returns only once the reader's timeout has run out.
  reader.join();
  // filesProcessed is absent from the script and arrives as null; requestId is matched by shape
  // only.
  EXPECT_TRUE(std::regex_search(events, std::regex(
      R"(data: \{"event":"analysis-progress","payload":\{"requestId":"req-[0-9a-f]+-[0-9a-f]+","managedRootId":"r","filesDiscovered":2,"filesProcessed":null\}\}\n\n)")))
      << events;
}

}  // namespace
}  // namespace ordwyn::desktop
