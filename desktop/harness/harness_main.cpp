// desktop-harness: the page and its bridge over loopback HTTP, for browser
// tests. It links the real SidecarHost and serves the same embedded files
// with the same content security policy as the window. Test controls under
// /__test/ queue folder-picker answers, read the call log and put faults
// between the shell and the agent. See desktop/README-harness.md.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/config/app_config.h"
#include "desktop/harness/loopback_http_server.h"
#include "desktop/src/lib/asset_server.h"
#include "desktop/src/lib/bridge_router.h"
#include "desktop/src/lib/embedded_assets.h"
#include "desktop/src/lib/updater.h"
#include "desktop/src/protocol/frames.h"
#include "desktop/src/sidecar/sidecar_host.h"

namespace ordwyn::desktop {
namespace {

using nlohmann::json;

// Faults the agent proxy applies to the agent's output.
struct ProxyFaults {
  // Guards every field below; the inbound filter, the request hook, describe() and the
  // /__test/proxy handler all lock it.
  std::mutex mu;
  // Milliseconds slept before each agent output line is passed on; zero turns the delay off.
  long delay_ms = 0;
  std::string kill_after_started;  // a command name; one-shot
  bool corrupt_next_frame = false;  // one-shot
  // Request id to command name, filled by on_request_sent so the inbound filter can tell which
  // command a Started frame belongs to; entries are never removed.
  std::map<std::string, std::string> command_by_id;

  // Snapshot of the settings for the test controls; an empty kill_after_started reads back as
  // null.
  json describe() {
    std::lock_guard<std::mutex> lock(mu);
    return json{{"delayMs", delay_ms},
                {"killAfterStarted", kill_after_started.empty() ? json(nullptr) : json(kill_after_started)},
                {"corruptNextFrame", corrupt_next_frame}};
  }
};

// Bridge platform for the harness: folder picks come from a queue, restarts are counted and
// refused, and events go out as server-sent events.
class HarnessPlatform : public BridgePlatform {
 public:
  // Pops one answer under the lock and calls done only after releasing it, so the callback never
  // runs while mu is held. Example: a queue of "/a" then null answers "/a", then null, and null
  // again every time after that.
  void pick_folder(std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> answer;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
    }
    done(answer);  // an empty queue answers as a cancelled dialog
  }
  // Counts the attempt so /__test/state can report it, then always answers with a failure.
  void restart(std::function<void(BridgeResult)> done) override {
    restarts++;
    done(BridgeResult::failure("restart is not available in the test harness"));
  }
  // Wraps the event as an object with "event" and "payload"; payload_json is spliced in unescaped,
  // so it must already be JSON text. Events raised before server is set are dropped.
  void deliver_event(const std::string& name, const std::string& payload_json) override {
    if (server) server->broadcast("{\"event\":" + json(name).dump() + ",\"payload\":" + payload_json + "}");
  }

  std::mutex mu;
  // Front is answered first; a nullopt entry answers as a cancelled dialog.
  std::deque<std::optional<std::string>> answers;
  std::atomic<int> restarts{0};
  // Set once the HTTP server exists; null until then.
  LoopbackHttpServer* server = nullptr;
};

// Path of the running binary through /proc/self/exe; an error is swallowed and yields an empty
// string.
std::string executable_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Adds Cache-Control: no-store to every JSON reply from the bridge and the test controls.
HttpResponse json_response(int status, const std::string& body) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/json";
  r.body = body;
  r.headers.push_back({"Cache-Control", "no-store"});
  return r;
}

// Prints the flags and returns exit status 2; used for an unknown flag or a flag with no value.
int usage() {
  std::cerr << "usage: desktop-harness [--port N] [--app-data DIR] [--agent PATH [--agent-arg A]...]\n"
               "       [--update-feed URL --update-pubkey B64 --install-dir DIR] [--current-version V]\n";
  return 2;
}

int harness_main(int argc, char** argv) {
  int port = 0;
  std::optional<std::string> app_data;
  // The environment gives the default app-data root; --app-data overrides it.
  if (const char* v = ::getenv("ORDWYN_DESKTOP_APP_DATA_ROOT")) app_data = v;
  std::optional<std::string> agent;
  std::vector<std::string> agent_args;
  UpdaterOptions update = UpdaterOptions::for_build(executable_path());
  update.allow_loopback_http = true;
  bool have_feed = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every flag takes a value, so a flag in last position is a usage error.
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    // atoi yields 0 for non-numeric text, which the server takes as any free port.
    if (arg == "--port") port = std::atoi(value.c_str());
    else if (arg == "--app-data") app_data = value;
    else if (arg == "--agent") agent = value;
    else if (arg == "--agent-arg") agent_args.push_back(value);
    else if (arg == "--update-feed") { update.endpoint = value; have_feed = true; }
    else if (arg == "--update-pubkey") update.pubkey = value;
    else if (arg == "--install-dir") update.install_dir = value;
    else if (arg == "--current-version") update.current_version = value;
    else return usage();
  }

  // SIGTERM and SIGINT are blocked before any thread starts, so they stay pending until sigwait at
  // the end collects them here rather than interrupting a worker.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // every thread inherits the block
  ::signal(SIGPIPE, SIG_IGN);

  std::optional<std::string> exe_dir = std::filesystem::path(executable_path()).parent_path().string();
  // Without --agent the agent is looked for one level above the binary's directory: for
  // /out/bin/desktop-harness that is /out/vorlen-sidecar.
  std::optional<std::string> build_agent = std::filesystem::path(*exe_dir).parent_path().string() + "/vorlen-sidecar";
  std::optional<SidecarLaunch> launch =
      agent ? resolve_launch(std::nullopt, agent) : resolve_launch(exe_dir, build_agent);
  if (!launch) {
    std::cerr << "desktop-harness: the agent program vorlen-sidecar was not found\n";
    return 1;
  }
  // The agent's arguments come only from --agent-arg, replacing whatever resolve_launch filled in.
  launch->args = agent_args;

  AssetServer assets(embedded_assets(), embedded_script_hash_sources());
  HarnessPlatform platform;
  ProxyFaults faults;
  SidecarHostOptions options;
  // Records the command of each request sent, so a later Started frame can be matched to it.
  options.on_request_sent = [&faults](const std::string& id, const std::string& command) {
    std::lock_guard<std::mutex> lock(faults.mu);
    faults.command_by_id[id] = command;
  };
  // Runs on each line the agent writes; it may replace the line, ask for the agent to be killed
  // after the line is passed, and delay it.
  options.inbound_filter = [&faults](std::string& line) {
    long delay = 0;
    auto action = SidecarHostOptions::FilterAction::kPass;
    {
      std::lock_guard<std::mutex> lock(faults.mu);
      delay = faults.delay_ms;
      std::string_view trimmed = trim_trailing_whitespace(line);
      // Blank lines are left alone so the corruption lands on a real frame; for a given line
      // corruption wins over the kill check and consumes the one-shot flag.
      if (faults.corrupt_next_frame && !trimmed.empty()) {
        faults.corrupt_next_frame = false;
        line = "not-json-this-is-a-corrupted-frame{{{\n";
      } else if (!faults.kill_after_started.empty()) {
        if (auto frame = classify_frame(trimmed)) {
          if (auto* started = std::get_if<StartedFrame>(&*frame)) {
            auto it = faults.command_by_id.find(started->id);
            // Fires only when the Started frame's id was recorded with the armed command name,
            // then disarms, so one agent is killed per arming.
            if (it != faults.command_by_id.end() && it->second == faults.kill_after_started) {
              faults.kill_after_started.clear();
              action = SidecarHostOptions::FilterAction::kPassThenKill;
            }
          }
        }
      }
    }
    // The sleep runs after the lock is released, so test controls can still change settings during
    // a delay.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return action;
  };

  // Declared before the host so the progress callback can capture it by reference; progress
  // arriving before the router exists is dropped.
  std::unique_ptr<BridgeRouter> router;
  auto host = std::make_unique<SidecarHost>(*launch, app_data,
                   [&router](const AnalysisProgressPayload& payload) {
                     if (router) router->emit("analysis-progress", serialize_analysis_progress(payload));
                   },
                   options);
  // Without a feed the router gets a null updater.
  std::unique_ptr<UpdaterService> updater = have_feed ? make_updater(update) : nullptr;
  router = std::make_unique<BridgeRouter>(*host, platform, updater.get(), /*events_need_listen=*/false);
  // A failed first spawn is only logged; the harness keeps serving.
  if (auto error = host->spawn()) std::cerr << "initial sidecar spawn failed: " << error->debug_form() << "\n";

  LoopbackHttpServer* server_ptr = nullptr;
  // Handles one request per call on a server connection thread: bridge calls, test controls, then
  // the embedded page.
  auto handle = [&](const HttpRequest& request) -> HttpResponse {
    // The query is dropped for routing, but assets still receive the full path.
    std::string path = request.path.substr(0, request.path.find('?'));
    if (path == "/__bridge/invoke") {
      if (request.method != "POST") return json_response(405, "{\"error\":\"POST only\"}");
      // Parsing without exceptions turns malformed text into a discarded value, which fails the
      // object check below.
      json body = json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
        return json_response(400, "{\"error\":\"body must be {\\\"cmd\\\",\\\"args\\\"}\"}");
      }
      // The router answers through a callback; this connection thread blocks on the future until
      // it fires, and the reply text goes out verbatim. The shared_ptr keeps the promise alive as
      // long as the router holds the callback.
      auto reply = std::make_shared<std::promise<std::string>>();
      router->invoke(body["cmd"].get<std::string>(), body.contains("args") ? body["args"] : json::object(),
                     [reply](const std::string& text) { reply->set_value(text); });
      return json_response(200, reply->get_future().get());
    }
    if (path == "/__bridge/events") {
      HttpResponse r;
      r.content_type = "text/event-stream";
      // The server keeps this connection open and registers it for broadcast.
      r.event_stream = true;
      return r;
    }
    if (path == "/__test/picker" && request.method == "POST") {
      json body = json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("answers") || !body["answers"].is_array()) {
        return json_response(400, "{\"error\":\"body must be {\\\"answers\\\":[path-or-null,...]}\"}");
      }
      std::lock_guard<std::mutex> lock(platform.mu);
      for (const auto& a : body["answers"]) {
        // Any non-string entry, such as null, queues a cancellation.
        platform.answers.push_back(a.is_string() ? std::optional(a.get<std::string>()) : std::nullopt);
      }
      // Reports the total queue length, including answers left over from earlier posts.
      return json_response(200, json{{"queued", platform.answers.size()}}.dump());
    }
    if (path == "/__test/calls" && request.method == "GET") {
      // Replies keep their member order, as the page received them.
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& call : router->calls()) {
        nlohmann::ordered_json entry;
        entry["cmd"] = call.cmd;
        entry["args"] = nlohmann::ordered_json::parse(call.args_json, nullptr, false);
        // An empty reply is written as null.
        entry["reply"] = call.reply.empty() ? nlohmann::ordered_json(nullptr)
                                            : nlohmann::ordered_json::parse(call.reply, nullptr, false);
        list.push_back(std::move(entry));
      }
      return json_response(200, list.dump());
    }
    if (path == "/__test/proxy" && request.method == "POST") {
      json body = json::parse(request.body, nullptr, false);
      if (!body.is_object()) return json_response(400, "{\"error\":\"body must be an object\"}");
      {
        std::lock_guard<std::mutex> lock(faults.mu);
        if (body.contains("delayMs") && body["delayMs"].is_number_integer()) {
          // Only keys present with the right type change anything; a negative delay clamps to 0,
          // and a non-string killAfterStarted disarms the kill.
          faults.delay_ms = std::max<long>(0, body["delayMs"].get<long>());
        }
        if (body.contains("killAfterStarted")) {
          faults.kill_after_started = body["killAfterStarted"].is_string()
                                          ? body["killAfterStarted"].get<std::string>() : "";
        }
        if (body.contains("corruptNextFrame") && body["corruptNextFrame"].is_boolean()) {
          faults.corrupt_next_frame = body["corruptNextFrame"].get<bool>();
        }
      }
      // describe() takes faults.mu itself, so it must run after the scoped lock above is released;
      // std::mutex is not recursive.
      return json_response(200, faults.describe().dump());
    }
    if (path == "/__test/state" && request.method == "GET") {
      // agentPid is null when current_pid() holds no value; eventStreams is 0 until server_ptr is
      // set.
      auto pid = host->current_pid();
      return json_response(200, json{{"generation", host->current_generation()},
                                     {"agentPid", pid ? json(*pid) : json(nullptr)},
                                     {"pending", host->pending_count()},
                                     {"restarts", platform.restarts.load()},
                                     {"eventStreams", server_ptr ? server_ptr->stream_count() : 0},
                                     {"proxy", faults.describe()}}.dump());
    }
    // Unknown /__ paths get a JSON 404 instead of falling through to the page.
    if (path.starts_with("/__")) return json_response(404, "{\"error\":\"no such control\"}");
    AssetResponse asset = assets.serve(request.path);
    HttpResponse r;
    r.status = asset.status;
    r.content_type = asset.content_type;
    r.body = std::move(asset.body);
    r.headers.push_back({"X-Content-Type-Options", "nosniff"});
    // The policy header is sent only when the asset server supplies one.
    if (asset.content_security_policy) r.headers.push_back({"Content-Security-Policy", *asset.content_security_policy});
    return r;
  };

  std::unique_ptr<LoopbackHttpServer> server;
  try {
    // A bind or listen failure throws and ends the harness with status 1.
    server = std::make_unique<LoopbackHttpServer>(port, handle);
  } catch (const std::exception& e) {
    std::cerr << "desktop-harness: " << e.what() << "\n";
    return 1;
  }
  platform.server = server.get();
  server_ptr = server.get();
  // Prints the port actually bound; the tests read this first stdout line to find it, and endl
  // flushes it at once.
  std::cout << "desktop-harness listening on http://127.0.0.1:" << server->port() << "/" << std::endl;

  int received = 0;
  // Blocks until SIGTERM or SIGINT arrives; which one is not used.
  sigwait(&stop_signals, &received);
  // Order matters: calls are answered, the server's threads end, then the
  // host (whose reader may still relay progress) before the router.
  host->shutdown();
  server->stop();
  router->wait_idle();
  host.reset();
  router.reset();
  return 0;
}

}  // namespace
}  // namespace ordwyn::desktop

int main(int argc, char** argv) { return ordwyn::desktop::harness_main(argc, argv); }
