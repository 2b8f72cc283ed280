#include "ordwyn/application/batch_apply.h"

#include <algorithm>
#include <set>
#include <span>
#include <stdexcept>
#include <utility>

#include "ordwyn/application/batch_events.h"
#include "ordwyn/application/errors.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/service_support.h"
#include "ordwyn/persistence/persistence_errors.h"

namespace ordwyn {
namespace {

// How many slices of stored facts the folder check keeps for the items
// (a few MiB at most).
constexpr std::size_t kSlicesKept = 4;

constexpr std::string_view kMalformedEventPayload =
    to_text(ApplicationRejectionReason::malformed_event_payload);

// An item whose stored facts contradict each other, so its authorization
// could not be built. What can still be read about it is shown; a failing
// read leaves the field absent (the item is reported either way). Whether
// the file is untouched is not claimed: the refusal was an exception, not a
// checked precondition.
ApplyOutcome contradictory_facts_outcome(const ServiceContext& ctx, const Uuid& policy_decision_id,
                                         const std::string& error_text) {
  ApplyOutcome outcome;
  outcome.policy_decision_id = policy_decision_id;
  outcome.status = ApplicationOutcomeStatus::rejected;
  outcome.reason_code = std::string(kMalformedEventPayload);
  outcome.reason = error_text;
  outcome.source_unchanged_confirmed = false;
  try {
    auto decision = find_policy_decision(ctx.store(), policy_decision_id);
    if (const auto* policy = std::get_if<PolicyDecision>(&decision)) {
      outcome.proposal_id = policy->proposal_id();
      outcome.file_id = policy->file_id();
      if (auto file = ctx.store().get_discovered_file(policy->file_id())) {
        outcome.filename = file->path().filename().native();
        outcome.source_path = file->path();
      }
    }
  } catch (const PersistenceError&) {
    // Only decoration failed; the refusal itself stands.
  }
  return outcome;
}

}  // namespace

BatchApplyItemStatus batch_item_status(ApplicationOutcomeStatus status,
                                       const std::optional<std::string>& reason_code) {
  if (status == ApplicationOutcomeStatus::succeeded) return BatchApplyItemStatus::applied;
  if (reason_code) {
    if (*reason_code == to_text(ApplicationRejectionReason::review_outcome_is_skip)) {
      return BatchApplyItemStatus::skipped;
    }
    if (*reason_code == to_text(ApplicationRejectionReason::ambiguous_review_history) ||
        *reason_code == kMalformedEventPayload) {
      return BatchApplyItemStatus::invalid;
    }
  }
  return BatchApplyItemStatus::not_applied;
}

BatchApplySummary summarize_batch_items(std::int64_t selected,
                                        const std::vector<BatchApplyItemResult>& items) {
  BatchApplySummary summary;
  summary.selected = selected;
  summary.processed = static_cast<std::int64_t>(items.size());
  for (const BatchApplyItemResult& item : items) {
    switch (item.status) {
      case BatchApplyItemStatus::applied: ++summary.applied; break;
      case BatchApplyItemStatus::not_applied: ++summary.not_applied; break;
      case BatchApplyItemStatus::skipped: ++summary.skipped; break;
      case BatchApplyItemStatus::invalid: ++summary.invalid; break;
    }
  }
  return summary;
}

BatchApplyItemResult batch_item_from_outcome(const ApplyOutcome& outcome,
                                             std::int64_t input_index) {
  return BatchApplyItemResult{
      .policy_decision_id = outcome.policy_decision_id,
      .input_index = input_index,
      .proposal_id = outcome.proposal_id,
      .file_id = outcome.file_id,
      .filename = outcome.filename,
      .status = batch_item_status(outcome.status, outcome.reason_code),
      .transaction_id = outcome.transaction_id,
      .source_path = outcome.source_path,
      .destination_path = outcome.destination_path,
      .reason_code = outcome.reason_code,
      .reason = outcome.reason,
      .source_unchanged_confirmed = outcome.source_unchanged_confirmed,
  };
}

BatchApplyItemResult batch_item_from_apply_result(const ApplyResult& result,
                                                  std::int64_t input_index) {
  return BatchApplyItemResult{
      .policy_decision_id = result.policy_decision_id,
      .input_index = input_index,
      .proposal_id = std::nullopt,
      .file_id = std::nullopt,
      .filename = std::nullopt,
      .status = batch_item_status(result.status, result.reason_code),
      .transaction_id = result.transaction_id,
      .source_path = result.source_path,
      .destination_path = result.destination_path,
      .reason_code = result.reason_code,
      .reason = result.reason,
      .source_unchanged_confirmed = result.source_unchanged_confirmed,
  };
}

BatchApplyResult incomplete_batch_result(const Uuid& batch_id, const UtcTime& started_at,
                                         const std::vector<Uuid>& requested_policy_decision_ids,
                                         std::vector<BatchApplyItemResult> items,
                                         const std::optional<Uuid>& managed_root_id) {
  BatchApplyResult result;
  result.batch_id = batch_id;
  result.status = BatchStatus::incomplete;
  result.started_at = started_at;
  result.requested_policy_decision_ids = requested_policy_decision_ids;
  result.summary = summarize_batch_items(
      static_cast<std::int64_t>(requested_policy_decision_ids.size()), items);
  result.items = std::move(items);
  result.managed_root_id = managed_root_id;
  return result;
}

namespace {

std::optional<Uuid> managed_root_id_of(const ApplyFacts& facts) {
  if (!std::holds_alternative<PolicyDecision>(facts.decision)) return std::nullopt;
  if (!facts.proposal || std::holds_alternative<LookupFailure>(*facts.proposal)) return std::nullopt;
  if (!facts.file) return std::nullopt;
  return facts.file->managed_root_id();
}

}  // namespace

std::optional<Uuid> resolve_managed_root_id_for_policy_decision(const ServiceContext& ctx,
                                                                const Uuid& policy_decision_id) {
  return managed_root_id_of(
      read_apply_facts(ctx.store(), std::span<const Uuid>(&policy_decision_id, 1)).front());
}

BatchApplyOutcome apply_items(const ServiceContext& ctx,
                              const std::vector<Uuid>& policy_decision_ids) {
  // The selection itself (not empty, no id twice), before any read.
  if (policy_decision_ids.empty()) throw EmptyBatchSelectionError();
  reject_duplicate_policy_decision_ids(policy_decision_ids);

  // One batch, one folder. Ids that do not resolve are refused later,
  // each on its own path. The facts of the first slices read here serve
  // their items in the item loop too (nothing written in between changes
  // them), so a batch of up to kSlicesKept slices reads them once; a
  // larger one reads the rest again a slice ahead rather than hold every
  // item's facts.
  std::set<Uuid> roots;
  std::vector<std::vector<ApplyFacts>> kept;  // slice k, for the first slices read whole
  for (std::size_t start = 0; start < policy_decision_ids.size(); start += kLookupSlice) {
    const auto slice = lookup_slice(policy_decision_ids, start);
    std::vector<ApplyFacts> facts;
    try {
      facts = read_apply_facts(ctx.store(), slice);
    } catch (const PersistenceError&) {
      // One bad row fails the whole read: id by id, as without read-ahead.
      for (const Uuid& id : slice) {
        if (auto root = resolve_managed_root_id_for_policy_decision(ctx, id)) roots.insert(*root);
      }
      continue;
    }
    for (const ApplyFacts& item : facts) {
      if (auto root = managed_root_id_of(item)) roots.insert(*root);
    }
    if (kept.size() == start / kLookupSlice && kept.size() < kSlicesKept) {
      kept.push_back(std::move(facts));
    }
  }
  if (roots.size() > 1) throw MixedManagedRootsError(policy_decision_ids, roots);

  // The shared folder must be usable now; otherwise nothing is recorded.
  std::optional<Uuid> shared_root;
  if (!roots.empty()) {
    shared_root = *roots.begin();
    auto live = resolve_active_managed_root(ctx, *shared_root);
    if (auto* unavailable = std::get_if<ManagedRootUnavailable>(&live)) return *unavailable;
  }

  // The items' move outcomes and checkpoints commit deferred; the next
  // synced write (the next requested event, which the store always syncs
  // before the rename it announces, or the completion) or, on an early
  // stop, this flush makes them durable before the batch answers.
  DeferredCommitsFlush flush(ctx.store());

  // The batch exists from its start event on.
  const Uuid batch_id = Uuid::new_v4();
  const UtcTime started_at = ctx.now();
  ctx.store().record_event(
      batch_apply_started_event(batch_id, policy_decision_ids, started_at, shared_root));

  // One deferral for all the items, so the log's checkpoints run beside the
  // moves instead of being waited for after each item.
  std::optional<OrdwynStore::DeferredCommits> deferred(std::in_place, ctx.store());

  // Each item exactly as a single apply, then its checkpoint.
  std::vector<BatchApplyItemResult> items;
  items.reserve(policy_decision_ids.size());
  // An early stop is itself the report of a store failure: the flush at
  // the end of this call (destructor) only says on standard error if it
  // fails too.
  auto incomplete = [&] {
    return incomplete_batch_result(batch_id, started_at, policy_decision_ids, std::move(items),
                                   shared_root);
  };
  // One read of the reviews and one listing per folder serve every item.
  BatchReads shared(ctx.store());
  for (std::size_t i = 0; i < policy_decision_ids.size(); ++i) {
    const Uuid& id = policy_decision_ids[i];
    const auto index = static_cast<std::int64_t>(i);
    if (i % kLookupSlice == 0) {
      // The next slice's stored facts in a few reads; ids are distinct.
      const auto slice = lookup_slice(policy_decision_ids, i);
      shared.facts.clear();
      try {
        const std::size_t slice_number = i / kLookupSlice;
        std::vector<ApplyFacts> facts = slice_number < kept.size()
                                            ? std::move(kept[slice_number])
                                            : read_apply_facts(ctx.store(), slice);
        for (std::size_t k = 0; k < slice.size(); ++k) {
          shared.facts.insert_or_assign(slice[k], std::move(facts[k]));
        }
      } catch (const PersistenceError&) {
        // Each item then reads its own facts and meets the failure itself,
        // as without read-ahead.
        shared.facts.clear();
      }
    }
    ApplyOutcome outcome;
    try {
      outcome = apply_one(ctx, id, batch_id, &shared);
    } catch (const TerminalPersistenceError& e) {
      // The move ran but its outcome is not stored: report it, write no
      // checkpoint (it could not name a resolvable move) and stop.
      items.push_back(batch_item_from_apply_result(std::get<ApplyResult>(e.result()), index));
      return incomplete();
    } catch (const DatabaseUnavailableError&) {
      return incomplete();
    } catch (const IntegrityConstraintError&) {
      return incomplete();
    } catch (const std::invalid_argument& e) {
      // Contradictory stored facts of this one item (the authorization
      // refuses to be built). Letting it escape would lose the report of
      // every file already moved in this batch; it is this item's refusal.
      outcome = contradictory_facts_outcome(ctx, id, e.what());
    }
    BatchApplyItemResult item = batch_item_from_outcome(outcome, index);
    try {
      ctx.store().record_event(batch_item_recorded_event(batch_id, item, ctx.now()));
    } catch (const DatabaseUnavailableError&) {
      items.push_back(std::move(item));
      return incomplete();
    } catch (const IntegrityConstraintError&) {
      items.push_back(std::move(item));
      return incomplete();
    }
    items.push_back(std::move(item));
  }

  // Completion with the summary, synced.
  deferred.reset();
  const UtcTime completed_at = ctx.now();
  const BatchApplySummary summary =
      summarize_batch_items(static_cast<std::int64_t>(policy_decision_ids.size()), items);
  try {
    ctx.store().record_event(batch_apply_completed_event(batch_id, completed_at, summary));
  } catch (const DatabaseUnavailableError&) {
    return incomplete();
  } catch (const IntegrityConstraintError&) {
    return incomplete();
  }

  flush.finish();

  // The report of the completed batch.
  BatchApplyResult result;
  result.batch_id = batch_id;
  result.status = BatchStatus::completed;
  result.started_at = started_at;
  result.completed_at = completed_at;
  result.requested_policy_decision_ids = policy_decision_ids;
  result.items = std::move(items);
  result.summary = summary;
  result.managed_root_id = shared_root;
  return result;
}

}  // namespace ordwyn
