// Review and single apply.
//
// A review records the user's approval or skip of one `review` decision and
// never moves anything. An apply moves one decided file, re-deriving every
// fact from stored events and the live filesystem at the moment of use, and
// only through the move engine's prepare -> record "requested" -> commit ->
// record terminal protocol.
//
// Refusals are data (status `rejected` with a reason code), never errors.
// Store errors pass to the caller, except the terminal event after a
// commit: the disk has changed (or the rename was refused), so that failure
// is raised as TerminalPersistenceError carrying the true result, and the
// move is never rolled back. Contradictory stored facts make the
// authorization factories throw std::invalid_argument: nothing has moved
// and the request ends as an internal error.
#ifndef ORDWYN_APPLICATION_REVIEW_APPLY_H_
#define ORDWYN_APPLICATION_REVIEW_APPLY_H_

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ordwyn/application/queries.h"
#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/transaction_records.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/scanner/sandbox_root.h"
#include "ordwyn/structural_safety/folder_marker_cache.h"

namespace ordwyn {

// One apply attempt: the ApplyResult enriched for batch display.
// `source_unchanged_confirmed` is a positive claim that the file is still
// where and as it was: true for every refusal before a move was attempted;
// after a failed move, true only when a fresh identity check of the source
// succeeds; false after a successful move.
struct ApplyOutcome {
  Uuid policy_decision_id;
  std::optional<Uuid> proposal_id;
  std::optional<Uuid> file_id;
  std::optional<std::string> filename;
  ApplicationOutcomeStatus status = ApplicationOutcomeStatus::rejected;
  std::optional<Uuid> transaction_id;
  std::optional<Path> source_path;
  std::optional<Path> destination_path;
  std::optional<std::string> reason_code;
  std::optional<std::string> reason;
  bool source_unchanged_confirmed = false;

  // Drops proposal_id, file_id and filename.
  ApplyResult to_apply_result() const;
  bool operator==(const ApplyOutcome&) const = default;
};

inline ApplyResult to_apply_result(const ApplyOutcome& outcome) {
  return outcome.to_apply_result();
}

// Records one review under the review lock, from the first lookup to the
// stored event. Rejected with: "policy_decision_not_found" /
// "proposal_not_found" / "malformed_event_payload" (lookups),
// "ambiguous_review_history", "already_reviewed" (one review per decision,
// whatever its outcome), "not_eligible_for_review" (the review engine
// refused). An empty note is not a refusal: it throws
// DomainValidationError with nothing recorded. Store errors pass out.
ReviewActionResult record_review(const ServiceContext& ctx, const Uuid& policy_decision_id,
                                 HumanReviewOutcome outcome,
                                 const std::optional<std::string>& note = std::nullopt);
ReviewActionResult approve_review(const ServiceContext& ctx, const Uuid& policy_decision_id,
                                  const std::optional<std::string>& note = std::nullopt);
ReviewActionResult skip_review(const ServiceContext& ctx, const Uuid& policy_decision_id,
                               const std::optional<std::string>& note = std::nullopt);

// The stored facts an apply starts from, each as the one-id lookup gives it:
// the decision; its proposal when the decision was found; the observation of
// its file when the proposal was found too.
struct ApplyFacts {
  LookupResult<PolicyDecision> decision;
  std::optional<LookupResult<FileProposal>> proposal;
  std::optional<DiscoveredFile> file;
};

// The facts of many decisions from a few store reads (kLookupSlice ids per
// read); element i is for ids[i].
std::vector<ApplyFacts> read_apply_facts(const OrdwynStore& store, std::span<const Uuid> ids);

// What a batch reads once and shares across its items, each answering as a
// fresh read would: the effective reviews (one read of every review event;
// the batch records no review), the folders' marker answers (one listing
// per folder, kept exact by watching it), and the stored facts of the next
// items, read a slice ahead (nothing the batch writes changes them).
struct BatchReads {
  explicit BatchReads(const OrdwynStore& store) : reviews(store) {}
  LazyReviewPrefetch reviews;
  FolderMarkerCache markers;
  std::map<Uuid, ApplyFacts> facts;
};

// The single guarded apply path; batch apply runs it for every item with
// its batch id, which the move request and every event then carry. Throws
// TerminalPersistenceError (terminal event not stored after a commit),
// std::invalid_argument (contradictory stored facts), store errors.
// `shared`: the batch's shared reads, asked instead of the store and the
// disk where they serve (same answers).
// The requested event is on disk before the rename. The terminal event is
// too, unless the caller holds a deferral (a batch does, for its whole
// run): it then commits deferred and the caller must end with a synced
// write or a flush of deferred commits.
ApplyOutcome apply_one(const ServiceContext& ctx, const Uuid& policy_decision_id,
                       const std::optional<Uuid>& batch_id = std::nullopt,
                       BatchReads* shared = nullptr);

// apply_one outside any batch, as an ApplyResult.
ApplyResult apply_item(const ServiceContext& ctx, const Uuid& policy_decision_id);

// Maps a move engine result onto an outcome carrying the given identity.
ApplyOutcome apply_outcome_from_transaction(const Uuid& policy_decision_id,
                                            const Uuid& proposal_id, const Uuid& file_id,
                                            const std::string& filename,
                                            const TransactionResult& result,
                                            bool source_unchanged_confirmed);

// After a failed commit: true only when the source verifies again. Any
// refusal or exception of the check gives false (the claim cannot be made;
// it never means the file moved).
bool verify_source_unchanged_after_failure(const TransactionRequest& request,
                                           const SandboxRoot& root);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_REVIEW_APPLY_H_
