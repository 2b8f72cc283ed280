// Records of one recovery: reversing an evidenced move, or restoring a
// captured file from the vault at the place it was captured from.
//
// Evidence records are the only source of the facts a recovery needs; they
// are built from terminal results with from_transaction_result and
// from_capture_result, which refuse results that did not succeed.
#ifndef ORDWYN_DOMAIN_RECOVERY_RECORDS_H_
#define ORDWYN_DOMAIN_RECOVERY_RECORDS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/domain/transaction_records.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/domain/vault_records.h"

namespace ordwyn {

enum class RecoveryOperation { reverse_move, restore_from_vault };

template <>
struct EnumText<RecoveryOperation> {
  static constexpr std::string_view name = "RecoveryOperation";
  static constexpr std::array<std::string_view, 2> values{"reverse_move", "restore_from_vault"};
};

// No status marks a recovery carried out before: repeating one after it
// succeeded is rejected by the ordinary preconditions.
enum class RecoveryStatus { succeeded, rejected, failed };

template <>
struct EnumText<RecoveryStatus> {
  static constexpr std::string_view name = "RecoveryStatus";
  static constexpr std::array<std::string_view, 3> values{"succeeded", "rejected", "failed"};
};

// Why a recovery was rejected. The texts double as reason codes of user
// messages.
enum class RecoveryRejectionCode {
  current_file_missing,
  current_file_changed,
  original_path_occupied,
  original_path_outside_sandbox,
  original_path_unsafe_reparse_point,
  original_parent_missing,
  basename_mismatch,
  vault_object_not_found,
  vault_object_corrupted,
  vault_storage_unsafe,
  target_path_occupied,
  target_path_outside_sandbox,
  target_path_unsafe_reparse_point,
  target_parent_missing,
  restored_bytes_hash_mismatch,
};

template <>
struct EnumText<RecoveryRejectionCode> {
  static constexpr std::string_view name = "RecoveryRejectionCode";
  static constexpr std::array<std::string_view, 15> values{
      "current_file_missing",
      "current_file_changed",
      "original_path_occupied",
      "original_path_outside_sandbox",
      "original_path_unsafe_reparse_point",
      "original_parent_missing",
      "basename_mismatch",
      "vault_object_not_found",
      "vault_object_corrupted",
      "vault_storage_unsafe",
      "target_path_occupied",
      "target_path_outside_sandbox",
      "target_path_unsafe_reparse_point",
      "target_parent_missing",
      "restored_bytes_hash_mismatch",
  };
};

struct CompletedMoveEvidenceFields {
  Uuid original_transaction_id;  // the move's request id
  Uuid file_id;
  Path source_path;              // absolute: where the file was before the move
  Path destination_path;         // absolute: where the move put it
  std::string verified_sha256;   // the digest the move verified
};

// The facts of one succeeded move that its reversal needs.
class CompletedMoveEvidence {
 public:
  static CompletedMoveEvidence create(CompletedMoveEvidenceFields fields);
  // Throws std::invalid_argument "cannot derive move evidence from a
  // non-SUCCEEDED TransactionResult" for any other status; relative paths in
  // the result are refused by the absolute-path rule (DomainValidationError).
  static CompletedMoveEvidence from_transaction_result(const TransactionResult& result);
  static CompletedMoveEvidence from_json(const Json& object);
  Json to_json() const;

  const Uuid& original_transaction_id() const { return original_transaction_id_; }
  const Uuid& file_id() const { return file_id_; }
  const Path& source_path() const { return source_path_; }
  const Path& destination_path() const { return destination_path_; }
  const std::string& verified_sha256() const { return verified_sha256_; }

  bool operator==(const CompletedMoveEvidence&) const = default;

 private:
  CompletedMoveEvidence() = default;

  Uuid original_transaction_id_;
  Uuid file_id_;
  Path source_path_;
  Path destination_path_;
  std::string verified_sha256_;
};

struct VaultCaptureEvidenceFields {
  Uuid file_id;
  Path source_path;             // absolute: captured from; the only place a restore writes
  std::string verified_sha256;
};

// The facts of one successful capture that a restore needs.
class VaultCaptureEvidence {
 public:
  static VaultCaptureEvidence create(VaultCaptureEvidenceFields fields);
  // Throws std::invalid_argument "cannot derive vault evidence from a
  // non-successful VaultCaptureResult" unless the status is captured or
  // already_present.
  static VaultCaptureEvidence from_capture_result(const VaultCaptureResult& result);
  static VaultCaptureEvidence from_json(const Json& object);
  Json to_json() const;

  const Uuid& file_id() const { return file_id_; }
  const Path& source_path() const { return source_path_; }
  const std::string& verified_sha256() const { return verified_sha256_; }

  bool operator==(const VaultCaptureEvidence&) const = default;

 private:
  VaultCaptureEvidence() = default;

  Uuid file_id_;
  Path source_path_;
  std::string verified_sha256_;
};

struct ReverseMoveRequestFields {
  std::optional<Uuid> id;                      // default: new
  std::optional<RecoveryOperation> operation;  // default reverse_move; nothing else accepted
  CompletedMoveEvidence evidence;              // required
  std::int64_t expected_size = -1;             // count
  UtcTime expected_created_at;                 // required
  UtcTime expected_modified_at;                // required
  std::optional<UtcTime> requested_at;         // default: now
};

// A request to reverse one evidenced move. The file's current path is the
// evidence's destination_path, the path it returns to its source_path, its
// id and expected digest the evidence's file_id and verified_sha256.
class ReverseMoveRequest {
 public:
  static ReverseMoveRequest create(ReverseMoveRequestFields fields);
  static ReverseMoveRequest from_json(const Json& object);
  // evidence is written as a nested object.
  Json to_json() const;

  const Uuid& id() const { return id_; }
  RecoveryOperation operation() const { return RecoveryOperation::reverse_move; }
  const CompletedMoveEvidence& evidence() const { return evidence_; }
  std::int64_t expected_size() const { return expected_size_; }
  const UtcTime& expected_created_at() const { return expected_created_at_; }
  const UtcTime& expected_modified_at() const { return expected_modified_at_; }
  const UtcTime& requested_at() const { return requested_at_; }

  bool operator==(const ReverseMoveRequest&) const = default;

 private:
  explicit ReverseMoveRequest(CompletedMoveEvidence evidence) : evidence_(std::move(evidence)) {}

  Uuid id_;
  CompletedMoveEvidence evidence_;
  std::int64_t expected_size_ = 0;
  UtcTime expected_created_at_;
  UtcTime expected_modified_at_;
  UtcTime requested_at_;
};

struct RestoreFromVaultRequestFields {
  std::optional<Uuid> id;                      // default: new
  std::optional<RecoveryOperation> operation;  // default restore_from_vault; nothing else accepted
  VaultCaptureEvidence evidence;               // required
  std::optional<UtcTime> requested_at;         // default: now
};

// A request to rebuild one captured file at the place it was captured from.
class RestoreFromVaultRequest {
 public:
  static RestoreFromVaultRequest create(RestoreFromVaultRequestFields fields);
  static RestoreFromVaultRequest from_json(const Json& object);
  Json to_json() const;

  const Uuid& id() const { return id_; }
  RecoveryOperation operation() const { return RecoveryOperation::restore_from_vault; }
  const VaultCaptureEvidence& evidence() const { return evidence_; }
  const UtcTime& requested_at() const { return requested_at_; }

  bool operator==(const RestoreFromVaultRequest&) const = default;

 private:
  explicit RestoreFromVaultRequest(VaultCaptureEvidence evidence)
      : evidence_(std::move(evidence)) {}

  Uuid id_;
  VaultCaptureEvidence evidence_;
  UtcTime requested_at_;
};

// Either recovery request; its operation tells which.
using RecoveryRequest = std::variant<ReverseMoveRequest, RestoreFromVaultRequest>;

RecoveryOperation recovery_operation(const RecoveryRequest& request);
const Uuid& recovery_request_id(const RecoveryRequest& request);
const UtcTime& recovery_requested_at(const RecoveryRequest& request);
// The id of the file the request recovers (from its evidence).
const Uuid& recovery_file_id(const RecoveryRequest& request);
Json recovery_request_to_json(const RecoveryRequest& request);
// Picks the request kind by the "operation" member; a missing or unknown
// operation is refused with DomainValidationError.
RecoveryRequest recovery_request_from_json(const Json& object);

struct RecoveryResultFields {
  Uuid request_id;                                     // the recovery id
  RecoveryOperation operation{};                       // required
  Uuid file_id;                                        // required
  std::optional<Uuid> original_transaction_id;         // reverse move only
  std::optional<Path> source_path;                     // absolute; reverse move only
  Path destination_path;                               // absolute
  std::string expected_sha256;                         // sha256
  std::optional<std::string> vault_object_path;        // text, optional
  RecoveryStatus status{};                             // required
  std::optional<RecoveryRejectionCode> rejection_code; // optional
  std::optional<std::string> failure_reason;           // non-empty text, optional
  std::optional<std::string> verified_sha256;          // sha256, optional
  UtcTime evaluated_at;                                // required
  std::optional<UtcTime> started_at;                   // optional
  std::optional<UtcTime> completed_at;                 // optional
  std::string recovery_engine_id;                      // non-empty text
};

// The terminal record of one recovery. Rules, first violation wins:
//   reverse_move requires source_path; restore_from_vault must not have one
//   rejected:  rejection_code, no failure_reason, no vault_object_path; times free
//   failed:    no rejection_code, failure_reason, no vault_object_path, both times
//   succeeded: no rejection_code, no failure_reason, verified_sha256 equal to
//              expected_sha256, both times; vault_object_path for a restore,
//              none for a reverse move
//   always:    started_at <= completed_at when both are present
class RecoveryResult {
 public:
  static RecoveryResult create(RecoveryResultFields fields);
  static RecoveryResult from_json(const Json& object);
  Json to_json() const;

  const Uuid& request_id() const { return request_id_; }
  RecoveryOperation operation() const { return operation_; }
  const Uuid& file_id() const { return file_id_; }
  const std::optional<Uuid>& original_transaction_id() const { return original_transaction_id_; }
  const std::optional<Path>& source_path() const { return source_path_; }
  const Path& destination_path() const { return destination_path_; }
  const std::string& expected_sha256() const { return expected_sha256_; }
  const std::optional<std::string>& vault_object_path() const { return vault_object_path_; }
  RecoveryStatus status() const { return status_; }
  const std::optional<RecoveryRejectionCode>& rejection_code() const { return rejection_code_; }
  const std::optional<std::string>& failure_reason() const { return failure_reason_; }
  const std::optional<std::string>& verified_sha256() const { return verified_sha256_; }
  const UtcTime& evaluated_at() const { return evaluated_at_; }
  const std::optional<UtcTime>& started_at() const { return started_at_; }
  const std::optional<UtcTime>& completed_at() const { return completed_at_; }
  const std::string& recovery_engine_id() const { return recovery_engine_id_; }

  bool operator==(const RecoveryResult&) const = default;

 private:
  RecoveryResult() = default;

  Uuid request_id_;
  RecoveryOperation operation_{};
  Uuid file_id_;
  std::optional<Uuid> original_transaction_id_;
  std::optional<Path> source_path_;
  Path destination_path_;
  std::string expected_sha256_;
  std::optional<std::string> vault_object_path_;
  RecoveryStatus status_{};
  std::optional<RecoveryRejectionCode> rejection_code_;
  std::optional<std::string> failure_reason_;
  std::optional<std::string> verified_sha256_;
  UtcTime evaluated_at_;
  std::optional<UtcTime> started_at_;
  std::optional<UtcTime> completed_at_;
  std::string recovery_engine_id_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_RECOVERY_RECORDS_H_
