#include "ordwyn/platform/diagnostics.h"

#include <unistd.h>

#include <string>

#include "ordwyn/platform/fs.h"

namespace ordwyn::platform {

void report_diagnostic(std::string_view line) noexcept {
  try {
    std::string text(line);
    text += '\n';
    write_all(STDERR_FILENO, text);  // a failure is dropped
  } catch (...) {
    // Out of memory for the line: nothing sensible left to report with.
  }
}

}  // namespace ordwyn::platform
