// The frames the agent writes on its standard output, and their text form.
//
// Every frame is one line of compact JSON in pure ASCII: no whitespace,
// members in the order the builders below give, '"' and '\' escaped with a
// backslash, \n \r \t \b \f for those controls, every other control and
// every character from U+007F up as \u with four lower-case hex digits (a
// character above U+FFFF as its UTF-16 surrogate pair), '/' left as it is,
// and one LF at the end. The desktop shell reads these lines; their bytes
// are part of the protocol.
#ifndef ORDWYN_DESKTOP_API_PROTOCOL_FRAMES_H_
#define ORDWYN_DESKTOP_API_PROTOCOL_FRAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "ordwyn/domain/json.h"

namespace ordwyn {

inline constexpr std::string_view PROTOCOL_NAME = "ordwyn-desktop";
inline constexpr int PROTOCOL_VERSION = 1;

// Most requests waiting in the work queue; one that finds this many waiting
// is refused as busy.
inline constexpr std::size_t QUEUE_MAX = 64;

inline constexpr std::string_view GENERIC_INTERNAL_ERROR_DETAIL =
    "No pudimos completar esta acción de forma segura. No se realizó ningún cambio en este "
    "archivo.";
inline constexpr std::string_view BUSY_MESSAGE =
    "VORLEN está ocupado en este momento. Inténtalo de nuevo en unos segundos.";

// What a corrupted frame is replaced with (a test hook of the writer).
inline constexpr std::string_view CORRUPTED_FRAME_LINE = "not-json-this-is-a-corrupted-frame{{{";

// {"protocol":"ordwyn-desktop","protocol_version":1} and its line feed.
std::string handshake_line();

Json started_frame(std::string_view request_id);
// Copies `data` member by member, in its own order.
Json progress_frame(std::string_view request_id, const Json& data);
Json terminal_success_frame(std::string_view request_id, const Json& result);
// The text of a terminal success frame before its result:
// {"id":<request_id>,"ok":true,"result":
// That text, the result's wire text (wire_text.h), "}" and "\n" make the
// line encode_frame gives for terminal_success_frame(request_id, result).
std::string terminal_success_prefix(std::string_view request_id);
Json terminal_error_frame(std::string_view request_id, std::string_view kind,
                          std::string_view code, std::string_view message);

// The protocol's text of one JSON value: compact ASCII JSON (see above),
// no line end. Text that is not valid UTF-8 never makes this throw: each
// bad byte is written as \ufffd.
std::string encode_json(const Json& value);

// The frame's line: encode_json(frame) and "\n", so a frame can always be
// written.
std::string encode_frame(const Json& frame);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_PROTOCOL_FRAMES_H_
