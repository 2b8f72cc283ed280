/*
 * Tests that vault capture requests and results follow their rules. capture_fields builds result
 * fields that are valid for a given status, and refusal runs them through
 * VaultCaptureResult::create and reduces the outcome to "accepted" or the first validation reason.
 * The status-rule test changes one field of such a valid set per case, so the reason it expects
 * belongs to the single rule that change breaks. Other tests fix the enum texts and their order,
 * and check JSON round trips and key counts.
 */
#include "ordwyn/domain/vault_records.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/domain/record_test_support.h"

#include "ordwyn/domain/validation_error.h"

namespace ordwyn {
namespace {

// Sixty-four hex characters, the length of a SHA-256 hex digest. kShaB is a second digest of that
// length that differs from kShaA.
const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

using record_testing::at;

// Sets only what each status needs. Rejected gets a rejection code and no times. Failed gets a
// reason and both times. Captured and already_present get a verified digest and size equal to the
// expected ones, an object path and both times.
VaultCaptureResultFields capture_fields(VaultCaptureStatus status) {
  VaultCaptureResultFields f{
      .request_id = Uuid::new_v4(),
      .file_id = Uuid::new_v4(),
      .source_path = "/root/a.txt",
      .expected_sha256 = kShaA,
      .expected_size = 3,
      .status = status,
      .evaluated_at = at("2026-03-01T10:00:00+00:00"),
      .vault_engine_id = "v1",
  };
  switch (status) {
    case VaultCaptureStatus::rejected:
      f.rejection_code = VaultRejectionCode::source_hash_mismatch;
      break;
    case VaultCaptureStatus::failed:
      f.failure_reason = "[Errno 28] No space left on device";
      f.started_at = at("2026-03-01T10:00:01+00:00");
      f.completed_at = at("2026-03-01T10:00:02+00:00");
      break;
    case VaultCaptureStatus::captured:
    case VaultCaptureStatus::already_present:
      f.verified_sha256 = kShaA;
      f.verified_size = 3;
      f.vault_object_path = "/data/vault/objects/aa/" + kShaA;
      f.started_at = at("2026-03-01T10:00:01+00:00");
      f.completed_at = at("2026-03-01T10:00:02+00:00");
      break;
  }
  return f;
}

// Returns "" when the error lists no reasons. Exceptions other than DomainValidationError
// propagate and fail the test.
std::string refusal(const VaultCaptureResultFields& f) {
  try {
    VaultCaptureResult::create(f);
  } catch (const DomainValidationError& e) {
    return e.errors().empty() ? "" : e.errors()[0].reason;
  }
  return "accepted";
}

TEST(VaultRecordsTest, EnumerationTextsAndOrder) {
  EXPECT_EQ((std::vector<std::string_view>(EnumText<VaultCaptureStatus>::values.begin(),
                                           EnumText<VaultCaptureStatus>::values.end())),
            (std::vector<std::string_view>{"captured", "already_present", "rejected", "failed"}));
  // Both lists are compared in order, so any reordering of the enumerators fails these checks.
  EXPECT_EQ((std::vector<std::string_view>(EnumText<VaultRejectionCode>::values.begin(),
                                           EnumText<VaultRejectionCode>::values.end())),
            (std::vector<std::string_view>{
                "source_not_found", "source_outside_sandbox", "source_identity_changed",
                "source_hash_mismatch", "source_changed_during_capture",
                "existing_vault_object_corrupted", "vault_storage_unsafe"}));
  EXPECT_EQ(to_text(VaultRejectionCode::vault_storage_unsafe), "vault_storage_unsafe");
  EXPECT_EQ(to_text(VaultCaptureStatus::already_present), "already_present");
}

TEST(VaultRecordsTest, RequestDefaultsRulesAndRoundTrip) {
  VaultCaptureRequest r = VaultCaptureRequest::create({
      .file_id = Uuid::new_v4(),
      .source_path = "/root/a.txt",
      .expected_size = 0,
      .expected_created_at = at("2026-01-01T00:00:00+00:00"),
      .expected_modified_at = at("2026-01-01T00:00:00+00:00"),
      .expected_sha256 = kShaA,
  });
  // The request id is generated as a random (version 4) UUID.
  EXPECT_EQ(r.id().version(), 4);
  Json j = r.to_json();
  // The JSON object has eight keys.
  EXPECT_EQ(j.size(), 8u);
  EXPECT_EQ(VaultCaptureRequest::from_json(j), r);
  // A relative source_path and an unknown key are set together. The single error must name both,
  // so validation reports every problem rather than stopping at the first.
  j["source_path"] = "a.txt";
  j["extra"] = 1;
  try {
    VaultCaptureRequest::from_json(j);
    FAIL();
  } catch (const DomainValidationError& e) {
    EXPECT_TRUE(e.names("source_path"));
    EXPECT_TRUE(e.names("extra"));
  }
}

TEST(VaultRecordsTest, ResultStatusRules) {
  using S = VaultCaptureStatus;
  struct Case {
    const char* name;
    S status;
    std::function<void(VaultCaptureResultFields&)> change;
    std::string expected;
  };
  // Eight seconds after the start time the fixtures use. It serves as a valid end time, and as a
  // start time later than the end.
  const UtcTime late = at("2026-03-01T10:00:09+00:00");
  const std::vector<Case> cases = {
      {"rejected with both times", S::rejected,
       [&](auto& f) {
         f.started_at = at("2026-03-01T10:00:01+00:00");
         f.completed_at = late;
       },
       "accepted"},
      {"rejected without code", S::rejected, [](auto& f) { f.rejection_code.reset(); },
       "REJECTED requires rejection_code"},
      {"rejected with reason", S::rejected, [](auto& f) { f.failure_reason = "x"; },
       "REJECTED must not have failure_reason"},
      {"rejected with object", S::rejected, [](auto& f) { f.vault_object_path = "/v/o"; },
       "REJECTED must not have vault_object_path"},
      {"failed ok", S::failed, [](auto&) {}, "accepted"},
      {"failed with code", S::failed,
       [](auto& f) { f.rejection_code = VaultRejectionCode::source_not_found; },
       "FAILED must not have rejection_code"},
      {"failed without reason", S::failed, [](auto& f) { f.failure_reason.reset(); },
       "FAILED requires failure_reason"},
      {"failed with object", S::failed, [](auto& f) { f.vault_object_path = "/v/o"; },
       "FAILED must not have vault_object_path"},
      {"failed without start", S::failed, [](auto& f) { f.started_at.reset(); },
       "FAILED requires started_at and completed_at"},
      {"captured ok", S::captured, [](auto&) {}, "accepted"},
      {"already present ok", S::already_present, [](auto&) {}, "accepted"},
      {"captured with code", S::captured,
       [](auto& f) { f.rejection_code = VaultRejectionCode::source_not_found; },
       "CAPTURED must not have rejection_code"},
      {"already present with reason", S::already_present, [](auto& f) { f.failure_reason = "x"; },
       "ALREADY_PRESENT must not have failure_reason"},
      {"already present without size", S::already_present,
       [](auto& f) { f.verified_size.reset(); },
       "ALREADY_PRESENT requires verified_sha256/verified_size"},
      {"captured without digest", S::captured, [](auto& f) { f.verified_sha256.reset(); },
       "CAPTURED requires verified_sha256/verified_size"},
      {"captured digest differs", S::captured, [](auto& f) { f.verified_sha256 = kShaB; },
       "CAPTURED requires verified_sha256 == expected_sha256"},
      {"captured without object", S::captured, [](auto& f) { f.vault_object_path.reset(); },
       "CAPTURED requires vault_object_path"},
      {"captured without end", S::captured, [](auto& f) { f.completed_at.reset(); },
       "CAPTURED requires started_at and completed_at"},
      {"rejected start after end", S::rejected,
       [&](auto& f) {
         f.started_at = late;
         f.completed_at = at("2026-03-01T10:00:01+00:00");
       },
       "started_at must be <= completed_at"},
  };
  // Each case starts from fresh valid fields, so no change carries over into the next case.
  for (const auto& c : cases) {
    auto f = capture_fields(c.status);
    c.change(f);
    // The case name is printed with a failure, to show which rule broke.
    EXPECT_EQ(refusal(f), c.expected) << c.name;
  }
}

TEST(VaultRecordsTest, ResultRoundTripsEveryStatus) {
  for (auto s : {VaultCaptureStatus::captured, VaultCaptureStatus::already_present,
                 VaultCaptureStatus::rejected, VaultCaptureStatus::failed}) {
    VaultCaptureResult r = VaultCaptureResult::create(capture_fields(s));
    Json j = r.to_json();
    // Fifteen keys for every status, so the key count does not depend on which optional fields are
    // set.
    EXPECT_EQ(j.size(), 15u);
    EXPECT_EQ(VaultCaptureResult::from_json(j), r) << to_text(s);
  }
}

}  // namespace
}  // namespace ordwyn
