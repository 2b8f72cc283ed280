/*
 * Tests HumanReviewEngine with a fixed clock and builders that make a proposal and a policy
 * decision linked to it. It covers the refusal messages and which one wins when several checks
 * fail, and the fields of a recorded review. It also checks that each call makes a new review and
 * that an empty note is refused by the record. Finally, the event payload must carry the
 * documented keys and read back into an equal review.
 */
#include "ordwyn/human_review_engine/human_review_engine.h"

#include <gtest/gtest.h>

#include "ordwyn/domain/validation_error.h"

namespace ordwyn {
namespace {

// A fixed review time with a non-zero fraction of a second, so the payload round trip shows that
// the fraction is kept.
const UtcTime kReviewed = UtcTime::parse("2026-03-01T11:00:00.000250+00:00");

// Confidence is 1.0 with a destination and 0.0 without; the other fields are fixed, so only
// category and destination vary between proposals.
FileProposal proposal(FileCategory category, std::optional<DestinationCategory> destination) {
  return FileProposal::create({
      .file_id = Uuid::new_v4(),
      .proposed_destination_category = destination,
      .category = category,
      .confidence = destination ? 1.0 : 0.0,
      .source_classification_confidence = 1.0,
      .source_classifier_id = "rules-v1",
      .reasons = {"r"},
      .proposal_engine_id = "proposal-x",
      .expected_size = 10,
      .expected_created_at = UtcTime::parse("2026-01-01T00:00:00+00:00"),
      .expected_modified_at = UtcTime::parse("2026-01-01T00:00:00+00:00"),
      .sha256 = std::string(64, 'f'),
  });
}

// Copies every linkage field from the proposal, so a decision built from these fields passes the
// linkage checks unless a test overwrites one.
PolicyDecisionFields decision_fields(const FileProposal& p, PolicyOutcome outcome) {
  return {.proposal_id = p.id(),
          .file_id = p.file_id(),
          .decision = outcome,
          .reasons = {"because"},
          .policy_engine_id = "policy-y",
          .source_category = p.category(),
          .destination_category = p.proposed_destination_category(),
          .proposal_confidence = p.confidence(),
          .proposal_engine_id = p.proposal_engine_id()};
}

PolicyDecision decision(const FileProposal& p, PolicyOutcome outcome) {
  return PolicyDecision::create(decision_fields(p, outcome));
}

// A fresh engine per call whose clock always returns kReviewed, so reviewed_at is known in
// advance.
HumanReviewEngine engine() {
  return HumanReviewEngine([] { return kReviewed; });
}

TEST(HumanReviewEngineTest, RefusalsInCheckOrder) {
  const FileProposal exe = proposal(FileCategory::executable, DestinationCategory::executables);
  const FileProposal unknown = proposal(FileCategory::unknown, std::nullopt);
  const FileProposal other_file = proposal(FileCategory::executable, DestinationCategory::executables);

  // A decision that differs from `exe` in every linkage field and is `auto`.
  PolicyDecisionFields all_wrong = decision_fields(other_file, PolicyOutcome::auto_);
  // all_wrong fails every check from the proposal id onward; only the first, the proposal id
  // message, may be reported.
  all_wrong.destination_category = DestinationCategory::code;
  // Same proposal id but a new file id, no destination and auto, so the file id check must fire
  // before the destination and auto checks.
  PolicyDecisionFields wrong_file = decision_fields(exe, PolicyOutcome::auto_);
  wrong_file.file_id = Uuid::new_v4();
  wrong_file.destination_category = std::nullopt;
  // Only the destination differs and the outcome is block, so the destination check must win over
  // the block check.
  PolicyDecisionFields wrong_destination = decision_fields(exe, PolicyOutcome::block);
  wrong_destination.destination_category = DestinationCategory::documents;

  struct Case {
    const char* label;
    PolicyDecision decision;
    FileProposal proposal;
    HumanReviewOutcome outcome;
    std::string message;
  };
  const Case cases[] = {
      {"all linkage wrong", PolicyDecision::create(all_wrong), exe, HumanReviewOutcome::skip,
       "policy_decision.proposal_id does not match proposal.id"},
      {"file and destination wrong", PolicyDecision::create(wrong_file), exe,
       HumanReviewOutcome::approve, "policy_decision.file_id does not match proposal.file_id"},
      {"destination wrong", PolicyDecision::create(wrong_destination), exe,
       HumanReviewOutcome::approve,
       "policy_decision.destination_category does not match "
       "proposal.proposed_destination_category"},
      {"auto approve", decision(exe, PolicyOutcome::auto_), exe, HumanReviewOutcome::approve,
       "AUTO does not require human review -- creating a review is redundant"},
      {"auto skip", decision(unknown, PolicyOutcome::auto_), unknown, HumanReviewOutcome::skip,
       "AUTO does not require human review -- creating a review is redundant"},
      {"block", decision(exe, PolicyOutcome::block), exe, HumanReviewOutcome::skip,
       "BLOCK cannot be overridden by human review in OW-009"},
      {"approve without destination", decision(unknown, PolicyOutcome::review), unknown,
       HumanReviewOutcome::approve, "APPROVE requires a proposal with a logical destination"},
  };
  // A call that returns is a failure; an exception of another type escapes the try and fails the
  // test too.
  for (const auto& c : cases) {
    try {
      engine().record(c.decision, c.proposal, c.outcome);
      ADD_FAILURE() << c.label;
    } catch (const InvalidHumanReviewError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.label;
    }
  }
}

// A skip needs no destination. The defaults give review source user, no note and engine id v1,
// while the other engine ids come from the decision and the proposal.
TEST(HumanReviewEngineTest, SkipWithoutDestinationIsRecorded) {
  const FileProposal p = proposal(FileCategory::unknown, std::nullopt);
  const PolicyDecision d = decision(p, PolicyOutcome::review);
  HumanReviewDecision r = engine().record(d, p, HumanReviewOutcome::skip);
  EXPECT_EQ(r.outcome(), HumanReviewOutcome::skip);
  EXPECT_EQ(r.destination_category(), std::nullopt);
  EXPECT_EQ(r.policy_decision_id(), d.id());
  EXPECT_EQ(r.proposal_id(), p.id());
  EXPECT_EQ(r.file_id(), p.file_id());
  EXPECT_EQ(r.review_source(), ReviewSource::user);
  EXPECT_EQ(r.note(), std::nullopt);
  EXPECT_EQ(r.reviewed_at(), kReviewed);
  EXPECT_EQ(r.policy_engine_id(), "policy-y");
  EXPECT_EQ(r.proposal_engine_id(), "proposal-x");
  EXPECT_EQ(r.human_review_engine_id(), "v1");
}

// The engine keeps no history, so recording the same decision twice gives two reviews with
// different ids.
TEST(HumanReviewEngineTest, ApproveCarriesDestinationAndEachCallIsANewReview) {
  const FileProposal p = proposal(FileCategory::executable, DestinationCategory::executables);
  const PolicyDecision d = decision(p, PolicyOutcome::review);
  HumanReviewDecision a = engine().record(d, p, HumanReviewOutcome::approve, ReviewSource::user,
                                          std::string("ok"));
  HumanReviewDecision b = engine().record(d, p, HumanReviewOutcome::approve);
  EXPECT_EQ(a.destination_category(), DestinationCategory::executables);
  EXPECT_EQ(a.note(), std::optional<std::string>("ok"));
  EXPECT_NE(a.id(), b.id());
}

// The empty note passes every engine check and is refused only when the record is created, with an
// error that names the note field.
TEST(HumanReviewEngineTest, EmptyNoteIsARecordRefusalNotAnEngineOne) {
  const FileProposal p = proposal(FileCategory::executable, DestinationCategory::executables);
  const PolicyDecision d = decision(p, PolicyOutcome::review);
  try {
    engine().record(d, p, HumanReviewOutcome::skip, ReviewSource::user, std::string());
    FAIL();
  } catch (const InvalidHumanReviewError&) {
    FAIL() << "an empty note is the record's refusal";
  } catch (const DomainValidationError& e) {
    EXPECT_TRUE(e.names("note"));
  }
}

TEST(HumanReviewEngineTest, EventPayloadKeysInOrder) {
  const FileProposal p = proposal(FileCategory::executable, DestinationCategory::executables);
  const PolicyDecision d = decision(p, PolicyOutcome::review);
  HumanReviewDecision r = engine().record(d, p, HumanReviewOutcome::approve);
  DomainEvent e = human_review_recorded_event(r);
  EXPECT_EQ(e.event_type(), EventType::human_review_recorded);
  EXPECT_EQ(e.entity_type(), EntityType::human_review);
  EXPECT_EQ(e.entity_id(), r.id());
  EXPECT_EQ(e.timestamp(), kReviewed);
  // The event gets its own id, distinct from the review id it names as entity.
  EXPECT_NE(e.id(), r.id());
  Json expected = Json::object();
  expected["review_id"] = r.id().str();
  expected["policy_decision_id"] = d.id().str();
  expected["proposal_id"] = p.id().str();
  expected["file_id"] = p.file_id().str();
  expected["outcome"] = "approve";
  expected["destination_category"] = "executables";
  expected["policy_engine_id"] = "policy-y";
  expected["proposal_engine_id"] = "proposal-x";
  expected["reviewed_at"] = "2026-03-01T11:00:00.000250+00:00";
  expected["review_source"] = "user";
  expected["note"] = nullptr;
  expected["human_review_engine_id"] = "v1";
  // Comparing dumps checks key order as well as values; note is null because none was given.
  EXPECT_EQ(e.payload().dump(), expected.dump());

  // A skip without a destination gives a null destination_category and keeps the note text.
  const FileProposal u = proposal(FileCategory::unknown, std::nullopt);
  DomainEvent skip = human_review_recorded_event(engine().record(
      decision(u, PolicyOutcome::review), u, HumanReviewOutcome::skip, ReviewSource::user,
      std::string("not now")));
  EXPECT_TRUE(skip.payload()["destination_category"].is_null());
  EXPECT_EQ(skip.payload()["note"], "not now");
}

TEST(HumanReviewEngineTest, EventReadsBackAsTheReview) {
  const FileProposal p = proposal(FileCategory::executable, DestinationCategory::executables);
  const FileProposal u = proposal(FileCategory::unknown, std::nullopt);
  const HumanReviewDecision reviews[] = {
      engine().record(decision(p, PolicyOutcome::review), p, HumanReviewOutcome::approve),
      engine().record(decision(u, PolicyOutcome::review), u, HumanReviewOutcome::skip,
                      ReviewSource::user, std::string("not now")),
  };
  for (const HumanReviewDecision& r : reviews) {
    const DomainEvent e = human_review_recorded_event(r);
    // Both an approve with a destination and a skip with a note read back equal to the recorded
    // review.
    EXPECT_EQ(human_review_from_event(e), r);
    EXPECT_EQ(reviewed_decision_text(e.payload()), r.policy_decision_id().str());
  }
  // Matching is by the stored text: another spelling, or no text, names no decision.
  EXPECT_EQ(reviewed_decision_text(Json{{"policy_decision_id", "ABC"}}), "ABC");
  EXPECT_EQ(reviewed_decision_text(Json{{"policy_decision_id", 5}}), std::nullopt);
  EXPECT_EQ(reviewed_decision_text(Json::object()), std::nullopt);
}

}  // namespace
}  // namespace ordwyn
