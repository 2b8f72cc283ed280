#include "ordwyn/application/queries.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

namespace ordwyn {

namespace {

constexpr std::string_view kReviewDecisionKey = "policy_decision_id";

// Gathers a record's JSON form from an event payload. Every key named here
// must be present in the payload (JSON null included); only take_optional
// lets a key be missing.
class PayloadMapper {
 public:
  explicit PayloadMapper(const Json& payload) : payload_(payload) {}

  PayloadMapper& take(std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) take_as(key, key);
    return *this;
  }
  PayloadMapper& take_as(std::string_view field, std::string_view key) {
    auto found = payload_.find(std::string(key));
    if (found == payload_.end()) {
      missing_.emplace_back(key);
    } else {
      out_[std::string(field)] = *found;
    }
    return *this;
  }
  PayloadMapper& take_optional(std::string_view key) {
    auto found = payload_.find(std::string(key));
    if (found != payload_.end()) out_[std::string(key)] = *found;
    return *this;
  }
  PayloadMapper& set(std::string_view field, Json value) {
    out_[std::string(field)] = std::move(value);
    return *this;
  }

  // Throws std::invalid_argument naming every missing key.
  const Json& finish() const {
    if (!missing_.empty()) {
      std::string text = "payload is missing required key(s): ";
      for (std::size_t i = 0; i < missing_.size(); ++i) {
        if (i > 0) text += ", ";
        text += missing_[i];
      }
      throw std::invalid_argument(text);
    }
    return out_;
  }

 private:
  const Json& payload_;
  Json out_ = Json::object();
  std::vector<std::string> missing_;
};

LookupFailure malformed(const Uuid& asked_id, std::string_view error) {
  return LookupFailure{LookupStatus::malformed,
                       "failed to reconstruct event payload for " + asked_id.str() + ": " +
                           std::string(error)};
}

// Runs `build`; any refusal while rebuilding (a missing key, a value of the
// wrong kind, the record's own validation) becomes "malformed".
template <class Record, class Build>
LookupResult<Record> rebuild(const Uuid& asked_id, Build&& build) {
  try {
    return LookupResult<Record>(build());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return malformed(asked_id, error.what());
  }
}

// The record builders below follow the payload tables: each key the event
// builders write that the record needs, the event's own id or timestamp
// where the table says so.

FileProposal proposal_from_event(const DomainEvent& event) {
  PayloadMapper m(event.payload());
  m.set("id", event.entity_id().str())
      .take({"file_id", "proposed_name", "proposed_destination_category", "category", "confidence",
             "source_classification_confidence", "source_classifier_id", "reasons",
             "proposal_engine_id", "expected_size", "expected_created_at", "expected_modified_at",
             "sha256"})
      .set("created_at", event.timestamp().payload_text());
  return FileProposal::from_json(m.finish());
}

PolicyDecision policy_decision_from_event(const DomainEvent& event) {
  PayloadMapper m(event.payload());
  m.set("id", event.entity_id().str())
      .take({"proposal_id", "file_id", "decision", "reasons", "policy_engine_id", "source_category",
             "destination_category", "proposal_confidence", "proposal_engine_id"})
      .set("evaluated_at", event.timestamp().payload_text());
  return PolicyDecision::from_json(m.finish());
}

HumanReviewDecision review_from_event(const DomainEvent& event) {
  PayloadMapper m(event.payload());
  m.take_as("id", "review_id")
      .take({"policy_decision_id", "proposal_id", "file_id", "outcome", "destination_category",
             "review_source", "note", "policy_engine_id", "proposal_engine_id",
             "human_review_engine_id"})
      .set("reviewed_at", event.timestamp().payload_text());
  return HumanReviewDecision::from_json(m.finish());
}

TransactionResult transaction_result_from_event(const DomainEvent& event) {
  PayloadMapper m(event.payload());
  m.set("request_id", event.entity_id().str())
      .take({"file_id", "proposal_id", "policy_decision_id", "operation", "source_path",
             "destination_path", "destination_category", "expected_sha256", "expected_size",
             "status", "rejection_code", "failure_reason", "verified_sha256", "evaluated_at",
             "started_at", "completed_at", "transaction_engine_id"})
      .take_optional("batch_id");
  return TransactionResult::from_json(m.finish());
}

VaultCaptureResult capture_result_from_event(const DomainEvent& event) {
  PayloadMapper m(event.payload());
  m.set("request_id", event.entity_id().str())
      .take({"file_id", "source_path", "expected_sha256", "expected_size", "status",
             "rejection_code", "failure_reason", "verified_sha256", "verified_size",
             "vault_object_path", "evaluated_at", "started_at", "completed_at",
             "vault_engine_id"});
  return VaultCaptureResult::from_json(m.finish());
}

RecoveryResult recovery_result_from_event(const DomainEvent& event) {
  PayloadMapper m(event.payload());
  m.set("request_id", event.entity_id().str())
      .take({"operation", "file_id", "original_transaction_id", "source_path", "destination_path",
             "expected_sha256", "vault_object_path", "status", "rejection_code", "failure_reason",
             "verified_sha256", "evaluated_at", "started_at", "completed_at",
             "recovery_engine_id"});
  return RecoveryResult::from_json(m.finish());
}

// The first event of the entity (store order), rebuilt; later ones ignored.
template <class Record>
LookupResult<Record> find_single(const OrdwynStore& store, EntityType entity_type, const Uuid& id,
                                 std::string_view not_found_noun,
                                 Record (*from_event)(const DomainEvent&)) {
  std::vector<DomainEvent> events = store.list_events(entity_type, id);
  if (events.empty()) {
    return LookupFailure{LookupStatus::not_found,
                         "no " + std::string(not_found_noun) + " with id=" + id.str()};
  }
  return rebuild<Record>(id, [&] { return from_event(events.front()); });
}

// Whether a review payload names the decision: the key present and its value
// the decision's canonical text, exactly.
bool review_names_decision(const DomainEvent& event, const std::string& decision_text) {
  const Json& payload = event.payload();
  auto found = payload.find(std::string(kReviewDecisionKey));
  return found != payload.end() && found->is_string() &&
         found->get_ref<const std::string&>() == decision_text;
}

ReviewLookup decide_review(const std::vector<const DomainEvent*>& matches,
                           const Uuid& policy_decision_id) {
  if (matches.empty()) return std::optional<HumanReviewDecision>();
  if (matches.size() > 1) {
    return LookupFailure{LookupStatus::ambiguous,
                         std::to_string(matches.size()) +
                             " HUMAN_REVIEW_RECORDED events found for policy_decision_id=" +
                             policy_decision_id.str()};
  }
  LookupResult<HumanReviewDecision> rebuilt = rebuild<HumanReviewDecision>(
      policy_decision_id, [&] { return review_from_event(*matches.front()); });
  if (auto* failure = std::get_if<LookupFailure>(&rebuilt)) return std::move(*failure);
  return std::optional<HumanReviewDecision>(std::get<HumanReviewDecision>(std::move(rebuilt)));
}

// The requested/terminal rule of one entity kind.
struct TerminalRule {
  EntityType entity_type;
  EventType requested;
  std::vector<EventType> terminals;
  std::vector<EventType> may_stand_alone;
};

bool contains(const std::vector<EventType>& types, EventType type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

template <class Record>
LookupResult<Record> find_requested_and_terminal(const OrdwynStore& store, const TerminalRule& rule,
                                                 const Uuid& id,
                                                 Record (*from_event)(const DomainEvent&)) {
  const std::vector<DomainEvent> events = store.list_events(rule.entity_type, id);
  if (events.empty()) return LookupFailure{LookupStatus::not_found, "no events for id=" + id.str()};

  std::size_t requested = 0;
  std::vector<const DomainEvent*> terminals;
  for (const DomainEvent& event : events) {
    if (event.event_type() == rule.requested) ++requested;
    if (contains(rule.terminals, event.event_type())) terminals.push_back(&event);
  }
  if (requested > 1) {
    return LookupFailure{LookupStatus::ambiguous,
                         std::to_string(requested) + " REQUESTED events for id=" + id.str()};
  }
  if (terminals.empty()) {
    return LookupFailure{LookupStatus::incomplete,
                         "REQUESTED without a terminal event for id=" + id.str()};
  }
  if (terminals.size() > 1) {
    return LookupFailure{LookupStatus::ambiguous, std::to_string(terminals.size()) +
                                                      " conflicting terminal events for id=" +
                                                      id.str()};
  }
  const DomainEvent& terminal = *terminals.front();
  if (requested == 0 && !contains(rule.may_stand_alone, terminal.event_type())) {
    return LookupFailure{LookupStatus::ambiguous,
                         "terminal event without a REQUESTED event for id=" + id.str()};
  }
  return rebuild<Record>(id, [&] { return from_event(terminal); });
}

const TerminalRule& transaction_rule() {
  static const TerminalRule rule{
      EntityType::transaction,
      EventType::transaction_requested,
      {EventType::transaction_succeeded, EventType::transaction_rejected,
       EventType::transaction_failed},
      {EventType::transaction_rejected}};
  return rule;
}

const TerminalRule& capture_rule() {
  static const TerminalRule rule{
      EntityType::vault_capture,
      EventType::vault_capture_requested,
      {EventType::vault_capture_succeeded, EventType::vault_capture_failed},
      {}};
  return rule;
}

const TerminalRule& recovery_rule() {
  static const TerminalRule rule{
      EntityType::recovery,
      EventType::recovery_requested,
      {EventType::recovery_succeeded, EventType::recovery_rejected, EventType::recovery_failed},
      {EventType::recovery_rejected}};
  return rule;
}

}  // namespace

LookupResult<FileProposal> find_proposal(const OrdwynStore& store, const Uuid& proposal_id) {
  return find_single<FileProposal>(store, EntityType::proposal, proposal_id, "proposal",
                                   &proposal_from_event);
}

LookupResult<PolicyDecision> find_policy_decision(const OrdwynStore& store,
                                                  const Uuid& policy_decision_id) {
  return find_single<PolicyDecision>(store, EntityType::policy_decision, policy_decision_id,
                                     "policy decision", &policy_decision_from_event);
}

ReviewLookup find_effective_human_review(const OrdwynStore& store,
                                         const Uuid& policy_decision_id) {
  const std::string decision_text = policy_decision_id.str();
  // The store narrows the listing to events whose payload may name the
  // decision; the exact rule is applied here, as for the full listing.
  const std::vector<DomainEvent> candidates =
      store.list_events_by_type_containing(EventType::human_review_recorded, decision_text);
  std::vector<const DomainEvent*> matches;
  for (const DomainEvent& event : candidates) {
    if (review_names_decision(event, decision_text)) matches.push_back(&event);
  }
  return decide_review(matches, policy_decision_id);
}

ReviewPrefetch ReviewPrefetch::load(const OrdwynStore& store) {
  ReviewPrefetch prefetch;
  for (DomainEvent& event : store.list_events_by_type(EventType::human_review_recorded)) {
    const Json& payload = event.payload();
    auto found = payload.find(std::string(kReviewDecisionKey));
    if (found == payload.end() || !found->is_string()) continue;
    std::string key = found->get<std::string>();
    prefetch.by_decision_[std::move(key)].push_back(std::move(event));
  }
  return prefetch;
}

ReviewLookup ReviewPrefetch::find(const Uuid& policy_decision_id) const {
  std::vector<const DomainEvent*> matches;
  auto found = by_decision_.find(policy_decision_id.str());
  if (found != by_decision_.end()) {
    for (const DomainEvent& event : found->second) matches.push_back(&event);
  }
  return decide_review(matches, policy_decision_id);
}

ReviewLookup LazyReviewPrefetch::find(const Uuid& policy_decision_id) {
  if (!loaded_) loaded_.emplace(ReviewPrefetch::load(*store_));
  return loaded_->find(policy_decision_id);
}

LookupResult<TransactionResult> find_transaction_result(const OrdwynStore& store,
                                                        const Uuid& transaction_id) {
  return find_requested_and_terminal<TransactionResult>(store, transaction_rule(), transaction_id,
                                                        &transaction_result_from_event);
}

LookupResult<VaultCaptureResult> find_capture_result(const OrdwynStore& store,
                                                     const Uuid& capture_id) {
  return find_requested_and_terminal<VaultCaptureResult>(store, capture_rule(), capture_id,
                                                         &capture_result_from_event);
}

LookupResult<RecoveryResult> find_recovery_result(const OrdwynStore& store,
                                                  const Uuid& recovery_id) {
  return find_requested_and_terminal<RecoveryResult>(store, recovery_rule(), recovery_id,
                                                     &recovery_result_from_event);
}

std::map<Uuid, RecoveryResult> find_successful_recoveries(const OrdwynStore& store) {
  std::map<Uuid, RecoveryResult> undone;
  // A recovery with several succeeded events gives the same (ambiguous)
  // answer each time: look each one up once.
  std::set<Uuid> seen;
  for (const DomainEvent& event : store.list_events_by_type(EventType::recovery_succeeded)) {
    if (!seen.insert(event.entity_id()).second) continue;
    LookupResult<RecoveryResult> found = find_recovery_result(store, event.entity_id());
    const auto* result = std::get_if<RecoveryResult>(&found);
    if (result == nullptr || result->status() != RecoveryStatus::succeeded ||
        !result->original_transaction_id()) {
      continue;
    }
    undone.insert_or_assign(*result->original_transaction_id(), *result);
  }
  return undone;
}

}  // namespace ordwyn
