/*
 * Builds, reads and writes the two vault capture records. create runs each field rule through
 * FieldErrors so that all per-field failures are reported together. For results it then applies
 * status-dependent cross-field rules through refuse before filling the private members. from_json
 * reads every key with a RecordReader that is given the full key list, then hands the values to
 * create, so payloads and direct construction obey the same rules. to_json writes the same keys
 * back.
 */
#include "ordwyn/domain/vault_records.h"

#include "ordwyn/domain/operation_record_support.h"
#include "ordwyn/domain/record_reader.h"
#include "ordwyn/domain/validation_error.h"

namespace ordwyn {

using operation_records::ensure_enum;
using operation_records::refuse;

VaultCaptureRequest VaultCaptureRequest::create(VaultCaptureRequestFields fields) {
  FieldErrors errors("VaultCaptureRequest");
  // Every check runs even after an earlier one fails, so a single exception lists all the bad
  // fields.
  errors.check("source_path", [&] { ensure_absolute_path(fields.source_path); });
  errors.check("expected_size", [&] { ensure_count(fields.expected_size); });
  errors.check("expected_sha256", [&] { ensure_sha256(fields.expected_sha256); });
  errors.throw_if_any();

  VaultCaptureRequest r;
  // A missing id or requested_at is filled with a fresh value here, so two creates from identical
  // fields differ in those two members.
  r.id_ = fields.id ? *fields.id : Uuid::new_v4();
  r.file_id_ = fields.file_id;
  r.source_path_ = std::move(fields.source_path);
  r.expected_size_ = fields.expected_size;
  r.expected_created_at_ = fields.expected_created_at;
  r.expected_modified_at_ = fields.expected_modified_at;
  r.expected_sha256_ = std::move(fields.expected_sha256);
  r.requested_at_ = fields.requested_at ? *fields.requested_at : UtcTime::now();
  return r;
}

VaultCaptureRequest VaultCaptureRequest::from_json(const Json& object) {
  RecordReader r(object, "VaultCaptureRequest",
                 {"id", "file_id", "source_path", "expected_size", "expected_created_at",
                  "expected_modified_at", "expected_sha256", "requested_at"});
  // id and requested_at are the only keys read with with_default, matching the two optional
  // members of VaultCaptureRequestFields.
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  // The request reads its path with read_absolute_path, while the result below uses plain
  // read_path.
  auto source_path = r.required<Path>("source_path", read_absolute_path);
  auto expected_size = r.required<std::int64_t>("expected_size", read_count);
  auto created = r.required<UtcTime>("expected_created_at", read_time);
  auto modified = r.required<UtcTime>("expected_modified_at", read_time);
  auto sha = r.required<std::string>("expected_sha256", read_sha256);
  auto requested_at = r.with_default<UtcTime>("requested_at", read_time);
  r.finish();
  // Passing the values through create applies the same field checks a direct caller gets.
  return create(VaultCaptureRequestFields{
      .id = id,
      .file_id = *file_id,
      .source_path = *source_path,
      .expected_size = *expected_size,
      .expected_created_at = *created,
      .expected_modified_at = *modified,
      .expected_sha256 = *sha,
      .requested_at = requested_at,
  });
}

Json VaultCaptureRequest::to_json() const {
  Json out = Json::object();
  // Uuids are written in canonical text and times through payload_text, one key for each name
  // from_json accepts.
  out["id"] = id_.str();
  out["file_id"] = file_id_.str();
  out["source_path"] = source_path_.native();
  out["expected_size"] = expected_size_;
  out["expected_created_at"] = expected_created_at_.payload_text();
  out["expected_modified_at"] = expected_modified_at_.payload_text();
  out["expected_sha256"] = expected_sha256_;
  out["requested_at"] = requested_at_.payload_text();
  return out;
}

namespace {

// Upper-case name of a status as it leads the rule messages.
std::string status_label(VaultCaptureStatus status) {
  switch (status) {
    case VaultCaptureStatus::captured:
      return "CAPTURED";
    case VaultCaptureStatus::already_present:
      return "ALREADY_PRESENT";
    case VaultCaptureStatus::rejected:
      return "REJECTED";
    case VaultCaptureStatus::failed:
      return "FAILED";
  }
  // This line is reached only for a value outside the four enumerators.
  return "UNKNOWN";
}

}  // namespace

VaultCaptureResult VaultCaptureResult::create(VaultCaptureResultFields fields) {
  FieldErrors errors("VaultCaptureResult");
  errors.check("expected_sha256", [&] { ensure_sha256(fields.expected_sha256); });
  errors.check("expected_size", [&] { ensure_count(fields.expected_size); });
  errors.check("status", [&] { ensure_enum(fields.status); });
  // Optional fields are checked only when present; whether absence is allowed is decided later by
  // the status rules.
  if (fields.rejection_code) {
    errors.check("rejection_code", [&] { ensure_enum(*fields.rejection_code); });
  }
  if (fields.failure_reason) {
    errors.check("failure_reason", [&] { ensure_non_empty_text(*fields.failure_reason); });
  }
  if (fields.verified_sha256) {
    errors.check("verified_sha256", [&] { ensure_sha256(*fields.verified_sha256); });
  }
  if (fields.verified_size) {
    errors.check("verified_size", [&] { ensure_count(*fields.verified_size); });
  }
  errors.check("vault_engine_id", [&] { ensure_non_empty_text(fields.vault_engine_id); });
  // Cross-field rules run only on fields that passed on their own, so a malformed verified_sha256
  // is reported as a field error and never as a digest mismatch.
  errors.throw_if_any();

  const std::string record = "VaultCaptureResult";
  const bool has_code = fields.rejection_code.has_value();
  const bool has_reason = fields.failure_reason.has_value();
  const bool has_object = fields.vault_object_path.has_value();
  const bool both_times = fields.started_at.has_value() && fields.completed_at.has_value();
  switch (fields.status) {
    // A rejected result places no rule on started_at or completed_at; only the ordering check
    // after the switch applies.
    case VaultCaptureStatus::rejected:
      if (!has_code) refuse(record, "REJECTED requires rejection_code");
      if (has_reason) refuse(record, "REJECTED must not have failure_reason");
      if (has_object) refuse(record, "REJECTED must not have vault_object_path");
      break;
    case VaultCaptureStatus::failed:
      if (has_code) refuse(record, "FAILED must not have rejection_code");
      if (!has_reason) refuse(record, "FAILED requires failure_reason");
      if (has_object) refuse(record, "FAILED must not have vault_object_path");
      // For example, a failed result with started_at but no completed_at is refused here.
      if (!both_times) refuse(record, "FAILED requires started_at and completed_at");
      break;
    case VaultCaptureStatus::captured:
    case VaultCaptureStatus::already_present: {
      // captured and already_present share one set of rules. The label puts the right name into
      // the message, as in "ALREADY_PRESENT requires vault_object_path".
      const std::string label = status_label(fields.status);
      if (has_code) refuse(record, label + " must not have rejection_code");
      if (has_reason) refuse(record, label + " must not have failure_reason");
      if (!fields.verified_sha256 || !fields.verified_size) {
        refuse(record, label + " requires verified_sha256/verified_size");
      }
      // verified_sha256 is present here, since the check just above refuses otherwise. The
      // comparison is exact text between two values already known to be lower-case hex.
      if (*fields.verified_sha256 != fields.expected_sha256) {
        refuse(record, label + " requires verified_sha256 == expected_sha256");
      }
      if (!has_object) refuse(record, label + " requires vault_object_path");
      if (!both_times) refuse(record, label + " requires started_at and completed_at");
      break;
    }
  }
  // This check applies to every status whenever both times are given; equal times pass.
  if (both_times && *fields.started_at > *fields.completed_at) {
    refuse(record, "started_at must be <= completed_at");
  }

  VaultCaptureResult r;
  r.request_id_ = fields.request_id;
  r.file_id_ = fields.file_id;
  // fields was taken by value, so strings and paths are moved rather than copied.
  r.source_path_ = std::move(fields.source_path);
  r.expected_sha256_ = std::move(fields.expected_sha256);
  r.expected_size_ = fields.expected_size;
  r.status_ = fields.status;
  r.rejection_code_ = fields.rejection_code;
  r.failure_reason_ = std::move(fields.failure_reason);
  r.verified_sha256_ = std::move(fields.verified_sha256);
  r.verified_size_ = fields.verified_size;
  r.vault_object_path_ = std::move(fields.vault_object_path);
  // evaluated_at is required by from_json, but create puts no rule on it.
  r.evaluated_at_ = fields.evaluated_at;
  r.started_at_ = fields.started_at;
  r.completed_at_ = fields.completed_at;
  r.vault_engine_id_ = std::move(fields.vault_engine_id);
  return r;
}

VaultCaptureResult VaultCaptureResult::from_json(const Json& object) {
  RecordReader r(object, "VaultCaptureResult",
                 {"request_id", "file_id", "source_path", "expected_sha256", "expected_size",
                  "status", "rejection_code", "failure_reason", "verified_sha256",
                  "verified_size", "vault_object_path", "evaluated_at", "started_at",
                  "completed_at", "vault_engine_id"});
  auto request_id = r.required<Uuid>("request_id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  // read_path does not require an absolute path here, unlike read_absolute_path in the request
  // reader.
  auto source_path = r.required<Path>("source_path", read_path);
  auto expected_sha = r.required<std::string>("expected_sha256", read_sha256);
  auto expected_size = r.required<std::int64_t>("expected_size", read_count);
  auto status = r.required<VaultCaptureStatus>("status", read_enum<VaultCaptureStatus>);
  // Optional keys are passed straight to create, whose status rules decide whether each one may be
  // missing.
  auto code = r.absent_by_default<VaultRejectionCode>("rejection_code",
                                                         read_enum<VaultRejectionCode>);
  auto reason = r.absent_by_default<std::string>("failure_reason", read_non_empty_text);
  auto verified = r.absent_by_default<std::string>("verified_sha256", read_sha256);
  auto verified_size = r.absent_by_default<std::int64_t>("verified_size", read_count);
  // vault_object_path is read as plain text, and create only tests whether it is present.
  auto object_path = r.absent_by_default<std::string>("vault_object_path", read_text);
  auto evaluated_at = r.required<UtcTime>("evaluated_at", read_time);
  auto started_at = r.absent_by_default<UtcTime>("started_at", read_time);
  auto completed_at = r.absent_by_default<UtcTime>("completed_at", read_time);
  auto engine_id = r.required<std::string>("vault_engine_id", read_non_empty_text);
  r.finish();
  return create(VaultCaptureResultFields{
      .request_id = *request_id,
      .file_id = *file_id,
      .source_path = *source_path,
      .expected_sha256 = *expected_sha,
      .expected_size = *expected_size,
      .status = *status,
      .rejection_code = code,
      .failure_reason = reason,
      .verified_sha256 = verified,
      .verified_size = verified_size,
      .vault_object_path = object_path,
      .evaluated_at = *evaluated_at,
      .started_at = started_at,
      .completed_at = completed_at,
      .vault_engine_id = *engine_id,
  });
}

Json VaultCaptureResult::to_json() const {
  Json out = Json::object();
  out["request_id"] = request_id_.str();
  out["file_id"] = file_id_.str();
  out["source_path"] = source_path_.native();
  out["expected_sha256"] = expected_sha256_;
  out["expected_size"] = expected_size_;
  out["status"] = to_string(status_);
  // Absent optionals are written as explicit JSON null rather than left out, so every key appears
  // in the output.
  out["rejection_code"] = rejection_code_ ? Json(to_string(*rejection_code_)) : Json(nullptr);
  out["failure_reason"] = text_or_null(failure_reason_);
  out["verified_sha256"] = text_or_null(verified_sha256_);
  // verified_size goes out as a JSON number when present, matching the read_count used by
  // from_json.
  out["verified_size"] = verified_size_ ? Json(*verified_size_) : Json(nullptr);
  out["vault_object_path"] = text_or_null(vault_object_path_);
  out["evaluated_at"] = evaluated_at_.payload_text();
  out["started_at"] = time_or_null(started_at_);
  out["completed_at"] = time_or_null(completed_at_);
  out["vault_engine_id"] = vault_engine_id_;
  return out;
}

}  // namespace ordwyn
