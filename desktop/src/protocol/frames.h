// The shell's side of the agent protocol: the request line it writes, the
// handshake and the started/progress/terminal frames it reads, and the
// payload of the "analysis-progress" event.
//
// Reading is lenient (any member order, extra members, white space); a line
// that fits no frame is a protocol violation for the caller. A member given
// twice counts with its last value, except in the handshake, where a
// repeated `protocol` or `protocol_version` makes the line invalid.
#ifndef ORDWYN_DESKTOP_PROTOCOL_FRAMES_H_
#define ORDWYN_DESKTOP_PROTOCOL_FRAMES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace ordwyn::desktop {

inline constexpr std::string_view kProtocolName = "ordwyn-desktop";
inline constexpr std::uint32_t kProtocolVersion = 1;

struct HandshakeFrame {
  std::string protocol;
  std::uint32_t protocol_version = 0;
};

struct StartedFrame {
  std::string id;
};

struct ProgressFrame {
  std::string id;
  nlohmann::json data;  // null when absent
};

struct TerminalErrorPayload {
  std::string kind;
  std::string code;
  std::string message;
};

struct TerminalFrame {
  std::string id;
  bool ok = false;
  nlohmann::json result;  // null when absent
  std::optional<TerminalErrorPayload> error;  // absent or null: none
};

using InboundFrame = std::variant<StartedFrame, ProgressFrame, TerminalFrame>;

struct AnalysisProgressPayload {
  std::string request_id;
  std::optional<std::string> managed_root_id;
  std::optional<std::uint64_t> files_discovered;
  std::optional<std::uint64_t> files_processed;

  bool operator==(const AnalysisProgressPayload&) const = default;
};

// The request line's text without its line feed: {"id":..,"command":..,"params":..}
// with `params` written anew (object members sorted by name).
std::string write_request_frame(const std::string& id, const std::string& command,
                                const nlohmann::json& params);

// The handshake line (trailing white space removed), as an object or as a
// two-element array; nullopt when it is not one.
std::optional<HandshakeFrame> parse_handshake(std::string_view line);

// One frame from a line (trailing white space removed); nullopt when the
// line is no frame.
std::optional<InboundFrame> classify_frame(std::string_view line);

// The event payload made from a relayed progress frame.
AnalysisProgressPayload progress_payload(const ProgressFrame& frame);

// The event's JSON text: requestId, managedRootId, filesDiscovered,
// filesProcessed, always all four, in that order.
std::string serialize_analysis_progress(const AnalysisProgressPayload& payload);

// `line` without trailing ASCII white space (the line end included).
std::string_view trim_trailing_whitespace(std::string_view line);

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_PROTOCOL_FRAMES_H_
