// What the hasher reports when it refuses to trust a digest.
//
// HashIssueType values double as reason codes: callers pass the value text on
// unchanged, so the texts below are fixed. Each type has one fixed severity.
#ifndef ORDWYN_HASHER_HASH_ISSUE_H_
#define ORDWYN_HASHER_HASH_ISSUE_H_

#include <array>
#include <string>
#include <string_view>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

enum class HashIssueSeverity { warning, critical };

template <>
struct EnumText<HashIssueSeverity> {
  static constexpr std::string_view name = "HashIssueSeverity";
  static constexpr std::array<std::string_view, 2> values{"warning", "critical"};
};

enum class HashIssueType {
  not_found,
  permission_denied,
  path_outside_sandbox,
  unresolvable_path,
  reparse_point_encountered,
  unsupported_entry_type,
  metadata_mismatch_before_hash,
  identity_mismatch_on_open,
  modified_during_hash,
  read_failed,
  internal_error,
};

template <>
struct EnumText<HashIssueType> {
  static constexpr std::string_view name = "HashIssueType";
  static constexpr std::array<std::string_view, 11> values{
      "not_found",
      "permission_denied",
      "path_outside_sandbox",
      "unresolvable_path",
      "reparse_point_encountered",
      "unsupported_entry_type",
      "metadata_mismatch_before_hash",
      "identity_mismatch_on_open",
      "modified_during_hash",
      "read_failed",
      "internal_error",
  };
};

// The fixed severity of each issue type: critical for a path that escapes
// the sandbox and for an unexpected error, warning for everything else.
constexpr HashIssueSeverity severity_of(HashIssueType type) {
  return (type == HashIssueType::path_outside_sandbox || type == HashIssueType::internal_error)
             ? HashIssueSeverity::critical
             : HashIssueSeverity::warning;
}

// One refusal. Immutable; not persisted. `path` is the record's path as
// passed (never the resolved one); `message` is English, for diagnostics only.
class HashIssue {
 public:
  HashIssue(Path path, HashIssueType issue_type, std::string message, UtcTime detected_at)
      : path_(std::move(path)),
        issue_type_(issue_type),
        message_(std::move(message)),
        detected_at_(detected_at) {}

  const Path& path() const { return path_; }
  HashIssueType issue_type() const { return issue_type_; }
  HashIssueSeverity severity() const { return severity_of(issue_type_); }
  const std::string& message() const { return message_; }
  const UtcTime& detected_at() const { return detected_at_; }

  bool operator==(const HashIssue&) const = default;

 private:
  Path path_;
  HashIssueType issue_type_;
  std::string message_;
  UtcTime detected_at_;
};

}  // namespace ordwyn

#endif  // ORDWYN_HASHER_HASH_ISSUE_H_
