/*
 * Builds the reply envelope of a desktop call and turns it into JSON text. Each named constructor
 * sets the kind and only the fields that kind carries, leaving the rest empty, so two outcomes of
 * one kind compare equal when their carried fields match. serialize_outcome writes the "outcome"
 * member first and then the members of that kind. It uses json_string and json_text, so bytes that
 * are not UTF-8 become replacement characters instead of throwing.
 */
#include "desktop/src/protocol/outcome.h"

#include <utility>

namespace ordwyn::desktop {

DesktopCallOutcome DesktopCallOutcome::ok(nlohmann::json result) {
  DesktopCallOutcome o;
  o.kind = OutcomeKind::kOk;
  o.result = std::move(result);
  return o;
}

DesktopCallOutcome DesktopCallOutcome::product_error(std::string kind, std::string code,
                                                     std::string message) {
  DesktopCallOutcome o;
  o.kind = OutcomeKind::kProductError;
  o.error_kind = std::move(kind);
  o.error_code = std::move(code);
  o.message = std::move(message);
  return o;
}

DesktopCallOutcome DesktopCallOutcome::unknown_mutation_outcome() {
  DesktopCallOutcome o;
  o.kind = OutcomeKind::kUnknownMutationOutcome;
  return o;
}

DesktopCallOutcome DesktopCallOutcome::retryable_interrupted() {
  DesktopCallOutcome o;
  o.kind = OutcomeKind::kRetryableInterrupted;
  return o;
}

DesktopCallOutcome DesktopCallOutcome::transport_unavailable(std::string message) {
  DesktopCallOutcome o;
  o.kind = OutcomeKind::kTransportUnavailable;
  o.message = std::move(message);
  return o;
}

const char* outcome_name(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kOk:
      return "ok";
    case OutcomeKind::kProductError:
      return "product_error";
    case OutcomeKind::kUnknownMutationOutcome:
      return "unknown_mutation_outcome";
    case OutcomeKind::kRetryableInterrupted:
      return "retryable_interrupted";
    case OutcomeKind::kTransportUnavailable:
      return "transport_unavailable";
  }
  // Reached only for a value outside the five listed kinds, which is then written under the
  // transport_unavailable name.
  return "transport_unavailable";
}

std::string json_string(const std::string& text) {
  // Wrapping the string in a json value lets the library do the escaping; indent -1 gives compact
  // output, and the replace handler swaps ill-formed UTF-8 for U+FFFD instead of throwing.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string serialize_outcome(const DesktopCallOutcome& outcome) {
  // Built by hand rather than as a json object so that "outcome" comes first, since a json object
  // would sort it among the other members. Example: a product error gives
  // {"outcome":"product_error","kind":...,"code":...,"message":...}.
  std::string out = "{\"outcome\":";
  out += json_string(outcome_name(outcome.kind));
  switch (outcome.kind) {
    case OutcomeKind::kOk:
      out += ",\"result\":";
      out += json_text(outcome.result);
      break;
    case OutcomeKind::kProductError:
      out += ",\"kind\":" + json_string(outcome.error_kind);
      out += ",\"code\":" + json_string(outcome.error_code);
      out += ",\"message\":" + json_string(outcome.message);
      break;
    case OutcomeKind::kTransportUnavailable:
      out += ",\"message\":" + json_string(outcome.message);
      break;
    case OutcomeKind::kUnknownMutationOutcome:
    case OutcomeKind::kRetryableInterrupted:
      // These two kinds carry no field, so the envelope is only
      // {"outcome":"unknown_mutation_outcome"} or {"outcome":"retryable_interrupted"}.
      break;
  }
  out += '}';
  return out;
}

}  // namespace ordwyn::desktop
