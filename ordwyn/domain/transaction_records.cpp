/*
 * Builds, reads and writes the request and result records of a file move. Each create first runs
 * every field check through FieldErrors and raises the collected errors through throw_if_any, then
 * fills a default-constructed record. TransactionResult::create also checks which optional fields
 * go with each status. from_json reads each member through a RecordReader given the full list of
 * member names, calls finish, then passes the values to create, so records read from JSON and
 * records built in code go through the same checks. to_json writes the same member names back,
 * with absent optionals as null.
 */
#include "ordwyn/domain/transaction_records.h"

#include "ordwyn/domain/operation_record_support.h"
#include "ordwyn/domain/record_reader.h"
#include "ordwyn/domain/validation_error.h"

namespace ordwyn {

using operation_records::ensure_enum;
using operation_records::refuse;
using operation_records::unwrap_nullable;

TransactionRequest TransactionRequest::create(TransactionRequestFields fields) {
  FieldErrors errors("TransactionRequest");
  // operation is optional here and is only checked when given; an absent one becomes move below.
  if (fields.operation) errors.check("operation", [&] { ensure_enum(*fields.operation); });
  // Request paths must be absolute; the result record reads its paths with read_path and has no
  // such rule.
  errors.check("source_path", [&] { ensure_absolute_path(fields.source_path); });
  errors.check("destination_path", [&] { ensure_absolute_path(fields.destination_path); });
  errors.check("destination_category", [&] { ensure_enum(fields.destination_category); });
  errors.check("expected_size", [&] { ensure_count(fields.expected_size); });
  errors.check("expected_sha256", [&] { ensure_sha256(fields.expected_sha256); });
  // All field checks have run before this point, so one error can name every bad field rather than
  // only the first.
  errors.throw_if_any();

  TransactionRequest r;
  // A missing id is generated here, so two creates from the same fields without an id give records
  // with different ids.
  r.id_ = fields.id ? *fields.id : Uuid::new_v4();
  r.file_id_ = fields.file_id;
  r.proposal_id_ = fields.proposal_id;
  r.policy_decision_id_ = fields.policy_decision_id;
  r.operation_ = fields.operation.value_or(TransactionOperation::move);
  r.source_path_ = std::move(fields.source_path);
  r.destination_path_ = std::move(fields.destination_path);
  r.destination_category_ = fields.destination_category;
  r.expected_size_ = fields.expected_size;
  r.expected_created_at_ = fields.expected_created_at;
  r.expected_modified_at_ = fields.expected_modified_at;
  r.expected_sha256_ = std::move(fields.expected_sha256);
  // Like id, a missing requested_at is taken from the clock at create time, not when the move
  // runs.
  r.requested_at_ = fields.requested_at ? *fields.requested_at : UtcTime::now();
  r.batch_id_ = fields.batch_id;
  return r;
}

TransactionRequest TransactionRequest::from_json(const Json& object) {
  // The list names every member the reader may accept; finish, called after the last read, is
  // where the reader is closed.
  RecordReader r(object, "TransactionRequest",
                 {"id", "file_id", "proposal_id", "policy_decision_id", "operation", "source_path",
                  "destination_path", "destination_category", "expected_size",
                  "expected_created_at", "expected_modified_at", "expected_sha256", "requested_at",
                  "batch_id"});
  // with_default leaves the optional empty when the member is absent, so create supplies the new
  // id.
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  auto proposal_id = r.required<Uuid>("proposal_id", read_uuid);
  auto policy_decision_id = r.required<Uuid>("policy_decision_id", read_uuid);
  auto operation =
      r.with_default<TransactionOperation>("operation", read_enum<TransactionOperation>);
  auto source_path = r.required<Path>("source_path", read_absolute_path);
  auto destination_path = r.required<Path>("destination_path", read_absolute_path);
  auto category = r.required<DestinationCategory>("destination_category",
                                                  read_enum<DestinationCategory>);
  auto expected_size = r.required<std::int64_t>("expected_size", read_count);
  auto created = r.required<UtcTime>("expected_created_at", read_time);
  auto modified = r.required<UtcTime>("expected_modified_at", read_time);
  auto sha = r.required<std::string>("expected_sha256", read_sha256);
  auto requested_at = r.with_default<UtcTime>("requested_at", read_time);
  // batch_id stays absent unless the object gives one.
  auto batch_id = r.absent_by_default<Uuid>("batch_id", read_uuid);
  r.finish();
  // The values go through create, so every field check above applies to JSON input as well.
  return create(TransactionRequestFields{
      .id = id,
      .file_id = *file_id,
      .proposal_id = *proposal_id,
      .policy_decision_id = *policy_decision_id,
      .operation = operation,
      .source_path = *source_path,
      .destination_path = *destination_path,
      .destination_category = *category,
      .expected_size = *expected_size,
      .expected_created_at = *created,
      .expected_modified_at = *modified,
      .expected_sha256 = *sha,
      .requested_at = requested_at,
      .batch_id = batch_id,
  });
}

// Generated id and requested_at are written out too, so a record read back from this JSON keeps
// them instead of getting new defaults.
Json TransactionRequest::to_json() const {
  Json out = Json::object();
  out["id"] = id_.str();
  out["file_id"] = file_id_.str();
  out["proposal_id"] = proposal_id_.str();
  out["policy_decision_id"] = policy_decision_id_.str();
  out["operation"] = to_string(operation_);
  out["source_path"] = source_path_.native();
  out["destination_path"] = destination_path_.native();
  out["destination_category"] = to_string(destination_category_);
  out["expected_size"] = expected_size_;
  out["expected_created_at"] = expected_created_at_.payload_text();
  out["expected_modified_at"] = expected_modified_at_.payload_text();
  out["expected_sha256"] = expected_sha256_;
  out["requested_at"] = requested_at_.payload_text();
  // An absent batch_id is written as null rather than left out.
  out["batch_id"] = uuid_or_null(batch_id_);
  return out;
}

TransactionResult TransactionResult::create(TransactionResultFields fields) {
  FieldErrors errors("TransactionResult");
  // Unlike in the request, operation is a plain field here and is always checked.
  errors.check("operation", [&] { ensure_enum(fields.operation); });
  errors.check("destination_category", [&] { ensure_enum(fields.destination_category); });
  errors.check("expected_sha256", [&] { ensure_sha256(fields.expected_sha256); });
  errors.check("expected_size", [&] { ensure_count(fields.expected_size); });
  errors.check("status", [&] { ensure_enum(fields.status); });
  // The optional fields are checked for form only when present; whether each one may be present at
  // all is decided by status after the field checks.
  if (fields.rejection_code) {
    errors.check("rejection_code", [&] { ensure_enum(*fields.rejection_code); });
  }
  if (fields.failure_reason) {
    errors.check("failure_reason", [&] { ensure_non_empty_text(*fields.failure_reason); });
  }
  if (fields.verified_sha256) {
    errors.check("verified_sha256", [&] { ensure_sha256(*fields.verified_sha256); });
  }
  errors.check("transaction_engine_id",
               [&] { ensure_non_empty_text(fields.transaction_engine_id); });
  // A malformed field is reported here, before any status rule runs, even if a status rule would
  // also fail.
  errors.throw_if_any();

  const std::string record = "TransactionResult";
  const bool has_code = fields.rejection_code.has_value();
  const bool has_reason = fields.failure_reason.has_value();
  const bool has_start = fields.started_at.has_value();
  const bool has_end = fields.completed_at.has_value();
  // Each refuse ends the check, so the first rule broken is the one reported. For example, a
  // failed result with a rejection_code and no failure_reason is refused for the rejection_code
  // only.
  switch (fields.status) {
    case TransactionStatus::rejected:
      if (!has_code) refuse(record, "REJECTED requires rejection_code");
      if (has_reason) refuse(record, "REJECTED must not have failure_reason");
      // A rejected move was never attempted, so neither time may be set.
      if (has_start || has_end) refuse(record, "REJECTED must not have started_at/completed_at");
      break;
    case TransactionStatus::failed:
      if (has_code) refuse(record, "FAILED must not have rejection_code");
      if (!has_reason) refuse(record, "FAILED requires failure_reason");
      if (!has_start || !has_end) refuse(record, "FAILED requires started_at and completed_at");
      break;
    case TransactionStatus::succeeded:
      if (has_code) refuse(record, "SUCCEEDED must not have rejection_code");
      if (has_reason) refuse(record, "SUCCEEDED must not have failure_reason");
      if (!has_start || !has_end) {
        refuse(record, "SUCCEEDED requires started_at and completed_at");
      }
      // verified_sha256 only has to be present; it is never compared with expected_sha256.
      if (!fields.verified_sha256) refuse(record, "SUCCEEDED requires verified_sha256");
      break;
  }
  // This applies to every status, but only failed and succeeded can pass the rules above with both
  // times set. A start at 10:00:05 with a completion at 10:00:03 is refused.
  if (has_start && has_end && *fields.started_at > *fields.completed_at) {
    refuse(record, "started_at must be <= completed_at");
  }

  // The result has no id of its own; request_id links it to its request and is copied as given.
  TransactionResult r;
  r.request_id_ = fields.request_id;
  r.file_id_ = fields.file_id;
  r.proposal_id_ = fields.proposal_id;
  r.policy_decision_id_ = fields.policy_decision_id;
  r.operation_ = fields.operation;
  r.source_path_ = std::move(fields.source_path);
  r.destination_path_ = std::move(fields.destination_path);
  r.destination_category_ = fields.destination_category;
  r.expected_sha256_ = std::move(fields.expected_sha256);
  r.expected_size_ = fields.expected_size;
  r.status_ = fields.status;
  r.rejection_code_ = fields.rejection_code;
  r.failure_reason_ = std::move(fields.failure_reason);
  r.verified_sha256_ = std::move(fields.verified_sha256);
  r.evaluated_at_ = fields.evaluated_at;
  r.started_at_ = fields.started_at;
  r.completed_at_ = fields.completed_at;
  r.transaction_engine_id_ = std::move(fields.transaction_engine_id);
  r.batch_id_ = fields.batch_id;
  return r;
}

TransactionResult TransactionResult::from_json(const Json& object) {
  RecordReader r(object, "TransactionResult",
                 {"request_id", "file_id", "proposal_id", "policy_decision_id", "operation",
                  "source_path", "destination_path", "destination_category", "expected_sha256",
                  "expected_size", "status", "rejection_code", "failure_reason",
                  "verified_sha256", "evaluated_at", "started_at", "completed_at",
                  "transaction_engine_id", "batch_id"});
  auto request_id = r.required<Uuid>("request_id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  auto proposal_id = r.required<Uuid>("proposal_id", read_uuid);
  auto policy_decision_id = r.required<Uuid>("policy_decision_id", read_uuid);
  auto operation = r.required<TransactionOperation>("operation", read_enum<TransactionOperation>);
  // read_path accepts relative paths, which create then lets through unchanged.
  auto source_path = r.required<Path>("source_path", read_path);
  auto destination_path = r.required<Path>("destination_path", read_path);
  auto category = r.required<DestinationCategory>("destination_category",
                                                  read_enum<DestinationCategory>);
  auto expected_sha = r.required<std::string>("expected_sha256", read_sha256);
  auto expected_size = r.required<std::int64_t>("expected_size", read_count);
  auto status = r.required<TransactionStatus>("status", read_enum<TransactionStatus>);
  // rejection_code, failure_reason and verified_sha256 may each be absent; create decides from
  // status whether that is allowed.
  auto code = r.absent_by_default<RejectionCode>("rejection_code", read_enum<RejectionCode>);
  auto reason = r.absent_by_default<std::string>("failure_reason", read_non_empty_text);
  auto verified = r.absent_by_default<std::string>("verified_sha256", read_sha256);
  // evaluated_at is required and has no default.
  auto evaluated_at = r.required<UtcTime>("evaluated_at", read_time);
  auto started_at = r.absent_by_default<UtcTime>("started_at", read_time);
  auto completed_at = r.absent_by_default<UtcTime>("completed_at", read_time);
  auto engine_id = r.required<std::string>("transaction_engine_id", read_non_empty_text);
  auto batch_id = r.absent_by_default<Uuid>("batch_id", read_uuid);
  r.finish();
  // As in the request, create repeats every field and status check on the values read.
  return create(TransactionResultFields{
      .request_id = *request_id,
      .file_id = *file_id,
      .proposal_id = *proposal_id,
      .policy_decision_id = *policy_decision_id,
      .operation = *operation,
      .source_path = *source_path,
      .destination_path = *destination_path,
      .destination_category = *category,
      .expected_sha256 = *expected_sha,
      .expected_size = *expected_size,
      .status = *status,
      .rejection_code = code,
      .failure_reason = reason,
      .verified_sha256 = verified,
      .evaluated_at = *evaluated_at,
      .started_at = started_at,
      .completed_at = completed_at,
      .transaction_engine_id = *engine_id,
      .batch_id = batch_id,
  });
}

// Writes all nineteen members in order, with each absent optional as null.
Json TransactionResult::to_json() const {
  Json out = Json::object();
  out["request_id"] = request_id_.str();
  out["file_id"] = file_id_.str();
  out["proposal_id"] = proposal_id_.str();
  out["policy_decision_id"] = policy_decision_id_.str();
  out["operation"] = to_string(operation_);
  out["source_path"] = source_path_.native();
  out["destination_path"] = destination_path_.native();
  out["destination_category"] = to_string(destination_category_);
  out["expected_sha256"] = expected_sha256_;
  out["expected_size"] = expected_size_;
  out["status"] = to_string(status_);
  // The optional enum is turned into its text, or into null when absent.
  out["rejection_code"] =
      rejection_code_ ? Json(to_string(*rejection_code_)) : Json(nullptr);
  out["failure_reason"] = text_or_null(failure_reason_);
  out["verified_sha256"] = text_or_null(verified_sha256_);
  out["evaluated_at"] = evaluated_at_.payload_text();
  out["started_at"] = time_or_null(started_at_);
  out["completed_at"] = time_or_null(completed_at_);
  out["transaction_engine_id"] = transaction_engine_id_;
  out["batch_id"] = uuid_or_null(batch_id_);
  return out;
}

}  // namespace ordwyn
