/*
 * Tests for the recovery records: the enum texts and their order, deriving evidence only from
 * successful move and capture results, requests that pin their operation and share one JSON form,
 * and the rules RecoveryResult enforces. The helper builders return field sets that the matching
 * create accepts for a given status. Each rule case changes one field of such a set, so the
 * refusal it gets comes from the one rule that change breaks. Round trips check that to_json and
 * from_json give back an equal record.
 */
#include "ordwyn/domain/recovery_records.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/domain/record_test_support.h"

#include "ordwyn/domain/validation_error.h"

namespace ordwyn {
namespace {

// Two 64-character hex digests; kShaB only needs to differ from kShaA so a digest mismatch can be
// produced.
const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

using record_testing::at;

// Fields a TransactionResult accepts for the given status. Rejected gets only a rejection code and
// no times. Failed and succeeded both get a verified digest and equal start and completion times,
// and failed also gets a failure reason.
TransactionResultFields move_result(TransactionStatus status) {
  TransactionResultFields f{
      .request_id = Uuid::new_v4(),
      .file_id = Uuid::new_v4(),
      .proposal_id = Uuid::new_v4(),
      .policy_decision_id = Uuid::new_v4(),
      .source_path = "/root/a.pdf",
      .destination_path = "/root/Documentos/a.pdf",
      .destination_category = DestinationCategory::documents,
      .expected_sha256 = kShaA,
      .expected_size = 5,
      .status = status,
      .evaluated_at = at("2026-03-01T10:00:00+00:00"),
      .transaction_engine_id = "v1",
  };
  if (status == TransactionStatus::rejected) {
    f.rejection_code = RejectionCode::source_not_found;
  } else {
    f.verified_sha256 = kShaA;
    f.started_at = at("2026-03-01T10:00:01+00:00");
    f.completed_at = at("2026-03-01T10:00:01+00:00");
    if (status == TransactionStatus::failed) f.failure_reason = "[Errno 17] File exists";
  }
  return f;
}

// Fields a VaultCaptureResult accepts for the given status. The else branch covers both captured
// and already_present, which carry the verified digest and size, a vault object path and times.
VaultCaptureResultFields capture_result(VaultCaptureStatus status) {
  VaultCaptureResultFields f{
      .request_id = Uuid::new_v4(),
      .file_id = Uuid::new_v4(),
      .source_path = "/root/a.pdf",
      .expected_sha256 = kShaA,
      .expected_size = 5,
      .status = status,
      .evaluated_at = at("2026-03-01T10:00:00+00:00"),
      .vault_engine_id = "v1",
  };
  if (status == VaultCaptureStatus::rejected) {
    f.rejection_code = VaultRejectionCode::source_not_found;
  } else if (status == VaultCaptureStatus::failed) {
    f.failure_reason = "disk full";
    f.started_at = f.completed_at = at("2026-03-01T10:00:01+00:00");
  } else {
    f.verified_sha256 = kShaA;
    f.verified_size = 5;
    f.vault_object_path = "/vault/objects/aa/" + kShaA;
    f.started_at = f.completed_at = at("2026-03-01T10:00:01+00:00");
  }
  return f;
}

// Evidence from a succeeded move of /root/a.pdf to /root/Documentos/a.pdf, used wherever a valid
// reverse request is needed.
CompletedMoveEvidence move_evidence() {
  return CompletedMoveEvidence::from_transaction_result(
      TransactionResult::create(move_result(TransactionStatus::succeeded)));
}

// A field set that RecoveryResult::create accepts for this operation and status. A rejected result
// sets no times, because times are free for rejected. Failed and succeeded results start one
// second before they complete, so started_at <= completed_at holds.
RecoveryResultFields recovery_fields(RecoveryOperation op, RecoveryStatus status) {
  RecoveryResultFields f{
      .request_id = Uuid::new_v4(),
      .operation = op,
      .file_id = Uuid::new_v4(),
      .destination_path = "/root/a.pdf",
      .expected_sha256 = kShaA,
      .status = status,
      .evaluated_at = at("2026-03-01T10:00:00+00:00"),
      .recovery_engine_id = "v1",
  };
  // The reversal mirrors move_result: its source is where the move put the file and its
  // destination is the file's original place.
  if (op == RecoveryOperation::reverse_move) {
    f.original_transaction_id = Uuid::new_v4();
    f.source_path = Path("/root/Documentos/a.pdf");
  }
  switch (status) {
    case RecoveryStatus::rejected:
      f.rejection_code = RecoveryRejectionCode::current_file_changed;
      break;
    case RecoveryStatus::failed:
      f.failure_reason = "[Errno 17] File exists";
      f.started_at = at("2026-03-01T10:00:01+00:00");
      f.completed_at = at("2026-03-01T10:00:02+00:00");
      break;
    case RecoveryStatus::succeeded:
      f.verified_sha256 = kShaA;
      f.started_at = at("2026-03-01T10:00:01+00:00");
      f.completed_at = at("2026-03-01T10:00:02+00:00");
      // Only a succeeded restore may carry a vault object path; a succeeded reverse move must not
      // have one.
      if (op == RecoveryOperation::restore_from_vault) {
        f.vault_object_path = "/vault/objects/aa/" + kShaA;
      }
      break;
  }
  return f;
}

// Returns the reason of the first error entry, "accepted" when create does not throw, or "" if the
// error has no entries. This lets each case compare against the single first violation.
std::string refusal(const RecoveryResultFields& f) {
  try {
    RecoveryResult::create(f);
  } catch (const DomainValidationError& e) {
    return e.errors().empty() ? "" : e.errors()[0].reason;
  }
  return "accepted";
}

// Order is checked as well as text, so reordering an enum or its text array without the other
// fails here.
TEST(RecoveryRecordsTest, EnumerationTextsAndOrder) {
  EXPECT_EQ((std::vector<std::string_view>(EnumText<RecoveryOperation>::values.begin(),
                                           EnumText<RecoveryOperation>::values.end())),
            (std::vector<std::string_view>{"reverse_move", "restore_from_vault"}));
  EXPECT_EQ((std::vector<std::string_view>(EnumText<RecoveryStatus>::values.begin(),
                                           EnumText<RecoveryStatus>::values.end())),
            (std::vector<std::string_view>{"succeeded", "rejected", "failed"}));
  EXPECT_EQ((std::vector<std::string_view>(EnumText<RecoveryRejectionCode>::values.begin(),
                                           EnumText<RecoveryRejectionCode>::values.end())),
            (std::vector<std::string_view>{
                "current_file_missing", "current_file_changed", "original_path_occupied",
                "original_path_outside_sandbox", "original_path_unsafe_reparse_point",
                "original_parent_missing", "basename_mismatch", "vault_object_not_found",
                "vault_object_corrupted", "vault_storage_unsafe", "target_path_occupied",
                "target_path_outside_sandbox", "target_path_unsafe_reparse_point",
                "target_parent_missing", "restored_bytes_hash_mismatch"}));
  EXPECT_EQ(to_text(RecoveryRejectionCode::restored_bytes_hash_mismatch),
            "restored_bytes_hash_mismatch");
}

// The evidence takes the move's request_id as original_transaction_id, and its paths and digest as
// they stand in the result.
TEST(RecoveryRecordsTest, MoveEvidenceComesOnlyFromSucceededMoves) {
  TransactionResult ok = TransactionResult::create(move_result(TransactionStatus::succeeded));
  CompletedMoveEvidence e = CompletedMoveEvidence::from_transaction_result(ok);
  EXPECT_EQ(e.original_transaction_id(), ok.request_id());
  EXPECT_EQ(e.file_id(), ok.file_id());
  EXPECT_EQ(e.source_path(), Path("/root/a.pdf"));
  EXPECT_EQ(e.destination_path(), Path("/root/Documentos/a.pdf"));
  EXPECT_EQ(e.verified_sha256(), kShaA);
  EXPECT_EQ(CompletedMoveEvidence::from_json(e.to_json()), e);

  // DomainValidationError is caught first so that it fails the test instead of satisfying the
  // std::invalid_argument handler; a non-succeeded result must raise the plain error with this
  // exact text.
  for (auto status : {TransactionStatus::failed, TransactionStatus::rejected}) {
    TransactionResult bad = TransactionResult::create(move_result(status));
    try {
      CompletedMoveEvidence::from_transaction_result(bad);
      FAIL();
    } catch (const DomainValidationError&) {
      FAIL() << "expected a plain invalid-argument error";
    } catch (const std::invalid_argument& err) {
      EXPECT_STREQ(err.what(),
                   "cannot derive move evidence from a non-SUCCEEDED TransactionResult");
    }
  }
  // TransactionResult::create accepts a relative destination, but deriving evidence from it is
  // refused with a validation error that names destination_path.
  auto relative = move_result(TransactionStatus::succeeded);
  relative.destination_path = "Documentos/a.pdf";
  try {
    CompletedMoveEvidence::from_transaction_result(TransactionResult::create(relative));
    FAIL();
  } catch (const DomainValidationError& err) {
    EXPECT_TRUE(err.names("destination_path"));
  }
}

TEST(RecoveryRecordsTest, VaultEvidenceComesOnlyFromSuccessfulCaptures) {
  // Both successful capture statuses yield evidence with the capture's file id, source path and
  // digest.
  for (auto s : {VaultCaptureStatus::captured, VaultCaptureStatus::already_present}) {
    VaultCaptureResult r = VaultCaptureResult::create(capture_result(s));
    VaultCaptureEvidence e = VaultCaptureEvidence::from_capture_result(r);
    EXPECT_EQ(e.file_id(), r.file_id());
    EXPECT_EQ(e.source_path(), r.source_path());
    EXPECT_EQ(e.verified_sha256(), kShaA);
    EXPECT_EQ(VaultCaptureEvidence::from_json(e.to_json()), e);
  }
  for (auto s : {VaultCaptureStatus::rejected, VaultCaptureStatus::failed}) {
    VaultCaptureResult r = VaultCaptureResult::create(capture_result(s));
    try {
      VaultCaptureEvidence::from_capture_result(r);
      FAIL();
    } catch (const std::invalid_argument& err) {
      EXPECT_STREQ(err.what(),
                   "cannot derive vault evidence from a non-successful VaultCaptureResult");
    }
  }
}

// Leaving operation unset gives the request's own kind and a fresh version-4 id; an explicit
// mismatching operation is refused.
TEST(RecoveryRecordsTest, RequestsFixTheirOperation) {
  ReverseMoveRequest reverse = ReverseMoveRequest::create({
      .evidence = move_evidence(),
      .expected_size = 5,
      .expected_created_at = at("2026-01-01T00:00:00+00:00"),
      .expected_modified_at = at("2026-01-01T00:00:00+00:00"),
  });
  EXPECT_EQ(reverse.operation(), RecoveryOperation::reverse_move);
  EXPECT_EQ(reverse.id().version(), 4);
  // A reverse request built with restore_from_vault is refused by a validation error that names
  // "operation".
  try {
    ReverseMoveRequest::create({
        .operation = RecoveryOperation::restore_from_vault,
        .evidence = move_evidence(),
        .expected_size = 5,
        .expected_created_at = at("2026-01-01T00:00:00+00:00"),
        .expected_modified_at = at("2026-01-01T00:00:00+00:00"),
    });
    FAIL();
  } catch (const DomainValidationError& e) {
    EXPECT_TRUE(e.names("operation"));
  }
  VaultCaptureEvidence vault_evidence = VaultCaptureEvidence::from_capture_result(
      VaultCaptureResult::create(capture_result(VaultCaptureStatus::captured)));
  EXPECT_THROW(RestoreFromVaultRequest::create({.operation = RecoveryOperation::reverse_move,
                                                .evidence = vault_evidence}),
               DomainValidationError);
  RestoreFromVaultRequest restore = RestoreFromVaultRequest::create({.evidence = vault_evidence});

  // Both kinds travel through one JSON form chosen by "operation".
  for (const RecoveryRequest& request : {RecoveryRequest(reverse), RecoveryRequest(restore)}) {
    Json j = recovery_request_to_json(request);
    RecoveryRequest back = recovery_request_from_json(j);
    EXPECT_EQ(back, request);
    EXPECT_EQ(recovery_operation(back), recovery_operation(request));
    EXPECT_EQ(recovery_request_id(back), recovery_request_id(request));
  }
  EXPECT_EQ(recovery_file_id(RecoveryRequest(restore)), vault_evidence.file_id());
  // Dropping a member of the nested evidence object makes from_json refuse the whole request.
  Json j = reverse.to_json();
  j["evidence"].erase("verified_sha256");
  EXPECT_THROW(ReverseMoveRequest::from_json(j), DomainValidationError);
  j = restore.to_json();
  // An operation text that is not a RecoveryOperation cannot pick a request kind, so it is
  // refused.
  j["operation"] = "undo";
  EXPECT_THROW(recovery_request_from_json(j), DomainValidationError);
}

// Each case starts from a valid field set, applies one change, and expects the first reason create
// reports, or "accepted".
TEST(RecoveryRecordsTest, ResultRules) {
  using O = RecoveryOperation;
  using S = RecoveryStatus;
  struct Case {
    const char* name;
    O op;
    S status;
    std::function<void(RecoveryResultFields&)> change;
    std::string expected;
  };
  // Nine seconds past the hour, later than the base completed_at (10:00:02). Used as started_at it
  // makes start fall after end, and as completed_at it still leaves a valid order.
  const UtcTime late = at("2026-03-01T10:00:09+00:00");
  const std::vector<Case> cases = {
      {"reverse ok", O::reverse_move, S::succeeded, [](auto&) {}, "accepted"},
      {"restore ok", O::restore_from_vault, S::succeeded, [](auto&) {}, "accepted"},
      {"reverse without source", O::reverse_move, S::succeeded,
       [](auto& f) { f.source_path.reset(); }, "REVERSE_MOVE requires a source_path"},
      {"restore with source", O::restore_from_vault, S::rejected,
       [](auto& f) { f.source_path = Path("/root/x"); },
       "RESTORE_FROM_VAULT must not have a source_path"},
      {"rejected with both times", O::restore_from_vault, S::rejected,
       [&](auto& f) {
         // A rejected result may still carry both times, as long as they are in order.
         f.started_at = at("2026-03-01T10:00:01+00:00");
         f.completed_at = late;
       },
       "accepted"},
      {"rejected without code", O::reverse_move, S::rejected,
       [](auto& f) { f.rejection_code.reset(); }, "REJECTED requires rejection_code"},
      {"rejected with reason", O::reverse_move, S::rejected,
       [](auto& f) { f.failure_reason = "x"; }, "REJECTED must not have failure_reason"},
      {"rejected with object", O::restore_from_vault, S::rejected,
       [](auto& f) { f.vault_object_path = "/v"; }, "REJECTED must not have vault_object_path"},
      {"failed with code", O::reverse_move, S::failed,
       [](auto& f) { f.rejection_code = RecoveryRejectionCode::basename_mismatch; },
       "FAILED must not have rejection_code"},
      {"failed without reason", O::reverse_move, S::failed,
       [](auto& f) { f.failure_reason.reset(); }, "FAILED requires failure_reason"},
      {"failed with object", O::restore_from_vault, S::failed,
       [](auto& f) { f.vault_object_path = "/v"; }, "FAILED must not have vault_object_path"},
      {"failed without times", O::reverse_move, S::failed,
       [](auto& f) { f.completed_at.reset(); }, "FAILED requires started_at and completed_at"},
      {"succeeded with code", O::reverse_move, S::succeeded,
       [](auto& f) { f.rejection_code = RecoveryRejectionCode::basename_mismatch; },
       "SUCCEEDED must not have rejection_code"},
      {"succeeded with reason", O::reverse_move, S::succeeded,
       [](auto& f) { f.failure_reason = "x"; }, "SUCCEEDED must not have failure_reason"},
      {"succeeded without digest", O::reverse_move, S::succeeded,
       [](auto& f) { f.verified_sha256.reset(); }, "SUCCEEDED requires verified_sha256"},
      {"succeeded digest differs", O::restore_from_vault, S::succeeded,
       [](auto& f) { f.verified_sha256 = kShaB; },
       "SUCCEEDED requires verified_sha256 == expected_sha256"},
      {"succeeded without times", O::reverse_move, S::succeeded,
       [](auto& f) { f.started_at.reset(); }, "SUCCEEDED requires started_at and completed_at"},
      {"restore without object", O::restore_from_vault, S::succeeded,
       [](auto& f) { f.vault_object_path.reset(); },
       "SUCCEEDED RESTORE_FROM_VAULT requires vault_object_path"},
      {"reverse with object", O::reverse_move, S::succeeded,
       [](auto& f) { f.vault_object_path = "/v"; },
       "SUCCEEDED REVERSE_MOVE must not have vault_object_path"},
      {"start after end", O::reverse_move, S::succeeded, [&](auto& f) { f.started_at = late; },
       "started_at must be <= completed_at"},
  };
  // The case name goes into the failure message, so a mismatch shows which rule broke.
  for (const auto& c : cases) {
    auto f = recovery_fields(c.op, c.status);
    c.change(f);
    EXPECT_EQ(refusal(f), c.expected) << c.name;
  }
  // Result paths must be absolute, unlike those of moves and captures.
  auto f = recovery_fields(O::reverse_move, S::rejected);
  f.destination_path = "a.pdf";
  f.source_path = Path("Documentos/a.pdf");
  try {
    RecoveryResult::create(f);
    FAIL();
  } catch (const DomainValidationError& e) {
    // One error names both path fields, so both absolute-path violations appear in it.
    EXPECT_TRUE(e.names("destination_path"));
    EXPECT_TRUE(e.names("source_path"));
  }
}

TEST(RecoveryRecordsTest, ResultRoundTrips) {
  for (auto op : {RecoveryOperation::reverse_move, RecoveryOperation::restore_from_vault}) {
    for (auto s : {RecoveryStatus::succeeded, RecoveryStatus::rejected, RecoveryStatus::failed}) {
      RecoveryResult r = RecoveryResult::create(recovery_fields(op, s));
      Json j = r.to_json();
      // Every status and operation writes 16 members, one per RecoveryResultFields field, so unset
      // optionals still appear in the JSON.
      EXPECT_EQ(j.size(), 16u);
      EXPECT_EQ(RecoveryResult::from_json(j), r);
    }
  }
  // original_transaction_id and source_path must be present, possibly null.
  Json j = RecoveryResult::create(
               recovery_fields(RecoveryOperation::restore_from_vault, RecoveryStatus::rejected))
               .to_json();
  // This rejected restore has no source path, so the member removed is one that held no path.
  j.erase("source_path");
  try {
    RecoveryResult::from_json(j);
    FAIL();
  } catch (const DomainValidationError& e) {
    EXPECT_TRUE(e.names("source_path"));
  }
}

}  // namespace
}  // namespace ordwyn
