// DesktopCallOutcome: the reply envelope of every desktop_call.
//
// Five variants; every failure of the road to the agent is one of them, never
// an error of the call. serialize_outcome writes the envelope the page reads:
// compact JSON whose first member "outcome" names the variant, followed by the
// variant's members in a fixed order. A passed-through `result` comes out
// with its object members sorted by name.
#ifndef ORDWYN_DESKTOP_PROTOCOL_OUTCOME_H_
#define ORDWYN_DESKTOP_PROTOCOL_OUTCOME_H_

#include <string>

#include <nlohmann/json.hpp>

namespace ordwyn::desktop {

enum class OutcomeKind {
  kOk,
  kProductError,
  kUnknownMutationOutcome,
  kRetryableInterrupted,
  kTransportUnavailable,
};

struct DesktopCallOutcome {
  OutcomeKind kind = OutcomeKind::kTransportUnavailable;
  nlohmann::json result;  // kOk only; null when the agent sent none
  std::string error_kind;  // kProductError only
  std::string error_code;  // kProductError only
  std::string message;     // kProductError and kTransportUnavailable

  static DesktopCallOutcome ok(nlohmann::json result);
  static DesktopCallOutcome product_error(std::string kind, std::string code, std::string message);
  static DesktopCallOutcome unknown_mutation_outcome();
  static DesktopCallOutcome retryable_interrupted();
  static DesktopCallOutcome transport_unavailable(std::string message);

  bool operator==(const DesktopCallOutcome&) const = default;
};

// The wire name of a variant ("ok", "product_error", ...).
const char* outcome_name(OutcomeKind kind);

// The envelope's JSON text.
std::string serialize_outcome(const DesktopCallOutcome& outcome);

// Compact JSON text of a string: quotation mark, backslash and control
// characters escaped, everything else (non-ASCII included) as UTF-8 bytes.
// Bytes that are not UTF-8 are replaced by U+FFFD rather than failing.
std::string json_string(const std::string& text);

// Compact JSON text of a value; objects sorted by member name.
std::string json_text(const nlohmann::json& value);

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_PROTOCOL_OUTCOME_H_
