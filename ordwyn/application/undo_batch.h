// Batch undo: undo every still-undoable move of one batch.
//
// Reads the batch's history with its items once, takes the items whose
// `undo_available` is true and that name a move, in item order, and runs the
// single undo for each; it adds no check and no mutation path of its own.
// A TerminalPersistenceError of a member gives that member's result and the
// batch goes on; so does a folder lost part-way (each remaining member is
// refused with "historical_root_unavailable"). A store error of a member
// before its commit (DatabaseUnavailableError, IntegrityConstraintError:
// that member's file has not moved) stops the batch: the answer holds the
// members done before it, and its summary counts the member and every later
// one as not restored; they are never attempted. Any other exception of a
// member passes out (members undone before it stay undone).
//
// Durability: each member's requested event is on disk before its rename;
// its outcome commits without waiting for the disk and is made durable by
// the next member's requested event or, at the latest, before undo_batch
// returns or throws. A failure of that last flush passes out as
// DatabaseUnavailableError, except after a stop on a store error, which is
// itself the report of that failure (the flush then only says so on
// standard error).
#ifndef ORDWYN_APPLICATION_UNDO_BATCH_H_
#define ORDWYN_APPLICATION_UNDO_BATCH_H_

#include <cstdint>
#include <variant>
#include <vector>

#include "ordwyn/application/queries.h"
#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/application/undo_restore.h"
#include "ordwyn/domain/uuid.h"

namespace ordwyn {

using UndoBatchOutcome = std::variant<UndoBatchResult, LookupFailure>;

// A batch that cannot be rebuilt returns its LookupFailure unchanged and
// undoes nothing. `resolve_root` is the single undo's seam (undo_restore.h);
// empty, resolve_historical_root's answers are given with its store reads
// shared across the batch (SharedHistoricalRoots). The members' stored
// moves and their files' observations are read a slice ahead
// (read_undo_facts); an undo records no move and no observation.
UndoBatchOutcome undo_batch(const ServiceContext& ctx, const Uuid& batch_id,
                            const HistoricalRootResolver& resolve_root = {});

// eligible = `eligible` (counted before any undo of the call); restored =
// items whose result succeeded; not_restored = eligible - restored. Only
// restored == eligible means the whole batch was undone.
UndoBatchSummary summarize_undo_batch(std::int64_t eligible,
                                      const std::vector<UndoBatchItemResult>& items);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_UNDO_BATCH_H_
