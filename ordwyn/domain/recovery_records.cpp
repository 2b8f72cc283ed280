/*
 * Builds, validates and serialises the recovery records: the evidence of a completed move or vault
 * capture, the two recovery requests that carry such evidence, and the result of running a
 * request. Each create gathers per-field errors in FieldErrors and throws them together, then
 * refuses cross-field rule breaks one at a time. Each from_json reads with a strict RecordReader,
 * throws any read errors through finish, and then builds through create, so JSON is held to the
 * same rules as compiled callers. to_json writes every declared key, with absent optionals as
 * null, and recovery_request_from_json picks the request type from the operation member.
 */
#include "ordwyn/domain/recovery_records.h"

#include <stdexcept>

#include "ordwyn/domain/operation_record_support.h"
#include "ordwyn/domain/record_reader.h"
#include "ordwyn/domain/validation_error.h"

namespace ordwyn {

using operation_records::ensure_enum;
using operation_records::refuse;
using operation_records::unwrap_nullable;

// ---- CompletedMoveEvidence ------------------------------------------------

CompletedMoveEvidence CompletedMoveEvidence::create(CompletedMoveEvidenceFields fields) {
  // Every field check runs before anything is thrown, so evidence with a relative source and a bad
  // digest reports both fields at once.
  FieldErrors errors("CompletedMoveEvidence");
  errors.check("source_path", [&] { ensure_absolute_path(fields.source_path); });
  errors.check("destination_path", [&] { ensure_absolute_path(fields.destination_path); });
  errors.check("verified_sha256", [&] { ensure_sha256(fields.verified_sha256); });
  // Identifiers are not checked; any Uuid value is taken as given.
  errors.throw_if_any();

  CompletedMoveEvidence e;
  e.original_transaction_id_ = fields.original_transaction_id;
  e.file_id_ = fields.file_id;
  e.source_path_ = std::move(fields.source_path);
  e.destination_path_ = std::move(fields.destination_path);
  e.verified_sha256_ = std::move(fields.verified_sha256);
  return e;
}

CompletedMoveEvidence CompletedMoveEvidence::from_transaction_result(
    const TransactionResult& result) {
  // Any status other than succeeded throws a plain invalid_argument, not a DomainValidationError.
  if (result.status() != TransactionStatus::succeeded) {
    throw std::invalid_argument(
        "cannot derive move evidence from a non-SUCCEEDED TransactionResult");
  }
  // An absent digest becomes empty text, and create's ensure_sha256 check then judges it.
  return create(CompletedMoveEvidenceFields{
      .original_transaction_id = result.request_id(),
      .file_id = result.file_id(),
      .source_path = result.source_path(),
      .destination_path = result.destination_path(),
      // A succeeded result always carries its verified digest.
      .verified_sha256 = result.verified_sha256().value_or(std::string()),
  });
}

CompletedMoveEvidence CompletedMoveEvidence::from_json(const Json& object) {
  RecordReader r(object, "CompletedMoveEvidence",
                 {"original_transaction_id", "file_id", "source_path", "destination_path",
                  "verified_sha256"});
  auto original = r.required<Uuid>("original_transaction_id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  auto source_path = r.required<Path>("source_path", read_absolute_path);
  auto destination_path = r.required<Path>("destination_path", read_absolute_path);
  auto verified = r.required<std::string>("verified_sha256", read_sha256);
  // finish throws if any read failed, so every optional dereferenced below holds a value.
  r.finish();
  // The reads already applied the same absolute-path and SHA-256 checks that create repeats, so
  // create refuses nothing here but remains the one place these records are built.
  return create(CompletedMoveEvidenceFields{
      .original_transaction_id = *original,
      .file_id = *file_id,
      .source_path = *source_path,
      .destination_path = *destination_path,
      .verified_sha256 = *verified,
  });
}

Json CompletedMoveEvidence::to_json() const {
  Json out = Json::object();
  out["original_transaction_id"] = original_transaction_id_.str();
  out["file_id"] = file_id_.str();
  // Paths are written as their native text, which read_absolute_path reads back.
  out["source_path"] = source_path_.native();
  out["destination_path"] = destination_path_.native();
  out["verified_sha256"] = verified_sha256_;
  return out;
}

// ---- VaultCaptureEvidence -------------------------------------------------

VaultCaptureEvidence VaultCaptureEvidence::create(VaultCaptureEvidenceFields fields) {
  FieldErrors errors("VaultCaptureEvidence");
  errors.check("source_path", [&] { ensure_absolute_path(fields.source_path); });
  errors.check("verified_sha256", [&] { ensure_sha256(fields.verified_sha256); });
  errors.throw_if_any();

  VaultCaptureEvidence e;
  e.file_id_ = fields.file_id;
  e.source_path_ = std::move(fields.source_path);
  e.verified_sha256_ = std::move(fields.verified_sha256);
  return e;
}

VaultCaptureEvidence VaultCaptureEvidence::from_capture_result(const VaultCaptureResult& result) {
  // Both captured and already_present are accepted as a successful capture; every other status
  // throws.
  if (result.status() != VaultCaptureStatus::captured &&
      result.status() != VaultCaptureStatus::already_present) {
    throw std::invalid_argument(
        "cannot derive vault evidence from a non-successful VaultCaptureResult");
  }
  return create(VaultCaptureEvidenceFields{
      .file_id = result.file_id(),
      .source_path = result.source_path(),
      .verified_sha256 = result.verified_sha256().value_or(std::string()),
  });
}

VaultCaptureEvidence VaultCaptureEvidence::from_json(const Json& object) {
  // Vault evidence declares no transaction id or destination, so those members are refused here as
  // extra fields.
  RecordReader r(object, "VaultCaptureEvidence", {"file_id", "source_path", "verified_sha256"});
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  auto source_path = r.required<Path>("source_path", read_absolute_path);
  auto verified = r.required<std::string>("verified_sha256", read_sha256);
  r.finish();
  return create(VaultCaptureEvidenceFields{
      .file_id = *file_id,
      .source_path = *source_path,
      .verified_sha256 = *verified,
  });
}

Json VaultCaptureEvidence::to_json() const {
  Json out = Json::object();
  out["file_id"] = file_id_.str();
  out["source_path"] = source_path_.native();
  out["verified_sha256"] = verified_sha256_;
  return out;
}

// ---- Requests ---------------------------------------------------------------

namespace {

// An absent operation passes, and the request's fixed operation applies. A different operation is
// range-checked first, so a value cast from an integer throws the range error instead of
// formatting garbage into the message.
void ensure_operation(std::optional<RecoveryOperation> given, RecoveryOperation fixed) {
  if (given && *given != fixed) {
    ensure_enum(*given);
    throw std::invalid_argument("operation must be '" + to_string(fixed) + "', got '" +
                                to_string(*given) + "'");
  }
}

}  // namespace

ReverseMoveRequest ReverseMoveRequest::create(ReverseMoveRequestFields fields) {
  FieldErrors errors("ReverseMoveRequest");
  // The request type fixes the operation, so JSON with operation restore_from_vault is refused by
  // this request.
  errors.check("operation",
               [&] { ensure_operation(fields.operation, RecoveryOperation::reverse_move); });
  errors.check("expected_size", [&] { ensure_count(fields.expected_size); });
  errors.throw_if_any();

  // The evidence is moved in. id and requested_at default to a fresh v4 UUID and the current time,
  // so each create call without them gives a different record.
  ReverseMoveRequest r(std::move(fields.evidence));
  r.id_ = fields.id ? *fields.id : Uuid::new_v4();
  r.expected_size_ = fields.expected_size;
  r.expected_created_at_ = fields.expected_created_at;
  r.expected_modified_at_ = fields.expected_modified_at;
  r.requested_at_ = fields.requested_at ? *fields.requested_at : UtcTime::now();
  return r;
}

ReverseMoveRequest ReverseMoveRequest::from_json(const Json& object) {
  RecordReader r(object, "ReverseMoveRequest",
                 {"id", "operation", "evidence", "expected_size", "expected_created_at",
                  "expected_modified_at", "requested_at"});
  // id, operation and requested_at may be left out, and create supplies their defaults; the
  // evidence is read as a nested strict record.
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto operation = r.with_default<RecoveryOperation>("operation", read_enum<RecoveryOperation>);
  auto evidence = r.required<CompletedMoveEvidence>("evidence", CompletedMoveEvidence::from_json);
  auto expected_size = r.required<std::int64_t>("expected_size", read_count);
  // Unlike the defaulted members, the expected size and both expected times must be present and
  // not null.
  auto created = r.required<UtcTime>("expected_created_at", read_time);
  auto modified = r.required<UtcTime>("expected_modified_at", read_time);
  auto requested_at = r.with_default<UtcTime>("requested_at", read_time);
  r.finish();
  return create(ReverseMoveRequestFields{
      .id = id,
      .operation = operation,
      .evidence = *evidence,
      .expected_size = *expected_size,
      .expected_created_at = *created,
      .expected_modified_at = *modified,
      .requested_at = requested_at,
  });
}

// The defaulted id and requested_at are written out, so reading this JSON back keeps the same id
// and time instead of generating new ones.
Json ReverseMoveRequest::to_json() const {
  Json out = Json::object();
  out["id"] = id_.str();
  out["operation"] = to_string(operation());
  out["evidence"] = evidence_.to_json();
  out["expected_size"] = expected_size_;
  out["expected_created_at"] = expected_created_at_.payload_text();
  out["expected_modified_at"] = expected_modified_at_.payload_text();
  out["requested_at"] = requested_at_.payload_text();
  return out;
}

RestoreFromVaultRequest RestoreFromVaultRequest::create(RestoreFromVaultRequestFields fields) {
  FieldErrors errors("RestoreFromVaultRequest");
  errors.check("operation", [&] {
    ensure_operation(fields.operation, RecoveryOperation::restore_from_vault);
  });
  errors.throw_if_any();

  RestoreFromVaultRequest r(std::move(fields.evidence));
  r.id_ = fields.id ? *fields.id : Uuid::new_v4();
  r.requested_at_ = fields.requested_at ? *fields.requested_at : UtcTime::now();
  return r;
}

RestoreFromVaultRequest RestoreFromVaultRequest::from_json(const Json& object) {
  RecordReader r(object, "RestoreFromVaultRequest",
                 {"id", "operation", "evidence", "requested_at"});
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto operation = r.with_default<RecoveryOperation>("operation", read_enum<RecoveryOperation>);
  // The nested evidence is read strictly, so an extra member inside it is refused there.
  auto evidence = r.required<VaultCaptureEvidence>("evidence", VaultCaptureEvidence::from_json);
  auto requested_at = r.with_default<UtcTime>("requested_at", read_time);
  r.finish();
  return create(RestoreFromVaultRequestFields{
      .id = id,
      .operation = operation,
      .evidence = *evidence,
      .requested_at = requested_at,
  });
}

Json RestoreFromVaultRequest::to_json() const {
  Json out = Json::object();
  out["id"] = id_.str();
  out["operation"] = to_string(operation());
  out["evidence"] = evidence_.to_json();
  out["requested_at"] = requested_at_.payload_text();
  return out;
}

// std::visit dispatches on whichever request the variant holds; each of these helpers calls the
// same-named accessor on both request types.
RecoveryOperation recovery_operation(const RecoveryRequest& request) {
  return std::visit([](const auto& r) { return r.operation(); }, request);
}

const Uuid& recovery_request_id(const RecoveryRequest& request) {
  return std::visit([](const auto& r) -> const Uuid& { return r.id(); }, request);
}

const UtcTime& recovery_requested_at(const RecoveryRequest& request) {
  return std::visit([](const auto& r) -> const UtcTime& { return r.requested_at(); }, request);
}

const Uuid& recovery_file_id(const RecoveryRequest& request) {
  return std::visit([](const auto& r) -> const Uuid& { return r.evidence().file_id(); }, request);
}

Json recovery_request_to_json(const RecoveryRequest& request) {
  return std::visit([](const auto& r) { return r.to_json(); }, request);
}

// The operation member is read before any reader runs, because it decides which strict reader
// applies. A missing, non-text or unknown operation, or a value that is not an object, gives a
// single error under "operation".
RecoveryRequest recovery_request_from_json(const Json& object) {
  std::optional<RecoveryOperation> operation;
  if (object.is_object()) {
    auto it = object.find("operation");
    if (it != object.end() && it->is_string()) {
      operation = enum_from_text<RecoveryOperation>(it->get_ref<const std::string&>());
    }
  }
  if (!operation) {
    throw DomainValidationError(
        "RecoveryRequest",
        {FieldError{"operation", "operation must be 'reverse_move' or 'restore_from_vault'"}});
  }
  // Every other member, and the operation's agreement with the type, is then checked by the chosen
  // type's from_json.
  if (*operation == RecoveryOperation::reverse_move) return ReverseMoveRequest::from_json(object);
  return RestoreFromVaultRequest::from_json(object);
}

// ---- RecoveryResult ---------------------------------------------------------

RecoveryResult RecoveryResult::create(RecoveryResultFields fields) {
  // The first phase checks each field's own form and throws all its failures together. Only a
  // record whose fields are each valid reaches the cross-field rules, which refuse on the first
  // rule broken.
  FieldErrors errors("RecoveryResult");
  // Enums are range-checked because a caller may pass a value cast from an integer.
  errors.check("operation", [&] { ensure_enum(fields.operation); });
  // Optional fields are checked only when present; whether they may be absent is judged by the
  // rules below.
  if (fields.source_path) {
    errors.check("source_path", [&] { ensure_absolute_path(*fields.source_path); });
  }
  errors.check("destination_path", [&] { ensure_absolute_path(fields.destination_path); });
  errors.check("expected_sha256", [&] { ensure_sha256(fields.expected_sha256); });
  errors.check("status", [&] { ensure_enum(fields.status); });
  if (fields.rejection_code) {
    errors.check("rejection_code", [&] { ensure_enum(*fields.rejection_code); });
  }
  if (fields.failure_reason) {
    errors.check("failure_reason", [&] { ensure_non_empty_text(*fields.failure_reason); });
  }
  if (fields.verified_sha256) {
    errors.check("verified_sha256", [&] { ensure_sha256(*fields.verified_sha256); });
  }
  // recovery_engine_id is required and must be non-empty for every status.
  errors.check("recovery_engine_id", [&] { ensure_non_empty_text(fields.recovery_engine_id); });
  errors.throw_if_any();

  const std::string record = "RecoveryResult";
  const bool restore = fields.operation == RecoveryOperation::restore_from_vault;
  const bool has_code = fields.rejection_code.has_value();
  const bool has_reason = fields.failure_reason.has_value();
  const bool has_object = fields.vault_object_path.has_value();
  const bool both_times = fields.started_at.has_value() && fields.completed_at.has_value();
  // A reverse move needs a source_path and a vault restore must not have one, whatever the status.
  if (!restore && !fields.source_path) refuse(record, "REVERSE_MOVE requires a source_path");
  if (restore && fields.source_path) {
    refuse(record, "RESTORE_FROM_VAULT must not have a source_path");
  }
  // Each status fixes which outcome fields may appear. REJECTED needs only a rejection_code and
  // requires neither time, while FAILED and SUCCEEDED both need started_at and completed_at.
  switch (fields.status) {
    case RecoveryStatus::rejected:
      if (!has_code) refuse(record, "REJECTED requires rejection_code");
      if (has_reason) refuse(record, "REJECTED must not have failure_reason");
      if (has_object) refuse(record, "REJECTED must not have vault_object_path");
      break;
    case RecoveryStatus::failed:
      if (has_code) refuse(record, "FAILED must not have rejection_code");
      if (!has_reason) refuse(record, "FAILED requires failure_reason");
      if (has_object) refuse(record, "FAILED must not have vault_object_path");
      if (!both_times) refuse(record, "FAILED requires started_at and completed_at");
      break;
    case RecoveryStatus::succeeded:
      if (has_code) refuse(record, "SUCCEEDED must not have rejection_code");
      if (has_reason) refuse(record, "SUCCEEDED must not have failure_reason");
      // This is checked before the comparison below, which dereferences verified_sha256.
      if (!fields.verified_sha256) refuse(record, "SUCCEEDED requires verified_sha256");
      // The digests are compared as exact strings.
      if (*fields.verified_sha256 != fields.expected_sha256) {
        refuse(record, "SUCCEEDED requires verified_sha256 == expected_sha256");
      }
      if (!both_times) refuse(record, "SUCCEEDED requires started_at and completed_at");
      // vault_object_path belongs only to a succeeded restore. It is required there and refused
      // for a succeeded reverse move, and for REJECTED or FAILED results of either operation.
      if (restore && !has_object) {
        refuse(record, "SUCCEEDED RESTORE_FROM_VAULT requires vault_object_path");
      }
      if (!restore && has_object) {
        refuse(record, "SUCCEEDED REVERSE_MOVE must not have vault_object_path");
      }
      break;
  }
  // Order is checked for any status once both times are present. A REJECTED result with only
  // started_at passes, because a single time is not compared.
  if (both_times && *fields.started_at > *fields.completed_at) {
    refuse(record, "started_at must be <= completed_at");
  }

  RecoveryResult r;
  r.request_id_ = fields.request_id;
  r.operation_ = fields.operation;
  r.file_id_ = fields.file_id;
  r.original_transaction_id_ = fields.original_transaction_id;
  r.source_path_ = std::move(fields.source_path);
  r.destination_path_ = std::move(fields.destination_path);
  r.expected_sha256_ = std::move(fields.expected_sha256);
  r.vault_object_path_ = std::move(fields.vault_object_path);
  r.status_ = fields.status;
  r.rejection_code_ = fields.rejection_code;
  r.failure_reason_ = std::move(fields.failure_reason);
  r.verified_sha256_ = std::move(fields.verified_sha256);
  r.evaluated_at_ = fields.evaluated_at;
  r.started_at_ = fields.started_at;
  r.completed_at_ = fields.completed_at;
  r.recovery_engine_id_ = std::move(fields.recovery_engine_id);
  return r;
}

// original_transaction_id and source_path must be present, even if null. The absent_by_default
// members may also be left out entirely, and null or missing both read as absent.
RecoveryResult RecoveryResult::from_json(const Json& object) {
  RecordReader r(object, "RecoveryResult",
                 {"request_id", "operation", "file_id", "original_transaction_id", "source_path",
                  "destination_path", "expected_sha256", "vault_object_path", "status",
                  "rejection_code", "failure_reason", "verified_sha256", "evaluated_at",
                  "started_at", "completed_at", "recovery_engine_id"});
  auto request_id = r.required<Uuid>("request_id", read_uuid);
  // operation and status are read from enum text, and unknown text is recorded as an error on that
  // field.
  auto operation = r.required<RecoveryOperation>("operation", read_enum<RecoveryOperation>);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  auto original = r.nullable<Uuid>("original_transaction_id", read_uuid);
  auto source_path = r.nullable<Path>("source_path", read_absolute_path);
  auto destination_path = r.required<Path>("destination_path", read_absolute_path);
  auto expected_sha = r.required<std::string>("expected_sha256", read_sha256);
  // read_text accepts empty text for vault_object_path, whereas failure_reason must be non-empty
  // when present.
  auto object_path = r.absent_by_default<std::string>("vault_object_path", read_text);
  auto status = r.required<RecoveryStatus>("status", read_enum<RecoveryStatus>);
  auto code = r.absent_by_default<RecoveryRejectionCode>("rejection_code",
                                                            read_enum<RecoveryRejectionCode>);
  auto reason = r.absent_by_default<std::string>("failure_reason", read_non_empty_text);
  auto verified = r.absent_by_default<std::string>("verified_sha256", read_sha256);
  auto evaluated_at = r.required<UtcTime>("evaluated_at", read_time);
  auto started_at = r.absent_by_default<UtcTime>("started_at", read_time);
  auto completed_at = r.absent_by_default<UtcTime>("completed_at", read_time);
  auto engine_id = r.required<std::string>("recovery_engine_id", read_non_empty_text);
  r.finish();
  // unwrap_nullable flattens each present-or-null read to one optional; finish has already thrown
  // if either read failed.
  return create(RecoveryResultFields{
      .request_id = *request_id,
      .operation = *operation,
      .file_id = *file_id,
      .original_transaction_id = unwrap_nullable(original),
      .source_path = unwrap_nullable(source_path),
      .destination_path = *destination_path,
      .expected_sha256 = *expected_sha,
      .vault_object_path = object_path,
      .status = *status,
      .rejection_code = code,
      .failure_reason = reason,
      .verified_sha256 = verified,
      .evaluated_at = *evaluated_at,
      .started_at = started_at,
      .completed_at = completed_at,
      .recovery_engine_id = *engine_id,
  });
}

// All sixteen declared members are written, with absent optionals as JSON null, and from_json
// reads each such null back as absent.
Json RecoveryResult::to_json() const {
  Json out = Json::object();
  out["request_id"] = request_id_.str();
  out["operation"] = to_string(operation_);
  out["file_id"] = file_id_.str();
  out["original_transaction_id"] = uuid_or_null(original_transaction_id_);
  out["source_path"] = source_path_ ? Json(source_path_->native()) : Json(nullptr);
  out["destination_path"] = destination_path_.native();
  out["expected_sha256"] = expected_sha256_;
  out["vault_object_path"] = text_or_null(vault_object_path_);
  out["status"] = to_string(status_);
  out["rejection_code"] = rejection_code_ ? Json(to_string(*rejection_code_)) : Json(nullptr);
  out["failure_reason"] = text_or_null(failure_reason_);
  out["verified_sha256"] = text_or_null(verified_sha256_);
  out["evaluated_at"] = evaluated_at_.payload_text();
  out["started_at"] = time_or_null(started_at_);
  out["completed_at"] = time_or_null(completed_at_);
  out["recovery_engine_id"] = recovery_engine_id_;
  return out;
}

}  // namespace ordwyn
