// One request line from the desktop shell, parsed.
//
// A line is accepted as JSON only when it is valid UTF-8 and holds no NUL
// byte; the JSON reader's refusals are syntax errors. Three things that
// are valid JSON but that the reader cannot hold as given are read as
// follows:
//   - a lone surrogate escape (a high surrogate not followed by a low
//     one, or a low one alone) stands for U+FFFD in the text;
//   - a number beyond the double range (1e400) is held as an infinity of
//     its sign, which every parameter check refuses by its field;
//   - a value nested deeper than kMaxRequestNesting fails with
//     "nesting deeper than 256 levels"; the part beyond the limit is never
//     built, and the failure still names the top-level object's `id`.
// A syntax error's text is cut to kMaxFailureTextBytes, since it may quote
// a huge token. Reading is iterative and linear in the line's length, at
// any depth. Then, the first failing check deciding:
//   the value is an object        "request frame must be a JSON object"
//   `id` is a non-empty text      "missing/invalid 'id'"
//   `command` is a non-empty text "missing/invalid 'command'"
//   `params` absent or an object  "'params' must be an object"
// Other members are ignored; of a member given twice the last counts.
#ifndef ORDWYN_DESKTOP_API_REQUEST_LINE_H_
#define ORDWYN_DESKTOP_API_REQUEST_LINE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ordwyn/domain/json.h"

namespace ordwyn {

inline constexpr std::size_t kMaxRequestNesting = 256;
inline constexpr std::size_t kMaxFailureTextBytes = 300;

// Request values are read by name only, so they are held with sorted
// members: an object of a million members costs no quadratic work, as it
// would with insertion-ordered members.
using RequestJson = nlohmann::json;

struct Request {
  std::string id;       // echoed unchanged in every frame about the request
  std::string command;  // the dotted command name
  RequestJson params;   // an object; empty when the line had none
};

struct RequestParseFailure {
  std::string text;  // English, for standard error or a malformed_request frame
  // The id the line names, when it is a JSON object with a non-empty text
  // `id` (what recover_request_id gives, without parsing the line again).
  std::optional<std::string> recovered_id;
};

std::variant<Request, RequestParseFailure> parse_request_line(std::string_view line);

// The id a line names, when the line is a JSON object (nested at any
// depth) whose `id` is a non-empty text; never throws.
std::optional<std::string> recover_request_id(std::string_view line);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_REQUEST_LINE_H_
