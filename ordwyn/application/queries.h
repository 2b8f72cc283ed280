// Event queries: which stored event stands for a record, rebuilt by the
// reader its builder's module offers (proposal_from_event,
// policy_decision_from_event, human_review_from_event,
// transaction_result_from_event, capture_result_from_event,
// recovery_result_from_event).
//
// Every lookup is read-only, reads only through OrdwynStore, keeps nothing
// between calls and fails closed: a missing key, an unparsable value, a
// record that refuses its own validation, a second event where one is
// allowed, or a missing terminal event is a LookupFailure, never a repaired
// or guessed value. A bad payload never throws out of a lookup; failures of
// the store itself (DatabaseUnavailableError, MappingError) pass unchanged.
//
// Payload reading is strict: every key a record needs must be present (a
// key that may hold null must still be present; only a move terminal's
// "batch_id" may be missing). Keys the event builders write beyond what a
// record needs ("transaction_id", "request_id", a review's "reviewed_at")
// are ignored. Identifiers come from UUID text, enumerations from their
// stored values, times from ISO-8601 text with an offset; the record's own
// validation then runs, and its refusal is "malformed" too.
//
// Detail texts (English, never shown to the user):
//   not_found   "no proposal with id=<id>" / "no policy decision with id=<id>"
//               / "no events for id=<id>"
//   malformed   "failed to reconstruct event payload for <asked id>: <error>"
//   ambiguous   "<n> HUMAN_REVIEW_RECORDED events found for policy_decision_id=<id>"
//               "<n> REQUESTED events for id=<id>"
//               "<n> conflicting terminal events for id=<id>"
//               "terminal event without a REQUESTED event for id=<id>"
//   incomplete  "REQUESTED without a terminal event for id=<id>"
#ifndef ORDWYN_APPLICATION_QUERIES_H_
#define ORDWYN_APPLICATION_QUERIES_H_

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/recovery_records.h"
#include "ordwyn/domain/transaction_records.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/vault_records.h"
#include "ordwyn/persistence/ordwyn_store.h"

namespace ordwyn {

// Why a persisted fact could not be rebuilt.
//   not_found:  no event exists for the asked id
//   malformed:  the event exists but its payload cannot be rebuilt
//   ambiguous:  more events than the history allows (two requested events,
//               two terminal events, a terminal without its requested event
//               where that is not allowed, two reviews for one decision)
//   incomplete: events exist but none is terminal
enum class LookupStatus { not_found, malformed, ambiguous, incomplete };
template <>
struct EnumText<LookupStatus> {
  static constexpr std::string_view name = "LookupStatus";
  static constexpr std::array<std::string_view, 4> values{"not_found", "malformed", "ambiguous",
                                                          "incomplete"};
};

// `detail` is English diagnostic text; callers never show it to the user.
struct LookupFailure {
  LookupStatus status = LookupStatus::not_found;
  std::string detail;
  bool operator==(const LookupFailure&) const = default;
};

// The rebuilt record, or why it could not be rebuilt.
template <class Record>
using LookupResult = std::variant<Record, LookupFailure>;

// A decision's effective review: absent (std::nullopt) when none is
// recorded yet, which is a normal state and not a failure.
using ReviewLookup = std::variant<std::optional<HumanReviewDecision>, LookupFailure>;

// The proposal entity's events in store order (timestamp, then event id);
// the first one is rebuilt, whatever its type; later ones are ignored.
// "not_found" or "malformed".
LookupResult<FileProposal> find_proposal(const OrdwynStore& store, const Uuid& proposal_id);

// As find_proposal, for a policy decision entity. "not_found" or
// "malformed".
LookupResult<PolicyDecision> find_policy_decision(const OrdwynStore& store,
                                                  const Uuid& policy_decision_id);

// find_proposal and find_policy_decision for many ids from one store read;
// element i is the answer for ids[i]. A caller over a whole folder passes
// slices of kLookupSlice ids, so no read holds every event at once.
inline constexpr std::size_t kLookupSlice = 256;
// The slice of `items` (a vector or span) that starts at `begin`:
// kLookupSlice items, or those left.
template <class Items>
auto lookup_slice(const Items& items, std::size_t begin) {
  return std::span(items).subspan(begin, std::min(kLookupSlice, std::size(items) - begin));
}
std::vector<LookupResult<FileProposal>> find_proposals(const OrdwynStore& store,
                                                       std::span<const Uuid> proposal_ids);
std::vector<LookupResult<PolicyDecision>> find_policy_decisions(
    const OrdwynStore& store, std::span<const Uuid> policy_decision_ids);

// Among all "human_review_recorded" events, those whose payload key
// "policy_decision_id" is present and equal, as text, to the canonical form
// of the id (another spelling does not match). None: absent. More than one:
// "ambiguous", whatever their outcomes and times (no first- or later-wins
// rule). Exactly one: rebuilt, or "malformed".
//
// Served through the store's (event_type, timestamp, id) index with the
// decision id filtered in the query, so a call reads only the review
// events that can name this decision.
ReviewLookup find_effective_human_review(const OrdwynStore& store,
                                         const Uuid& policy_decision_id);

// The reviews of many decisions from one read. Built once per call of an
// operation that looks up many decisions (plan, batch): it reads every
// "human_review_recorded" event once and groups them by the payload's
// decision id; find() then answers exactly as find_effective_human_review
// would have at the moment of loading. Holds a snapshot: do not keep it
// across a write that records a review.
class ReviewPrefetch {
 public:
  static ReviewPrefetch load(const OrdwynStore& store);
  ReviewLookup find(const Uuid& policy_decision_id) const;

 private:
  ReviewPrefetch() = default;
  std::unordered_map<std::string, std::vector<DomainEvent>> by_decision_;
};

// A ReviewPrefetch loaded on the first find(): an operation over many
// decisions (a batch) reads every review event at most once, and not at
// all when none of its decisions needs a review. Same answers as
// find_effective_human_review at the moment of loading; use it only within
// one call that records no review.
class LazyReviewPrefetch {
 public:
  // `store` must outlive this object.
  explicit LazyReviewPrefetch(const OrdwynStore& store) : store_(&store) {}
  ReviewLookup find(const Uuid& policy_decision_id);

 private:
  const OrdwynStore* store_;
  std::optional<ReviewPrefetch> loaded_;
};

// The requested/terminal rule, first match decides:
//   1. no event for the entity                    -> not_found
//   2. more than one requested event              -> ambiguous
//   3. no terminal event                          -> incomplete
//   4. more than one terminal event (any types)   -> ambiguous
//   5. no requested event and the terminal's type
//      may not stand alone                        -> ambiguous
//   6. the one terminal event, rebuilt            -> record or malformed
// A lone "transaction_rejected" (refused at prepare, nothing attempted) is
// a normal result.
LookupResult<TransactionResult> find_transaction_result(const OrdwynStore& store,
                                                        const Uuid& transaction_id);
// find_transaction_result for many ids from one store read; element i is
// the answer for ids[i].
std::vector<LookupResult<TransactionResult>> find_transaction_results(
    const OrdwynStore& store, std::span<const Uuid> transaction_ids);
// A capture records its requested event before it starts, so a lone
// terminal of either type is ambiguous.
LookupResult<VaultCaptureResult> find_capture_result(const OrdwynStore& store,
                                                     const Uuid& capture_id);
// A lone "recovery_rejected" is a normal result.
LookupResult<RecoveryResult> find_recovery_result(const OrdwynStore& store,
                                                  const Uuid& recovery_id);

// Transaction id -> the succeeded reverse-move recovery that undid it. For
// every "recovery_succeeded" event (store order) the whole recovery rule
// runs; only a succeeded result naming an original transaction enters the
// map, a later one replacing an earlier one for the same transaction.
// Failures and vault restores are left out silently. Call it once per
// reconstruction, never once per item.
std::map<Uuid, RecoveryResult> find_successful_recoveries(const OrdwynStore& store);

// The keys of find_successful_recoveries, sorted ascending without
// repeats: the moves a succeeded reverse move undid, by the same rule, for
// a caller that needs to know only which. The recovery events are read a
// slice of recoveries at a time and each record is dropped once its move
// id is taken, so memory grows with the number of recoveries by an id or
// two each, never by their records.
std::vector<Uuid> find_undone_move_ids(const OrdwynStore& store);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_QUERIES_H_
