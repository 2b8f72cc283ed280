/*
 * Rebuilds domain records from the event store and turns every outcome into a LookupResult: the
 * record, or a LookupFailure with status not_found, malformed, ambiguous or incomplete. The
 * single-id lookups read one entity's events, while the batch forms read many entities in one
 * store call and apply the same per-id decision. Proposals and policy decisions take the entity's
 * first event. Transactions, vault captures and recoveries go through a requested/terminal rule.
 * Human reviews are matched by the decision id named in their payload, either per query or from a
 * prefetch of all review events. Succeeded recoveries are scanned slice by slice to find which
 * transactions were undone.
 */
#include "ordwyn/application/queries.h"

#include <algorithm>
#include <exception>
#include <new>
#include <unordered_set>
#include <stdexcept>
#include <utility>

#include "ordwyn/human_review_engine/human_review_engine.h"
#include "ordwyn/policy_engine/policy_engine.h"
#include "ordwyn/proposal_engine/proposal_engine.h"
#include "ordwyn/recovery_engine/recovery_payloads.h"
#include "ordwyn/transaction_engine/transaction_payloads.h"
#include "ordwyn/vault_engine/vault_engine.h"

namespace ordwyn {

namespace {

// Builds the failure text from the asked id and the exception message, as "failed to reconstruct
// event payload for <id>: <what>".
LookupFailure malformed(const Uuid& asked_id, std::string_view error) {
  return LookupFailure{LookupStatus::malformed,
                       "failed to reconstruct event payload for " + asked_id.str() + ": " +
                           std::string(error)};
}

// Runs `build`; any refusal while rebuilding (a missing key, a value of the
// wrong kind, the record's own validation) becomes "malformed".
template <class Record, class Build>
LookupResult<Record> rebuild(const Uuid& asked_id, Build&& build) {
  // bad_alloc is rethrown so that running out of memory is not reported as a malformed record.
  // Every other std::exception becomes malformed, and exceptions not derived from std::exception
  // propagate.
  try {
    return LookupResult<Record>(build());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return malformed(asked_id, error.what());
  }
}

// The first event of the entity (store order), rebuilt; later ones ignored.
template <class Record>
LookupResult<Record> decide_single(const std::vector<DomainEvent>& events, const Uuid& id,
                                   std::string_view not_found_noun,
                                   Record (*from_event)(const DomainEvent&)) {
  // An empty event list is not_found, worded with the caller's noun, for example "no policy
  // decision with id=<id>".
  if (events.empty()) {
    return LookupFailure{LookupStatus::not_found,
                         "no " + std::string(not_found_noun) + " with id=" + id.str()};
  }
  return rebuild<Record>(id, [&] { return from_event(events.front()); });
}

template <class Record>
LookupResult<Record> find_single(const OrdwynStore& store, EntityType entity_type, const Uuid& id,
                                 std::string_view not_found_noun,
                                 Record (*from_event)(const DomainEvent&)) {
  return decide_single(store.list_events(entity_type, id), id, not_found_noun, from_event);
}

// The lookups of many ids of one entity type from one store read.
template <class Record, class Decide>
std::vector<LookupResult<Record>> find_many(const OrdwynStore& store, EntityType entity_type,
                                            std::span<const Uuid> ids, Decide&& decide) {
  // events[i] is used as the event list of ids[i], so the result vector has one entry per
  // requested id, in the caller's order.
  const std::vector<std::vector<DomainEvent>> events =
      store.list_events_for_entities(entity_type, ids);
  std::vector<LookupResult<Record>> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) out.push_back(decide(events[i], ids[i]));
  return out;
}

// Whether a review payload names the decision: its value the decision's
// canonical text, exactly.
bool review_names_decision(const DomainEvent& event, const std::string& decision_text) {
  // reviewed_decision_text yields an optional, so a payload without the key compares unequal and
  // never matches.
  return reviewed_decision_text(event.payload()) == decision_text;
}

ReviewLookup decide_review(const std::vector<const DomainEvent*>& matches,
                           const Uuid& policy_decision_id) {
  // No matching review is a success holding an empty optional rather than a failure, which lets
  // callers tell "not reviewed" apart from an error. Two or more matches are ambiguous even when
  // they agree.
  if (matches.empty()) return std::optional<HumanReviewDecision>();
  if (matches.size() > 1) {
    return LookupFailure{LookupStatus::ambiguous,
                         std::to_string(matches.size()) +
                             " HUMAN_REVIEW_RECORDED events found for policy_decision_id=" +
                             policy_decision_id.str()};
  }
  LookupResult<HumanReviewDecision> rebuilt = rebuild<HumanReviewDecision>(
      policy_decision_id, [&] { return human_review_from_event(*matches.front()); });
  // Only a single match is rebuilt; a rebuild failure is passed through as malformed.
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
LookupResult<Record> decide_requested_and_terminal(const std::vector<DomainEvent>& events,
                                                   const TerminalRule& rule, const Uuid& id,
                                                   Record (*from_event)(const DomainEvent&)) {
  if (events.empty()) return LookupFailure{LookupStatus::not_found, "no events for id=" + id.str()};

  // One pass counts requested events and collects terminals. Checks then run in order: more than
  // one requested is ambiguous; no terminal is incomplete, even with zero requested, as long as
  // the entity has events; several terminals are ambiguous; a lone terminal not allowed to stand
  // alone is ambiguous.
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
  // Worked cases for transactions: [transaction_rejected] alone is rebuilt because rejected may
  // stand alone; [transaction_failed] alone is ambiguous; [requested, succeeded, failed] is
  // ambiguous with "2 conflicting terminal events".
  return rebuild<Record>(id, [&] { return from_event(terminal); });
}

template <class Record>
LookupResult<Record> find_requested_and_terminal(const OrdwynStore& store, const TerminalRule& rule,
                                                 const Uuid& id,
                                                 Record (*from_event)(const DomainEvent&)) {
  return decide_requested_and_terminal(store.list_events(rule.entity_type, id), rule, id,
                                       from_event);
}

// Function-local statics are built once, on first use, and shared by every lookup. A rejected
// transaction is accepted without a request, while succeeded and failed need one.
const TerminalRule& transaction_rule() {
  static const TerminalRule rule{
      EntityType::transaction,
      EventType::transaction_requested,
      {EventType::transaction_succeeded, EventType::transaction_rejected,
       EventType::transaction_failed},
      {EventType::transaction_rejected}};
  return rule;
}

// Captures allow no standalone terminal, so every capture outcome needs its request.
const TerminalRule& capture_rule() {
  static const TerminalRule rule{
      EntityType::vault_capture,
      EventType::vault_capture_requested,
      {EventType::vault_capture_succeeded, EventType::vault_capture_failed},
      {}};
  return rule;
}

// As with transactions, only a rejected recovery is accepted without a request.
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

std::vector<LookupResult<FileProposal>> find_proposals(const OrdwynStore& store,
                                                       std::span<const Uuid> proposal_ids) {
  return find_many<FileProposal>(
      store, EntityType::proposal, proposal_ids,
      [](const std::vector<DomainEvent>& events, const Uuid& id) {
        return decide_single<FileProposal>(events, id, "proposal", &proposal_from_event);
      });
}

std::vector<LookupResult<PolicyDecision>> find_policy_decisions(
    const OrdwynStore& store, std::span<const Uuid> policy_decision_ids) {
  return find_many<PolicyDecision>(
      store, EntityType::policy_decision, policy_decision_ids,
      [](const std::vector<DomainEvent>& events, const Uuid& id) {
        return decide_single<PolicyDecision>(events, id, "policy decision",
                                             &policy_decision_from_event);
      });
}

ReviewLookup find_effective_human_review(const OrdwynStore& store,
                                         const Uuid& policy_decision_id) {
  const std::string decision_text = policy_decision_id.str();
  // The store narrows the listing to events whose payload may name the
  // decision; the exact rule is applied here, as for the full listing.
  const std::vector<DomainEvent> candidates =
      store.list_events_by_type_containing(EventType::human_review_recorded, decision_text);
  // The matches point into candidates, which stays alive until decide_review has returned.
  std::vector<const DomainEvent*> matches;
  for (const DomainEvent& event : candidates) {
    if (review_names_decision(event, decision_text)) matches.push_back(&event);
  }
  return decide_review(matches, policy_decision_id);
}

// Reads every review event once and groups the events by the decision text in their payload.
// Events without that key are dropped, so they can never match any decision. The events are moved
// into the map, which then owns them.
ReviewPrefetch ReviewPrefetch::load(const OrdwynStore& store) {
  ReviewPrefetch prefetch;
  for (DomainEvent& event : store.list_events_by_type(EventType::human_review_recorded)) {
    std::optional<std::string> key = reviewed_decision_text(event.payload());
    if (!key) continue;
    prefetch.by_decision_[std::move(*key)].push_back(std::move(event));
  }
  return prefetch;
}

// Applies the same decision as find_effective_human_review, but from memory. The pointers refer to
// events held in by_decision_ and stay valid while this prefetch is alive and unchanged.
ReviewLookup ReviewPrefetch::find(const Uuid& policy_decision_id) const {
  std::vector<const DomainEvent*> matches;
  auto found = by_decision_.find(policy_decision_id.str());
  if (found != by_decision_.end()) {
    for (const DomainEvent& event : found->second) matches.push_back(&event);
  }
  return decide_review(matches, policy_decision_id);
}

ReviewLookup LazyReviewPrefetch::find(const Uuid& policy_decision_id) {
  // Loads every review on the first find only; an instance that is never asked reads nothing.
  // Reviews recorded after that first load are not seen by this object.
  if (!loaded_) loaded_.emplace(ReviewPrefetch::load(*store_));
  return loaded_->find(policy_decision_id);
}

LookupResult<TransactionResult> find_transaction_result(const OrdwynStore& store,
                                                        const Uuid& transaction_id) {
  return find_requested_and_terminal<TransactionResult>(store, transaction_rule(), transaction_id,
                                                        &transaction_result_from_event);
}

std::vector<LookupResult<TransactionResult>> find_transaction_results(
    const OrdwynStore& store, std::span<const Uuid> transaction_ids) {
  return find_many<TransactionResult>(
      store, EntityType::transaction, transaction_ids,
      [](const std::vector<DomainEvent>& events, const Uuid& id) {
        return decide_requested_and_terminal<TransactionResult>(events, transaction_rule(), id,
                                                                &transaction_result_from_event);
      });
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

namespace {

// Calls `take` with every succeeded recovery that names an original
// transaction, in order of the recovery's first "recovery_succeeded" event.
// A recovery with several succeeded events gives the same (ambiguous)
// answer each time, so each is looked up once. Only the recovery ids are
// held across the call; the events are read a slice of recoveries at a time.
template <class Take>
void for_each_successful_recovery(const OrdwynStore& store, Take&& take) {
  std::vector<Uuid> recoveries;
  {
    // seen is scoped to this block, so its memory is released before the slices are read.
    std::unordered_set<Uuid> seen;
    store.visit_events_by_type(EventType::recovery_succeeded, [&](DomainEvent event) {
      if (seen.insert(event.entity_id()).second) recoveries.push_back(event.entity_id());
    });
  }
  // Each pass reads the events of one slice of at most kLookupSlice recoveries with a single store
  // call.
  for (std::size_t begin = 0; begin < recoveries.size(); begin += kLookupSlice) {
    const std::span<const Uuid> slice = lookup_slice(recoveries, begin);
    const std::vector<std::vector<DomainEvent>> events =
        store.list_events_for_entities(EntityType::recovery, slice);
    for (std::size_t i = 0; i < slice.size(); ++i) {
      LookupResult<RecoveryResult> found = decide_requested_and_terminal<RecoveryResult>(
          events[i], recovery_rule(), slice[i], &recovery_result_from_event);
      auto* result = std::get_if<RecoveryResult>(&found);
      // Lookup failures, recoveries that did not succeed, and successes without an original
      // transaction are skipped without any report.
      if (result == nullptr || result->status() != RecoveryStatus::succeeded ||
          !result->original_transaction_id()) {
        continue;
      }
      take(std::move(*result));
    }
  }
}

}  // namespace

std::map<Uuid, RecoveryResult> find_successful_recoveries(const OrdwynStore& store) {
  std::map<Uuid, RecoveryResult> undone;
  for_each_successful_recovery(store, [&](RecoveryResult result) {
    // Several recoveries of the same transaction overwrite one another, so the map keeps the one
    // taken last in first-succeeded-event order.
    const Uuid original = *result.original_transaction_id();
    undone.insert_or_assign(original, std::move(result));
  });
  return undone;
}

std::vector<Uuid> find_undone_move_ids(const OrdwynStore& store) {
  std::vector<Uuid> ids;
  for_each_successful_recovery(
      store, [&](RecoveryResult result) { ids.push_back(*result.original_transaction_id()); });
  // Sorted and deduplicated, so a transaction undone by several recoveries appears only once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace ordwyn
