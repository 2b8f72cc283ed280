#include "ordwyn/desktop_api/request_line.h"

#include <charconv>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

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

// The JSON reader would stop at a NUL (so a valid request followed by NUL
// and junk would run).
std::optional<std::string> raw_line_problem(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return "line holds a NUL byte";
  if (!is_valid_utf8(line)) return "line is not valid UTF-8";
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at `at` (the backslash), or -1.
long escape_unit(std::string_view line, std::size_t at) {
  if (at + 6 > line.size() || line[at] != '\\' || line[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(line[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// A JSON number token of `line` starting at `at` (a '-' or a digit): its
// end, or `at` when no number starts there. Same token the JSON reader
// takes; whatever follows it is the reader's to judge.
std::size_t number_end(std::string_view line, std::size_t at) {
  std::size_t k = at;
  if (k < line.size() && line[k] == '-') ++k;
  if (k >= line.size() || !is_digit(line[k])) return at;
  if (line[k] == '0') {
    ++k;
  } else {
    while (k < line.size() && is_digit(line[k])) ++k;
  }
  if (k + 1 < line.size() && line[k] == '.' && is_digit(line[k + 1])) {
    k += 2;
    while (k < line.size() && is_digit(line[k])) ++k;
  }
  if (k < line.size() && (line[k] == 'e' || line[k] == 'E')) {
    std::size_t m = k + 1;
    if (m < line.size() && (line[m] == '+' || line[m] == '-')) ++m;
    if (m < line.size() && is_digit(line[m])) {
      while (m < line.size() && is_digit(line[m])) ++m;
      k = m;
    }
  }
  return k;
}

// True when the number token reads as a value beyond the double range
// (the reader refuses those; it takes an underflow as zero).
bool overflows_double(std::string_view token) {
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc::result_out_of_range) return false;
  // Out of range either way: beyond it when the leading significant digit
  // stands at a power of ten of 0 or more.
  std::size_t k = token.front() == '-' ? 1 : 0;
  long long leading = std::numeric_limits<long long>::min();  // power of the first non-zero digit
  long long position = -1;  // power of the digit before k, counted in the whole part
  std::size_t whole_end = k;
  while (whole_end < token.size() && is_digit(token[whole_end])) ++whole_end;
  for (std::size_t i = k; i < whole_end; ++i) {
    if (token[i] != '0' && leading == std::numeric_limits<long long>::min()) {
      leading = static_cast<long long>(whole_end - i) - 1;
    }
  }
  std::size_t i = whole_end;
  if (i < token.size() && token[i] == '.') {
    ++i;
    for (; i < token.size() && is_digit(token[i]); ++i, --position) {
      if (token[i] != '0' && leading == std::numeric_limits<long long>::min()) leading = position;
    }
  }
  if (leading == std::numeric_limits<long long>::min()) return false;  // zero
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (token[i] == '+' || token[i] == '-') negative = token[i++] == '-';
    constexpr long long kSaturated = 1'000'000'000'000LL;
    for (; i < token.size(); ++i) {
      if (exponent < kSaturated) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leading + exponent >= 0;
}

struct OverflowingNumber {
  std::size_t ordinal;  // among the line's number tokens, from 0
  bool negative;
};

// The line with every lone surrogate escape turned into \ufffd and every
// number beyond the double range into 0, the latter listed by ordinal so
// that the reader can hold them as infinities. `text` is empty when the
// line needed no change.
struct MendedLine {
  std::string text;
  bool changed = false;
  std::vector<OverflowingNumber> overflowing;
};

MendedLine mend_line(std::string_view line) {
  MendedLine mended;
  std::size_t copied = 0;  // line[0, copied) is already in mended.text
  auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
    if (!mended.changed) {
      mended.text.reserve(line.size());
      mended.changed = true;
    }
    mended.text.append(line.substr(copied, from - copied));
    mended.text.append(with);
    copied = to;
  };
  std::size_t numbers = 0;
  bool in_string = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
        ++i;
      } else if (c != '\\') {
        ++i;
      } else if (const long unit = escape_unit(line, i); unit >= 0xD800 && unit <= 0xDFFF) {
        const long next = unit <= 0xDBFF ? escape_unit(line, i + 6) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 12;  // a well-formed pair
        } else {
          replace(i, i + 6, "\\ufffd");
          i += 6;
        }
      } else {
        i += 2;  // any other escape; a bad one is the reader's to refuse
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c == '-' || is_digit(c)) {
      const std::size_t end = number_end(line, i);
      if (end == i) {
        ++i;
        continue;
      }
      const std::string_view token = line.substr(i, end - i);
      if (overflows_double(token)) {
        mended.overflowing.push_back({numbers, c == '-'});
        replace(i, end, "0");
      }
      ++numbers;
      i = end;
      continue;
    }
    ++i;
  }
  if (mended.changed) mended.text.append(line.substr(copied));
  return mended;
}

// Builds the request value from the JSON reader's events, iteratively.
// Nothing deeper than kMaxRequestNesting is built; a container beyond it
// leaves its place empty (a member stays null) and marks the value too deep.
class RequestValueBuilder {
 public:
  using number_integer_t = RequestJson::number_integer_t;
  using number_unsigned_t = RequestJson::number_unsigned_t;
  using number_float_t = RequestJson::number_float_t;
  using string_t = RequestJson::string_t;
  using binary_t = RequestJson::binary_t;

  RequestValueBuilder(RequestJson& root, const std::vector<OverflowingNumber>& overflowing)
      : root_(root), overflowing_(overflowing) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(number_integer_t value) { return number(RequestJson(value)); }
  bool number_unsigned(number_unsigned_t value) { return number(RequestJson(value)); }
  bool number_float(number_float_t value, const string_t&) { return number(RequestJson(value)); }
  bool string(string_t& value) { return put(std::move(value)); }
  bool binary(binary_t&) { return put(nullptr); }  // JSON text has none
  bool start_object(std::size_t) { return open(RequestJson::object()); }
  bool start_array(std::size_t) { return open(RequestJson::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    if (depth_ <= kMaxRequestNesting) member_ = &(*open_.back())[name];
    return true;
  }
  template <class Error>
  bool parse_error(std::size_t, const std::string&, const Error& error) {
    error_ = error.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  bool number(RequestJson value) {
    const std::size_t ordinal = numbers_++;
    if (next_overflowing_ < overflowing_.size() && overflowing_[next_overflowing_].ordinal == ordinal) {
      const double infinity = std::numeric_limits<double>::infinity();
      value = overflowing_[next_overflowing_].negative ? -infinity : infinity;
      ++next_overflowing_;
    }
    return put(std::move(value));
  }

  // Places a value in the innermost open container (or as the root) and
  // gives where it went; null when it lies beyond the limit.
  RequestJson* place(RequestJson value) {
    if (depth_ > kMaxRequestNesting) return nullptr;
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    RequestJson& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool put(RequestJson value) {
    place(std::move(value));
    return true;
  }

  bool open(RequestJson container) {
    if (depth_ + 1 > kMaxRequestNesting) {
      too_deep_ = true;
      ++depth_;
      return true;
    }
    // Pointers to open containers stay valid: nothing is added to a
    // container while one of its children is open.
    RequestJson* placed = place(std::move(container));
    ++depth_;
    open_.push_back(placed);
    return true;
  }

  bool close() {
    if (depth_ <= kMaxRequestNesting) open_.pop_back();
    --depth_;
    return true;
  }

  RequestJson& root_;
  const std::vector<OverflowingNumber>& overflowing_;
  std::vector<RequestJson*> open_;
  RequestJson* member_ = nullptr;
  std::size_t depth_ = 0;
  std::size_t numbers_ = 0;
  std::size_t next_overflowing_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

bool is_non_empty_text(const RequestJson& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

std::optional<std::string> top_level_id(const RequestJson& value) {
  if (!value.is_object() || !is_non_empty_text(value, "id")) return std::nullopt;
  return value.find("id")->get<std::string>();
}

std::variant<RequestJson, RequestParseFailure> parse_json(std::string_view line) {
  if (auto problem = raw_line_problem(line)) return RequestParseFailure{*problem};
  try {
    MendedLine mended = mend_line(line);
    const std::string_view text = mended.changed ? std::string_view(mended.text) : line;
    RequestJson value;
    RequestValueBuilder builder(value, mended.overflowing);
    if (!RequestJson::sax_parse(text.begin(), text.end(), &builder)) {
      return RequestParseFailure{bounded(builder.error())};
    }
    if (builder.too_deep()) {
      return RequestParseFailure{"nesting deeper than " + std::to_string(kMaxRequestNesting) + " levels",
                                 top_level_id(value)};
    }
    return value;
  } catch (const std::exception& error) {
    return RequestParseFailure{bounded(error.what())};
  }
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
    auto parsed = parse_request_line(line);
    if (auto* failure = std::get_if<RequestParseFailure>(&parsed)) return failure->recovered_id;
    return std::get<Request>(parsed).id;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ordwyn
