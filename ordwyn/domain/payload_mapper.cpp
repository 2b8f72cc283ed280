/*
 * Builds a record's JSON form from an event payload by chaining take, take_as, take_optional and
 * set onto one output object. Each required key that is not found is collected rather than
 * stopping the chain, and finish either throws once naming them all or returns the gathered
 * object.
 */
#include "ordwyn/domain/payload_mapper.h"

#include <stdexcept>
#include <utility>

namespace ordwyn {

PayloadMapper& PayloadMapper::take(std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) take_as(key, key);
  return *this;
}

PayloadMapper& PayloadMapper::take_as(std::string_view field, std::string_view key) {
  auto found = payload_.find(std::string(key));
  if (found == payload_.end()) {
    missing_.emplace_back(key);
  } else {
    // A later call for the same field overwrites the value an earlier call wrote.
    out_[std::string(field)] = *found;
  }
  return *this;
}

PayloadMapper& PayloadMapper::take_optional(std::string_view key) {
  auto found = payload_.find(std::string(key));
  if (found != payload_.end()) out_[std::string(key)] = *found;
  return *this;
}

PayloadMapper& PayloadMapper::set(std::string_view field, Json value) {
  out_[std::string(field)] = std::move(value);
  return *this;
}

const Json& PayloadMapper::finish() const {
  if (!missing_.empty()) {
    std::string text = "payload is missing required key(s): ";
    for (std::size_t i = 0; i < missing_.size(); ++i) {
      if (i > 0) text += ", ";
      text += missing_[i];
    }
    throw std::invalid_argument(text);
  }
  return out_;
}

}  // namespace ordwyn
