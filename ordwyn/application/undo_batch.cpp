#include "ordwyn/application/undo_batch.h"

#include <map>
#include <optional>
#include <span>
#include <utility>

#include "ordwyn/application/batch_history.h"
#include "ordwyn/application/errors.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/service_support.h"
#include "ordwyn/application/undo_restore.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/persistence/persistence_errors.h"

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
  // Stored facts a slice ahead; the live checks stay per member.
  SharedHistoricalRoots roots;
  const HistoricalRootResolver shared_resolver =
      resolve_root ? resolve_root
                   : HistoricalRootResolver([&roots](const ServiceContext& c, const Uuid& file_id) {
                       return roots.resolve(c, file_id);
                     });
  std::map<Uuid, LookupResult<TransactionResult>> moves;
  // The members done so far, counted against every eligible one. The stop
  // is itself the report of a store failure: the flush at the end of this
  // call (destructor) only says on standard error if it fails too.
  auto stopped = [&] {
    result.summary =
        summarize_undo_batch(static_cast<std::int64_t>(eligible.size()), result.items);
    return std::move(result);
  };
  {
    OrdwynStore::DeferredCommits deferred(ctx.store());
    for (std::size_t i = 0; i < eligible.size(); ++i) {
      const Uuid& transaction_id = eligible[i];
      if (i % kLookupSlice == 0) {
        moves.clear();
        roots.forget();
        const auto slice = lookup_slice(eligible, i);
        try {
          std::vector<UndoFacts> facts = read_undo_facts(ctx.store(), slice);
          for (std::size_t k = 0; k < slice.size(); ++k) {
            if (const auto* moved = std::get_if<TransactionResult>(&facts[k].move)) {
              roots.add_file(moved->file_id(), std::move(facts[k].file));
            }
            moves.insert_or_assign(slice[k], std::move(facts[k].move));
          }
        } catch (const PersistenceError&) {
          // Each member then reads its own facts and meets the failure
          // itself, as without read-ahead.
          moves.clear();
          roots.forget();
        }
      }
      std::optional<LookupResult<TransactionResult>> read_ahead;
      if (auto node = moves.extract(transaction_id)) read_ahead = std::move(node.mapped());
      UndoResult undo;
      try {
        undo = undo_transaction(ctx, transaction_id, recoveries, shared_resolver,
                                std::move(read_ahead));
      } catch (const TerminalPersistenceError& e) {
        // The undo happened (or was refused by the OS) but is not stored;
        // its true result is this member's result.
        undo = std::get<UndoResult>(e.result());
      } catch (const DatabaseUnavailableError&) {
        // Before this member's commit: its file has not moved. Letting the
        // error escape would lose the report of every file already back
        // home; a store that fails once (a damaged file refuses every
        // later write) would not record the rest either.
        return stopped();
      } catch (const IntegrityConstraintError&) {
        return stopped();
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
