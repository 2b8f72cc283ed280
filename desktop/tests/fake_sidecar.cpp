// A stand-in agent for the shell's tests, driven by a step script.
//
// Usage: desktop-fake-sidecar <script> <log>
// Each script line is one step; "$ID" in a text is the id of the last request
// read. Every request line read, and what `fds`/`env` report, go to the log.
//
//   handshake              the real handshake line
//   raw TEXT               TEXT and a line feed (\n \r \\ \xHH escapes)
//   rawnonl TEXT           TEXT without a line feed
//   read                   read one request line (exit 0 at end of input)
//   started                started frame for $ID
//   progress JSON          progress frame for $ID with JSON as data
//   ok JSON                success frame for $ID with JSON as result
//   error KIND CODE MSG    error frame for $ID
//   serve                  answer every request (started, then ok with the
//                          request's command and params) until end of input
//   serve-progress         the same, with a progress frame (managedRootId
//                          "r", filesDiscovered 2) before each answer
//   stderr TEXT            TEXT and a line feed on standard error
//   sleep MS               pause
//   wait-file PATH         pause until PATH exists
//   close-stdout           close standard output
//   fds                    log the open descriptors above 2 and their targets
//   env NAME               log NAME's value or "unset"
//   wait-eof               read (and log) until end of input
//   exit CODE              end with CODE
//   fork-hold MS           leave a grandchild holding standard output for MS
// At the end of the script the program sleeps until killed.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string last_id;
std::FILE* log_file = nullptr;

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 'x' && i + 2 < text.size() + 1) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

std::string expand(std::string text) {
  for (std::size_t at; (at = text.find("$ID")) != std::string::npos;) text.replace(at, 3, last_id);
  return text;
}

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void log_line(const std::string& text) {
  std::fprintf(log_file, "%s\n", text.c_str());
  std::fflush(log_file);
}

// Reads one request line; returns false at end of input.
bool read_request(std::string* line) {
  if (!std::getline(std::cin, *line)) return false;
  log_line("request " + *line);
  auto at = line->find("\"id\":\"");
  if (at != std::string::npos) {
    auto end = line->find('"', at + 6);
    last_id = line->substr(at + 6, end - at - 6);
  }
  return true;
}

std::string member_text(const std::string& line, const std::string& name) {
  auto at = line.find("\"" + name + "\":");
  if (at == std::string::npos) return "null";
  return line.substr(at + name.size() + 3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  log_file = std::fopen(argv[2], "a");
  if (log_file == nullptr) return 2;
  std::ifstream script(argv[1]);
  std::string step;
  while (std::getline(script, step)) {
    std::string verb = step.substr(0, step.find(' '));
    std::string rest = step.size() > verb.size() ? step.substr(verb.size() + 1) : "";
    if (verb == "handshake") {
      out("{\"protocol\":\"ordwyn-desktop\",\"protocol_version\":1}\n");
    } else if (verb == "raw") {
      out(expand(unescape(rest)) + "\n");
    } else if (verb == "rawnonl") {
      out(expand(unescape(rest)));
    } else if (verb == "read") {
      std::string line;
      if (!read_request(&line)) return 0;
    } else if (verb == "started") {
      out("{\"id\":\"" + last_id + "\",\"event\":\"started\"}\n");
    } else if (verb == "progress") {
      out("{\"id\":\"" + last_id + "\",\"event\":\"progress\",\"data\":" + rest + "}\n");
    } else if (verb == "ok") {
      out("{\"id\":\"" + last_id + "\",\"ok\":true,\"result\":" + rest + "}\n");
    } else if (verb == "error") {
      std::string kind = rest.substr(0, rest.find(' '));
      std::string tail = rest.substr(kind.size() + 1);
      std::string code = tail.substr(0, tail.find(' '));
      std::string message = tail.substr(code.size() + 1);
      out("{\"id\":\"" + last_id + "\",\"ok\":false,\"error\":{\"kind\":\"" + kind +
          "\",\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}\n");
    } else if (verb == "serve" || verb == "serve-progress") {
      std::string line;
      while (read_request(&line)) {
        std::string command = member_text(line, "command");
        command = command.substr(0, command.find(",\"params\""));
        std::string params = member_text(line, "params");
        params.pop_back();  // the request object's closing brace
        out("{\"id\":\"" + last_id + "\",\"event\":\"started\"}\n");
        if (verb == "serve-progress") {
          out("{\"id\":\"" + last_id +
              "\",\"event\":\"progress\",\"data\":{\"managedRootId\":\"r\",\"filesDiscovered\":2}}\n");
        }
        out("{\"id\":\"" + last_id + "\",\"ok\":true,\"result\":{\"command\":" + command +
            ",\"params\":" + params + "}}\n");
      }
      return 0;
    } else if (verb == "stderr") {
      std::string text = unescape(rest) + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
    } else if (verb == "wait-file") {
      while (::access(rest.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else if (verb == "close-stdout") {
      std::fclose(stdout);
      ::close(1);
    } else if (verb == "fds") {
      std::string fds;
      if (DIR* dir = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
          int fd = std::atoi(entry->d_name);
          if (entry->d_name[0] == '.' || fd <= 2 || fd == own || fd == ::fileno(log_file)) continue;
          char target[256] = {};
          std::string link = "/proc/self/fd/" + std::string(entry->d_name);
          if (::readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = 0;
          fds += " " + std::string(entry->d_name) + "=" + target;
        }
        ::closedir(dir);
      }
      log_line("fds" + fds);
    } else if (verb == "env") {
      const char* value = std::getenv(rest.c_str());
      log_line("env " + rest + (value ? "=" + std::string(value) : " unset"));
    } else if (verb == "wait-eof") {
      std::string line;
      while (read_request(&line)) {
      }
      log_line("eof");
    } else if (verb == "fork-hold") {
      if (::fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        std::_Exit(0);
      }
    } else if (verb == "exit") {
      return std::atoi(rest.c_str());
    }
  }
  for (;;) ::pause();
}
