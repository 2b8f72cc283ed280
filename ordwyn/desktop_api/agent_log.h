// The agent's log lines on standard error: "LEVEL:logger:message", one per
// record, the way the desktop shell relays them.
#ifndef ORDWYN_DESKTOP_API_AGENT_LOG_H_
#define ORDWYN_DESKTOP_API_AGENT_LOG_H_

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace ordwyn {

std::string format_log_record(std::string_view level, std::string_view logger, std::string_view message);

// Rewrites a migration-tool line "LEVEL  [logger] message" into the
// agent's form; a line of another shape is logged whole as INFO under
// "ordwyn.persistence.migrations".
std::string reformat_migration_log_line(std::string_view line);

// A stream for the migration tool: each completed line is reformatted and
// written to standard error.
class MigrationLogStream : public std::ostream {
 public:
  MigrationLogStream();

 private:
  class LineBuffer : public std::stringbuf {
   protected:
    int sync() override;
  };
  LineBuffer buffer_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_AGENT_LOG_H_
