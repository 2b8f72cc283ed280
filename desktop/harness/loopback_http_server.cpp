/*
 * Serves HTTP/1.1 on the loopback interface with one thread per accepted connection. The
 * constructor binds, then starts accept_loop, which hands each socket to serve and, on each new
 * accept, joins the threads that have finished. serve reads one request, calls the handler and
 * writes one reply; for an event stream it instead registers the socket in streams_, and broadcast
 * writes frames to every socket there. mu_ guards connections_, finished_, open_fds_ and streams_.
 * stop() closes the listener, joins the acceptor, shuts down every open socket and joins all
 * connection threads; the destructor calls it.
 */
#include "desktop/harness/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace ordwyn::desktop {

namespace {

// Reason phrase for the status line; a status not listed here, such as 500, is sent as "Error".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Error";
  }
}

// Sends until every byte is out, retrying on EINTR; MSG_NOSIGNAL stops a closed peer from raising
// SIGPIPE. Returns false on an error or a zero-byte send.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// 64 MiB cap on both the header read and the declared Content-Length.
constexpr std::size_t kMaxRequest = 64u * 1024u * 1024u;

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(int port, Handler handler) : handler_(std::move(handler)) {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throw std::runtime_error(std::string("socket: ") + ::strerror(errno));
  int one = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port; getsockname below reads back the one chosen.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_.get(), 64) != 0) {
    throw std::runtime_error(std::string("bind/listen: ") + ::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

void LoopbackHttpServer::stop() {
  // exchange makes stop idempotent, so the destructor's call after an explicit stop does nothing.
  if (stopping_.exchange(true)) return;
  ::shutdown(listener_.get(), SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::map<std::thread::id, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Wakes threads blocked in recv; stream threads also see stopping_ within their 1 s poll.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
    finished_.clear();
  }
  // Joined outside the lock because each thread takes mu_ in forget() before it ends.
  for (auto& [id, t] : threads) t.join();
}

void LoopbackHttpServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Rechecks under the lock so no connection is added after stop() has taken the thread map.
      if (stopping_) {
        ::close(fd);
        return;
      }
      // Join the connections that have ended, so threads do not pile up.
      for (auto id : finished_) {
        auto it = connections_.find(id);
        if (it != connections_.end()) {
          done.push_back(std::move(it->second));
          connections_.erase(it);
        }
      }
      finished_.clear();
      open_fds_.insert(fd);
      // Created while mu_ is held; its forget() needs mu_, so its id is in connections_ before it
      // can appear in finished_.
      std::thread t([this, fd] { serve(platform::UniqueFd(fd)); });
      auto id = t.get_id();
      connections_.emplace(id, std::move(t));
    }
    for (auto& t : done) t.join();
  }
}

std::size_t LoopbackHttpServer::stream_count() {
  std::lock_guard<std::mutex> lock(mu_);
  return streams_.size();
}

void LoopbackHttpServer::broadcast(const std::string& data) {
  // A blank line ends an event, so data containing "\n\n" would split it.
  std::string frame = "data: " + data + "\n\n";
  std::lock_guard<std::mutex> lock(mu_);
  // Send failures are ignored here; the stream's own thread removes a closed socket.
  for (int fd : streams_) send_all(fd, frame);
}

void LoopbackHttpServer::serve(platform::UniqueFd client) {
  int fd = client.get();
  // Runs on every exit path: unregisters the socket and, unless stopping, queues this thread for
  // the acceptor to join. The UniqueFd closes the socket when serve returns.
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.erase(fd);
    streams_.erase(fd);
    if (!stopping_) finished_.push_back(std::this_thread::get_id());
  };
  std::string data;
  char buffer[16384];
  std::size_t header_end = std::string::npos;
  // Reads until the blank line after the headers; the cap is checked before each append, so the
  // head can pass 64 MiB by at most one buffer.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || data.size() > kMaxRequest) return forget();
    data.append(buffer, static_cast<std::size_t>(n));
  }
  HttpRequest request;
  std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  std::size_t sp1 = first.find(' ');
  // Example: "GET /x?y HTTP/1.1" gives sp1 3 and sp2 8, so the path is "/x?y", query included.
  std::size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return forget();
  request.method = first.substr(0, sp1);
  request.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      // Names are lowercased; a repeated header keeps its last value.
      request.headers[lower(line.substr(0, colon))] = value;
    }
    at = end + 2;
  }
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    // Without this header the length is 0 and any bytes after the head are dropped.
    length = std::strtoull(it->second.c_str(), nullptr, 10);
  }
  if (length > kMaxRequest) return forget();
  request.body = data.substr(header_end + 4);
  while (request.body.size() < length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return forget();
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  // Drops bytes read past the declared length.
  request.body.resize(length);

  HttpResponse response = handler_(request);
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
                    "\r\nContent-Type: " + response.content_type + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (response.event_stream) {
    out += "Cache-Control: no-store\r\nConnection: keep-alive\r\n\r\n";
    {
      // Sending the header and joining streams_ under one lock keeps broadcast from writing a
      // frame before the header.
      std::lock_guard<std::mutex> lock(mu_);
      if (!send_all(fd, out)) return forget();
      streams_.insert(fd);
    }
    // Hold the stream until the client goes away or the server stops.
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The 1 s timeout bounds how long this thread takes to notice stop(); bytes the client sends
      // are read and discarded.
      int rc = ::poll(&p, 1, 1000);
      if (stopping_) break;
      if (rc > 0) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
      }
    }
    return forget();
  }
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += response.body;
  // A failed send is ignored; the connection closes either way.
  send_all(fd, out);
  forget();
}

}  // namespace ordwyn::desktop
