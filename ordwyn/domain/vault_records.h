// Records of one vault capture: a content-addressed copy of one managed
// file into the vault, as a request and its terminal result.
#ifndef ORDWYN_DOMAIN_VAULT_RECORDS_H_
#define ORDWYN_DOMAIN_VAULT_RECORDS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

// captured: a new vault object was published; already_present: a valid
// object with that digest existed and nothing new was published.
enum class VaultCaptureStatus { captured, already_present, rejected, failed };

template <>
struct EnumText<VaultCaptureStatus> {
  static constexpr std::string_view name = "VaultCaptureStatus";
  static constexpr std::array<std::string_view, 4> values{"captured", "already_present",
                                                          "rejected", "failed"};
};

enum class VaultRejectionCode {
  source_not_found,
  source_outside_sandbox,
  source_identity_changed,
  source_hash_mismatch,
  source_changed_during_capture,
  existing_vault_object_corrupted,
  vault_storage_unsafe,
};

template <>
struct EnumText<VaultRejectionCode> {
  static constexpr std::string_view name = "VaultRejectionCode";
  static constexpr std::array<std::string_view, 7> values{
      "source_not_found",
      "source_outside_sandbox",
      "source_identity_changed",
      "source_hash_mismatch",
      "source_changed_during_capture",
      "existing_vault_object_corrupted",
      "vault_storage_unsafe",
  };
};

struct VaultCaptureRequestFields {
  std::optional<Uuid> id;               // default: new
  Uuid file_id;                         // required
  Path source_path;                     // absolute
  std::int64_t expected_size = -1;      // count
  UtcTime expected_created_at;          // required
  UtcTime expected_modified_at;         // required
  std::string expected_sha256;          // sha256
  std::optional<UtcTime> requested_at;  // default: now
};

// A request to copy one managed file into the vault.
class VaultCaptureRequest {
 public:
  static VaultCaptureRequest create(VaultCaptureRequestFields fields);
  static VaultCaptureRequest from_json(const Json& object);
  Json to_json() const;

  const Uuid& id() const { return id_; }
  const Uuid& file_id() const { return file_id_; }
  const Path& source_path() const { return source_path_; }
  std::int64_t expected_size() const { return expected_size_; }
  const UtcTime& expected_created_at() const { return expected_created_at_; }
  const UtcTime& expected_modified_at() const { return expected_modified_at_; }
  const std::string& expected_sha256() const { return expected_sha256_; }
  const UtcTime& requested_at() const { return requested_at_; }

  bool operator==(const VaultCaptureRequest&) const = default;

 private:
  VaultCaptureRequest() = default;

  Uuid id_;
  Uuid file_id_;
  Path source_path_;
  std::int64_t expected_size_ = 0;
  UtcTime expected_created_at_;
  UtcTime expected_modified_at_;
  std::string expected_sha256_;
  UtcTime requested_at_;
};

struct VaultCaptureResultFields {
  Uuid request_id;                                  // required
  Uuid file_id;                                     // required
  Path source_path;                                 // path (no absolute rule)
  std::string expected_sha256;                      // sha256
  std::int64_t expected_size = -1;                  // count
  VaultCaptureStatus status{};                      // required
  std::optional<VaultRejectionCode> rejection_code; // optional
  std::optional<std::string> failure_reason;        // non-empty text, optional
  std::optional<std::string> verified_sha256;       // sha256, optional
  std::optional<std::int64_t> verified_size;        // count, optional
  std::optional<std::string> vault_object_path;     // text, optional
  UtcTime evaluated_at;                             // required
  std::optional<UtcTime> started_at;                // optional
  std::optional<UtcTime> completed_at;              // optional
  std::string vault_engine_id;                      // non-empty text
};

// The terminal record of one capture. Rules by status, first violation wins:
//   rejected: rejection_code, no failure_reason, no vault_object_path; times free
//   failed:   no rejection_code, failure_reason, no vault_object_path, both times
//   captured / already_present: no rejection_code, no failure_reason,
//             verified_sha256 and verified_size, verified == expected digest,
//             vault_object_path, both times
//   always:   started_at <= completed_at when both are present
class VaultCaptureResult {
 public:
  static VaultCaptureResult create(VaultCaptureResultFields fields);
  static VaultCaptureResult from_json(const Json& object);
  Json to_json() const;

  const Uuid& request_id() const { return request_id_; }
  const Uuid& file_id() const { return file_id_; }
  const Path& source_path() const { return source_path_; }
  const std::string& expected_sha256() const { return expected_sha256_; }
  std::int64_t expected_size() const { return expected_size_; }
  VaultCaptureStatus status() const { return status_; }
  const std::optional<VaultRejectionCode>& rejection_code() const { return rejection_code_; }
  const std::optional<std::string>& failure_reason() const { return failure_reason_; }
  const std::optional<std::string>& verified_sha256() const { return verified_sha256_; }
  const std::optional<std::int64_t>& verified_size() const { return verified_size_; }
  const std::optional<std::string>& vault_object_path() const { return vault_object_path_; }
  const UtcTime& evaluated_at() const { return evaluated_at_; }
  const std::optional<UtcTime>& started_at() const { return started_at_; }
  const std::optional<UtcTime>& completed_at() const { return completed_at_; }
  const std::string& vault_engine_id() const { return vault_engine_id_; }

  bool operator==(const VaultCaptureResult&) const = default;

 private:
  VaultCaptureResult() = default;

  Uuid request_id_;
  Uuid file_id_;
  Path source_path_;
  std::string expected_sha256_;
  std::int64_t expected_size_ = 0;
  VaultCaptureStatus status_{};
  std::optional<VaultRejectionCode> rejection_code_;
  std::optional<std::string> failure_reason_;
  std::optional<std::string> verified_sha256_;
  std::optional<std::int64_t> verified_size_;
  std::optional<std::string> vault_object_path_;
  UtcTime evaluated_at_;
  std::optional<UtcTime> started_at_;
  std::optional<UtcTime> completed_at_;
  std::string vault_engine_id_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_VAULT_RECORDS_H_
