/*
 * Tests the four decision records. Each `create` must refuse bad fields and name every one that
 * fails. `to_json` must write every member in a fixed order, and `from_json` must turn that back
 * into an equal record. Each record has a set of members that may be left out, while the rest must
 * be present even when null. The two authorization factories must run their checks in a fixed
 * order, which cases with several faults at once pin down. Helper builders return valid field
 * sets, and each case spoils only what it tests.
 */
#include "ordwyn/domain/decision_records.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/domain/record_test_support.h"

#include "ordwyn/domain/validation_error.h"

namespace ordwyn {
namespace {

using record_testing::at;
using record_testing::failing_fields;
using record_testing::only_reason;
using record_testing::plain_error;

// Collects member names in the object's iteration order. The expected key lists below are not
// alphabetical, so those checks pass only if Json keeps members in the order `to_json` wrote them.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Members that may be left out of from_json (their defaults apply) and those
// that must be present even when null, checked for every record below.
void expect_required_members(const Json& good, const std::vector<std::string>& may_be_left_out,
                             const std::function<void(const Json&)>& parse) {
  // Erases one member at a time from a valid object. A listed member must still parse. Any other
  // member must fail naming exactly that member and nothing else. Erasing differs from setting
  // null, so this checks presence for members like `destination_category` whose value may be null.
  for (const auto& key : keys_of(good)) {
    Json j = good;
    j.erase(key);
    bool optional = std::find(may_be_left_out.begin(), may_be_left_out.end(), key) !=
                    may_be_left_out.end();
    if (optional) {
      EXPECT_NO_THROW(parse(j)) << key;
    } else {
      EXPECT_EQ(failing_fields([&] { parse(j); }), std::vector<std::string>{key}) << key;
    }
  }
  // An undeclared member is refused by name even when its value is null, so `from_json` rejects
  // unknown keys rather than ignoring them.
  Json extra = good;
  extra["undeclared"] = nullptr;
  EXPECT_EQ(failing_fields([&] { parse(extra); }), std::vector<std::string>{"undeclared"});
}

// A valid proposal with no id (so a new one is made) and no proposed name or destination. The
// digest is 64 characters, a length the 63-character case below shows is checked.
FileProposalFields proposal_fields() {
  return FileProposalFields{
      .file_id = Uuid::new_v4(),
      .proposed_destination_category = DestinationCategory::documents,
      .category = FileCategory::document,
      .confidence = 0.9,
      .source_classification_confidence = 0.95,
      .source_classifier_id = "rules-v1",
      .reasons = {"extension 'pdf' is a document"},
      .created_at = at("2026-03-01T10:00:00Z"),
      .proposal_engine_id = "rules-v1",
      .expected_size = 2048,
      .expected_created_at = at("2026-02-01T08:00:00Z"),
      .expected_modified_at = at("2026-02-02T08:00:00.5Z"),
      .sha256 = std::string(64, 'f'),
  };
}

// Each call draws fresh `proposal_id` and `file_id` values, so two decisions built here never
// share lineage. Passing `std::nullopt` as destination gives a decision whose destination category
// is absent.
PolicyDecisionFields decision_fields(PolicyOutcome outcome,
                                     std::optional<DestinationCategory> destination =
                                         DestinationCategory::documents) {
  return PolicyDecisionFields{
      .proposal_id = Uuid::new_v4(),
      .file_id = Uuid::new_v4(),
      .decision = outcome,
      .reasons = {"confidence below threshold"},
      .evaluated_at = at("2026-03-01T10:00:01Z"),
      .policy_engine_id = "rules-v1",
      .source_category = FileCategory::document,
      .destination_category = destination,
      .proposal_confidence = 0.6,
      .proposal_engine_id = "rules-v1",
  };
}

// Copies lineage, destination and both engine ids from the decision, so the result passes every
// cross-record check `from_human_approval` makes. Cases then spoil single fields. The note is left
// out and `review_source` keeps its default.
HumanReviewDecisionFields review_for(const PolicyDecision& decision, HumanReviewOutcome outcome) {
  return HumanReviewDecisionFields{
      .policy_decision_id = decision.id(),
      .proposal_id = decision.proposal_id(),
      .file_id = decision.file_id(),
      .outcome = outcome,
      .destination_category = decision.destination_category(),
      .reviewed_at = at("2026-03-01T10:05:00Z"),
      .policy_engine_id = decision.policy_engine_id(),
      .proposal_engine_id = decision.proposal_engine_id(),
      .human_review_engine_id = "v1",
  };
}

// ---------------------------------------------------------------------------
// Enumerations

TEST(DecisionEnumsTest, ValueTextsInOrder) {
  // Checking the last enumerator's text, along with the array size, catches a text table that has
  // fallen out of step with its enum.
  EXPECT_EQ(EnumText<FileCategory>::values.size(), 9u);
  EXPECT_EQ(to_text(FileCategory::unknown), "unknown");
  EXPECT_EQ(EnumText<DestinationCategory>::values.size(), 7u);
  EXPECT_EQ(to_text(DestinationCategory::executables), "executables");
  // The enumerator `auto_` maps to the text "auto" in both directions.
  EXPECT_EQ(to_text(PolicyOutcome::auto_), "auto");
  EXPECT_EQ(parse_enum<PolicyOutcome>("auto"), PolicyOutcome::auto_);
  EXPECT_EQ(to_text(ExecutionAuthorizationKind::human_approved), "human_approved");
  // Parsing is case-sensitive: "AUTO" is refused even though the factory error messages print
  // outcomes in capitals.
  EXPECT_THROW(parse_enum<PolicyOutcome>("AUTO"), std::invalid_argument);
  EXPECT_THROW(parse_enum<ReviewSource>("system"), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// FileProposal

TEST(FileProposalTest, RefusesInvalidFieldsNamingEachOne) {
  // `spoil` mutates a valid field set; `fields` is the exact list of names the error must report,
  // in order.
  struct Case {
    const char* name;
    std::function<void(FileProposalFields&)> spoil;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"empty reasons", [](auto& f) { f.reasons.clear(); }, {"reasons"}},
      {"confidence 1.5", [](auto& f) { f.confidence = 1.5; }, {"confidence"}},
      {"negative confidence", [](auto& f) { f.source_classification_confidence = -0.01; },
       {"source_classification_confidence"}},
      {"NaN confidence", [](auto& f) { f.confidence = std::nan(""); }, {"confidence"}},
      {"digest of 63", [](auto& f) { f.sha256 = std::string(63, 'f'); }, {"sha256"}},
      {"no digest", [](auto& f) { f.sha256.clear(); }, {"sha256"}},
      {"empty proposed name", [](auto& f) { f.proposed_name = ""; }, {"proposed_name"}},
      {"relative destination", [](auto& f) { f.proposed_destination = "Documentos/x.pdf"; },
       {"proposed_destination"}},
      {"empty classifier id", [](auto& f) { f.source_classifier_id.clear(); },
       {"source_classifier_id"}},
      {"empty engine id", [](auto& f) { f.proposal_engine_id.clear(); }, {"proposal_engine_id"}},
      {"negative size", [](auto& f) { f.expected_size = -1; }, {"expected_size"}},
      {"several",
       [](auto& f) {
         // Three faults are reported together, in the order the fields are declared. This shows
         // validation collects every failure instead of stopping at the first.
         f.confidence = 2;
         f.reasons.clear();
         f.sha256 = "x";
       },
       {"confidence", "reasons", "sha256"}},
  };
  // Each case starts from fresh valid fields, so faults from earlier cases never carry over.
  for (const auto& c : cases) {
    auto fields = proposal_fields();
    c.spoil(fields);
    EXPECT_EQ(failing_fields([&] { FileProposal::create(fields); }), c.fields) << c.name;
  }
  // Both ends of the confidence range are included.
  auto edges = proposal_fields();
  // Exactly 0.0 and exactly 1.0 are accepted, so both bounds are inclusive.
  edges.confidence = 0.0;
  edges.source_classification_confidence = 1.0;
  EXPECT_NO_THROW(FileProposal::create(edges));
}

// `full` has a name and destination while `bare` leaves them out. Both must still emit all 16
// keys.
TEST(FileProposalTest, RoundTripsThroughJson) {
  auto fields = proposal_fields();
  fields.proposed_name = "informe.pdf";
  fields.proposed_destination = "/home/ana/Documentos/informe.pdf";
  FileProposal full = FileProposal::create(fields);
  FileProposal bare = FileProposal::create(proposal_fields());
  for (const FileProposal& p : {full, bare}) {
    Json out = p.to_json();
    EXPECT_EQ(keys_of(out),
              (std::vector<std::string>{"id", "file_id", "proposed_name", "proposed_destination",
                                        "proposed_destination_category", "category", "confidence",
                                        "source_classification_confidence", "source_classifier_id",
                                        "reasons", "created_at", "proposal_engine_id",
                                        "expected_size", "expected_created_at",
                                        "expected_modified_at", "sha256"}));
    // The defaulted `operator==` compares every member, including the generated id and
    // `created_at`, so the round trip must preserve them exactly.
    EXPECT_EQ(FileProposal::from_json(out), p);
  }
  Json out = bare.to_json();
  // An absent optional is written as null, not left out of the object.
  EXPECT_TRUE(out["proposed_name"].is_null());
  EXPECT_EQ(out["proposed_destination_category"], "documents");
  EXPECT_EQ(out["confidence"], 0.9);
  EXPECT_EQ(out["reasons"], Json::array({"extension 'pdf' is a document"}));
  // Timestamps come out with an explicit +00:00 offset. An input of 08:00:00.5Z is written as
  // 08:00:00.500000+00:00, with six fractional digits.
  EXPECT_EQ(out["expected_modified_at"], "2026-02-02T08:00:00.500000+00:00");

  // Only the five members that have defaults may be left out. The expected_* members, `sha256` and
  // the rest must all be present.
  expect_required_members(
      out,
      {"id", "proposed_name", "proposed_destination", "proposed_destination_category",
       "created_at"},
      [](const Json& j) { FileProposal::from_json(j); });

  // A timestamp without an offset is refused and reported against its own field.
  Json naive = out;
  naive["expected_created_at"] = "2026-02-01T08:00:00";
  EXPECT_EQ(failing_fields([&] { FileProposal::from_json(naive); }),
            std::vector<std::string>{"expected_created_at"});
  // A number sent as text is not converted; the member is refused as mistyped.
  Json confidence_text = out;
  confidence_text["confidence"] = "0.9";
  EXPECT_EQ(failing_fields([&] { FileProposal::from_json(confidence_text); }),
            std::vector<std::string>{"confidence"});
}

// ---------------------------------------------------------------------------
// PolicyDecision

TEST(PolicyDecisionTest, RefusesInvalidFieldsAndRoundTrips) {
  struct Case {
    const char* name;
    std::function<void(PolicyDecisionFields&)> spoil;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"empty reasons", [](auto& f) { f.reasons.clear(); }, {"reasons"}},
      {"empty policy engine", [](auto& f) { f.policy_engine_id.clear(); }, {"policy_engine_id"}},
      {"confidence above one", [](auto& f) { f.proposal_confidence = 1.0000001; },
       {"proposal_confidence"}},
      {"empty proposal engine", [](auto& f) { f.proposal_engine_id.clear(); },
       {"proposal_engine_id"}},
  };
  for (const auto& c : cases) {
    auto fields = decision_fields(PolicyOutcome::review);
    c.spoil(fields);
    EXPECT_EQ(failing_fields([&] { PolicyDecision::create(fields); }), c.fields) << c.name;
  }

  // One pass uses a block decision with a destination and one without. In both,
  // `destination_category` must be present in the JSON even when it is null.
  for (auto destination : {std::optional<DestinationCategory>(DestinationCategory::images),
                           std::optional<DestinationCategory>()}) {
    PolicyDecision d = PolicyDecision::create(decision_fields(PolicyOutcome::block, destination));
    Json out = d.to_json();
    EXPECT_EQ(out["decision"], "block");
    EXPECT_EQ(PolicyDecision::from_json(out), d);
    // destination_category must be passed, even when absent.
    expect_required_members(out, {"id", "evaluated_at"},
                            [](const Json& j) { PolicyDecision::from_json(j); });
  }
  // Built without `id` or `evaluated_at`, so both defaults apply; the generated id must be a
  // version-4 UUID.
  PolicyDecision fresh = PolicyDecision::create(
      {.proposal_id = Uuid::new_v4(), .file_id = Uuid::new_v4(), .decision = PolicyOutcome::auto_,
       .reasons = {"r"}, .policy_engine_id = "rules-v1", .source_category = FileCategory::image,
       .destination_category = DestinationCategory::images, .proposal_confidence = 1.0,
       .proposal_engine_id = "rules-v1"});
  EXPECT_EQ(fresh.id().version(), 4);
  EXPECT_EQ(fresh.to_json()["decision"], "auto");
}

// ---------------------------------------------------------------------------
// HumanReviewDecision

TEST(HumanReviewDecisionTest, NoteMayBeAbsentButNotEmpty) {
  PolicyDecision decision = PolicyDecision::create(decision_fields(PolicyOutcome::review));
  auto fields = review_for(decision, HumanReviewOutcome::skip);
  HumanReviewDecision without_note = HumanReviewDecision::create(fields);
  // With no note given, `note` stays empty and `review_source` defaults to user.
  EXPECT_FALSE(without_note.note());
  EXPECT_EQ(without_note.review_source(), ReviewSource::user);

  fields.note = "";
  EXPECT_EQ(failing_fields([&] { HumanReviewDecision::create(fields); }),
            std::vector<std::string>{"note"});
  // A one-space note is kept as given, so the non-empty rule does not trim whitespace.
  fields.note = " ";  // a blank counts as a character
  EXPECT_EQ(HumanReviewDecision::create(fields).note(), " ");

  // All three engine ids are empty at once, and each is reported, in declaration order.
  auto engines = review_for(decision, HumanReviewOutcome::approve);
  engines.policy_engine_id.clear();
  engines.proposal_engine_id.clear();
  engines.human_review_engine_id.clear();
  EXPECT_EQ(failing_fields([&] { HumanReviewDecision::create(engines); }),
            (std::vector<std::string>{"policy_engine_id", "proposal_engine_id",
                                      "human_review_engine_id"}));
}

TEST(HumanReviewDecisionTest, RoundTripsThroughJson) {
  PolicyDecision decision = PolicyDecision::create(decision_fields(PolicyOutcome::review));
  auto fields = review_for(decision, HumanReviewOutcome::approve);
  // The note is set so that every one of the 12 members carries a value in the output.
  fields.note = "revisado";
  HumanReviewDecision review = HumanReviewDecision::create(fields);
  Json out = review.to_json();
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"id", "policy_decision_id", "proposal_id", "file_id",
                                      "outcome", "destination_category", "reviewed_at",
                                      "review_source", "note", "policy_engine_id",
                                      "proposal_engine_id", "human_review_engine_id"}));
  EXPECT_EQ(out["review_source"], "user");
  // A whole-second time is written with no fractional part. The half-second proposal time above
  // got ".500000", so the fraction appears only when it is non-zero.
  EXPECT_EQ(out["reviewed_at"], "2026-03-01T10:05:00+00:00");
  EXPECT_EQ(HumanReviewDecision::from_json(out), review);
  // Four members may be left out here. `destination_category` must still be present even though it
  // may be null.
  expect_required_members(out, {"id", "reviewed_at", "review_source", "note"},
                          [](const Json& j) { HumanReviewDecision::from_json(j); });

  Json naive = out;
  naive["reviewed_at"] = "2026-03-01T10:05:00";
  // The exact reason text for a naive timestamp is pinned, not just the field it names.
  EXPECT_EQ(only_reason([&] { HumanReviewDecision::from_json(naive); }),
            "datetime must be timezone-aware, got naive datetime: '2026-03-01T10:05:00'");
  Json empty_note = out;
  // An empty note is refused through JSON just as it is through `create`.
  empty_note["note"] = "";
  EXPECT_EQ(failing_fields([&] { HumanReviewDecision::from_json(empty_note); }),
            std::vector<std::string>{"note"});
}

// ---------------------------------------------------------------------------
// ExecutionAuthorization

TEST(ExecutionAuthorizationTest, KindAndReviewIdMustAgree) {
  const std::optional<Uuid> review_id = Uuid::new_v4();
  struct Case {
    ExecutionAuthorizationKind kind;
    std::optional<Uuid> review;
    std::string reason;  // empty: accepted
  };
  // These are all four combinations of kind and review id; only the two consistent ones are
  // accepted.
  const Case cases[] = {
      {ExecutionAuthorizationKind::policy_auto, std::nullopt, ""},
      {ExecutionAuthorizationKind::policy_auto, review_id,
       "POLICY_AUTO authorization must not carry a human_review_decision_id"},
      {ExecutionAuthorizationKind::human_approved, review_id, ""},
      {ExecutionAuthorizationKind::human_approved, std::nullopt,
       "HUMAN_APPROVED authorization requires a human_review_decision_id"},
  };
  for (const auto& c : cases) {
    ExecutionAuthorizationFields fields{.policy_decision_id = Uuid::new_v4(),
                                        .proposal_id = Uuid::new_v4(),
                                        .file_id = Uuid::new_v4(),
                                        .destination_category = DestinationCategory::code,
                                        .authorization_kind = c.kind,
                                        .human_review_decision_id = c.review};
    auto build = [&] { ExecutionAuthorization::create(fields); };
    // Accepted combinations must also survive a round trip through JSON unchanged.
    if (c.reason.empty()) {
      ExecutionAuthorization a = ExecutionAuthorization::create(fields);
      EXPECT_EQ(ExecutionAuthorization::from_json(a.to_json()), a);
    } else {
      EXPECT_EQ(only_reason(build), c.reason);
      // The cross-field fault is reported under `human_review_decision_id` alone, not under
      // `authorization_kind`.
      EXPECT_EQ(failing_fields(build), std::vector<std::string>{"human_review_decision_id"});
      // The same rule holds when the record arrives as JSON.
      Json j = {{"policy_decision_id", fields.policy_decision_id.str()},
                {"proposal_id", fields.proposal_id.str()},
                {"file_id", fields.file_id.str()},
                {"destination_category", "code"},
                {"authorization_kind", to_string(c.kind)},
                {"human_review_decision_id",
                 c.review ? Json(c.review->str()) : Json(nullptr)}};
      EXPECT_EQ(only_reason([&] { ExecutionAuthorization::from_json(j); }), c.reason);
    }
  }
}

TEST(ExecutionAuthorizationTest, FromPolicyAutoChecksInOrder) {
  struct Case {
    PolicyOutcome outcome;
    std::optional<DestinationCategory> destination;
    std::string message;  // empty: accepted
  };
  // The block case has no destination either, yet its message is the outcome one, so the outcome
  // is checked before the destination.
  const Case cases[] = {
      {PolicyOutcome::review, DestinationCategory::images,
       "from_policy_auto requires policy_decision.decision == AUTO, got 'review'"},
      {PolicyOutcome::block, std::nullopt,  // step 1 wins over step 2
       "from_policy_auto requires policy_decision.decision == AUTO, got 'block'"},
      {PolicyOutcome::auto_, std::nullopt, "AUTO policy_decision must carry a destination_category"},
      {PolicyOutcome::auto_, DestinationCategory::images, ""},
  };
  for (const auto& c : cases) {
    PolicyDecision decision = PolicyDecision::create(decision_fields(c.outcome, c.destination));
    if (!c.message.empty()) {
      EXPECT_EQ(plain_error([&] { ExecutionAuthorization::from_policy_auto(decision); }), c.message);
      continue;
    }
    // On success, the authorization copies all three lineage ids and the destination, uses kind
    // `policy_auto`, and carries no review id.
    ExecutionAuthorization a = ExecutionAuthorization::from_policy_auto(decision);
    EXPECT_EQ(a.policy_decision_id(), decision.id());
    EXPECT_EQ(a.proposal_id(), decision.proposal_id());
    EXPECT_EQ(a.file_id(), decision.file_id());
    EXPECT_EQ(a.destination_category(), DestinationCategory::images);
    EXPECT_EQ(a.authorization_kind(), ExecutionAuthorizationKind::policy_auto);
    EXPECT_FALSE(a.human_review_decision_id());
  }
}

TEST(ExecutionAuthorizationTest, FromHumanApprovalChecksInOrder) {
  const PolicyDecision review_decision =
      PolicyDecision::create(decision_fields(PolicyOutcome::review));
  const PolicyDecision no_destination =
      PolicyDecision::create(decision_fields(PolicyOutcome::review, std::nullopt));
  struct Case {
    const char* name;
    PolicyDecision decision;
    std::function<void(HumanReviewDecisionFields&)> spoil;
    std::string message;
  };
  // Most cases break a later check as well as the intended one, so each expected message shows
  // which check runs first. For example, "other decision" also changes `file_id`, but the
  // `policy_decision_id` message wins.
  const Case cases[] = {
      {"auto decision", PolicyDecision::create(decision_fields(PolicyOutcome::auto_)),
       [](auto&) {}, "from_human_approval requires policy_decision.decision == REVIEW, got 'auto'"},
      {"block decision with a skip", PolicyDecision::create(decision_fields(PolicyOutcome::block)),
       [](auto& r) { r.outcome = HumanReviewOutcome::skip; },
       "from_human_approval requires policy_decision.decision == REVIEW, got 'block'"},
      {"skip with other lineage too", review_decision,
       [](auto& r) {
         r.outcome = HumanReviewOutcome::skip;
         r.policy_decision_id = Uuid::new_v4();
         r.proposal_id = Uuid::new_v4();
       },
       "from_human_approval requires review.outcome == APPROVE, got 'skip'"},
      {"other decision", review_decision,
       [](auto& r) {
         r.policy_decision_id = Uuid::new_v4();
         r.file_id = Uuid::new_v4();
       },
       "review.policy_decision_id does not match policy_decision.id"},
      {"other proposal", review_decision,
       [](auto& r) {
         r.proposal_id = Uuid::new_v4();
         r.file_id = Uuid::new_v4();
       },
       "review.proposal_id does not match policy_decision.proposal_id"},
      {"other file", review_decision,
       [](auto& r) {
         r.file_id = Uuid::new_v4();
         r.destination_category = DestinationCategory::video;
       },
       "review.file_id does not match policy_decision.file_id"},
      {"other destination", review_decision,
       [](auto& r) { r.destination_category = DestinationCategory::video; },
       "review.destination_category does not match policy_decision.destination_category"},
      {"review without destination", review_decision,
       [](auto& r) { r.destination_category = std::nullopt; },
       "review.destination_category does not match policy_decision.destination_category"},
      {"both without destination", no_destination, [](auto&) {},
       "REVIEW policy_decision must carry a destination_category to authorize"},
  };
  for (const auto& c : cases) {
    // Fields normally come from `review_decision`. For a case with a different decision, they are
    // rebuilt from that decision so that only the spoiled fields differ from it.
    auto fields = review_for(review_decision, HumanReviewOutcome::approve);
    if (c.decision.id() != review_decision.id()) {
      fields = review_for(c.decision, HumanReviewOutcome::approve);
    }
    c.spoil(fields);
    // Built through `create`, so each spoiled review is valid on its own. Only the cross-record
    // checks in `from_human_approval` can refuse it.
    HumanReviewDecision review = HumanReviewDecision::create(fields);
    EXPECT_EQ(plain_error([&] { ExecutionAuthorization::from_human_approval(c.decision, review); }),
              c.message)
        << c.name;
  }

  HumanReviewDecision approval =
      HumanReviewDecision::create(review_for(review_decision, HumanReviewOutcome::approve));
  ExecutionAuthorization a = ExecutionAuthorization::from_human_approval(review_decision, approval);
  EXPECT_EQ(a.policy_decision_id(), review_decision.id());
  EXPECT_EQ(a.proposal_id(), review_decision.proposal_id());
  EXPECT_EQ(a.file_id(), review_decision.file_id());
  EXPECT_EQ(a.destination_category(), DestinationCategory::documents);
  EXPECT_EQ(a.authorization_kind(), ExecutionAuthorizationKind::human_approved);
  // The review id recorded is the approval's own id, which links the authorization to the person's
  // answer.
  EXPECT_EQ(a.human_review_decision_id(), approval.id());
  EXPECT_EQ(review_decision.decision(), PolicyOutcome::review);  // approval changes no verdict

  // Only lineage, destination, kind and review id are written; no path, size or digest appears.
  Json out = a.to_json();
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"policy_decision_id", "proposal_id", "file_id",
                                                    "destination_category", "authorization_kind",
                                                    "human_review_decision_id"}));
  EXPECT_EQ(ExecutionAuthorization::from_json(out), a);
  // An automatic authorization is used because its review id is already null, so erasing it parses
  // cleanly. Erasing it from a human-approved one would break the cross-field rule and fail the
  // helper's expectation.
  ExecutionAuthorization automatic = ExecutionAuthorization::from_policy_auto(
      PolicyDecision::create(decision_fields(PolicyOutcome::auto_)));
  expect_required_members(automatic.to_json(), {"human_review_decision_id"},
                          [](const Json& j) { ExecutionAuthorization::from_json(j); });
}

}  // namespace
}  // namespace ordwyn
