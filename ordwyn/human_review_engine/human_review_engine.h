// HumanReviewEngine: validates a person's approve or skip on one `review`
// policy decision and builds the HumanReviewDecision with its event.
//
// It records a decision only: it never moves, inspects or names a file on
// disk and reads no history, so it cannot know whether the decision was
// already reviewed. One effective review per decision is the application's
// rule (checked under its review lock before calling `record`).
#ifndef ORDWYN_HUMAN_REVIEW_ENGINE_HUMAN_REVIEW_ENGINE_H_
#define ORDWYN_HUMAN_REVIEW_ENGINE_HUMAN_REVIEW_ENGINE_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/utc_time.h"

namespace ordwyn {

inline constexpr std::string_view HUMAN_REVIEW_ENGINE_ID = "v1";

// The call itself is not allowed. Never persisted: a refused call leaves no
// record. The application turns it into the reason `not_eligible_for_review`.
class InvalidHumanReviewError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class HumanReviewEngine {
 public:
  explicit HumanReviewEngine(Clock clock = system_clock()) : clock_(std::move(clock)) {}

  // Checks, in order, throwing InvalidHumanReviewError at the first failure:
  //   "policy_decision.proposal_id does not match proposal.id"
  //   "policy_decision.file_id does not match proposal.file_id"
  //   "policy_decision.destination_category does not match
  //    proposal.proposed_destination_category"
  //   "AUTO does not require human review -- creating a review is redundant"
  //   "BLOCK cannot be overridden by human review in OW-009"
  //   "APPROVE requires a proposal with a logical destination"
  // Then builds the review (new id, reviewed_at from the clock, engine ids
  // copied). An empty note is refused by the record itself with a
  // DomainValidationError, which is not an InvalidHumanReviewError.
  HumanReviewDecision record(const PolicyDecision& policy_decision, const FileProposal& proposal,
                             HumanReviewOutcome outcome,
                             ReviewSource review_source = ReviewSource::user,
                             std::optional<std::string> note = std::nullopt) const;

 private:
  Clock clock_;
};

// The "human_review_recorded" event: entity the review's own id, timestamp
// reviewed_at, a new event id; payload keys in order review_id,
// policy_decision_id, proposal_id, file_id, outcome, destination_category,
// policy_engine_id, proposal_engine_id, reviewed_at, review_source, note,
// human_review_engine_id. Persists nothing.
DomainEvent human_review_recorded_event(const HumanReviewDecision& review);

// The review a "human_review_recorded" event holds: id from "review_id",
// reviewed_at the event's timestamp (the payload's copy is passed over),
// every other field from the payload key of the same name. Each key must be
// present (null where the field allows it); other keys are passed over.
// Throws std::invalid_argument (a DomainValidationError when the record
// refuses a value) on a payload that cannot be read.
HumanReviewDecision human_review_from_event(const DomainEvent& event);

// The text of the payload's "policy_decision_id" exactly as stored, or
// absent when the key is missing or not text. Reviews are matched to their
// decision by this text, so another spelling of the same id never matches.
std::optional<std::string> reviewed_decision_text(const Json& payload);

}  // namespace ordwyn

#endif  // ORDWYN_HUMAN_REVIEW_ENGINE_HUMAN_REVIEW_ENGINE_H_
