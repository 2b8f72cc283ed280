/*
 * Implements the review engine's steps. record() checks that a policy decision and its proposal
 * belong together and that the decision may be reviewed, then builds the review.
 * human_review_recorded_event() turns a review into its event payload, and
 * human_review_from_event() and reviewed_decision_text() read such a payload back. The clock is
 * read only after every check has passed.
 */
#include "ordwyn/human_review_engine/human_review_engine.h"

#include "ordwyn/domain/payload_mapper.h"
#include "ordwyn/domain/record_reader.h"

namespace ordwyn {

HumanReviewDecision HumanReviewEngine::record(const PolicyDecision& policy_decision,
                                              const FileProposal& proposal,
                                              HumanReviewOutcome outcome,
                                              ReviewSource review_source,
                                              std::optional<std::string> note) const {
  // Linkage is checked before the outcome, so a mismatched pair is reported as a mismatch even
  // when the decision is also auto or block.
  if (policy_decision.proposal_id() != proposal.id()) {
    throw InvalidHumanReviewError("policy_decision.proposal_id does not match proposal.id");
  }
  if (policy_decision.file_id() != proposal.file_id()) {
    throw InvalidHumanReviewError("policy_decision.file_id does not match proposal.file_id");
  }
  if (policy_decision.destination_category() != proposal.proposed_destination_category()) {
    throw InvalidHumanReviewError(
        "policy_decision.destination_category does not match "
        "proposal.proposed_destination_category");
  }
  if (policy_decision.decision() == PolicyOutcome::auto_) {
    throw InvalidHumanReviewError(
        "AUTO does not require human review -- creating a review is redundant");
  }
  if (policy_decision.decision() == PolicyOutcome::block) {
    throw InvalidHumanReviewError("BLOCK cannot be overridden by human review in OW-009");
  }
  // Only approve needs a destination; a skip on a proposal without one passes and is recorded with
  // destination_category null.
  if (outcome == HumanReviewOutcome::approve && !proposal.proposed_destination_category()) {
    throw InvalidHumanReviewError("APPROVE requires a proposal with a logical destination");
  }
  // Field values are copied from the two inputs. create() assigns the new id and may still refuse
  // a value, such as an empty note.
  return HumanReviewDecision::create({
      .policy_decision_id = policy_decision.id(),
      .proposal_id = proposal.id(),
      .file_id = proposal.file_id(),
      .outcome = outcome,
      .destination_category = proposal.proposed_destination_category(),
      .reviewed_at = clock_(),
      .review_source = review_source,
      .note = std::move(note),
      .policy_engine_id = policy_decision.policy_engine_id(),
      .proposal_engine_id = proposal.proposal_engine_id(),
      .human_review_engine_id = std::string(HUMAN_REVIEW_ENGINE_ID),
  });
}

DomainEvent human_review_recorded_event(const HumanReviewDecision& review) {
  Json payload = Json::object();
  payload["review_id"] = review.id().str();
  payload["policy_decision_id"] = review.policy_decision_id().str();
  payload["proposal_id"] = review.proposal_id().str();
  payload["file_id"] = review.file_id().str();
  payload["outcome"] = to_string(review.outcome());
  // Optional fields become JSON null when absent, so every key is present in every payload, as
  // human_review_from_event requires.
  payload["destination_category"] = enum_or_null(review.destination_category());
  payload["policy_engine_id"] = review.policy_engine_id();
  payload["proposal_engine_id"] = review.proposal_engine_id();
  payload["reviewed_at"] = review.reviewed_at().payload_text();
  payload["review_source"] = to_string(review.review_source());
  payload["note"] = text_or_null(review.note());
  payload["human_review_engine_id"] = review.human_review_engine_id();
  return DomainEvent::create({
      .event_type = EventType::human_review_recorded,
      .timestamp = review.reviewed_at(),
      .entity_type = EntityType::human_review,
      .entity_id = review.id(),
      .payload = std::move(payload),
  });
}

HumanReviewDecision human_review_from_event(const DomainEvent& event) {
  // review_id is renamed to the record's id key and the listed keys are copied. reviewed_at is
  // then replaced by the event's timestamp text, so the payload's own reviewed_at never reaches
  // the record.
  PayloadMapper m(event.payload());
  m.take_as("id", "review_id")
      .take({"policy_decision_id", "proposal_id", "file_id", "outcome", "destination_category",
             "review_source", "note", "policy_engine_id", "proposal_engine_id",
             "human_review_engine_id"})
      .set("reviewed_at", event.timestamp().payload_text());
  return HumanReviewDecision::from_json(m.finish());
}

std::optional<std::string> reviewed_decision_text(const Json& payload) {
  // Gives absent instead of throwing when the key is missing or not text, as the tests show.
  RecordReader r(payload, "human_review_recorded payload");
  return r.with_default<std::string>("policy_decision_id", read_text);
}

}  // namespace ordwyn
