#include "ordwyn/application/undo_batch.h"

#include <utility>

#include "ordwyn/application/batch_history.h"
#include "ordwyn/application/errors.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/service_support.h"
#include "ordwyn/application/undo_restore.h"
#include "ordwyn/persistence/ordwyn_store.h"

namespace ordwyn {

UndoBatchSummary summarize_undo_batch(std::int64_t eligible,
                                      const std::vector<UndoBatchItemResult>& items) {
  UndoBatchSummary summary;
  summary.eligible = eligible;
  for (const UndoBatchItemResult& item : items) {
    if (item.result.status == ApplicationOutcomeStatus::succeeded) ++summary.restored;
  }
  summary.not_restored = summary.eligible - summary.restored;
  return summary;
}

UndoBatchOutcome undo_batch(const ServiceContext& ctx, const Uuid& batch_id,
                            const HistoricalRootResolver& resolve_root) {
  auto history = get_batch_history(ctx.store(), batch_id, /*include_items=*/true);
  if (auto* lookup_failure = std::get_if<LookupFailure>(&history)) return *lookup_failure;
  const BatchHistoryEntry& entry = std::get<BatchHistoryEntry>(history);

  // Read once, before any undo of this call changes the history.
  std::vector<Uuid> eligible;
  for (const BatchHistoryItem& item : *entry.items) {
    if (item.undo_available && item.transaction_id) eligible.push_back(*item.transaction_id);
  }

  // One read of the undone moves serves every member's already-undone check.
  const auto recoveries = find_successful_recoveries(ctx.store());

  // Each member's outcome (terminal event, or a refusal of prepare) commits
  // deferred; the next member's requested event, which the store always
  // syncs before the rename it announces, or the flush before this call
  // answers makes it durable. The flush also runs when a member's error
  // passes out.
  DeferredCommitsFlush flush(ctx.store());
  UndoBatchResult result;
  result.batch_id = batch_id;
  result.items.reserve(eligible.size());
  {
    OrdwynStore::DeferredCommits deferred(ctx.store());
    for (const Uuid& transaction_id : eligible) {
      UndoResult undo;
      try {
        undo = undo_transaction(ctx, transaction_id, recoveries, resolve_root);
      } catch (const TerminalPersistenceError& e) {
        // The undo happened (or was refused by the OS) but is not stored;
        // its true result is this member's result.
        undo = std::get<UndoResult>(e.result());
      }
      result.items.push_back(UndoBatchItemResult{.transaction_id = transaction_id,
                                                 .result = std::move(undo)});
    }
  }
  result.summary = summarize_undo_batch(static_cast<std::int64_t>(eligible.size()), result.items);
  flush.finish();
  return result;
}

}  // namespace ordwyn
