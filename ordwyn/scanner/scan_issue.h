// ScanIssue: one problem the scanner met, as data (never persisted).
#ifndef ORDWYN_SCANNER_SCAN_ISSUE_H_
#define ORDWYN_SCANNER_SCAN_ISSUE_H_

#include <array>
#include <string>
#include <string_view>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

enum class ScanIssueSeverity { info, warning, critical };

template <>
struct EnumText<ScanIssueSeverity> {
  static constexpr std::string_view name = "ScanIssueSeverity";
  static constexpr std::array<std::string_view, 3> values{"info", "warning", "critical"};
};

enum class ScanIssueType {
  not_found,
  permission_denied,
  stat_failed,
  symlink_not_followed,
  junction_not_followed,
  unsupported_reparse_point,
  unresolvable_reference,
  sandbox_escape_attempt,
  unsupported_entry_type,
  scan_aborted,
};

template <>
struct EnumText<ScanIssueType> {
  static constexpr std::string_view name = "ScanIssueType";
  static constexpr std::array<std::string_view, 10> values{
      "not_found",
      "permission_denied",
      "stat_failed",
      "symlink_not_followed",
      "junction_not_followed",
      "unsupported_reparse_point",
      "unresolvable_reference",
      "sandbox_escape_attempt",
      "unsupported_entry_type",
      "scan_aborted",
  };
};

// `path` is the entry concerned, byte for byte as listed (it may hold a name
// that is not valid UTF-8); `message` is English text and always valid UTF-8.
class ScanIssue {
 public:
  ScanIssue(Path path, ScanIssueType issue_type, ScanIssueSeverity severity, std::string message,
            UtcTime detected_at)
      : path_(std::move(path)),
        issue_type_(issue_type),
        severity_(severity),
        message_(std::move(message)),
        detected_at_(detected_at) {}

  const Path& path() const { return path_; }
  ScanIssueType issue_type() const { return issue_type_; }
  ScanIssueSeverity severity() const { return severity_; }
  const std::string& message() const { return message_; }
  const UtcTime& detected_at() const { return detected_at_; }

  bool operator==(const ScanIssue&) const = default;

 private:
  Path path_;
  ScanIssueType issue_type_;
  ScanIssueSeverity severity_;
  std::string message_;
  UtcTime detected_at_;
};

}  // namespace ordwyn

#endif  // ORDWYN_SCANNER_SCAN_ISSUE_H_
