/*
 * Checks JSON values for content that serialisation cannot carry, and compares values with object
 * members matched by name rather than by position. find_problem walks a value depth first and
 * stops at the first problem it meets: a non-finite float, a string or key that is not valid
 * UTF-8, a binary value or a discarded value. ensure_json_serializable turns that problem into an
 * invalid_argument that names the path, and dump_json runs that check before every compact dump.
 * FrozenJson equality compares the shared pointers first and calls json_equal only when they
 * differ.
 */
#include "ordwyn/domain/json.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include "ordwyn/domain/validators.h"

namespace ordwyn {

namespace {

// Why a value cannot be carried, and where: "/key/index" from the value
// checked, built only for the one value found (the check runs on every
// event written and read, nearly always finding nothing).
struct Problem {
  const char* reason;
  bool located;  // the reason is followed by where the value lies
  std::string where;
};

// The first value JSON cannot carry, depth first in member order.
std::optional<Problem> find_problem(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) {
        return Problem{"Out of range float values are not JSON compliant", true, {}};
      }
      break;
    case Json::value_t::string:
      if (!is_valid_utf8(value.get_ref<const std::string&>())) {
        return Problem{"text is not valid UTF-8", true, {}};
      }
      break;
    case Json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!is_valid_utf8(it.key())) return Problem{"key is not valid UTF-8", false, {}};
        if (auto problem = find_problem(it.value())) {
          // The path is built as the recursion unwinds, so a NaN at value["a"][2] reads "/a/2". A
          // bad key is reported without a path, so its text never enters the message.
          if (problem->located) problem->where.insert(0, "/" + it.key());
          return problem;
        }
      }
      break;
    case Json::value_t::array: {
      std::size_t index = 0;
      for (const auto& element : value) {
        if (auto problem = find_problem(element)) {
          if (problem->located) problem->where.insert(0, '/' + std::to_string(index));
          return problem;
        }
        ++index;
      }
      break;
    }
    case Json::value_t::binary:
      return Problem{"binary values are not JSON", false, {}};
    case Json::value_t::discarded:
      return Problem{"discarded value", false, {}};
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

bool FrozenJson::operator==(const FrozenJson& other) const {
  // Copies of one frozen value share a pointer, which skips the deep comparison.
  return value_ == other.value_ || json_equal(*value_, *other.value_);
}

FrozenJson deep_freeze(Json value) { return FrozenJson(std::make_shared<const Json>(std::move(value))); }

Json deep_thaw(const FrozenJson& frozen) { return frozen.value(); }

bool json_equal(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    // Object keys are unique, so equal sizes plus every key of a found in b with an equal value
    // means both key sets match.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto it = b.find(key);
      if (it == b.end() || !json_equal(value, *it)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  // Scalars and mismatched kinds fall to the library's operator==, so an object never equals an
  // array.
  return a == b;
}

void ensure_json_serializable(const Json& value) {
  std::optional<Problem> problem = find_problem(value);
  if (!problem) return;
  std::string text = std::string("payload must be JSON-serializable: ") + problem->reason;
  // A problem at the root leaves where empty, so no "(at ...)" suffix is added.
  if (problem->located && !problem->where.empty()) text += " (at " + problem->where + ")";
  throw std::invalid_argument(text);
}

std::string dump_json(const Json& value) {
  ensure_json_serializable(value);
  // Checked first, so the caller gets the located message for a bad value rather than whatever the
  // serialiser does with it.
  return value.dump();
}

}  // namespace ordwyn
