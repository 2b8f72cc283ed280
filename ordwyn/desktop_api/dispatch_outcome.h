// What running one command gives the worker, and the agent interface's own
// errors.
#ifndef ORDWYN_DESKTOP_API_DISPATCH_OUTCOME_H_
#define ORDWYN_DESKTOP_API_DISPATCH_OUTCOME_H_

#include <stdexcept>
#include <string>
#include <string_view>

#include "ordwyn/domain/json.h"

namespace ordwyn {

// ok: `result` is the command's result view. Not ok: the three error texts
// of the terminal error frame.
struct DispatchOutcome {
  bool ok = false;
  Json result;
  std::string error_kind;
  std::string error_code;
  std::string error_message;

  static DispatchOutcome success(Json result) { return DispatchOutcome{true, std::move(result), {}, {}, {}}; }
  static DispatchOutcome failure(std::string kind, std::string code, std::string message) {
    return DispatchOutcome{false, Json(), std::move(kind), std::move(code), std::move(message)};
  }
};

// Base of the agent interface's own errors.
class DesktopApiError : public std::runtime_error {
 public:
  explicit DesktopApiError(const std::string& message) : std::runtime_error(message) {}
};

// A command name outside the table. Text: "unknown command: " and the name
// as a quoted literal ('nope.x').
class UnknownCommandError : public DesktopApiError {
 public:
  explicit UnknownCommandError(std::string command);
  const std::string& command() const { return command_; }

 private:
  std::string command_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_DISPATCH_OUTCOME_H_
