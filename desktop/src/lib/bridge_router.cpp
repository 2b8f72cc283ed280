/*
 * Routes each page call through one path: log it, check the allow-list and the argument shapes,
 * then dispatch. Agent requests and updater check/download run on detached threads counted by
 * in_flight_, which wait_idle and the destructor wait on. Folder picking and restart go to the
 * platform, which answers through finish. All shared state (call log, listened names, listen ids,
 * counter) sits behind mu_.
 */
#include "desktop/src/lib/bridge_router.h"

#include <thread>

#include "desktop/config/app_config.h"
#include "desktop/src/protocol/outcome.h"

namespace ordwyn::desktop {

using nlohmann::json;

namespace {

// Accepts an unsigned value or a non-negative signed integer. For example 7 gives 7, while -1,
// 1.5, "7" or a missing key give nullopt.
std::optional<std::uint64_t> rid_argument(const json& args) {
  auto it = args.find("rid");
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

// value_json is spliced in raw, so it must already be JSON text, while the error is escaped. For
// example failure("x") gives {"ok":false,"error":"x"}.
std::string bridge_reply_text(const BridgeResult& result) {
  if (result.ok) return "{\"ok\":true,\"value\":" + result.value_json + "}";
  return "{\"ok\":false,\"error\":" + json_string(result.error) + "}";
}

BridgeRouter::BridgeRouter(SidecarHost& host, BridgePlatform& platform, UpdaterService* updater,
                           bool events_need_listen)
    : host_(host), platform_(platform), updater_(updater), events_need_listen_(events_need_listen) {}

// Waiting here keeps `this`, captured by the detached threads, alive until each has run finish.
BridgeRouter::~BridgeRouter() { wait_idle(); }

void BridgeRouter::wait_idle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [&] { return in_flight_ == 0; });
}

void BridgeRouter::run_async(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The counter is raised before the thread exists, so wait_idle cannot see zero between the
    // spawn and the body starting.
    ++in_flight_;
  }
  // Detached, but the destructor waits until every one has finished.
  std::thread([this, body = std::move(body)] {
    body();
    // The body runs unlocked; only the counter update is locked. The last thread to finish wakes
    // every waiter.
    std::lock_guard<std::mutex> lock(mu_);
    if (--in_flight_ == 0) idle_.notify_all();
  }).detach();
}

std::size_t BridgeRouter::log_call(const std::string& cmd, const json& args) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(BridgeCall{cmd, json_text(args), {}});
  return calls_.size() - 1;
}

void BridgeRouter::finish(std::size_t index, const BridgeResult& result,
                          const std::function<void(const std::string&)>& done) {
  // The reply is recorded under the lock, but `done` runs after unlocking. A callback that calls
  // back into the router, such as calls(), would otherwise deadlock on the non-recursive mutex.
  std::string reply = bridge_reply_text(result);
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_[index].reply = reply;
  }
  done(reply);
}

std::vector<BridgeCall> BridgeRouter::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void BridgeRouter::emit(const std::string& name, const std::string& payload_json) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The listened check is locked, but delivery happens outside the lock so the platform is never
    // called while mu_ is held.
    if (events_need_listen_ && listened_.count(name) == 0) return;
  }
  platform_.deliver_event(name, payload_json);
}

void BridgeRouter::invoke(const std::string& cmd, const json& args,
                          std::function<void(const std::string&)> done) {
  // Logging comes before any check, so refused calls also appear in the call log with their error
  // reply.
  std::size_t index = log_call(cmd, args);
  if (!is_allowed_command(cmd)) {
    finish(index, BridgeResult::failure("command " + cmd + " not allowed"), done);
    return;
  }
  if (!args.is_object()) {
    finish(index, BridgeResult::failure("invalid args for command " + cmd + ": expected an object"),
           done);
    return;
  }

  if (cmd == "desktop_call") {
    auto command = args.find("command");
    if (command == args.end() || !command->is_string()) {
      finish(index, BridgeResult::failure("invalid args `command` for command `desktop_call`: "
                                          "missing or not a string"),
             done);
      return;
    }
    auto params = args.find("params");
    if (params == args.end()) {
      finish(index, BridgeResult::failure("invalid args `params` for command `desktop_call`: "
                                          "missing required key params"),
             done);
      return;
    }
    // The name and params are copied into the closure because `args` is only a reference for the
    // duration of invoke. The value is the serialized outcome, so agent-side failures still answer
    // ok:true.
    run_async([this, index, done, name = command->get<std::string>(), p = *params] {
      DesktopCallOutcome outcome = host_.request(name, p);
      finish(index, BridgeResult::value(serialize_outcome(outcome)), done);
    });
    return;
  }

  if (cmd == "plugin:dialog|open") {
    // The reply is a JSON string, or the literal null on cancel. When it arrives depends on the
    // platform.
    platform_.pick_folder([this, index, done](std::optional<std::string> path) {
      finish(index, BridgeResult::value(path ? json_string(*path) : "null"), done);
    });
    return;
  }

  if (cmd == "plugin:event|listen") {
    auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
      finish(index, BridgeResult::failure("invalid args `event` for command `listen`"), done);
      return;
    }
    std::uint64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      listened_.insert(event->get<std::string>());
      // Ids start at 1 and rise on every listen. Listening twice to one name gets a new id while
      // the set keeps a single entry.
      id = next_listen_id_++;
    }
    finish(index, BridgeResult::value(std::to_string(id)), done);
    return;
  }

  if (cmd == "plugin:process|restart") {
    // A successful restart may never answer; only a failure reaches finish.
    platform_.restart([this, index, done](BridgeResult result) { finish(index, result, done); });
    return;
  }

  // The updater's operations block on the network or the disk.
  if (updater_ == nullptr) {
    finish(index, BridgeResult::failure("the updater is not available"), done);
    return;
  }
  // Check needs no rid. Every command after this point requires one.
  if (cmd == "plugin:updater|check") {
    run_async([this, index, done] { finish(index, updater_->check(), done); });
    return;
  }
  std::optional<std::uint64_t> rid = rid_argument(args);
  if (!rid) {
    finish(index, BridgeResult::failure("invalid args `rid` for command " + cmd), done);
    return;
  }
  // Any allowed command not matched above falls through to close(rid), which runs synchronously on
  // the calling thread. The download's progress callback emits "updater-download", which is
  // dropped unless listened when events_need_listen_ is set.
  if (cmd == "plugin:updater|download_and_install") {
    run_async([this, index, done, id = *rid] {
      auto result = updater_->download_and_install(
          id, [this](const std::string& event) { emit("updater-download", event); });
      finish(index, result, done);
    });
    return;
  }
  // plugin:resources|close
  finish(index, updater_->close(*rid), done);
}

}  // namespace ordwyn::desktop
