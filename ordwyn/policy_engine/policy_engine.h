// PolicyEngine: decides whether a proposal may be organised without asking.
//
// Default deny: `auto` only when every rule allows it; otherwise `review`.
// Confidence never grants permission by itself, and `auto` is eligibility,
// not an action. No rule here produces `block`. Pure apart from the clock.
//
// Rules, first that applies decides:
//   1. no proposed destination                      -> review
//   2. category executable (any confidence)         -> review
//   3. (category, destination) not AUTO-eligible    -> review
//   4. confidence >= AUTO_CONFIDENCE_THRESHOLD      -> auto
//   5. otherwise                                    -> review
// The reason texts are fixed apart from categories and the confidence
// (two decimals); see policy_engine.cpp.
#ifndef ORDWYN_POLICY_ENGINE_POLICY_ENGINE_H_
#define ORDWYN_POLICY_ENGINE_POLICY_ENGINE_H_

#include <array>
#include <string_view>
#include <utility>

#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/utc_time.h"

namespace ordwyn {

inline constexpr std::string_view POLICY_ENGINE_ID = "rules-v1";
inline constexpr double AUTO_CONFIDENCE_THRESHOLD = 1.0;

// The pairs that may be decided `auto`, kept apart from the proposal table:
// that one says where a file would go, this one what may go there without a
// person. executable -> executables is deliberately absent.
inline constexpr std::array<std::pair<FileCategory, DestinationCategory>, 6> AUTO_ELIGIBLE_PAIRS{{
    {FileCategory::document, DestinationCategory::documents},
    {FileCategory::image, DestinationCategory::images},
    {FileCategory::audio, DestinationCategory::audio},
    {FileCategory::video, DestinationCategory::video},
    {FileCategory::archive, DestinationCategory::archives},
    {FileCategory::code, DestinationCategory::code},
}};

bool is_auto_eligible_pair(FileCategory category, DestinationCategory destination);

class PolicyEngine {
 public:
  explicit PolicyEngine(Clock clock = system_clock()) : clock_(std::move(clock)) {}

  // Never fails for a valid proposal; each call is a new decision (new id).
  PolicyDecision evaluate(const FileProposal& proposal) const;

 private:
  Clock clock_;
};

// The "policy_evaluated" event: entity the decision, timestamp evaluated_at,
// a new event id; payload keys in order proposal_id, file_id, decision,
// source_category, destination_category, proposal_confidence,
// proposal_engine_id, policy_engine_id, reasons. Persists nothing.
DomainEvent policy_decision_event(const PolicyDecision& decision);

// The decision a "policy_evaluated" event holds: id the entity,
// evaluated_at the timestamp, every other field from the payload key of the
// same name. Each key must be present (null where the field allows it);
// other keys are passed over. Throws std::invalid_argument (a
// DomainValidationError when the record refuses a value) on a payload that
// cannot be read.
PolicyDecision policy_decision_from_event(const DomainEvent& event);

}  // namespace ordwyn

#endif  // ORDWYN_POLICY_ENGINE_POLICY_ENGINE_H_
