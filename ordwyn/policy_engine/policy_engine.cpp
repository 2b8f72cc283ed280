/*
 * Turns a file proposal into an auto or review policy decision, and maps such decisions to and
 * from domain events. decide applies its rules in a fixed order and returns at the first one that
 * settles the case, with readable reasons. evaluate stamps the verdict with the injected clock and
 * copies the proposal's ids, category, destination and confidence into the decision.
 * policy_decision_event and policy_decision_from_event mirror each other over the payload fields,
 * with id and evaluated_at carried by the event envelope.
 */
#include "ordwyn/policy_engine/policy_engine.h"

#include <cstdio>
#include <string>
#include <vector>

#include "ordwyn/domain/payload_mapper.h"
#include "ordwyn/domain/record_reader.h"

namespace ordwyn {

namespace {

std::string two_decimals(double value) {
  char buf[64];
  // Fixed two-place text keeps the reasons uniform; for example, 0.9 becomes "0.90".
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

struct Verdict {
  PolicyOutcome outcome;
  std::vector<std::string> reasons;
};

Verdict decide(const FileProposal& proposal) {
  const std::string policy(POLICY_ENGINE_ID);
  const std::string category = to_string(proposal.category());
  const std::string threshold = two_decimals(AUTO_CONFIDENCE_THRESHOLD);
  const std::string confidence = two_decimals(proposal.confidence());

  const auto& destination = proposal.proposed_destination_category();
  if (!destination) {
    return {PolicyOutcome::review,
            {"no logical destination was proposed (category=" + category +
             "); automatic execution is not eligible"}};
  }
  // Checked before the allowlist and the confidence test, so an executable with a destination goes
  // to review whatever its pair or confidence.
  if (proposal.category() == FileCategory::executable) {
    return {PolicyOutcome::review,
            {"category executable requires review under policy " + policy,
             "confidence does not override this category rule"}};
  }
  const std::string pair = "category/destination pair (" + category + ", " +
                           to_string(*destination) + ")";
  if (!is_auto_eligible_pair(proposal.category(), *destination)) {
    return {PolicyOutcome::review, {pair + " is not on the " + policy + " AUTO-eligible allowlist"}};
  }
  // With >=, a confidence exactly equal to the threshold qualifies. Only this branch yields auto_,
  // and it gives three reasons where the review branches give one or two.
  if (proposal.confidence() >= AUTO_CONFIDENCE_THRESHOLD) {
    return {PolicyOutcome::auto_,
            {"destination category " + to_string(*destination) + " exists",
             pair + " is on the " + policy + " AUTO-eligible allowlist",
             "proposal confidence " + confidence + " satisfies the " + policy + " AUTO threshold (" +
                 threshold + ")"}};
  }
  return {PolicyOutcome::review,
          {"proposal confidence " + confidence + " does not satisfy the " + policy +
           " AUTO threshold (" + threshold + ")"}};
}

}  // namespace

bool is_auto_eligible_pair(FileCategory category, DestinationCategory destination) {
  // A linear scan of AUTO_ELIGIBLE_PAIRS; the category and the destination must both match the
  // same entry.
  for (const auto& [c, d] : AUTO_ELIGIBLE_PAIRS) {
    if (c == category && d == destination) return true;
  }
  return false;
}

PolicyDecision PolicyEngine::evaluate(const FileProposal& proposal) const {
  Verdict verdict = decide(proposal);
  return PolicyDecision::create({
      .proposal_id = proposal.id(),
      .file_id = proposal.file_id(),
      .decision = verdict.outcome,
      .reasons = std::move(verdict.reasons),
      .evaluated_at = clock_(),
      .policy_engine_id = std::string(POLICY_ENGINE_ID),
      .source_category = proposal.category(),
      .destination_category = proposal.proposed_destination_category(),
      .proposal_confidence = proposal.confidence(),
      .proposal_engine_id = proposal.proposal_engine_id(),
  });
}

DomainEvent policy_decision_event(const PolicyDecision& decision) {
  Json payload = Json::object();
  payload["proposal_id"] = decision.proposal_id().str();
  payload["file_id"] = decision.file_id().str();
  payload["decision"] = to_string(decision.decision());
  payload["source_category"] = to_string(decision.source_category());
  // Uses enum_or_null, so a decision with no destination stores JSON null in this field.
  payload["destination_category"] = enum_or_null(decision.destination_category());
  payload["proposal_confidence"] = decision.proposal_confidence();
  payload["proposal_engine_id"] = decision.proposal_engine_id();
  payload["policy_engine_id"] = decision.policy_engine_id();
  payload["reasons"] = decision.reasons();
  return DomainEvent::create({
      .event_type = EventType::policy_evaluated,
      .timestamp = decision.evaluated_at(),
      .entity_type = EntityType::policy_decision,
      .entity_id = decision.id(),
      .payload = std::move(payload),
  });
}

PolicyDecision policy_decision_from_event(const DomainEvent& event) {
  PayloadMapper m(event.payload());
  // id and evaluated_at are not in the payload; they are rebuilt from the event's entity id and
  // timestamp, which is where policy_decision_event put them.
  m.set("id", event.entity_id().str())
      .take({"proposal_id", "file_id", "decision", "reasons", "policy_engine_id", "source_category",
             "destination_category", "proposal_confidence", "proposal_engine_id"})
      .set("evaluated_at", event.timestamp().payload_text());
  return PolicyDecision::from_json(m.finish());
}

}  // namespace ordwyn
