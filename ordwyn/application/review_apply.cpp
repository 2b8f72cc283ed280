/*
 * Records a user's approve or skip of one policy decision, and carries out one decided move. Both
 * re-read the decision, its proposal and the effective review from the store before acting.
 * record_review holds the context's review lock from its first lookup to the stored event, so
 * concurrent calls through it see each other's recorded reviews. apply_one works through an
 * ordered chain of refusals (decision, proposal, authorization, file, managed root, source and
 * destination structure, destination folder), then drives the engine in the order prepare, record
 * requested, commit, record terminal. A BatchReads pointer lets a batch supply facts prefetched by
 * read_apply_facts, reviews and folder markers in place of fresh reads.
 */
#include "ordwyn/application/review_apply.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "ordwyn/application/destination_resolution.h"
#include "ordwyn/application/errors.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/service_support.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/human_review_engine/human_review_engine.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/structural_safety/structural_rules.h"
#include "ordwyn/transaction_engine/transaction_engine.h"

namespace ordwyn {

namespace {

using Reason = ApplicationRejectionReason;

// Builds the rejected form of a review result; only the reason code and text vary between callers.
ReviewActionResult review_rejected(const Uuid& policy_decision_id, std::string code,
                                   std::string reason) {
  return ReviewActionResult{policy_decision_id, ApplicationOutcomeStatus::rejected,
                            std::move(code), std::move(reason)};
}

// A refusal before any move was attempted: nothing recorded, nothing moved.
ApplyOutcome refused(ApplyOutcome outcome, std::string code, std::string reason) {
  outcome.status = ApplicationOutcomeStatus::rejected;
  // No transaction exists yet, so any id left on the outcome is cleared rather than reported.
  outcome.transaction_id.reset();
  outcome.reason_code = std::move(code);
  outcome.reason = std::move(reason);
  // Every pre-move refusal goes through here, which is what makes the struct's "true for every
  // refusal" rule hold.
  outcome.source_unchanged_confirmed = true;
  return outcome;
}

// Formats paths as a bracketed, comma-separated list, each passed through repr_text; two
// candidates give "[<a>, <b>]" and an empty list gives "[]".
std::string candidate_list(const std::vector<Path>& candidates) {
  std::string text = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i != 0) text += ", ";
    text += repr_text(candidates[i].native());
  }
  return text + "]";
}

// The audit gap must not go unnoticed: the store could not say where the
// file went, so standard error does.
void report_unrecorded_terminal(const TransactionResult& result, const std::exception& cause) {
  // Names the request id, status, source and destination, so the move's result can still be found
  // from standard error alone.
  const std::string line = "apply: terminal event of transaction " +
                           result.request_id().str() + " not recorded (status=" +
                           to_string(result.status()) + ", source=" +
                           repr_text(result.source_path().native()) + ", destination=" +
                           repr_text(result.destination_path().native()) +
                           "): " + cause.what() + "\n";
  // Written directly to stderr with no further handling; the caller throws right after.
  std::fputs(line.c_str(), stderr);
}

}  // namespace

ApplyResult ApplyOutcome::to_apply_result() const {
  // Positional aggregate initialisation, so this order must match ApplyResult's field order.
  return ApplyResult{policy_decision_id, transaction_id, status,
                     source_path,        destination_path, reason_code,
                     reason,             source_unchanged_confirmed};
}

ReviewActionResult record_review(const ServiceContext& ctx, const Uuid& policy_decision_id,
                                 HumanReviewOutcome outcome,
                                 const std::optional<std::string>& note) {
  // Held until return, including record_event, so the already-reviewed check and the write cannot
  // interleave with another holder of this lock.
  std::lock_guard<std::mutex> hold(ctx.review_lock());
  const OrdwynStore& store = ctx.store();

  auto decision_lookup = find_policy_decision(store, policy_decision_id);
  if (const auto* failure = std::get_if<LookupFailure>(&decision_lookup)) {
    // A lookup failure becomes either the not-found code given here or a malformed-payload code,
    // depending on the failure.
    auto [code, reason] =
        not_found_or_malformed(*failure, reason_text(Reason::policy_decision_not_found));
    return review_rejected(policy_decision_id, std::move(code), std::move(reason));
  }
  const PolicyDecision& decision = std::get<PolicyDecision>(decision_lookup);

  auto proposal_lookup = find_proposal(store, decision.proposal_id());
  if (const auto* failure = std::get_if<LookupFailure>(&proposal_lookup)) {
    auto [code, reason] = not_found_or_malformed(*failure, reason_text(Reason::proposal_not_found));
    return review_rejected(policy_decision_id, std::move(code), std::move(reason));
  }
  const FileProposal& proposal = std::get<FileProposal>(proposal_lookup);

  auto review_lookup = find_effective_human_review(store, policy_decision_id);
  if (const auto* failure = std::get_if<LookupFailure>(&review_lookup)) {
    // An unreadable review history is refused rather than treated as "no review", with the store's
    // detail as the reason.
    return review_rejected(policy_decision_id, reason_text(Reason::ambiguous_review_history),
                           failure->detail);
  }
  // Any effective review, approve or skip, blocks a second one.
  if (std::get<std::optional<HumanReviewDecision>>(review_lookup).has_value()) {
    return review_rejected(policy_decision_id, reason_text(Reason::already_reviewed),
                           "policy_decision_id=" + policy_decision_id.str() +
                               " already has an effective review");
  }

  std::optional<HumanReviewDecision> review;
  try {
    // Only InvalidHumanReviewError is turned into a refusal; any other exception from the engine
    // passes out with nothing recorded.
    review = HumanReviewEngine(ctx.clock()).record(decision, proposal, outcome, ReviewSource::user,
                                                   note);
  } catch (const InvalidHumanReviewError& error) {
    return review_rejected(policy_decision_id, reason_text(Reason::not_eligible_for_review),
                           error.what());
  }
  // Written only after the engine accepted; if the store throws, the lock guard still releases.
  ctx.store().record_event(human_review_recorded_event(*review));
  return ReviewActionResult{policy_decision_id, ApplicationOutcomeStatus::succeeded, std::nullopt,
                            std::nullopt};
}

ReviewActionResult approve_review(const ServiceContext& ctx, const Uuid& policy_decision_id,
                                  const std::optional<std::string>& note) {
  return record_review(ctx, policy_decision_id, HumanReviewOutcome::approve, note);
}

ReviewActionResult skip_review(const ServiceContext& ctx, const Uuid& policy_decision_id,
                               const std::optional<std::string>& note) {
  return record_review(ctx, policy_decision_id, HumanReviewOutcome::skip, note);
}

ApplyOutcome apply_outcome_from_transaction(const Uuid& policy_decision_id,
                                            const Uuid& proposal_id, const Uuid& file_id,
                                            const std::string& filename,
                                            const TransactionResult& result,
                                            bool source_unchanged_confirmed) {
  ApplyOutcome outcome;
  outcome.policy_decision_id = policy_decision_id;
  outcome.proposal_id = proposal_id;
  outcome.file_id = file_id;
  outcome.filename = filename;
  outcome.transaction_id = result.request_id();
  outcome.source_path = result.source_path();
  outcome.source_unchanged_confirmed = source_unchanged_confirmed;
  // Only succeeded and rejected carry a destination; failed leaves destination_path and
  // reason_code empty.
  switch (result.status()) {
    case TransactionStatus::succeeded:
      outcome.status = ApplicationOutcomeStatus::succeeded;
      outcome.destination_path = result.destination_path();
      break;
    case TransactionStatus::rejected:
      outcome.status = ApplicationOutcomeStatus::rejected;
      outcome.destination_path = result.destination_path();
      // An engine rejection without a code still yields a rejected outcome, with only the failure
      // reason set.
      if (result.rejection_code()) outcome.reason_code = to_string(*result.rejection_code());
      outcome.reason = result.failure_reason();
      break;
    case TransactionStatus::failed:
      outcome.status = ApplicationOutcomeStatus::failed;
      outcome.reason = result.failure_reason();
      break;
  }
  return outcome;
}

bool verify_source_unchanged_after_failure(const TransactionRequest& request,
                                           const SandboxRoot& root) {
  try {
    // Only the std::string alternative counts as the source verifying again; any other alternative
    // gives false.
    return std::holds_alternative<std::string>(
        TransactionEngine::verify_source_identity(request, root));
  } catch (...) {
    return false;  // the claim cannot be made; it says nothing about the file
  }
}

// Each slice of kLookupSlice ids costs three batched reads: decisions, proposals of the decisions
// found, and files of the proposals found.
std::vector<ApplyFacts> read_apply_facts(const OrdwynStore& store, std::span<const Uuid> ids) {
  std::vector<ApplyFacts> facts;
  // Reserving the full size means facts never reallocates, so the ApplyFacts pointers kept below
  // stay valid.
  facts.reserve(ids.size());
  for (std::size_t start = 0; start < ids.size(); start += kLookupSlice) {
    const auto slice = lookup_slice(ids, start);
    // Index of this slice's first entry, so the pairing loop touches only this slice.
    const std::size_t first = facts.size();
    std::vector<Uuid> proposal_ids;
    for (auto& lookup : find_policy_decisions(store, slice)) {
      if (const auto* decision = std::get_if<PolicyDecision>(&lookup)) {
        proposal_ids.push_back(decision->proposal_id());
      }
      facts.push_back(ApplyFacts{std::move(lookup), std::nullopt, std::nullopt});
    }
    // As one apply reads them: the proposal of a decision found, the file
    // of a proposal found.
    auto proposals = find_proposals(store, proposal_ids);
    std::vector<Uuid> file_ids;
    std::vector<ApplyFacts*> with_proposal;
    // The k-th proposal answer belongs to the k-th found decision, the order in which proposal_ids
    // was built.
    std::size_t next = 0;
    for (std::size_t k = first; k < facts.size(); ++k) {
      const auto* decision = std::get_if<PolicyDecision>(&facts[k].decision);
      if (decision == nullptr) continue;
      // A decision whose proposal lookup failed keeps that failure here and gets no file read.
      facts[k].proposal = std::move(proposals[next++]);
      if (std::holds_alternative<FileProposal>(*facts[k].proposal)) {
        file_ids.push_back(decision->file_id());
        with_proposal.push_back(&facts[k]);
      }
    }
    auto files = store.get_discovered_files(file_ids);
    // files[k] pairs with with_proposal[k]; with ids A, B, C where B's decision is missing, two
    // proposals and at most two files are read.
    for (std::size_t k = 0; k < files.size(); ++k) with_proposal[k]->file = std::move(files[k]);
  }
  return facts;
}

ApplyOutcome apply_one(const ServiceContext& ctx, const Uuid& policy_decision_id,
                       const std::optional<Uuid>& batch_id, BatchReads* shared) {
  // Outside a batch there is no marker cache; the structural checks get null.
  FolderMarkerCache* markers = shared != nullptr ? &shared->markers : nullptr;
  const OrdwynStore& store = ctx.store();
  ApplyOutcome outcome;
  outcome.policy_decision_id = policy_decision_id;

  // The batch's read-ahead when it holds this item; the store otherwise.
  std::optional<ApplyFacts> facts;
  if (shared != nullptr) {
    // Extracting removes the entry, so a second apply of the same id in one batch reads the store
    // afresh.
    if (auto node = shared->facts.extract(policy_decision_id)) facts = std::move(node.mapped());
  }

  // The decision and its proposal, rebuilt from their events.
  auto decision_lookup =
      facts ? std::move(facts->decision) : find_policy_decision(store, policy_decision_id);
  if (const auto* failure = std::get_if<LookupFailure>(&decision_lookup)) {
    auto [code, reason] =
        not_found_or_malformed(*failure, reason_text(Reason::policy_decision_not_found));
    return refused(outcome, std::move(code), std::move(reason));
  }
  const PolicyDecision& decision = std::get<PolicyDecision>(decision_lookup);
  outcome.file_id = decision.file_id();

  // The prefetched proposal is used only when the decision was found during prefetch; otherwise
  // the store is asked.
  auto proposal_lookup = facts && facts->proposal ? std::move(*facts->proposal)
                                                  : find_proposal(store, decision.proposal_id());
  if (const auto* failure = std::get_if<LookupFailure>(&proposal_lookup)) {
    auto [code, reason] = not_found_or_malformed(*failure, reason_text(Reason::proposal_not_found));
    return refused(outcome, std::move(code), std::move(reason));
  }
  const FileProposal& proposal = std::get<FileProposal>(proposal_lookup);
  outcome.proposal_id = proposal.id();

  // The authorization, only from stored facts. Contradictory facts make
  // the factories throw: nothing has moved and the caller sees the error.
  if (decision.decision() == PolicyOutcome::block) {
    return refused(outcome, reason_text(Reason::policy_block), "BLOCK cannot be overridden");
  }
  std::optional<ExecutionAuthorization> authorization;
  if (decision.decision() == PolicyOutcome::auto_) {
    authorization = ExecutionAuthorization::from_policy_auto(decision);
  } else {
    // A batch asks its shared review read-ahead, which answers as the one-id lookup would.
    auto review_lookup = shared != nullptr
                             ? shared->reviews.find(policy_decision_id)
                             : find_effective_human_review(store, policy_decision_id);
    if (const auto* failure = std::get_if<LookupFailure>(&review_lookup)) {
      return refused(outcome, reason_text(Reason::ambiguous_review_history), failure->detail);
    }
    const auto& review = std::get<std::optional<HumanReviewDecision>>(review_lookup);
    if (!review) {
      return refused(outcome, reason_text(Reason::policy_review_without_approval),
                     "no effective review recorded for this policy decision");
    }
    if (review->outcome() == HumanReviewOutcome::skip) {
      return refused(outcome, reason_text(Reason::review_outcome_is_skip),
                     "effective review outcome is SKIP");
    }
    authorization = ExecutionAuthorization::from_human_approval(decision, *review);
  }

  // The file's observation and its root, live.
  const std::optional<DiscoveredFile> file = facts && facts->proposal
                                                 ? std::move(facts->file)
                                                 : store.get_discovered_file(decision.file_id());
  if (!file) {
    return refused(outcome, reason_text(Reason::discovered_file_not_found),
                   "no DiscoveredFile with id=" + decision.file_id().str());
  }
  // Replaces the decision's file id with the observation's own.
  outcome.file_id = file->id();
  outcome.filename = file->filename();
  outcome.source_path = file->path();
  if (!file->managed_root_id()) {
    return refused(outcome, reason_text(Reason::managed_root_not_active),
                   "file has no managed root lineage (pre-OW-015 legacy data)");
  }
  auto resolved = resolve_active_managed_root(ctx, *file->managed_root_id());
  if (const auto* unavailable = std::get_if<ManagedRootUnavailable>(&resolved)) {
    return refused(outcome, reason_text(Reason::managed_root_not_active), unavailable->detail);
  }
  // The resolved root scopes every check and the engine below.
  const SandboxRoot root = std::get<SandboxRoot>(std::move(resolved));

  // The source must not lie in a protected tree.
  const StructuralCheckResult source_check =
      find_structural_protection(file->path(), root.path(), true, StructuralFs::system(), markers);
  if (!is_eligible(source_check)) {
    return refused(outcome, reason_text(Reason::structurally_protected),
                   structural_detail(source_check));
  }

  // The destination folder of the category, as it is on disk now.
  const std::optional<DestinationCategory> category = proposal.proposed_destination_category();
  if (!category) {
    // A proposal that reached this point is authorised, so a missing category is contradictory
    // data and is thrown rather than refused; nothing has moved.
    throw std::logic_error("proposal " + proposal.id().str() +
                           " authorised for a move carries no destination category");
  }
  const DestinationDirectoryResolution destination_folder =
      resolve_effective_destination_directory(root, *category, nullptr, StructuralFs::system(),
                                              markers);
  if (destination_folder.status == DestinationDirectoryResolutionStatus::ambiguous) {
    return refused(outcome, reason_text(Reason::ambiguous_destination_directory),
                   "more than one valid physical destination directory exists for " +
                       to_string(*category) + ": " +
                       candidate_list(destination_folder.ambiguous_candidates));
  }
  // Keeps the source's file name; a folder "/r/Documents" and source "/r/in/a.pdf" give
  // "/r/Documents/a.pdf".
  const Path destination = *destination_folder.path / file->path().filename();

  // Only the destination's ancestors are inspected.
  const StructuralCheckResult destination_check =
      find_structural_protection(destination, root.path(), false, StructuralFs::system(), markers);
  if (!is_eligible(destination_check)) {
    // Set only for this refusal, so the caller sees which destination was protected.
    outcome.destination_path = destination;
    return refused(outcome, reason_text(Reason::structurally_protected),
                   structural_detail(destination_check));
  }

  // The request and the engine's read-only preparation.
  TransactionRequestFields fields;
  fields.file_id = file->id();
  fields.proposal_id = proposal.id();
  fields.policy_decision_id = decision.id();
  fields.source_path = file->path();
  fields.destination_path = destination;
  fields.destination_category = *category;
  // The request carries the proposal's expected size, timestamps and hash alongside the paths.
  fields.expected_size = proposal.expected_size();
  fields.expected_created_at = proposal.expected_created_at();
  fields.expected_modified_at = proposal.expected_modified_at();
  fields.expected_sha256 = proposal.sha256();
  fields.batch_id = batch_id;
  const TransactionRequest request = TransactionRequest::create(std::move(fields));

  TransactionEngine engine(root, ctx.clock());
  // Either a TransactionResult, when prepare refuses, or a PreparedMove for commit.
  MovePreparation preparation = engine.prepare(request, *authorization);
  const std::string filename = file->filename();

  // A refusal of prepare leaves its one terminal event.
  if (const auto* rejected = std::get_if<TransactionResult>(&preparation)) {
    ctx.store().record_event(TransactionEngine::transaction_result_event(*rejected));
    // Prepare refused before anything moved, so the source is confirmed unchanged.
    return apply_outcome_from_transaction(decision.id(), proposal.id(), file->id(), filename,
                                          *rejected, true);
  }

  // The durable checkpoint comes before the rename; a failure to record
  // it passes out with nothing moved.
  ctx.store().record_event(TransactionEngine::transaction_requested_event(request));
  const TransactionResult result = engine.commit(std::get<PreparedMove>(preparation));

  // The move's outcome; after a failed move, whether the source is still as
  // it was.
  const bool unchanged = result.status() == TransactionStatus::failed &&
                         verify_source_unchanged_after_failure(request, root);
  ApplyOutcome moved = apply_outcome_from_transaction(decision.id(), proposal.id(), file->id(),
                                                      filename, result, unchanged);

  // The disk has changed (or the rename was refused): a failure to
  // record that is reported with the true result, never as the move's.
  try {
    // Only these two store errors are wrapped; any other exception from record_event passes out
    // unwrapped.
    ctx.store().record_event(TransactionEngine::transaction_result_event(result));
  } catch (const DatabaseUnavailableError& error) {
    report_unrecorded_terminal(result, error);
    // Carries the move's true result and the original exception, so the caller learns what
    // happened on disk.
    throw TerminalPersistenceError(moved.to_apply_result(), std::current_exception());
  } catch (const IntegrityConstraintError& error) {
    report_unrecorded_terminal(result, error);
    throw TerminalPersistenceError(moved.to_apply_result(), std::current_exception());
  }
  return moved;
}

ApplyResult apply_item(const ServiceContext& ctx, const Uuid& policy_decision_id) {
  // Runs without a batch id or shared reads, and drops the batch-only fields.
  return apply_one(ctx, policy_decision_id, std::nullopt).to_apply_result();
}

}  // namespace ordwyn
