// Undo of one move and restore of one vault capture.
//
// Both act only on facts rebuilt from stored events, find the folder
// through the file's historical lineage (a removed but still resolvable
// root is resolved like an active one), and change the disk only through
// the recovery engine's prepare -> record "recovery_requested" -> commit ->
// record terminal protocol. The recovery engine's own live checks are the
// safety boundary.
//
// Refusals are data (status `rejected`); refusals before the engine's
// prepare record nothing. A store error while recording a prepare refusal
// or the requested event passes to the caller (nothing changed on disk).
// After a commit, a failure to record the terminal event raises
// TerminalPersistenceError carrying the true result; the change is never
// rolled back. A folder that resolved but that the recovery engine cannot
// resolve again a moment later (swapped for a link, removed) is refused with
// "historical_root_unavailable" like one that did not resolve at all: a
// batch undo then refuses its remaining members one by one and keeps what it
// already restored.
#ifndef ORDWYN_APPLICATION_UNDO_RESTORE_H_
#define ORDWYN_APPLICATION_UNDO_RESTORE_H_

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "ordwyn/application/queries.h"
#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/application/service_support.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/domain/recovery_records.h"
#include "ordwyn/domain/transaction_records.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/scanner/sandbox_root.h"

namespace ordwyn {

// How an undo finds a file's folder, live: resolve_historical_root. A seam:
// tests change the folder between its resolution and its use.
using HistoricalRootResolver =
    std::function<std::optional<SandboxRoot>(const ServiceContext&, const Uuid& file_id)>;

// Undoes one succeeded move. Rejected before anything is recorded with:
// the transaction lookup's code ("transaction_not_found",
// "malformed_event_payload", "ambiguous_transaction_history",
// "requested_without_terminal"); "original_transaction_not_succeeded";
// "current_file_missing" when the move was already undone by a succeeded
// recovery (the reason names that recovery id) or the moved file is no
// longer at its destination; "historical_root_unavailable". A refusal of
// the engine's prepare records "recovery_rejected" and returns its code.
//
// A move whose terminal event is missing ("requested_without_terminal") is
// never undone; the reason then also tells, read live, where the file of
// the requested move is now.
UndoResult undo_transaction(const ServiceContext& ctx, const Uuid& transaction_id);

// The same, with the map of find_successful_recoveries read once by a
// caller that undoes many moves (a batch undo), so each undo does not read
// every recovery again: every move is undone at most once per call, so the
// map stays true for the moves not yet undone. `read_ahead`, when given, is
// the move's find_transaction_result read in advance (an undo records no
// move event, so it stays true); absent, the store is asked.
UndoResult undo_transaction(const ServiceContext& ctx, const Uuid& transaction_id,
                            const std::map<Uuid, RecoveryResult>& successful_recoveries,
                            const HistoricalRootResolver& resolve_root = resolve_historical_root,
                            std::optional<LookupResult<TransactionResult>> read_ahead = std::nullopt);

// The stored facts an undo of one move starts from, each as its own lookup
// gives it: the move's result (find_transaction_result) and, when a result
// was found, the observation of its file (get_discovered_file).
struct UndoFacts {
  LookupResult<TransactionResult> move;
  std::optional<DiscoveredFile> file;
};

// The facts of many moves from a few store reads (kLookupSlice ids per
// read); element i is for ids[i]. A store error passes out.
std::vector<UndoFacts> read_undo_facts(const OrdwynStore& store, std::span<const Uuid> ids);

// resolve_historical_root for many files of one call, sharing its store
// reads: observations handed in with add_file (read ahead), each managed
// root's row read once per forget(); a file not handed in is read from the
// store. The folder itself is resolved live on every call, as the single
// resolution does. Nothing an undo records changes those rows; call
// forget() now and then so a long call does not keep them forever.
class SharedHistoricalRoots {
 public:
  void add_file(const Uuid& file_id, std::optional<DiscoveredFile> observation);
  std::optional<SandboxRoot> resolve(const ServiceContext& ctx, const Uuid& file_id);
  void forget();

 private:
  std::map<Uuid, std::optional<DiscoveredFile>> files_;
  std::map<Uuid, std::optional<ManagedRoot>> roots_;
};

// Restores one successful capture ("captured" or "already_present") at the
// path it was captured from. Rejected before anything is recorded with the
// capture lookup's code ("capture_not_found", ...), "capture_not_successful"
// or "historical_root_unavailable".
RestoreResult restore_capture(const ServiceContext& ctx, const Uuid& capture_id);

// Recovery engine result -> service result:
//   succeeded -> succeeded, restored_path = the recovery's destination;
//   rejected  -> rejected, reason_code = the RecoveryRejectionCode value,
//                reason = the failure reason (absent for a prepare refusal);
//   failed    -> failed, reason = the failure reason.
UndoResult undo_result_from_recovery(const Uuid& transaction_id, const RecoveryResult& recovery);
RestoreResult restore_result_from_recovery(const Uuid& capture_id,
                                           const RecoveryResult& recovery);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_UNDO_RESTORE_H_
