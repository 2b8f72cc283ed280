// LoopbackHttpServer: a small HTTP/1.1 server on 127.0.0.1 for the test
// harness and the updater's tests. One thread per connection, one request
// per connection (Connection: close), bodies by Content-Length only. A
// streaming answer (Server-Sent Events) keeps its connection until the
// client leaves or the server stops.
#ifndef ORDWYN_DESKTOP_HARNESS_LOOPBACK_HTTP_SERVER_H_
#define ORDWYN_DESKTOP_HARNESS_LOOPBACK_HTTP_SERVER_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ordwyn/platform/unique_fd.h"

namespace ordwyn::desktop {

struct HttpRequest {
  std::string method;
  std::string path;  // with its query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool event_stream = false;  // keep the connection for server-sent events
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on 127.0.0.1:`port` (0: any free port). Throws on failure.
  LoopbackHttpServer(int port, Handler handler);
  ~LoopbackHttpServer();  // stops and joins every connection thread
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // Sends one server-sent event ("data: <data>\n\n") to every open stream.
  void broadcast(const std::string& data);
  void stop();
  std::size_t stream_count();

 private:
  void accept_loop();
  void serve(platform::UniqueFd client);

  Handler handler_;
  platform::UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::map<std::thread::id, std::thread> connections_;
  std::vector<std::thread::id> finished_;
  std::set<int> open_fds_;
  std::set<int> streams_;
};

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_HARNESS_LOOPBACK_HTTP_SERVER_H_
