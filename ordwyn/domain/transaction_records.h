// Records of one file move: the request and its terminal result.
//
// A request accepts any combination of paths and expectations: containment,
// collision and identity are the move engine's preconditions, not record
// rules. A result has no id of its own; it is keyed by its request's id.
#ifndef ORDWYN_DOMAIN_TRANSACTION_RECORDS_H_
#define ORDWYN_DOMAIN_TRANSACTION_RECORDS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

enum class TransactionOperation { move };

template <>
struct EnumText<TransactionOperation> {
  static constexpr std::string_view name = "TransactionOperation";
  static constexpr std::array<std::string_view, 1> values{"move"};
};

// rejected: a precondition failed, nothing was attempted.
// failed: the rename was attempted and the OS refused it.
enum class TransactionStatus { succeeded, rejected, failed };

template <>
struct EnumText<TransactionStatus> {
  static constexpr std::string_view name = "TransactionStatus";
  static constexpr std::array<std::string_view, 3> values{"succeeded", "rejected", "failed"};
};

// Why a move was rejected. The texts double as reason codes of user messages.
enum class RejectionCode {
  authorization_linkage_mismatch,
  destination_category_mismatch,
  destination_category_path_mismatch,
  source_equals_destination,
  basename_mismatch,
  source_not_found,
  source_identity_changed,
  source_hash_mismatch,
  destination_outside_sandbox,
  destination_already_exists,
  destination_parent_missing,
  destination_unsafe_reparse_point,
  destination_observation_failed,
};

template <>
struct EnumText<RejectionCode> {
  static constexpr std::string_view name = "RejectionCode";
  static constexpr std::array<std::string_view, 13> values{
      "authorization_linkage_mismatch",
      "destination_category_mismatch",
      "destination_category_path_mismatch",
      "source_equals_destination",
      "basename_mismatch",
      "source_not_found",
      "source_identity_changed",
      "source_hash_mismatch",
      "destination_outside_sandbox",
      "destination_already_exists",
      "destination_parent_missing",
      "destination_unsafe_reparse_point",
      "destination_observation_failed",
  };
};

struct TransactionRequestFields {
  std::optional<Uuid> id;                           // default: new (the transaction id)
  Uuid file_id;                                     // required
  Uuid proposal_id;                                 // required
  Uuid policy_decision_id;                          // required
  std::optional<TransactionOperation> operation;    // default: move
  Path source_path;                                 // absolute; where the file is
  Path destination_path;                            // absolute; where it goes
  DestinationCategory destination_category{};       // required
  std::int64_t expected_size = -1;                  // count, required
  UtcTime expected_created_at;                      // required
  UtcTime expected_modified_at;                     // required
  std::string expected_sha256;                      // sha256, required
  std::optional<UtcTime> requested_at;              // default: now
  std::optional<Uuid> batch_id;                     // optional, default absent
};

// A request to move one managed file.
class TransactionRequest {
 public:
  // Throws DomainValidationError naming each failing field.
  static TransactionRequest create(TransactionRequestFields fields);
  // Refuses undeclared, missing and mistyped members.
  static TransactionRequest from_json(const Json& object);
  // Every field in order, in its text form; absent batch_id as null.
  Json to_json() const;

  const Uuid& id() const { return id_; }
  const Uuid& file_id() const { return file_id_; }
  const Uuid& proposal_id() const { return proposal_id_; }
  const Uuid& policy_decision_id() const { return policy_decision_id_; }
  TransactionOperation operation() const { return operation_; }
  const Path& source_path() const { return source_path_; }
  const Path& destination_path() const { return destination_path_; }
  DestinationCategory destination_category() const { return destination_category_; }
  std::int64_t expected_size() const { return expected_size_; }
  const UtcTime& expected_created_at() const { return expected_created_at_; }
  const UtcTime& expected_modified_at() const { return expected_modified_at_; }
  const std::string& expected_sha256() const { return expected_sha256_; }
  const UtcTime& requested_at() const { return requested_at_; }
  const std::optional<Uuid>& batch_id() const { return batch_id_; }

  bool operator==(const TransactionRequest&) const = default;

 private:
  TransactionRequest() = default;

  Uuid id_;
  Uuid file_id_;
  Uuid proposal_id_;
  Uuid policy_decision_id_;
  TransactionOperation operation_ = TransactionOperation::move;
  Path source_path_;
  Path destination_path_;
  DestinationCategory destination_category_{};
  std::int64_t expected_size_ = 0;
  UtcTime expected_created_at_;
  UtcTime expected_modified_at_;
  std::string expected_sha256_;
  UtcTime requested_at_;
  std::optional<Uuid> batch_id_;
};

struct TransactionResultFields {
  Uuid request_id;                                // required
  Uuid file_id;                                   // required
  Uuid proposal_id;                               // required
  Uuid policy_decision_id;                        // required
  TransactionOperation operation = TransactionOperation::move;  // required
  Path source_path;                               // path (no absolute rule)
  Path destination_path;                          // path (no absolute rule)
  DestinationCategory destination_category{};     // required
  std::string expected_sha256;                    // sha256
  std::int64_t expected_size = -1;                // count
  TransactionStatus status{};                     // required
  std::optional<RejectionCode> rejection_code;    // optional
  std::optional<std::string> failure_reason;      // non-empty text, optional
  std::optional<std::string> verified_sha256;     // sha256, optional
  UtcTime evaluated_at;                           // required
  std::optional<UtcTime> started_at;              // optional
  std::optional<UtcTime> completed_at;            // optional
  std::string transaction_engine_id;              // non-empty text
  std::optional<Uuid> batch_id;                   // optional
};

// The terminal record of one move. Rules by status, first violation wins:
//   rejected:  rejection_code, no failure_reason, neither time
//   failed:    no rejection_code, failure_reason, both times
//   succeeded: no rejection_code, no failure_reason, both times,
//              verified_sha256 (not tied to expected_sha256)
//   always:    started_at <= completed_at when both are present
class TransactionResult {
 public:
  static TransactionResult create(TransactionResultFields fields);
  static TransactionResult from_json(const Json& object);
  Json to_json() const;

  const Uuid& request_id() const { return request_id_; }
  const Uuid& file_id() const { return file_id_; }
  const Uuid& proposal_id() const { return proposal_id_; }
  const Uuid& policy_decision_id() const { return policy_decision_id_; }
  TransactionOperation operation() const { return operation_; }
  const Path& source_path() const { return source_path_; }
  const Path& destination_path() const { return destination_path_; }
  DestinationCategory destination_category() const { return destination_category_; }
  const std::string& expected_sha256() const { return expected_sha256_; }
  std::int64_t expected_size() const { return expected_size_; }
  TransactionStatus status() const { return status_; }
  const std::optional<RejectionCode>& rejection_code() const { return rejection_code_; }
  const std::optional<std::string>& failure_reason() const { return failure_reason_; }
  const std::optional<std::string>& verified_sha256() const { return verified_sha256_; }
  const UtcTime& evaluated_at() const { return evaluated_at_; }
  const std::optional<UtcTime>& started_at() const { return started_at_; }
  const std::optional<UtcTime>& completed_at() const { return completed_at_; }
  const std::string& transaction_engine_id() const { return transaction_engine_id_; }
  const std::optional<Uuid>& batch_id() const { return batch_id_; }

  bool operator==(const TransactionResult&) const = default;

 private:
  TransactionResult() = default;

  Uuid request_id_;
  Uuid file_id_;
  Uuid proposal_id_;
  Uuid policy_decision_id_;
  TransactionOperation operation_ = TransactionOperation::move;
  Path source_path_;
  Path destination_path_;
  DestinationCategory destination_category_{};
  std::string expected_sha256_;
  std::int64_t expected_size_ = 0;
  TransactionStatus status_{};
  std::optional<RejectionCode> rejection_code_;
  std::optional<std::string> failure_reason_;
  std::optional<std::string> verified_sha256_;
  UtcTime evaluated_at_;
  std::optional<UtcTime> started_at_;
  std::optional<UtcTime> completed_at_;
  std::string transaction_engine_id_;
  std::optional<Uuid> batch_id_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_TRANSACTION_RECORDS_H_
