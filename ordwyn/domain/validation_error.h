// DomainValidationError: refusal of a domain record's construction.
//
// It names every failing field with its reason, so a caller sees all that is
// wrong with a record at once. It is an invalid-argument error: callers that
// handle std::invalid_argument handle it too.
#ifndef ORDWYN_DOMAIN_VALIDATION_ERROR_H_
#define ORDWYN_DOMAIN_VALIDATION_ERROR_H_

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ordwyn {

struct FieldError {
  std::string field;
  std::string reason;
  bool operator==(const FieldError&) const = default;
};

class DomainValidationError : public std::invalid_argument {
 public:
  // `record` is the record's type name, e.g. "DomainEvent".
  DomainValidationError(std::string record, std::vector<FieldError> errors);

  const std::string& record() const { return record_; }
  const std::vector<FieldError>& errors() const { return errors_; }
  // True when some error names `field`.
  bool names(std::string_view field) const;

 private:
  std::string record_;
  std::vector<FieldError> errors_;
};

// Collects field errors while a record is validated, then throws them
// together. Typical use inside a factory:
//
//   FieldErrors errors("DiscoveredFile");
//   errors.check("path", [&] { ensure_absolute_path(fields.path); });
//   errors.throw_if_any();
//   errors.check_cross(...);   // cross-field rules run only on valid fields
class FieldErrors {
 public:
  explicit FieldErrors(std::string record) : record_(std::move(record)) {}

  void add(std::string field, std::string reason);
  // Runs `validate`; a std::invalid_argument it throws (a DomainValidationError
  // included) is recorded against `field`. Returns true when it passed.
  bool check(std::string_view field, const std::function<void()>& validate);
  bool empty() const { return errors_.empty(); }
  // Throws DomainValidationError when any error was recorded.
  void throw_if_any() const;

 private:
  std::string record_;
  std::vector<FieldError> errors_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_VALIDATION_ERROR_H_
