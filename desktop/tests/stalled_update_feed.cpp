// Test helper for the smoke test: a release feed on 127.0.0.1 that offers
// version 9.9.9 and then never sends the package (headers, then silence),
// like a download that hangs. Once it listens, its port is written to
// PORT_FILE; each package request appends a line to REQUEST_LOG. Runs until
// SIGTERM or SIGINT.
//
// Usage: desktop-stalled-update-feed PORT_FILE REQUEST_LOG
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "desktop/harness/loopback_http_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: desktop-stalled-update-feed PORT_FILE REQUEST_LOG\n");
    return 2;
  }
  const std::string port_file = argv[1];
  const std::string request_log = argv[2];
  // Blocked before any thread starts, so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::atomic<int> port{0};
  ordwyn::desktop::LoopbackHttpServer server(0, [&](const ordwyn::desktop::HttpRequest& request) {
    ordwyn::desktop::HttpResponse response;
    if (request.path == "/releases/stable/latest.json") {
      response.content_type = "application/json";
      // The signature only has to be base64: the download never ends.
      response.body = "{\"version\":\"9.9.9\",\"notes\":\"\",\"platforms\":{\"linux-x86_64\":{\"url\":"
                      "\"http://127.0.0.1:" + std::to_string(port.load()) + "/vorlen-9.9.9.tar.gz\","
                      "\"signature\":\"c3RhbGxlZA==\"}}}";
    } else if (request.path == "/vorlen-9.9.9.tar.gz") {
      std::ofstream(request_log, std::ios::app) << request.path << "\n";
      response.content_type = "application/gzip";
      response.event_stream = true;  // headers, then held open with no body
    } else {
      response.status = 404;
    }
    return response;
  });
  port = server.port();
  {
    std::ofstream(port_file + ".tmp") << port.load() << "\n";
  }
  std::rename((port_file + ".tmp").c_str(), port_file.c_str());
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  server.stop();
  return 0;
}
