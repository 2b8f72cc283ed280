// Small helpers shared by the move, vault-capture and recovery records.
//
// Internal to the domain module: the records' headers do not include it.
#ifndef ORDWYN_DOMAIN_OPERATION_RECORD_SUPPORT_H_
#define ORDWYN_DOMAIN_OPERATION_RECORD_SUPPORT_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/record_reader.h"
#include "ordwyn/domain/validation_error.h"

namespace ordwyn::operation_records {

// An enumerator forced out of range (static_cast from an integer) is refused
// rather than written out as garbage.
template <class E>
void ensure_enum(E value) {
  if (static_cast<std::size_t>(value) >= enum_size<E>()) {
    throw std::invalid_argument(std::string("value is not a valid ") +
                                std::string(EnumText<E>::name));
  }
}

// Refuses a record whose fields are each valid but break a rule between
// them; the message names the rule, so it is reported against the record.
[[noreturn]] inline void refuse(const std::string& record, std::string message) {
  throw DomainValidationError(record, {FieldError{"__root__", std::move(message)}});
}

template <class T>
std::optional<T> unwrap_nullable(const std::optional<std::optional<T>>& value) {
  return value ? *value : std::nullopt;
}

}  // namespace ordwyn::operation_records

#endif  // ORDWYN_DOMAIN_OPERATION_RECORD_SUPPORT_H_
