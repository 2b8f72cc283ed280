#include "ordwyn/desktop_api/request_line.h"

#include <exception>

#include "ordwyn/domain/validators.h"

namespace ordwyn {

namespace {

// Cuts at a character boundary so the text stays valid UTF-8.
std::string bounded(std::string text) {
  if (text.size() <= kMaxFailureTextBytes) return text;
  std::size_t cut = kMaxFailureTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "...";
  return text;
}

// Checks made on the raw bytes before the JSON reader sees them, in one
// pass: the reader would stop at a NUL (so a valid request followed by NUL
// and junk would run), and a deep nesting costs recursion when the value
// is later copied or compared.
std::optional<std::string> raw_line_problem(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return "line holds a NUL byte";
  if (!is_valid_utf8(line)) return "line is not valid UTF-8";
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : line) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxRequestNesting) {
        return "nesting deeper than " + std::to_string(kMaxRequestNesting) + " levels";
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::variant<RequestJson, RequestParseFailure> parse_json(std::string_view line) {
  if (auto problem = raw_line_problem(line)) return RequestParseFailure{*problem};
  try {
    return RequestJson::parse(line.begin(), line.end());
  } catch (const std::exception& error) {
    // Every reader refusal, out-of-range numbers included, is a syntax error.
    return RequestParseFailure{bounded(error.what())};
  }
}

bool is_non_empty_text(const RequestJson& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

}  // namespace

std::variant<Request, RequestParseFailure> parse_request_line(std::string_view line) {
  auto parsed = parse_json(line);
  if (auto* failure = std::get_if<RequestParseFailure>(&parsed)) return *failure;
  RequestJson& value = std::get<RequestJson>(parsed);
  if (!value.is_object()) return RequestParseFailure{"request frame must be a JSON object"};
  if (!is_non_empty_text(value, "id")) return RequestParseFailure{"missing/invalid 'id'"};
  std::string id = value["id"].get<std::string>();
  if (!is_non_empty_text(value, "command")) return RequestParseFailure{"missing/invalid 'command'", id};
  RequestJson params = RequestJson::object();
  auto found = value.find("params");
  if (found != value.end()) {
    if (!found->is_object()) return RequestParseFailure{"'params' must be an object", id};
    params = std::move(*found);
  }
  return Request{std::move(id), value["command"].get<std::string>(), std::move(params)};
}

std::optional<std::string> recover_request_id(std::string_view line) {
  try {
    auto parsed = parse_json(line);
    const RequestJson* value = std::get_if<RequestJson>(&parsed);
    if (value == nullptr || !value->is_object() || !is_non_empty_text(*value, "id")) return std::nullopt;
    return (*value)["id"].get<std::string>();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ordwyn
