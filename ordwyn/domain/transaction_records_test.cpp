/*
 * Tests the transaction request and result records: their enumeration texts, how they are built
 * from field structs, the JSON form and the validation errors each refusal carries. Two helpers
 * build field sets that pass every rule, and each test changes a few fields and checks what
 * `create` or `from_json` then accepts or names. `refusal` turns a build attempt into one
 * comparable string so a table of cases can check which status rule fires first. Times come from
 * `record_testing::at`, and the expected texts rely on `UtcTime` converting every offset to UTC.
 */
#include "ordwyn/domain/transaction_records.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/domain/record_test_support.h"

#include "ordwyn/domain/validation_error.h"

namespace ordwyn {
namespace {

// Two well-formed lowercase 64-character digests; `kShaB` is used where a digest must differ from
// the expected one.
const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

using record_testing::at;

// Fields that pass every request rule: absolute paths, a non-negative size and a lowercase digest;
// `batch_id` is left unset. The +02:00 created time is stored as 08:00 UTC, which
// RequestDefaultsAndRoundTrip checks.
TransactionRequestFields request_fields() {
  return TransactionRequestFields{
      .file_id = Uuid::new_v4(),
      .proposal_id = Uuid::new_v4(),
      .policy_decision_id = Uuid::new_v4(),
      .source_path = "/root/in/a.jpg",
      .destination_path = "/root/Imágenes/a.jpg",
      .destination_category = DestinationCategory::images,
      .expected_size = 12,
      .expected_created_at = at("2026-01-01T10:00:00+02:00"),
      .expected_modified_at = at("2026-01-02T10:00:00.25+00:00"),
      .expected_sha256 = kShaA,
  };
}

// Fields that pass the result rules for `status`: the switch fills only the optional fields that
// status requires and leaves unset the ones it forbids.
TransactionResultFields result_fields(TransactionStatus status) {
  TransactionResultFields f{
      .request_id = Uuid::new_v4(),
      .file_id = Uuid::new_v4(),
      .proposal_id = Uuid::new_v4(),
      .policy_decision_id = Uuid::new_v4(),
      .operation = TransactionOperation::move,
      .source_path = "/root/in/a.jpg",
      .destination_path = "/root/Imágenes/a.jpg",
      .destination_category = DestinationCategory::images,
      .expected_sha256 = kShaA,
      .expected_size = 12,
      .status = status,
      .evaluated_at = at("2026-03-01T10:00:00+00:00"),
      .transaction_engine_id = "v1",
  };
  // A rejected result gets a code and no timing. A failed one gets a reason, a digest and
  // start/end times. A succeeded one gets the digest and times. Start (10:00:01) is before
  // completion (10:00:02), so the order rule holds.
  switch (status) {
    case TransactionStatus::rejected:
      f.rejection_code = RejectionCode::source_hash_mismatch;
      break;
    case TransactionStatus::failed:
      f.failure_reason = "[Errno 17] File exists";
      f.verified_sha256 = kShaA;
      f.started_at = at("2026-03-01T10:00:01+00:00");
      f.completed_at = at("2026-03-01T10:00:02+00:00");
      break;
    case TransactionStatus::succeeded:
      f.verified_sha256 = kShaA;
      f.started_at = at("2026-03-01T10:00:01+00:00");
      f.completed_at = at("2026-03-01T10:00:02+00:00");
      break;
  }
  return f;
}

// Returns "accepted" when `build` does not throw, the first error's reason when it throws
// `DomainValidationError` (or "" if that error lists none), and lets any other exception
// propagate.
std::string refusal(const std::function<void()>& build) {
  try {
    build();
  } catch (const DomainValidationError& e) {
    return e.errors().empty() ? "" : e.errors()[0].reason;
  }
  return "accepted";
}

TEST(TransactionRecordsTest, EnumerationTextsAndOrder) {
  // Move is the only operation the enumeration holds.
  EXPECT_EQ(EnumText<TransactionOperation>::values.size(), 1u);
  EXPECT_EQ(to_text(TransactionOperation::move), "move");
  EXPECT_EQ((std::vector<std::string_view>(EnumText<TransactionStatus>::values.begin(),
                                           EnumText<TransactionStatus>::values.end())),
            (std::vector<std::string_view>{"succeeded", "rejected", "failed"}));
  // The codes in enumeration order; the loop below casts each index to `RejectionCode`, so this
  // list must follow the declaration order exactly.
  const std::vector<std::string_view> codes{
      "authorization_linkage_mismatch",   "destination_category_mismatch",
      "destination_category_path_mismatch", "source_equals_destination",
      "basename_mismatch",                "source_not_found",
      "source_identity_changed",          "source_hash_mismatch",
      "destination_outside_sandbox",      "destination_already_exists",
      "destination_parent_missing",       "destination_unsafe_reparse_point",
      "destination_observation_failed"};
  ASSERT_EQ(enum_size<RejectionCode>(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(to_text(static_cast<RejectionCode>(i)), codes[i]);
    EXPECT_EQ(parse_enum<RejectionCode>(codes[i]), static_cast<RejectionCode>(i));
  }
  EXPECT_EQ(to_text(RejectionCode::destination_already_exists), "destination_already_exists");
  // Parsing is case-sensitive, and an unknown text throws `std::invalid_argument` rather than a
  // domain error.
  EXPECT_THROW(parse_enum<RejectionCode>("Source_not_found"), std::invalid_argument);
}

TEST(TransactionRecordsTest, RequestDefaultsAndRoundTrip) {
  UtcTime before = UtcTime::now();
  TransactionRequest r = TransactionRequest::create(request_fields());
  EXPECT_EQ(r.id().version(), 4);
  EXPECT_EQ(r.operation(), TransactionOperation::move);
  // `requested_at` defaults to the moment of `create`, so it cannot be earlier than `before`.
  EXPECT_GE(r.requested_at(), before);
  EXPECT_FALSE(r.batch_id().has_value());
  EXPECT_EQ(r.expected_created_at(), at("2026-01-01T08:00:00+00:00"));

  Json j = r.to_json();
  std::vector<std::string> keys;
  // Collects the keys in iteration order; the expected list fixes both the set of keys and the
  // order that `to_json` writes them in.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "file_id", "proposal_id", "policy_decision_id", "operation",
                      "source_path", "destination_path", "destination_category", "expected_size",
                      "expected_created_at", "expected_modified_at", "expected_sha256",
                      "requested_at", "batch_id"}));
  EXPECT_TRUE(j["batch_id"].is_null());
  // The 0.25-second fraction is written with six digits and a +00:00 offset, as
  // `UtcTime::payload_text` does.
  EXPECT_EQ(j["expected_modified_at"], "2026-01-02T10:00:00.250000+00:00");
  EXPECT_EQ(TransactionRequest::from_json(j), r);

  // batch_id may be left out of the JSON form; an explicit id survives.
  j.erase("batch_id");
  EXPECT_EQ(TransactionRequest::from_json(j), r);
  auto with_batch = request_fields();
  with_batch.batch_id = Uuid::new_v4();
  TransactionRequest b = TransactionRequest::create(with_batch);
  EXPECT_EQ(TransactionRequest::from_json(b.to_json()).batch_id(), with_batch.batch_id);
}

TEST(TransactionRecordsTest, RequestRefusesBadFieldsNamingEach) {
  auto f = request_fields();
  // Three fields are broken at once. The catch block expects every one of them to be named, so
  // validation reports all failures, not just the first. An uppercase digest counts as malformed.
  f.source_path = "relative/a.jpg";
  f.expected_size = -1;
  f.expected_sha256 = std::string(64, 'A');
  try {
    TransactionRequest::create(f);
    FAIL();
  } catch (const DomainValidationError& e) {
    EXPECT_TRUE(e.names("source_path"));
    EXPECT_TRUE(e.names("expected_size"));
    EXPECT_TRUE(e.names("expected_sha256"));
    // A field left valid is not named.
    EXPECT_FALSE(e.names("destination_path"));
  }
  Json j = TransactionRequest::create(request_fields()).to_json();
  // An unknown key, a time without an offset and a missing required key are each reported under
  // their own name.
  j["colour"] = "red";
  j["expected_created_at"] = "2026-01-01T10:00:00";  // naive
  j.erase("file_id");
  try {
    TransactionRequest::from_json(j);
    FAIL();
  } catch (const DomainValidationError& e) {
    EXPECT_TRUE(e.names("colour"));
    EXPECT_TRUE(e.names("expected_created_at"));
    EXPECT_TRUE(e.names("file_id"));
  }
  j = TransactionRequest::create(request_fields()).to_json();
  // "copy" is not a `TransactionOperation` text, so `from_json` refuses it.
  j["operation"] = "copy";
  EXPECT_THROW(TransactionRequest::from_json(j), DomainValidationError);
}

TEST(TransactionRecordsTest, ResultStatusRulesFirstViolationWins) {
  using S = TransactionStatus;
  // `change` is applied to fields that were valid for `status`, and `expected` is the reason of
  // the first error that `refusal` returns.
  struct Case {
    const char* name;
    S status;
    std::function<void(TransactionResultFields&)> change;
    const char* expected;  // "accepted" or the rule's message
  };
  // Later than the helper's completed_at (10:00:02), so setting started_at to it breaks the
  // start-before-end rule.
  const UtcTime t = at("2026-03-01T10:00:05+00:00");
  // The table pins the rule order. For example, a rejected result lacking a code and also carrying
  // a reason reports only the missing code. A verified digest is allowed on rejected results, a
  // succeeded digest differing from the expected one is still accepted, and equal start and end
  // times pass.
  const Case cases[] = {
      {"rejected ok", S::rejected, [](auto&) {}, "accepted"},
      {"rejected without code", S::rejected, [](auto& f) { f.rejection_code.reset(); },
       "REJECTED requires rejection_code"},
      {"rejected without code and with reason", S::rejected,
       [](auto& f) {
         f.rejection_code.reset();
         f.failure_reason = "x";
       },
       "REJECTED requires rejection_code"},
      {"rejected with reason", S::rejected, [](auto& f) { f.failure_reason = "x"; },
       "REJECTED must not have failure_reason"},
      {"rejected with start", S::rejected, [&](auto& f) { f.started_at = t; },
       "REJECTED must not have started_at/completed_at"},
      {"rejected with end", S::rejected, [&](auto& f) { f.completed_at = t; },
       "REJECTED must not have started_at/completed_at"},
      {"rejected with digest", S::rejected, [](auto& f) { f.verified_sha256 = kShaB; },
       "accepted"},
      {"failed ok", S::failed, [](auto&) {}, "accepted"},
      {"failed without digest", S::failed, [](auto& f) { f.verified_sha256.reset(); },
       "accepted"},
      {"failed with code", S::failed,
       [](auto& f) { f.rejection_code = RejectionCode::source_not_found; },
       "FAILED must not have rejection_code"},
      {"failed without reason", S::failed, [](auto& f) { f.failure_reason.reset(); },
       "FAILED requires failure_reason"},
      {"failed without end", S::failed, [](auto& f) { f.completed_at.reset(); },
       "FAILED requires started_at and completed_at"},
      {"succeeded ok", S::succeeded, [](auto&) {}, "accepted"},
      {"succeeded digest differs", S::succeeded, [](auto& f) { f.verified_sha256 = kShaB; },
       "accepted"},
      {"succeeded with code", S::succeeded,
       [](auto& f) { f.rejection_code = RejectionCode::source_not_found; },
       "SUCCEEDED must not have rejection_code"},
      {"succeeded with reason", S::succeeded, [](auto& f) { f.failure_reason = "x"; },
       "SUCCEEDED must not have failure_reason"},
      {"succeeded without start", S::succeeded, [](auto& f) { f.started_at.reset(); },
       "SUCCEEDED requires started_at and completed_at"},
      {"succeeded without digest", S::succeeded, [](auto& f) { f.verified_sha256.reset(); },
       "SUCCEEDED requires verified_sha256"},
      {"succeeded start after end", S::succeeded, [&](auto& f) { f.started_at = t; },
       "started_at must be <= completed_at"},
      {"failed start after end", S::failed, [&](auto& f) { f.started_at = t; },
       "started_at must be <= completed_at"},
      {"succeeded start equals end", S::succeeded,
       [](auto& f) { f.started_at = f.completed_at; }, "accepted"},
  };
  for (const auto& c : cases) {
    auto f = result_fields(c.status);
    c.change(f);
    EXPECT_EQ(refusal([&] { TransactionResult::create(f); }), c.expected) << c.name;
  }
}

TEST(TransactionRecordsTest, ResultFieldRulesAndRoundTrip) {
  // A failed result with an empty reason, an empty engine id and a negative size: all three are
  // named together.
  auto f = result_fields(TransactionStatus::failed);
  f.failure_reason = "";
  f.transaction_engine_id = "";
  f.expected_size = -3;
  try {
    TransactionResult::create(f);
    FAIL();
  } catch (const DomainValidationError& e) {
    EXPECT_TRUE(e.names("failure_reason"));
    EXPECT_TRUE(e.names("transaction_engine_id"));
    EXPECT_TRUE(e.names("expected_size"));
  }
  // Result paths carry no absolute-path rule.
  auto rel = result_fields(TransactionStatus::rejected);
  // Unlike requests, a result accepts a relative source path.
  rel.source_path = "in/a.jpg";
  EXPECT_NO_THROW(TransactionResult::create(rel));

  for (auto status :
       {TransactionStatus::succeeded, TransactionStatus::rejected, TransactionStatus::failed}) {
    auto fields = result_fields(status);
    fields.batch_id = Uuid::new_v4();
    TransactionResult r = TransactionResult::create(fields);
    Json j = r.to_json();
    // Every status serialises to the same 19 keys, with null standing for unset optionals, and
    // `request_id` comes first.
    EXPECT_EQ(j.size(), 19u);
    EXPECT_EQ(j.begin().key(), "request_id");
    EXPECT_EQ(TransactionResult::from_json(j), r) << to_text(status);
  }
  Json j = TransactionResult::create(result_fields(TransactionStatus::rejected)).to_json();
  EXPECT_TRUE(j["started_at"].is_null());
  EXPECT_EQ(j["rejection_code"], "source_hash_mismatch");
  // `from_json` applies the status rules too: a rejected result carrying a start time is refused.
  j["started_at"] = "2026-03-01T09:00:00+00:00";
  EXPECT_THROW(TransactionResult::from_json(j), DomainValidationError);
}

}  // namespace
}  // namespace ordwyn
