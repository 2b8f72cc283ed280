/*
 * Joins a level, a logger and a message with colons into one record, and rewrites the migration
 * tool's lines into that form. MigrationLogStream collects what is written in its LineBuffer. Each
 * sync, as on a flush, hands every completed line to write_diagnostic_line and keeps a trailing
 * partial line for the next sync.
 */
#include "ordwyn/desktop_api/agent_log.h"

#include "ordwyn/desktop_api/protocol_writer.h"

namespace ordwyn {

namespace {
constexpr std::string_view kMigrationLogger = "ordwyn.persistence.migrations";
}

std::string format_log_record(std::string_view level, std::string_view logger, std::string_view message) {
  std::string line;
  line.reserve(level.size() + logger.size() + message.size() + 2);
  line.append(level).append(":").append(logger).append(":").append(message);
  return line;
}

// Splits at the first " [" and the next "] " after it: "INFO  [a.b] m" gives level "INFO" (its
// padding trimmed), logger "a.b" and message "m". A line without both markers, or one that starts
// with " [", is kept whole under INFO.
std::string reformat_migration_log_line(std::string_view line) {
  const auto open = line.find(" [");
  const auto close = line.find("] ", open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos || open == 0) {
    return format_log_record("INFO", kMigrationLogger, line);
  }
  std::string_view level = line.substr(0, open);
  while (!level.empty() && level.back() == ' ') level.remove_suffix(1);
  return format_log_record(level, line.substr(open + 2, close - open - 2), line.substr(close + 2));
}

MigrationLogStream::MigrationLogStream() : std::ostream(&buffer_) {}

int MigrationLogStream::LineBuffer::sync() {
  std::string text = str();
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    write_diagnostic_line(reformat_migration_log_line(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  // Text after the last newline stays buffered until a later sync completes it.
  str(text.substr(start));
  return 0;
}

}  // namespace ordwyn
