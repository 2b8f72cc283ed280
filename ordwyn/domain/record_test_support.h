// Helpers for the record tests: what a refused construction reports.
#ifndef ORDWYN_DOMAIN_RECORD_TEST_SUPPORT_H_
#define ORDWYN_DOMAIN_RECORD_TEST_SUPPORT_H_

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/validation_error.h"

namespace ordwyn::record_testing {

inline UtcTime at(const char* text) { return UtcTime::parse(text); }

// The field names a DomainValidationError reports, in order; empty when
// `build` succeeds.
inline std::vector<std::string> failing_fields(const std::function<void()>& build) {
  try {
    build();
  } catch (const DomainValidationError& e) {
    std::vector<std::string> names;
    for (const auto& error : e.errors()) names.push_back(error.field);
    return names;
  }
  return {};
}

// The reason of the single error `build` is refused with.
inline std::string only_reason(const std::function<void()>& build) {
  try {
    build();
  } catch (const DomainValidationError& e) {
    if (e.errors().size() != 1) return "more than one error: " + std::string(e.what());
    return e.errors()[0].reason;
  }
  return "no error";
}

// The message of a plain invalid-argument error (not a validation error).
inline std::string plain_error(const std::function<void()>& build) {
  try {
    build();
  } catch (const DomainValidationError& e) {
    return std::string("DomainValidationError: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace ordwyn::record_testing

#endif  // ORDWYN_DOMAIN_RECORD_TEST_SUPPORT_H_
