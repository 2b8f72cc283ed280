// RecordReader: runtime refusal for records that arrive as JSON.
//
// Data that arrives as text (database rows, payloads, wire parameters) gets
// the checks the type system gives compiled code: undeclared fields, missing
// required fields and values of the wrong kind are all collected and thrown
// together as one DomainValidationError.
//
//   RecordReader r(json, "DiscoveredFile", {"id", "path", "size_bytes"});
//   auto id = r.with_default<Uuid>("id", read_uuid);     // nullopt: use default
//   auto path = r.required<Path>("path", read_absolute_path);
//   auto size = r.required<std::int64_t>("size_bytes", read_count);
//   r.finish();  // throws when anything failed
//   return DiscoveredFile::create({.id = *id, ...});
//
// An event payload is read the same way, beside the builder that writes it.
#ifndef ORDWYN_DOMAIN_RECORD_READER_H_
#define ORDWYN_DOMAIN_RECORD_READER_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validation_error.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

class RecordReader {
 public:
  // Records an error at once when `object` is not a JSON object, and one per
  // member whose name is not in `declared` ("extra fields not permitted").
  RecordReader(const Json& object, std::string record, std::vector<std::string_view> declared);
  // Reads only the members it is asked for and passes over any other: for a
  // stored payload read as every version of its builder wrote it, or read
  // for one or two facts. A non-object is still an error.
  RecordReader(const Json& object, std::string record);

  // Present and not null, converted by `convert` (which throws
  // std::invalid_argument). Missing: "field required".
  template <class T>
  std::optional<T> required(std::string_view field, const std::function<T(const Json&)>& convert) {
    const Json* member = find(field);
    if (member == nullptr) {
      errors_.add(std::string(field), "field required");
      return std::nullopt;
    }
    if (member->is_null()) {
      errors_.add(std::string(field), "value must not be null");
      return std::nullopt;
    }
    return run(field, *member, convert);
  }

  // Must be present; null gives an absent value. Returns nullopt on error,
  // otherwise the (possibly absent) value.
  template <class T>
  std::optional<std::optional<T>> nullable(std::string_view field,
                                           const std::function<T(const Json&)>& convert) {
    const Json* member = find(field);
    if (member == nullptr) {
      errors_.add(std::string(field), "field required");
      return std::nullopt;
    }
    if (member->is_null()) return std::optional<std::optional<T>>(std::optional<T>());
    auto value = run(field, *member, convert);
    if (!value) return std::nullopt;
    return std::optional<std::optional<T>>(std::move(*value));
  }

  // May be left out (the caller applies the default): nullopt when missing
  // or failed; check ok() / finish() before using the result.
  template <class T>
  std::optional<T> with_default(std::string_view field, const std::function<T(const Json&)>& convert) {
    const Json* member = find(field);
    if (member == nullptr) return std::nullopt;
    return run(field, *member, convert);
  }

  // A nullable field whose default is "absent": a missing member and JSON
  // null both give an absent value; conversion errors are recorded.
  template <class T>
  std::optional<T> absent_by_default(std::string_view field,
                                     const std::function<T(const Json&)>& convert) {
    if (!has(field)) return std::nullopt;
    auto value = nullable<T>(field, convert);
    return value ? *value : std::nullopt;
  }

  bool has(std::string_view field) const { return find(field) != nullptr; }
  bool ok() const { return errors_.empty(); }
  // Throws DomainValidationError with every error collected.
  void finish() const { errors_.throw_if_any(); }

 private:
  const Json* find(std::string_view field) const;

  template <class T>
  std::optional<T> run(std::string_view field, const Json& member,
                       const std::function<T(const Json&)>& convert) {
    std::optional<T> out;
    errors_.check(field, [&] { out.emplace(convert(member)); });
    return out;
  }

  const Json& object_;
  FieldErrors errors_;
};

// Converters for the field kinds; each throws std::invalid_argument.
Uuid read_uuid(const Json& value);
UtcTime read_time(const Json& value);
Path read_path(const Json& value);
Path read_absolute_path(const Json& value);
std::string read_text(const Json& value);
std::string read_non_empty_text(const Json& value);
std::string read_sha256(const Json& value);
double read_confidence(const Json& value);
std::int64_t read_integer(const Json& value);
std::int64_t read_count(const Json& value);
// As read_integer, and decimal integer text too ("12", "-3"; a leading
// blank or '+' is allowed, anything after the digits is not).
std::int64_t read_integer_or_text(const Json& value);
bool read_bool(const Json& value);
std::vector<std::string> read_text_list(const Json& value);
std::vector<Uuid> read_uuid_list(const Json& value);

template <class E>
E read_enum(const Json& value) {
  if (!value.is_string()) throw std::invalid_argument("value must be text");
  return parse_enum<E>(value.get_ref<const std::string&>());
}

// Writes an optional value as itself or JSON null.
template <class T, class F>
Json optional_to_json(const std::optional<T>& value, F&& write) {
  return value ? Json(write(*value)) : Json(nullptr);
}

// Text forms of optional values in written records: the value or JSON null.
inline Json time_or_null(const std::optional<UtcTime>& time) {
  return time ? Json(time->payload_text()) : Json(nullptr);
}
inline Json uuid_or_null(const std::optional<Uuid>& id) { return id ? Json(id->str()) : Json(nullptr); }
inline Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}
template <class E>
Json enum_or_null(const std::optional<E>& value) {
  return value ? Json(to_string(*value)) : Json(nullptr);
}

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_RECORD_READER_H_
