#include "ordwyn/desktop_api/protocol_frames.h"

namespace ordwyn {

std::string handshake_line() {
  Json frame = Json::object();
  frame["protocol"] = PROTOCOL_NAME;
  frame["protocol_version"] = PROTOCOL_VERSION;
  return encode_frame(frame);
}

Json started_frame(std::string_view request_id) {
  Json frame = Json::object();
  frame["id"] = request_id;
  frame["event"] = "started";
  return frame;
}

Json progress_frame(std::string_view request_id, const Json& data) {
  Json frame = Json::object();
  frame["id"] = request_id;
  frame["event"] = "progress";
  frame["data"] = data;
  return frame;
}

Json terminal_success_frame(std::string_view request_id, const Json& result) {
  Json frame = Json::object();
  frame["id"] = request_id;
  frame["ok"] = true;
  frame["result"] = result;
  return frame;
}

std::string terminal_success_prefix(std::string_view request_id) {
  std::string prefix = "{\"id\":";
  prefix += encode_json(Json(request_id));
  prefix += ",\"ok\":true,\"result\":";
  return prefix;
}

Json terminal_error_frame(std::string_view request_id, std::string_view kind,
                          std::string_view code, std::string_view message) {
  Json error = Json::object();
  error["kind"] = kind;
  error["code"] = code;
  error["message"] = message;
  Json frame = Json::object();
  frame["id"] = request_id;
  frame["ok"] = false;
  frame["error"] = std::move(error);
  return frame;
}

std::string encode_json(const Json& value) {
  // nlohmann's compact ASCII form is exactly the protocol's: lower-case
  // \u escapes (surrogate pairs above U+FFFF), '/' unescaped, shortest
  // round-trip floats with ".0" on whole values. The replace handler keeps
  // a bad byte from throwing inside the worker, which would leave a request
  // without its terminal frame.
  return value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

std::string encode_frame(const Json& frame) {
  std::string line = encode_json(frame);
  line.push_back('\n');
  return line;
}

}  // namespace ordwyn
