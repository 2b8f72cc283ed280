#include "ordwyn/domain/json.h"

#include <cmath>
#include <stdexcept>

#include "ordwyn/domain/validators.h"

namespace ordwyn {

namespace {

void check_value(const Json& value, const std::string& where) {
  switch (value.type()) {
    case Json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) {
        throw std::invalid_argument("payload must be JSON-serializable: Out of range float values are not JSON compliant" +
                                    (where.empty() ? std::string() : " (at " + where + ")"));
      }
      break;
    case Json::value_t::string:
      if (!is_valid_utf8(value.get_ref<const std::string&>())) {
        throw std::invalid_argument("payload must be JSON-serializable: text is not valid UTF-8" +
                                    (where.empty() ? std::string() : " (at " + where + ")"));
      }
      break;
    case Json::value_t::object:
      for (const auto& [key, member] : value.items()) {
        if (!is_valid_utf8(key)) {
          throw std::invalid_argument("payload must be JSON-serializable: key is not valid UTF-8");
        }
        check_value(member, where + "/" + key);
      }
      break;
    case Json::value_t::array: {
      std::size_t index = 0;
      for (const auto& element : value) check_value(element, where + "/" + std::to_string(index++));
      break;
    }
    case Json::value_t::binary:
      throw std::invalid_argument("payload must be JSON-serializable: binary values are not JSON");
    case Json::value_t::discarded:
      throw std::invalid_argument("payload must be JSON-serializable: discarded value");
    default:
      break;
  }
}

}  // namespace

bool FrozenJson::operator==(const FrozenJson& other) const {
  return value_ == other.value_ || json_equal(*value_, *other.value_);
}

FrozenJson deep_freeze(Json value) { return FrozenJson(std::make_shared<const Json>(std::move(value))); }

Json deep_thaw(const FrozenJson& frozen) { return frozen.value(); }

bool json_equal(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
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
  return a == b;
}

void ensure_json_serializable(const Json& value) { check_value(value, ""); }

std::string dump_json(const Json& value) {
  ensure_json_serializable(value);
  return value.dump();
}

}  // namespace ordwyn
