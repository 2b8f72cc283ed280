/*
 * Turns agent output lines into typed frames and builds the request line the shell writes. Each
 * reader parses with nlohmann::json with exceptions off, so bad text gives nullopt instead of a
 * throw. `member` and `unsigned_integer` are the shared lookup and number checks used by the
 * handshake, frame and progress readers. `classify_frame` decides by the presence of "ok" first
 * and only then by "event". `progress_payload` and `serialize_analysis_progress` then turn a
 * relayed progress frame into event JSON, with no state kept between calls.
 */
#include "desktop/src/protocol/frames.h"

#include <set>

#include "desktop/src/protocol/outcome.h"

namespace ordwyn::desktop {

using nlohmann::json;

namespace {

// Parses one JSON value; nullopt on any syntax error (invalid UTF-8 included).
std::optional<json> parse_json(std::string_view text) {
  // With no callback and exceptions off, malformed text comes back as a discarded value rather
  // than a parse_error exception, and the next line tests for exactly that.
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The returned pointer points into `object`, so it is only usable while that value lives; null
// means the member is absent.
const json* member(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Only JSON integers from 0 up to the 64-bit maximum pass, so 3 gives 3, while -1, 2.5, 1e2 or a
// string give nullopt. A null pointer, meaning a missing member, also gives nullopt, so callers
// can pass `member(...)` straight in.
std::optional<std::uint64_t> unsigned_integer(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A value held as a signed integer is kept only when it is zero or more; -1 falls through to
  // nullopt.
  if (value->is_number_integer()) {
    std::int64_t v = value->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// Accepts null (no error), an object whose kind, code and message are all strings (extra members
// ignored), or an array of exactly three strings. Anything else clears `*valid`, and the caller
// then drops the whole frame. `*valid` is set first so that the null and success paths report
// valid.
std::optional<TerminalErrorPayload> error_payload(const json& error, bool* valid) {
  *valid = true;
  if (error.is_null()) return std::nullopt;
  if (error.is_object()) {
    const json* kind = member(error, "kind");
    const json* code = member(error, "code");
    const json* message = member(error, "message");
    if (kind && code && message && kind->is_string() && code->is_string() && message->is_string()) {
      return TerminalErrorPayload{kind->get<std::string>(), code->get<std::string>(),
                                  message->get<std::string>()};
    }
  } else if (error.is_array() && error.size() == 3 && error[0].is_string() &&
             error[1].is_string() && error[2].is_string()) {
    return TerminalErrorPayload{error[0].get<std::string>(), error[1].get<std::string>(),
                                error[2].get<std::string>()};
  }
  *valid = false;
  return std::nullopt;
}

}  // namespace

// Only the six ASCII white-space bytes are removed and only from the end, so "ab \r\n" becomes
// "ab". Leading spaces stay, and an all-space line becomes empty.
std::string_view trim_trailing_whitespace(std::string_view line) {
  while (!line.empty()) {
    char c = line.back();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      line.remove_suffix(1);
    } else {
      break;
    }
  }
  return line;
}

// Plain concatenation fixes the member order as id, command, params with no spaces between
// members.
std::string write_request_frame(const std::string& id, const std::string& command,
                                const json& params) {
  std::string out = "{\"id\":";
  out += json_string(id);
  out += ",\"command\":";
  out += json_string(command);
  out += ",\"params\":";
  out += json_text(params);
  out += '}';
  return out;
}

std::optional<HandshakeFrame> parse_handshake(std::string_view line) {
  // Repeats of the two members are refused, so count keys of the top object.
  int protocol_seen = 0;
  int version_seen = 0;
  // The callback sees every key while parsing. Depth 1 limits the count to keys of the top object,
  // so {"x":{"protocol":1}} counts nothing. Parsing keeps only the last value of a repeated key,
  // so counting here is the only way to see a repeat. Returning true keeps every element.
  json::parser_callback_t count_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (key == "protocol") ++protocol_seen;
      if (key == "protocol_version") ++version_seen;
    }
    return true;
  };
  // The whole line must be one value; text after it, such as a second {}, makes the result
  // discarded.
  json value = json::parse(line.begin(), line.end(), count_keys, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;

  const json* protocol = nullptr;
  const json* version = nullptr;
  if (value.is_object()) {
    // Exactly one of each: a missing member gives 0 and a repeat gives 2, and both are refused.
    if (protocol_seen != 1 || version_seen != 1) return std::nullopt;
    protocol = member(value, "protocol");
    version = member(value, "protocol_version");
  } else if (value.is_array() && value.size() == 2) {
    protocol = &value[0];
    version = &value[1];
  } else {
    return std::nullopt;
  }
  if (protocol == nullptr || version == nullptr || !protocol->is_string()) return std::nullopt;
  std::optional<std::uint64_t> number = unsigned_integer(version);
  // The limit keeps the cast exact: 4294967295 passes, while 4294967296 is refused rather than
  // wrapped to 0.
  if (!number || *number > 0xFFFFFFFFull) return std::nullopt;
  return HandshakeFrame{protocol->get<std::string>(), static_cast<std::uint32_t>(*number)};
}

std::optional<InboundFrame> classify_frame(std::string_view line) {
  std::optional<json> parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& frame = *parsed;
  const json* id = member(frame, "id");

  // Any frame carrying "ok" is terminal, even if it also has an "event" member.
  if (const json* ok = member(frame, "ok")) {
    if (id == nullptr || !id->is_string() || !ok->is_boolean()) return std::nullopt;
    TerminalFrame terminal;
    terminal.id = id->get<std::string>();
    terminal.ok = ok->get<bool>();
    // `result` is kept as any JSON type; when absent it stays null.
    if (const json* result = member(frame, "result")) terminal.result = *result;
    if (const json* error = member(frame, "error")) {
      bool valid = false;
      terminal.error = error_payload(*error, &valid);
      // A malformed error rejects the whole frame rather than leaving a terminal frame with no
      // error.
      if (!valid) return std::nullopt;
    }
    return terminal;
  }

  const json* event = member(frame, "event");
  if (event == nullptr || !event->is_string()) return std::nullopt;
  // Names are compared exactly, so "Progress" is no frame.
  const auto& name = event->get_ref<const std::string&>();
  if (name == "progress") {
    if (id == nullptr || !id->is_string()) return std::nullopt;
    ProgressFrame progress;
    progress.id = id->get<std::string>();
    // `data` is kept verbatim; only `progress_payload` interprets it.
    if (const json* data = member(frame, "data")) progress.data = *data;
    return progress;
  }
  if (name == "started") {
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return StartedFrame{id->get<std::string>()};
  }
  // Any other event name is no frame, even when the id is valid.
  return std::nullopt;
}

// `request_id` always comes from the frame. A mistyped or missing field stays nullopt instead of
// failing, and non-object data leaves all three fields empty.
AnalysisProgressPayload progress_payload(const ProgressFrame& frame) {
  AnalysisProgressPayload payload;
  payload.request_id = frame.id;
  if (!frame.data.is_object()) return payload;
  const json* root = member(frame.data, "managedRootId");
  if (root != nullptr && root->is_string()) payload.managed_root_id = root->get<std::string>();
  payload.files_discovered = unsigned_integer(member(frame.data, "filesDiscovered"));
  payload.files_processed = unsigned_integer(member(frame.data, "filesProcessed"));
  return payload;
}

// The four members are written by hand in a fixed order, with absent values written as null.
// `to_string` prints counts exactly, so 18446744073709551615 survives.
std::string serialize_analysis_progress(const AnalysisProgressPayload& payload) {
  auto count = [](const std::optional<std::uint64_t>& n) {
    return n ? std::to_string(*n) : std::string("null");
  };
  std::string out = "{\"requestId\":" + json_string(payload.request_id);
  out += ",\"managedRootId\":";
  out += payload.managed_root_id ? json_string(*payload.managed_root_id) : "null";
  out += ",\"filesDiscovered\":" + count(payload.files_discovered);
  out += ",\"filesProcessed\":" + count(payload.files_processed);
  out += '}';
  return out;
}

}  // namespace ordwyn::desktop
