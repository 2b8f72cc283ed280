// BridgeRouter: the shell's side of the page bridge, shared by the window
// and the test harness (only the transport differs).
//
// The page sends {cmd, args}; every answer is a JSON text
// {"ok":true,"value":...} or {"ok":false,"error":"..."}. Only the names of
// the allow-list are served; every other name is refused. "desktop_call"
// runs on its own thread per call, so overlapping calls go out at once and
// the caller's loop is never held; its value is the reply envelope.
// Events reach the page only when the page has listened to their name.
#ifndef ORDWYN_DESKTOP_LIB_BRIDGE_ROUTER_H_
#define ORDWYN_DESKTOP_LIB_BRIDGE_ROUTER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/sidecar/sidecar_host.h"

namespace ordwyn::desktop {

// A finished framework operation: a JSON value text, or an error text.
struct BridgeResult {
  bool ok = true;
  std::string value_json = "null";
  std::string error;

  static BridgeResult value(std::string json_text) { return {true, std::move(json_text), {}}; }
  static BridgeResult failure(std::string text) { return {false, "null", std::move(text)}; }
};

// The reply text the page receives.
std::string bridge_reply_text(const BridgeResult& result);

// What the transport provides (the window: GTK dialogs and the page;
// the harness: queued answers and an event stream).
class BridgePlatform {
 public:
  virtual ~BridgePlatform() = default;
  // One folder, or nullopt when cancelled. `done` may run on any thread.
  virtual void pick_folder(std::function<void(std::optional<std::string>)> done) = 0;
  // Ends the program through its normal exit and starts it again; answers
  // only when that cannot happen.
  virtual void restart(std::function<void(BridgeResult)> done) = 0;
  // Delivers one event to the page (payload passed as data).
  virtual void deliver_event(const std::string& name, const std::string& payload_json) = 0;
};

// The updater as the page sees it; calls block and run on worker threads.
class UpdaterService {
 public:
  virtual ~UpdaterService() = default;
  // null, or {"rid","currentVersion","version","date","body"}.
  virtual BridgeResult check() = 0;
  // Downloads, verifies and installs; `event` receives the download events
  // ({"event":"Started"|"Progress"|"Finished","data":{...}} as JSON text).
  virtual BridgeResult download_and_install(std::uint64_t rid,
                                            const std::function<void(const std::string&)>& event) = 0;
  virtual BridgeResult close(std::uint64_t rid) = 0;
  // For the program's exit: stops every check and download in flight (they
  // fail as cancelled), and every later call fails the same way. Once it
  // returns no install can begin; one already swapping has finished.
  virtual void cancel() = 0;
};

struct BridgeCall {
  std::string cmd;
  std::string args_json;
  std::string reply;  // empty while pending
};

class BridgeRouter {
 public:
  // With `events_need_listen` false every event goes to the transport (the
  // harness's event stream, whose page side filters by listener).
  BridgeRouter(SidecarHost& host, BridgePlatform& platform, UpdaterService* updater,
               bool events_need_listen = true);
  ~BridgeRouter();  // waits for calls still running on worker threads
  BridgeRouter(const BridgeRouter&) = delete;
  BridgeRouter& operator=(const BridgeRouter&) = delete;

  // Handles one call; `done` receives the reply text, possibly on another
  // thread. Never throws.
  void invoke(const std::string& cmd, const nlohmann::json& args,
              std::function<void(const std::string&)> done);

  // Sends an event to the page when the page listens to it.
  void emit(const std::string& name, const std::string& payload_json);

  // Waits until no call runs on a worker thread.
  void wait_idle();

  // Every call so far, in arrival order (the tests' call log).
  std::vector<BridgeCall> calls() const;

 private:
  void run_async(std::function<void()> body);
  std::size_t log_call(const std::string& cmd, const nlohmann::json& args);
  void finish(std::size_t index, const BridgeResult& result,
              const std::function<void(const std::string&)>& done);

  SidecarHost& host_;
  BridgePlatform& platform_;
  UpdaterService* updater_;
  const bool events_need_listen_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  int in_flight_ = 0;
  std::set<std::string> listened_;
  std::uint64_t next_listen_id_ = 1;
  std::vector<BridgeCall> calls_;
};

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_LIB_BRIDGE_ROUTER_H_
