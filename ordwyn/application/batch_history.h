// Batch history: a batch of moves rebuilt from its events alone.
//
// Batch apply writes three kinds of event under the batch id (see
// batch_events.h); this module reads them back. Reconstruction is read-only
// and fails closed: the checkpoints are cross-checked against the start
// event, against the move outcomes the transaction events prove and, for a
// finished batch, against its recorded summary. Any inconsistency makes the
// whole batch unavailable (a LookupFailure) rather than repaired or guessed
// from file state, times or id order. A list row runs the same
// reconstruction as the detailed view, so it is never less verified.
//
// A batch that stopped without its completion event (a crash, or a store
// failure mid-batch) may hold moves whose terminal event was stored but whose
// checkpoint was not. Those moves prove themselves (their events carry the
// batch id), so the rebuild adds them after the checkpointed items: a
// succeeded one counts as applied and can be undone; one whose requested
// event has no terminal event shows as not applied with
// "requested_without_terminal", so the history says what happened.
//
// Store errors are not caught and reach the caller.
#ifndef ORDWYN_APPLICATION_BATCH_HISTORY_H_
#define ORDWYN_APPLICATION_BATCH_HISTORY_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordwyn/application/queries.h"
#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/persistence/ordwyn_store.h"

namespace ordwyn {

// Undo state of a whole batch, from its items' flags; never stored.
//   any undo_available | any already_undone | state
//   yes                | yes                | mixed
//   yes                | no                 | available
//   no                 | yes                | fully_recovered
//   no                 | no                 | none
enum class BatchRecoveryState { none, available, mixed, fully_recovered };
template <>
struct EnumText<BatchRecoveryState> {
  static constexpr std::string_view name = "BatchRecoveryState";
  static constexpr std::array<std::string_view, 4> values{"none", "available", "mixed",
                                                          "fully_recovered"};
};

// One rebuilt item. For an item whose move succeeded exactly one of the two
// flags is true; for every other item both are false.
//
// The two paths are held as their bytes (compared byte for byte), not as
// Path: a Path also keeps its parsed components, some 500 bytes more per
// path, and a batch's history holds every item at once. Each converts to
// and from a Path implicitly.
struct BatchHistoryItem {
  Uuid policy_decision_id;
  std::int64_t input_index = 0;
  // Effective status: the move's outcome overrides the checkpoint's.
  BatchApplyItemStatus status = BatchApplyItemStatus::invalid;
  std::optional<Uuid> transaction_id;
  std::optional<std::string> reason_code;  // effective reason
  std::optional<std::string> filename;
  std::optional<std::string> source_path;       // where the file was
  std::optional<std::string> destination_path;  // where the move put it or was to put it
  bool undo_available = false;           // succeeded, and no successful recovery undid it
  bool already_undone = false;           // succeeded, and a successful recovery undid it
  bool operator==(const BatchHistoryItem&) const = default;
};

// One rebuilt batch. Counts and recovery state are always computed from the
// items; `items` is present only when the caller asked for them (absent,
// not empty, otherwise).
struct BatchHistoryEntry {
  Uuid batch_id;
  UtcTime started_at;
  std::optional<UtcTime> completed_at;
  BatchStatus status = BatchStatus::incomplete;  // completed iff the completion event exists
  std::vector<Uuid> requested_policy_decision_ids;
  std::optional<Uuid> managed_root_id;
  std::int64_t selected_count = 0;
  std::int64_t applied_count = 0;
  std::int64_t not_applied_count = 0;
  std::int64_t skipped_count = 0;
  std::int64_t invalid_count = 0;
  std::int64_t processed_count = 0;
  BatchRecoveryState recovery_state = BatchRecoveryState::none;
  std::optional<std::vector<BatchHistoryItem>> items;
  bool operator==(const BatchHistoryEntry&) const = default;
};

// A recent-list row for a batch whose history cannot be rebuilt. `reason`
// is the failure's LookupStatus text ("malformed", "ambiguous", ...);
// `started_at` is the start event's time when the batch has exactly one.
struct UnavailableBatchHistoryRow {
  Uuid batch_id;
  std::optional<UtcTime> started_at;
  std::string reason;
  bool operator==(const UnavailableBatchHistoryRow&) const = default;
};

using BatchHistoryLookup = std::variant<BatchHistoryEntry, LookupFailure>;
using BatchHistoryRow = std::variant<BatchHistoryEntry, UnavailableBatchHistoryRow>;

// The recovery state for a set of items (table above).
BatchRecoveryState batch_recovery_state(const std::vector<BatchHistoryItem>& items);

// Rebuilds one batch. Failures (the first failing check decides):
// "not_found" (no event for the id), "ambiguous" (two start or completion
// events, a repeated checkpoint), "malformed" (no start event, an unreadable
// payload, a folder claim the selection contradicts, a checkpoint that does
// not match the selection, a completed batch missing checkpoints, a
// checkpoint whose move does not resolve or belongs elsewhere, a summary
// that disagrees with the rebuilt items).
BatchHistoryLookup get_batch_history(const OrdwynStore& store, const Uuid& batch_id,
                                     bool include_items = false);
BatchHistoryLookup get_batch_history(const ServiceContext& ctx, const Uuid& batch_id,
                                     bool include_items = false);

// Every batch ever started, rebuilt without items, newest start first (equal
// times keep first-appearance order), then the rows without a start time by
// batch id as an unsigned 128-bit number. Returns the first `limit` rows: 0
// gives none, -n every row but the last n, a limit at or above the count all.
// One batch that cannot be rebuilt becomes an UnavailableBatchHistoryRow and
// never fails the list. Only the rows kept are rebuilt in full; the order
// comes from the start events alone, and rows that fail to rebuild keep
// their place (their start time is the same one the order used).
std::vector<BatchHistoryRow> list_recent_batch_history(const OrdwynStore& store,
                                                       std::int64_t limit = 20);
std::vector<BatchHistoryRow> list_recent_batch_history(const ServiceContext& ctx,
                                                       std::int64_t limit = 20);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_BATCH_HISTORY_H_
