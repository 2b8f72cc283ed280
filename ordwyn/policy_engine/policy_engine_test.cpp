/*
 * Checks PolicyEngine against a table of category, destination and confidence cases, asserting
 * both the verdict and the exact reason texts. It then checks that evaluating again gives a new
 * decision, and that the policy_evaluated event carries the expected payload and reads back as an
 * equal decision. Every engine uses a fixed clock, so evaluated_at and event timestamps can be
 * compared exactly.
 */
#include "ordwyn/policy_engine/policy_engine.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

// Fixed evaluation time that every test engine's clock returns; it is compared against
// evaluated_at and against the event timestamp.
const UtcTime kEvaluated = UtcTime::parse("2026-03-01T10:00:02+00:00");

// Builds a proposal where only category, destination and confidence vary; the engine-id fields are
// fixed to rules-v1, which the loop then expects back on every decision.
FileProposal proposal(FileCategory category, std::optional<DestinationCategory> destination,
                      double confidence) {
  return FileProposal::create({
      .file_id = Uuid::new_v4(),
      .proposed_destination_category = destination,
      .category = category,
      .confidence = confidence,
      .source_classification_confidence = 1.0,
      .source_classifier_id = "rules-v1",
      .reasons = {"r"},
      .proposal_engine_id = "rules-v1",
      .expected_size = 10,
      .expected_created_at = UtcTime::parse("2026-01-01T00:00:00+00:00"),
      .expected_modified_at = UtcTime::parse("2026-01-01T00:00:00+00:00"),
      .sha256 = std::string(64, 'f'),
  });
}

PolicyEngine engine() {
  // A new engine for each call, whose clock ignores real time.
  return PolicyEngine([] { return kEvaluated; });
}

std::vector<std::string> auto_reasons(const std::string& category, const std::string& destination) {
  // Expected reasons for an auto verdict, in the order the engine gives them: destination exists,
  // pair allowed, threshold met. The confidence text is fixed at 1.00 because every auto row uses
  // confidence 1.0.
  return {"destination category " + destination + " exists",
          "category/destination pair (" + category + ", " + destination +
              ") is on the rules-v1 AUTO-eligible allowlist",
          "proposal confidence 1.00 satisfies the rules-v1 AUTO threshold (1.00)"};
}

TEST(PolicyEngineTest, VerdictPerCategoryAndConfidence) {
  using FC = FileCategory;
  using DC = DestinationCategory;
  struct Case {
    FC category;
    std::optional<DC> destination;
    double confidence;
    PolicyOutcome outcome;
    std::vector<std::string> reasons;
  };
  const std::vector<std::string> executable_reasons = {
      "category executable requires review under policy rules-v1",
      "confidence does not override this category rule"};
  // Each row is one proposal, and the reasons vector must match exactly, order and two-decimal
  // confidence included. The 0.999 row shows why the rounding matters: it prints as 1.00 yet is
  // still below the 1.0 threshold, so its verdict is review.
  const Case cases[] = {
      {FC::document, DC::documents, 1.0, PolicyOutcome::auto_, auto_reasons("document", "documents")},
      {FC::image, DC::images, 1.0, PolicyOutcome::auto_, auto_reasons("image", "images")},
      {FC::audio, DC::audio, 1.0, PolicyOutcome::auto_, auto_reasons("audio", "audio")},
      {FC::video, DC::video, 1.0, PolicyOutcome::auto_, auto_reasons("video", "video")},
      {FC::archive, DC::archives, 1.0, PolicyOutcome::auto_, auto_reasons("archive", "archives")},
      {FC::code, DC::code, 1.0, PolicyOutcome::auto_, auto_reasons("code", "code")},
      // executables always need a person, whatever the confidence
      {FC::executable, DC::executables, 1.0, PolicyOutcome::review, executable_reasons},
      {FC::executable, DC::executables, 0.2, PolicyOutcome::review, executable_reasons},
      // an executable with a destination of another kind still hits the executable rule first
      {FC::executable, DC::code, 1.0, PolicyOutcome::review, executable_reasons},
      // no destination
      {FC::unknown, std::nullopt, 0.0, PolicyOutcome::review,
       {"no logical destination was proposed (category=unknown); automatic execution is not "
        "eligible"}},
      {FC::other, std::nullopt, 0.0, PolicyOutcome::review,
       {"no logical destination was proposed (category=other); automatic execution is not "
        "eligible"}},
      {FC::image, std::nullopt, 1.0, PolicyOutcome::review,
       {"no logical destination was proposed (category=image); automatic execution is not "
        "eligible"}},
      // a pair off the allowlist
      {FC::image, DC::documents, 1.0, PolicyOutcome::review,
       {"category/destination pair (image, documents) is not on the rules-v1 AUTO-eligible "
        "allowlist"}},
      {FC::document, DC::executables, 1.0, PolicyOutcome::review,
       {"category/destination pair (document, executables) is not on the rules-v1 "
        "AUTO-eligible allowlist"}},
      // below the threshold
      {FC::image, DC::images, 0.99, PolicyOutcome::review,
       {"proposal confidence 0.99 does not satisfy the rules-v1 AUTO threshold (1.00)"}},
      {FC::code, DC::code, 0.999, PolicyOutcome::review,
       {"proposal confidence 1.00 does not satisfy the rules-v1 AUTO threshold (1.00)"}},
      {FC::audio, DC::audio, 0.0, PolicyOutcome::review,
       {"proposal confidence 0.00 does not satisfy the rules-v1 AUTO threshold (1.00)"}},
  };
  for (const auto& c : cases) {
    FileProposal p = proposal(c.category, c.destination, c.confidence);
    PolicyDecision d = engine().evaluate(p);
    // Label identifying a failing row as category/destination/confidence, with - when there is no
    // destination.
    const std::string label = to_string(c.category) + "/" +
                              (c.destination ? to_string(*c.destination) : "-") + "/" +
                              std::to_string(c.confidence);
    EXPECT_EQ(d.decision(), c.outcome) << label;
    EXPECT_EQ(d.reasons(), c.reasons) << label;
    EXPECT_EQ(d.proposal_id(), p.id());
    EXPECT_EQ(d.file_id(), p.file_id());
    EXPECT_EQ(d.source_category(), c.category);
    EXPECT_EQ(d.destination_category(), c.destination);
    // The decision keeps the proposal's confidence exactly, not rounded as in the reason text.
    EXPECT_EQ(d.proposal_confidence(), c.confidence);
    EXPECT_EQ(d.policy_engine_id(), "rules-v1");
    EXPECT_EQ(d.proposal_engine_id(), "rules-v1");
    EXPECT_EQ(d.evaluated_at(), kEvaluated);
  }
}

// Two evaluations of the same proposal must get distinct decision ids while giving identical
// reasons.
TEST(PolicyEngineTest, ReEvaluationIsANewDecision) {
  FileProposal p = proposal(FileCategory::image, DestinationCategory::images, 1.0);
  PolicyDecision a = engine().evaluate(p);
  PolicyDecision b = engine().evaluate(p);
  EXPECT_NE(a.id(), b.id());
  EXPECT_EQ(a.reasons(), b.reasons());
}

TEST(PolicyEngineTest, EventPayloadKeysInOrder) {
  FileProposal p = proposal(FileCategory::unknown, std::nullopt, 0.0);
  PolicyDecision d = engine().evaluate(p);
  DomainEvent e = policy_decision_event(d);
  EXPECT_EQ(e.event_type(), EventType::policy_evaluated);
  EXPECT_EQ(e.entity_type(), EntityType::policy_decision);
  EXPECT_EQ(e.entity_id(), d.id());
  EXPECT_EQ(e.timestamp(), kEvaluated);
  Json expected = Json::object();
  expected["proposal_id"] = p.id().str();
  expected["file_id"] = p.file_id().str();
  expected["decision"] = "review";
  expected["source_category"] = "unknown";
  expected["destination_category"] = nullptr;
  expected["proposal_confidence"] = 0.0;
  expected["proposal_engine_id"] = "rules-v1";
  expected["policy_engine_id"] = "rules-v1";
  expected["reasons"] = d.reasons();
  // Comparing the dumped text checks the serialised form exactly, including a null
  // destination_category and a 0.0 confidence.
  EXPECT_EQ(e.payload().dump(), expected.dump());

  // An auto decision for code carries a non-null destination and all three auto reasons.
  DomainEvent a = policy_decision_event(
      engine().evaluate(proposal(FileCategory::code, DestinationCategory::code, 1.0)));
  EXPECT_EQ(a.payload()["decision"], "auto");
  EXPECT_EQ(a.payload()["destination_category"], "code");
  EXPECT_EQ(a.payload()["reasons"].size(), 3u);
}

TEST(PolicyEngineTest, EventReadsBackAsTheDecision) {
  const PolicyDecision decisions[] = {
      engine().evaluate(proposal(FileCategory::unknown, std::nullopt, 0.0)),
      engine().evaluate(proposal(FileCategory::code, DestinationCategory::code, 1.0)),
  };
  // The round trip through the event must give an equal decision, both with a null and with a
  // present destination.
  for (const PolicyDecision& d : decisions) {
    EXPECT_EQ(policy_decision_from_event(policy_decision_event(d)), d);
  }
}

}  // namespace
}  // namespace ordwyn
