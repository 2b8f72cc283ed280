#include "ordwyn/platform/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace ordwyn::platform {

void report_diagnostic(std::string_view line) noexcept {
  try {
    std::string text(line);
    text += '\n';
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(STDERR_FILENO, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  } catch (...) {
    // Out of memory for the line: nothing sensible left to report with.
  }
}

}  // namespace ordwyn::platform
