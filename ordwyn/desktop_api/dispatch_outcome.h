// What running one command gives the worker, and the agent interface's own
// errors.
#ifndef ORDWYN_DESKTOP_API_DISPATCH_OUTCOME_H_
#define ORDWYN_DESKTOP_API_DISPATCH_OUTCOME_H_

#include <stdexcept>
#include <string>
#include <string_view>

#include "ordwyn/desktop_api/wire_text.h"
#include "ordwyn/domain/json.h"

namespace ordwyn {

// ok: `result` is the wire text of the command's result view, ready for
// the terminal frame. Not ok: the three error texts of the terminal error
// frame.
struct DispatchOutcome {
  bool ok = false;
  WireText result;
  std::string error_kind;
  std::string error_code;
  std::string error_message;

  static DispatchOutcome success(WireText result) {
    return DispatchOutcome{true, std::move(result), {}, {}, {}};
  }
  static DispatchOutcome success(const Json& result) { return success(WireText::of(result)); }
  static DispatchOutcome failure(std::string kind, std::string code, std::string message) {
    return DispatchOutcome{false, WireText(), std::move(kind), std::move(code), std::move(message)};
  }

  // The result view read back from its text (null when not ok).
  Json result_json() const { return ok ? Json::parse(result.str()) : Json(); }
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
