/*
 * Builds the exception that lists every failing field of a record, and the collector that gathers
 * those failures. FieldErrors::check turns whatever invalid-argument a validator throws into a
 * field entry, and throw_if_any raises all collected entries as one DomainValidationError.
 */
#include "ordwyn/domain/validation_error.h"

namespace ordwyn {

namespace {

std::string compose_message(const std::string& record, const std::vector<FieldError>& errors) {
  std::string message = std::to_string(errors.size()) + " validation error" +
                        (errors.size() == 1 ? "" : "s") + " for " + record;
  for (const auto& e : errors) {
    message += "\n" + e.field + "\n  " + e.reason;
  }
  return message;
}

}  // namespace

// The base class is built first, so compose_message reads `record` before it is moved into
// record_.
DomainValidationError::DomainValidationError(std::string record, std::vector<FieldError> errors)
    : std::invalid_argument(compose_message(record, errors)),
      record_(std::move(record)),
      errors_(std::move(errors)) {}

bool DomainValidationError::names(std::string_view field) const {
  for (const auto& e : errors_) {
    if (e.field == field) return true;
  }
  return false;
}

void FieldErrors::add(std::string field, std::string reason) {
  errors_.push_back(FieldError{std::move(field), std::move(reason)});
}

bool FieldErrors::check(std::string_view field, const std::function<void()>& validate) {
  try {
    validate();
    return true;
  } catch (const DomainValidationError& nested) {
    // This handler must come before the invalid_argument one, which would also catch
    // DomainValidationError. Nested fields get a prefix, so "path" inside "source" becomes
    // "source.path".
    for (const auto& e : nested.errors()) add(std::string(field) + "." + e.field, e.reason);
  } catch (const std::invalid_argument& e) {
    add(std::string(field), e.what());
  }
  return false;
}

void FieldErrors::throw_if_any() const {
  if (!errors_.empty()) throw DomainValidationError(record_, errors_);
}

}  // namespace ordwyn
