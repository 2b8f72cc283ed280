/*
 * Implements RecordReader's constructor checks and field lookup, plus the converters its templates
 * call on each member. The strict constructor records a root error for a non-object, or else one
 * error per undeclared member; the lenient constructor checks only that the value is an object.
 * Every converter throws std::invalid_argument, which the reader's run files under the field's
 * name. A record therefore gathers every bad field before finish throws them together.
 */
#include "ordwyn/domain/record_reader.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace ordwyn {

RecordReader::RecordReader(const Json& object, std::string record,
                           std::vector<std::string_view> declared)
    : object_(object), errors_(std::move(record)) {
  if (!object_.is_object()) {
    errors_.add("__root__", "value must be a JSON object");
    // Returns early, because a non-object has no members to compare with the declared list.
    return;
  }
  for (const auto& [key, value] : object_.items()) {
    if (std::find(declared.begin(), declared.end(), key) == declared.end()) {
      errors_.add(key, "extra fields not permitted");
    }
  }
}

RecordReader::RecordReader(const Json& object, std::string record)
    : object_(object), errors_(std::move(record)) {
  if (!object_.is_object()) errors_.add("__root__", "value must be a JSON object");
}

const Json* RecordReader::find(std::string_view field) const {
  // Returning null for a non-object means required() on one adds "field required" beside the root
  // error instead of searching a value that has no members.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(std::string(field));
  return it == object_.end() ? nullptr : &*it;
}

namespace {

const std::string& text_of(const Json& value) {
  if (!value.is_string()) throw std::invalid_argument("value must be text");
  return value.get_ref<const std::string&>();
}

}  // namespace

Uuid read_uuid(const Json& value) { return Uuid::from_text(text_of(value)); }

UtcTime read_time(const Json& value) { return normalize_to_utc(text_of(value)); }

Path read_path(const Json& value) { return Path(text_of(value)); }

Path read_absolute_path(const Json& value) { return ensure_absolute_path(read_path(value)); }

std::string read_text(const Json& value) { return text_of(value); }

std::string read_non_empty_text(const Json& value) { return ensure_non_empty_text(text_of(value)); }

std::string read_sha256(const Json& value) { return ensure_sha256(text_of(value)); }

double read_confidence(const Json& value) {
  if (!value.is_number() || value.is_boolean()) throw std::invalid_argument("value must be a number");
  return ensure_confidence(value.get<double>());
}

std::int64_t read_integer(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // A float is accepted only when it is whole and below 9e15 in magnitude, a range in which a
    // double holds every integer exactly. For example, 3.0 gives 3, while 2.5 and 1e16 are
    // refused.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) {
      return static_cast<std::int64_t>(d);
    }
  }
  throw std::invalid_argument("value must be a whole number");
}

std::int64_t read_count(const Json& value) { return ensure_count(read_integer(value)); }

std::int64_t read_integer_or_text(const Json& value) {
  if (!value.is_string()) return read_integer(value);
  const std::string& text = value.get_ref<const std::string&>();
  std::size_t used = 0;
  std::int64_t parsed = 0;
  try {
    // stoll skips leading whitespace and accepts a sign, so " 5" and "+6" parse. When there are no
    // digits or the value is out of range it throws, and both cases become used = 0.
    parsed = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // The parse must consume the whole text. "1x" stops after 1 of its 2 characters and is refused,
  // as is "0.5"; empty text makes stoll throw and is refused here too.
  if (used == 0 || used != text.size()) {
    throw std::invalid_argument("invalid whole number text: '" + text + "'");
  }
  return parsed;
}

bool read_bool(const Json& value) {
  if (!value.is_boolean()) throw std::invalid_argument("value must be true or false");
  return value.get<bool>();
}

std::vector<std::string> read_text_list(const Json& value) {
  if (!value.is_array()) throw std::invalid_argument("value must be a list of text");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(text_of(element));
  return out;
}

std::vector<Uuid> read_uuid_list(const Json& value) {
  if (!value.is_array()) throw std::invalid_argument("value must be a list of UUID text");
  std::vector<Uuid> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(read_uuid(element));
  return out;
}

}  // namespace ordwyn
