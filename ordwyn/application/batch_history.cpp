#include "ordwyn/application/batch_history.h"

#include <algorithm>
#include <map>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ordwyn/application/batch_events.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/transaction_engine/transaction_payloads.h"

namespace ordwyn {
namespace {

// The moves a successful recovery undid: only their ids, sorted, never
// the recovery records (a record per undone move, paths included, would be
// held through every rebuild of the call).
class UndoneMoves {
 public:
  explicit UndoneMoves(std::vector<Uuid> sorted_ids) : ids_(std::move(sorted_ids)) {}
  bool contains(const Uuid& transaction_id) const {
    return std::binary_search(ids_.begin(), ids_.end(), transaction_id);
  }

 private:
  std::vector<Uuid> ids_;
};

LookupFailure failure(LookupStatus status, std::string detail) {
  return LookupFailure{.status = status, .detail = std::move(detail)};
}

std::string payload_failure_detail(const Uuid& batch_id, const std::exception& e) {
  return "failed to reconstruct batch event payload for " + batch_id.str() + ": " + e.what();
}

std::optional<std::string> filename_of(const Path& path) {
  std::string name = path.filename().native();
  if (name.empty()) return std::nullopt;
  return name;
}

// The moves that name one batch in their events, found from the
// "transaction_requested" and "transaction_rejected" events of the whole
// database (a move refused by prepare has no requested event). Read only
// when some incomplete batch may hold a move without its checkpoint, and
// at most once per call however many batches need it.
class BatchMoveIndex {
 public:
  explicit BatchMoveIndex(const OrdwynStore& store) : store_(store) {}

  // Move ids carrying `batch_id`, in store order (requested events first).
  const std::vector<Uuid>& moves_of(const Uuid& batch_id) {
    if (!loaded_) load();
    static const std::vector<Uuid> none;
    auto it = by_batch_.find(batch_id);
    return it == by_batch_.end() ? none : it->second;
  }

  // Source and destination of a requested move, for a move whose outcome
  // was never recorded.
  std::optional<std::pair<Path, Path>> requested_paths(const Uuid& transaction_id) {
    if (!loaded_) load();
    auto it = requested_paths_.find(transaction_id);
    if (it == requested_paths_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void load() {
    loaded_ = true;
    std::unordered_set<Uuid> seen;
    for (EventType type : {EventType::transaction_requested, EventType::transaction_rejected}) {
      for (const DomainEvent& event : store_.list_events_by_type(type)) {
        if (event.entity_type() != EntityType::transaction) continue;
        const std::optional<Uuid> batch = move_event_batch_id(event);
        if (!batch) continue;
        if (type == EventType::transaction_requested) {
          if (auto paths = move_event_paths(event)) {
            requested_paths_.emplace(event.entity_id(), std::move(*paths));
          }
        }
        if (seen.insert(event.entity_id()).second) by_batch_[*batch].push_back(event.entity_id());
      }
    }
  }

  const OrdwynStore& store_;
  bool loaded_ = false;
  std::unordered_map<Uuid, std::vector<Uuid>> by_batch_;
  std::unordered_map<Uuid, std::pair<Path, Path>> requested_paths_;
};

// What several rebuilds of one call share: the successful recoveries (read
// at most once per call, not once per batch) and the batch-move index.
// Nothing is kept beyond the call.
class SharedReads {
 public:
  explicit SharedReads(const OrdwynStore& store) : store_(store), moves_(store) {}

  const UndoneMoves& undone() {
    if (!undone_) undone_.emplace(find_undone_move_ids(store_));
    return *undone_;
  }
  BatchMoveIndex& moves() { return moves_; }

 private:
  const OrdwynStore& store_;
  std::optional<UndoneMoves> undone_;
  BatchMoveIndex moves_;
};

void set_move_outcome(BatchHistoryItem& item, const TransactionResult& move,
                      const UndoneMoves& undone_moves) {
  switch (move.status()) {
    case TransactionStatus::succeeded:
      item.status = BatchApplyItemStatus::applied;
      item.reason_code.reset();
      break;
    case TransactionStatus::rejected:
      item.status = BatchApplyItemStatus::not_applied;
      item.reason_code = move.rejection_code()
                             ? std::optional<std::string>(to_string(*move.rejection_code()))
                             : std::nullopt;
      break;
    case TransactionStatus::failed:
      item.status = BatchApplyItemStatus::not_applied;
      item.reason_code = move.failure_reason();
      break;
  }
  item.source_path = move.source_path().native();
  item.destination_path = move.destination_path().native();
  item.filename = filename_of(move.source_path());
  const bool succeeded = move.status() == TransactionStatus::succeeded;
  const bool undone = undone_moves.contains(move.request_id());
  item.undo_available = succeeded && !undone;
  item.already_undone = succeeded && undone;
}

std::string move_reference(const Uuid& policy_decision_id, const Uuid& transaction_id) {
  return "BATCH_ITEM_RECORDED for policy_decision_id=" + policy_decision_id.str() +
         " references transaction_id=" + transaction_id.str();
}

// The item of a move that names the batch but has no checkpoint, all but
// its index. A move requested, then nothing: whether the file moved is
// unknown, so the item is shown with its paths and never offered for undo.
LookupResult<BatchHistoryItem> unrecorded_move_item(const OrdwynStore& store, const Uuid& batch_id,
                                                    const Uuid& transaction_id,
                                                    const std::string& prefix,
                                                    const UndoneMoves& undone,
                                                    BatchMoveIndex& index) {
  auto lookup = find_transaction_result(store, transaction_id);
  BatchHistoryItem item;
  item.transaction_id = transaction_id;
  if (const auto* move = std::get_if<TransactionResult>(&lookup)) {
    if (move->batch_id() != batch_id) {
      return failure(LookupStatus::malformed,
                     prefix + " but its outcome does not genuinely belong to this batch");
    }
    item.policy_decision_id = move->policy_decision_id();
    set_move_outcome(item, *move, undone);
    return item;
  }
  const auto& lookup_failure = std::get<LookupFailure>(lookup);
  if (lookup_failure.status != LookupStatus::incomplete) {
    return failure(LookupStatus::malformed, prefix + " and does not resolve: " + lookup_failure.detail);
  }
  auto paths = index.requested_paths(transaction_id);
  if (!paths) return failure(LookupStatus::malformed, prefix + " and its request cannot be read");
  std::optional<Uuid> decision;
  for (const DomainEvent& event : store.list_events(EntityType::transaction, transaction_id)) {
    if (event.event_type() != EventType::transaction_requested) continue;
    try {
      decision = move_event_policy_decision_id(event);
    } catch (const std::exception& e) {
      return failure(LookupStatus::malformed, prefix + " and its request cannot be read: " + e.what());
    }
  }
  if (!decision) return failure(LookupStatus::malformed, prefix + " and its request cannot be read");
  item.policy_decision_id = *decision;
  item.status = BatchApplyItemStatus::not_applied;
  item.reason_code = std::string(to_text(ApplicationRejectionReason::requested_without_terminal));
  item.source_path = paths->first.native();
  item.destination_path = paths->second.native();
  item.filename = filename_of(paths->first);
  return item;
}

// Moves of an incomplete batch that have no checkpoint: the process ended
// (or the checkpoint write failed) after the move's own events were stored.
// Each must belong to a selected decision that has no checkpoint; its
// outcome decides the item, which follows the checkpointed ones in input
// order. A requested move without outcome is reported, never made undoable.
std::optional<LookupFailure> add_unrecorded_moves(
    const OrdwynStore& store, const Uuid& batch_id, const std::vector<Uuid>& requested,
    const std::unordered_set<Uuid>& checkpointed_moves,
    const std::unordered_set<Uuid>& checkpointed_decisions, const UndoneMoves& undone,
    BatchMoveIndex& index, std::vector<BatchHistoryItem>& items) {
  std::unordered_map<Uuid, std::int64_t> position;
  for (std::size_t i = 0; i < requested.size(); ++i) {
    position.emplace(requested[i], static_cast<std::int64_t>(i));
  }
  std::vector<BatchHistoryItem> extra;
  std::unordered_set<Uuid> extra_decisions;
  for (const Uuid& transaction_id : index.moves_of(batch_id)) {
    if (checkpointed_moves.count(transaction_id) != 0) continue;
    const std::string prefix =
        "transaction_id=" + transaction_id.str() + " names batch=" + batch_id.str() +
        " without a BATCH_ITEM_RECORDED checkpoint";
    auto unrecorded = unrecorded_move_item(store, batch_id, transaction_id, prefix, undone, index);
    if (auto* bad = std::get_if<LookupFailure>(&unrecorded)) return std::move(*bad);
    BatchHistoryItem& item = std::get<BatchHistoryItem>(unrecorded);
    auto at = position.find(item.policy_decision_id);
    if (at == position.end() || checkpointed_decisions.count(item.policy_decision_id) != 0 ||
        !extra_decisions.insert(item.policy_decision_id).second) {
      return failure(LookupStatus::malformed,
                     prefix + " for policy_decision_id=" + item.policy_decision_id.str() +
                         ", which is not an unrecorded selection of this batch");
    }
    item.input_index = at->second;
    extra.push_back(std::move(item));
  }
  std::stable_sort(extra.begin(), extra.end(), [](const auto& a, const auto& b) {
    return a.input_index < b.input_index;
  });
  for (auto& item : extra) items.push_back(std::move(item));
  return std::nullopt;
}

// The start and checkpoint payloads, read.
struct BatchRecord {
  BatchStart start;
  std::vector<BatchCheckpoint> checkpoints;
};

// A batch's events taken one at a time in store order, each payload read
// as it comes and the event then dropped: only the records are held, never
// the batch's events at once. Judged after the last one (verdict()) by the
// rule a whole listing would meet: one start event and at most one
// completion event, then the start payload, then the checkpoints' in
// order; the first failure decides.
class BatchEventReader {
 public:
  explicit BatchEventReader(const Uuid& batch_id) : batch_id_(batch_id) {}

  void take(DomainEvent event) {
    any_ = true;
    switch (event.event_type()) {
      case EventType::batch_apply_started:
        if (starts_++ == 0) {
          started_at_ = event.timestamp();
          read([&] { record_.start = batch_start_from_event(event); }, start_error_);
        }
        break;
      case EventType::batch_apply_completed:
        if (completions_++ == 0) completion_ = std::move(event);
        break;
      case EventType::batch_item_recorded:
        if (!checkpoint_error_) {
          read([&] { record_.checkpoints.push_back(batch_checkpoint_from_event(event)); },
               checkpoint_error_);
          if (checkpoint_error_) record_.checkpoints = {};
        }
        break;
      default: break;
    }
  }

  // The failure, if any; else the reader holds a valid record.
  std::optional<LookupFailure> verdict() const {
    const std::string id_text = batch_id_.str();
    if (!any_) return failure(LookupStatus::not_found, "no events for id=" + id_text);
    if (starts_ > 1) {
      return failure(LookupStatus::ambiguous, std::to_string(starts_) +
                                                  " BATCH_APPLY_STARTED events for id=" + id_text);
    }
    if (starts_ == 0) {
      return failure(LookupStatus::malformed,
                     "batch events exist for id=" + id_text + " without BATCH_APPLY_STARTED");
    }
    if (completions_ > 1) {
      return failure(LookupStatus::ambiguous, std::to_string(completions_) +
                                                  " BATCH_APPLY_COMPLETED events for id=" + id_text);
    }
    if (start_error_) return failure(LookupStatus::malformed, *start_error_);
    if (checkpoint_error_) return failure(LookupStatus::malformed, *checkpoint_error_);
    return std::nullopt;
  }

  // After a verdict without failure.
  BatchRecord take_record() { return std::move(record_); }
  const UtcTime& started_at() const { return *started_at_; }
  std::optional<DomainEvent> take_completion() { return std::move(completion_); }

 private:
  template <class Read>
  void read(Read&& read_payload, std::optional<std::string>& error) {
    try {
      read_payload();
    } catch (const std::exception& e) {
      error = payload_failure_detail(batch_id_, e);
    }
  }

  Uuid batch_id_;
  bool any_ = false;
  std::size_t starts_ = 0;
  std::size_t completions_ = 0;
  std::optional<UtcTime> started_at_;
  std::optional<DomainEvent> completion_;
  BatchRecord record_;
  std::optional<std::string> start_error_;
  std::optional<std::string> checkpoint_error_;  // the first; later checkpoints are not read
};

// When the start event names a folder, no selected decision may resolve to
// another one. A decision, proposal or file that cannot be found, or a file
// without a folder, says nothing and is passed over. Read a slice at a time:
// the decisions, the proposals of those found, the files of those whose
// proposal was found.
std::optional<LookupFailure> check_folder_lineage(const OrdwynStore& store, const BatchStart& start,
                                                  const std::string& id_text) {
  if (!start.managed_root_id) return std::nullopt;
  const std::vector<Uuid>& selected = start.requested_policy_decision_ids;
  for (std::size_t begin = 0; begin < selected.size(); begin += kLookupSlice) {
    const std::span<const Uuid> slice = lookup_slice(selected, begin);
    const auto decisions = find_policy_decisions(store, slice);
    std::vector<std::size_t> found;  // positions in the slice
    std::vector<Uuid> proposal_ids;
    for (std::size_t i = 0; i < slice.size(); ++i) {
      if (const auto* policy = std::get_if<PolicyDecision>(&decisions[i])) {
        found.push_back(i);
        proposal_ids.push_back(policy->proposal_id());
      }
    }
    const auto proposals = find_proposals(store, proposal_ids);
    std::vector<std::size_t> proposed;  // positions in the slice
    std::vector<Uuid> file_ids;
    for (std::size_t k = 0; k < found.size(); ++k) {
      if (std::get_if<LookupFailure>(&proposals[k]) != nullptr) continue;
      proposed.push_back(found[k]);
      file_ids.push_back(std::get<PolicyDecision>(decisions[found[k]]).file_id());
    }
    const auto files = store.get_discovered_files(file_ids);
    for (std::size_t f = 0; f < proposed.size(); ++f) {
      const std::optional<DiscoveredFile>& file = files[f];
      if (!file || !file->managed_root_id()) continue;
      if (*file->managed_root_id() != *start.managed_root_id) {
        return failure(LookupStatus::malformed,
                       "BATCH_APPLY_STARTED claims managed_root_id=" + start.managed_root_id->str() +
                           " for batch=" + id_text + ", but policy_decision_id=" +
                           slice[proposed[f]].str() +
                           " resolves to managed_root_id=" + file->managed_root_id()->str());
      }
    }
  }
  return std::nullopt;
}

// Each checkpoint, in store order, names a decision and an index not seen
// before, and the index holds that decision in the selection.
std::optional<LookupFailure> check_checkpoints_against_selection(
    const std::vector<BatchCheckpoint>& checkpoints, const std::vector<Uuid>& requested,
    const std::string& id_text) {
  std::unordered_set<Uuid> seen_decisions;
  std::unordered_set<std::int64_t> seen_indexes;
  for (const BatchCheckpoint& checkpoint : checkpoints) {
    if (!seen_decisions.insert(checkpoint.policy_decision_id).second) {
      return failure(LookupStatus::ambiguous, "duplicate BATCH_ITEM_RECORDED for policy_decision_id=" +
                                                  checkpoint.policy_decision_id.str() +
                                                  " in batch=" + id_text);
    }
    if (!seen_indexes.insert(checkpoint.input_index).second) {
      return failure(LookupStatus::ambiguous, "duplicate BATCH_ITEM_RECORDED for input_index=" +
                                                  std::to_string(checkpoint.input_index) +
                                                  " in batch=" + id_text);
    }
    if (checkpoint.input_index < 0 ||
        checkpoint.input_index >= static_cast<std::int64_t>(requested.size())) {
      return failure(LookupStatus::malformed, "BATCH_ITEM_RECORDED input_index=" +
                                                  std::to_string(checkpoint.input_index) +
                                                  " out of range for batch=" + id_text);
    }
    if (requested[static_cast<std::size_t>(checkpoint.input_index)] != checkpoint.policy_decision_id) {
      return failure(LookupStatus::malformed,
                     "BATCH_ITEM_RECORDED policy_decision_id/input_index mismatch against "
                     "BATCH_APPLY_STARTED for batch=" + id_text);
    }
  }
  return std::nullopt;
}

// A finished batch checkpointed every selected id.
std::optional<LookupFailure> check_completed_batch_is_whole(bool completed,
                                                            const BatchRecord& record,
                                                            const std::string& id_text) {
  const std::size_t checkpointed = record.checkpoints.size();
  const std::size_t selected = record.start.requested_policy_decision_ids.size();
  if (!completed || checkpointed == selected) return std::nullopt;
  return failure(LookupStatus::malformed, "COMPLETED batch=" + id_text + " has " +
                                              std::to_string(checkpointed) +
                                              " item checkpoints for " + std::to_string(selected) +
                                              " selected ids");
}

// The item of one checkpoint. With a move, the move's own outcome (`move`,
// its lookup) overrides the checkpoint's and must belong to this batch and
// decision; without one, the file record (`file`, when found) gives the
// name and the source.
LookupResult<BatchHistoryItem> item_from_checkpoint(const Uuid& batch_id,
                                                    const BatchCheckpoint& checkpoint,
                                                    const LookupResult<TransactionResult>* move,
                                                    const std::optional<DiscoveredFile>* file,
                                                    const UndoneMoves& undone) {
  BatchHistoryItem item;
  item.policy_decision_id = checkpoint.policy_decision_id;
  item.input_index = checkpoint.input_index;
  item.status = checkpoint.status;
  item.reason_code = checkpoint.reason_code;
  item.transaction_id = checkpoint.transaction_id;
  if (checkpoint.transaction_id) {
    const std::string reference =
        move_reference(checkpoint.policy_decision_id, *checkpoint.transaction_id);
    if (const auto* lookup_failure = std::get_if<LookupFailure>(move)) {
      return failure(LookupStatus::malformed,
                     reference + ", which does not resolve: " + lookup_failure->detail);
    }
    const auto& result = std::get<TransactionResult>(*move);
    if (result.batch_id() != batch_id ||
        result.policy_decision_id() != checkpoint.policy_decision_id) {
      return failure(LookupStatus::malformed,
                     reference + ", which does not genuinely belong to this batch/policy_decision_id");
    }
    set_move_outcome(item, result, undone);
  } else if (checkpoint.file_id && file != nullptr && *file) {
    item.filename = filename_of((*file)->path());
    item.source_path = (*file)->path().native();
  }
  return item;
}

// The counts and flags an entry takes from its items.
struct ItemTally {
  std::int64_t applied = 0;
  std::int64_t not_applied = 0;
  std::int64_t skipped = 0;
  std::int64_t invalid = 0;
  std::int64_t processed = 0;
  bool any_undo_available = false;
  bool any_already_undone = false;

  void add(const BatchHistoryItem& item) {
    switch (item.status) {
      case BatchApplyItemStatus::applied: ++applied; break;
      case BatchApplyItemStatus::not_applied: ++not_applied; break;
      case BatchApplyItemStatus::skipped: ++skipped; break;
      case BatchApplyItemStatus::invalid: ++invalid; break;
    }
    ++processed;
    any_undo_available = any_undo_available || item.undo_available;
    any_already_undone = any_already_undone || item.already_undone;
  }
};

// Where rebuilt items go: always into the tally, and into `items` only when
// the caller asked for them (a row without items never holds them all).
struct ItemSink {
  ItemTally tally;
  std::optional<std::vector<BatchHistoryItem>> items;

  void add(BatchHistoryItem item) {
    tally.add(item);
    if (items) items->push_back(std::move(item));
  }
};

// The checkpointed items of a slice of checkpoints: their moves and files
// read in one store call each, the items built in store order.
std::optional<LookupFailure> add_checkpointed_items(const OrdwynStore& store, const Uuid& batch_id,
                                                    std::span<const BatchCheckpoint> checkpoints,
                                                    const UndoneMoves& undone, ItemSink& sink) {
  std::vector<Uuid> move_ids, file_ids;
  for (const BatchCheckpoint& checkpoint : checkpoints) {
    if (checkpoint.transaction_id) {
      move_ids.push_back(*checkpoint.transaction_id);
    } else if (checkpoint.file_id) {
      file_ids.push_back(*checkpoint.file_id);
    }
  }
  const auto moves = find_transaction_results(store, move_ids);
  const auto files = store.get_discovered_files(file_ids);
  std::size_t next_move = 0, next_file = 0;
  for (const BatchCheckpoint& checkpoint : checkpoints) {
    const LookupResult<TransactionResult>* move = nullptr;
    const std::optional<DiscoveredFile>* file = nullptr;
    if (checkpoint.transaction_id) {
      move = &moves[next_move++];
    } else if (checkpoint.file_id) {
      file = &files[next_file++];
    }
    auto item = item_from_checkpoint(batch_id, checkpoint, move, file, undone);
    if (auto* item_failure = std::get_if<LookupFailure>(&item)) return std::move(*item_failure);
    sink.add(std::get<BatchHistoryItem>(std::move(item)));
  }
  return std::nullopt;
}

// The checkpointed items in store order, then, for an incomplete batch with
// selected ids left, the moves that name the batch without a checkpoint.
std::optional<LookupFailure> rebuild_items(const OrdwynStore& store, const Uuid& batch_id,
                                           bool completed, const BatchRecord& record,
                                           SharedReads& shared, ItemSink& sink) {
  const UndoneMoves& undone = shared.undone();
  const std::vector<BatchCheckpoint>& checkpoints = record.checkpoints;
  if (sink.items) sink.items->reserve(checkpoints.size());
  for (std::size_t begin = 0; begin < checkpoints.size(); begin += kLookupSlice) {
    const std::span<const BatchCheckpoint> slice = lookup_slice(checkpoints, begin);
    if (auto bad = add_checkpointed_items(store, batch_id, slice, undone, sink)) return bad;
  }
  const std::vector<Uuid>& requested = record.start.requested_policy_decision_ids;
  if (!completed && checkpoints.size() < requested.size()) {
    std::unordered_set<Uuid> checkpointed_moves, checkpointed_decisions;
    for (const BatchCheckpoint& checkpoint : checkpoints) {
      if (checkpoint.transaction_id) checkpointed_moves.insert(*checkpoint.transaction_id);
      checkpointed_decisions.insert(checkpoint.policy_decision_id);
    }
    std::vector<BatchHistoryItem> extra;
    if (auto bad = add_unrecorded_moves(store, batch_id, requested, checkpointed_moves,
                                        checkpointed_decisions, undone, shared.moves(), extra)) {
      return bad;
    }
    for (BatchHistoryItem& item : extra) sink.add(std::move(item));
  }
  return std::nullopt;
}

BatchRecoveryState recovery_state_of(const ItemTally& tally) {
  if (tally.any_undo_available) {
    return tally.any_already_undone ? BatchRecoveryState::mixed : BatchRecoveryState::available;
  }
  return tally.any_already_undone ? BatchRecoveryState::fully_recovered : BatchRecoveryState::none;
}

// What the entry keeps of its start and completion events once the rest of
// the batch's events are released.
struct BatchTimes {
  UtcTime started_at;
  std::optional<DomainEvent> completion;  // absent while the batch is incomplete
};

// The entry, its counts taken from the items.
BatchHistoryEntry entry_of(const Uuid& batch_id, const BatchTimes& times, BatchRecord record,
                           ItemSink sink) {
  const ItemTally& tally = sink.tally;
  BatchHistoryEntry entry;
  entry.applied_count = tally.applied;
  entry.not_applied_count = tally.not_applied;
  entry.skipped_count = tally.skipped;
  entry.invalid_count = tally.invalid;
  entry.selected_count = static_cast<std::int64_t>(record.start.requested_policy_decision_ids.size());
  entry.processed_count = tally.processed;
  entry.batch_id = batch_id;
  entry.started_at = times.started_at;
  if (times.completion) entry.completed_at = times.completion->timestamp();
  entry.status = times.completion ? BatchStatus::completed : BatchStatus::incomplete;
  entry.requested_policy_decision_ids = std::move(record.start.requested_policy_decision_ids);
  entry.managed_root_id = record.start.managed_root_id;
  entry.recovery_state = recovery_state_of(tally);
  entry.items = std::move(sink.items);
  return entry;
}

// A finished batch's recorded summary agrees with the counts rebuilt from
// its items.
std::optional<LookupFailure> check_recorded_summary(const BatchTimes& times,
                                                    const BatchHistoryEntry& entry) {
  if (!times.completion) return std::nullopt;
  BatchApplySummary recorded;
  try {
    recorded = batch_summary_from_event(*times.completion);
  } catch (const std::exception& e) {
    return failure(LookupStatus::malformed, payload_failure_detail(entry.batch_id, e));
  }
  const BatchApplySummary rebuilt{.selected = entry.selected_count,
                                  .processed = entry.processed_count,
                                  .applied = entry.applied_count,
                                  .not_applied = entry.not_applied_count,
                                  .skipped = entry.skipped_count,
                                  .invalid = entry.invalid_count};
  if (recorded == rebuilt) return std::nullopt;
  return failure(LookupStatus::malformed,
                 "BATCH_APPLY_COMPLETED summary for batch=" + entry.batch_id.str() +
                     " disagrees with independently reconstructed item outcomes");
}

// Rebuilds one batch; the first failing step decides. The batch's events
// are read one at a time and each is released once its payload is read:
// the rebuild holds only the read records, the times and the items.
BatchHistoryLookup reconstruct_batch(const OrdwynStore& store, const Uuid& batch_id,
                                     bool include_items, SharedReads& shared) {
  const std::string id_text = batch_id.str();
  BatchTimes times;
  BatchRecord record;
  {
    BatchEventReader reader(batch_id);
    store.visit_events(EntityType::batch, batch_id,
                       [&](DomainEvent event) { reader.take(std::move(event)); });
    if (auto bad = reader.verdict()) return std::move(*bad);
    record = reader.take_record();
    times.started_at = reader.started_at();
    times.completion = reader.take_completion();
  }

  if (auto bad = check_folder_lineage(store, record.start, id_text)) return *bad;
  if (auto bad = check_checkpoints_against_selection(
          record.checkpoints, record.start.requested_policy_decision_ids, id_text)) {
    return *bad;
  }
  if (auto bad = check_completed_batch_is_whole(times.completion.has_value(), record, id_text)) {
    return *bad;
  }

  ItemSink sink;
  if (include_items) sink.items.emplace();
  if (auto bad = rebuild_items(store, batch_id, times.completion.has_value(), record, shared, sink)) {
    return *bad;
  }
  record.checkpoints = {};

  BatchHistoryEntry entry = entry_of(batch_id, times, std::move(record), std::move(sink));
  if (auto bad = check_recorded_summary(times, entry)) return *bad;
  return entry;
}

// A batch as the recent list first sees it: from the start events alone.
// `started_at` is that of the batch's one start event, absent when it has
// several; rebuilding takes the same time from the same event, so the rows
// can be ordered and cut before any batch is rebuilt.
struct StartedBatch {
  Uuid batch_id;
  std::optional<UtcTime> started_at;
  std::size_t starts = 0;
};

// Every batch with a start event, in order of its first one.
std::vector<StartedBatch> started_batches(const OrdwynStore& store) {
  std::vector<StartedBatch> batches;
  std::unordered_map<Uuid, std::size_t> position;
  for (const DomainEvent& event : store.list_events_by_type(EventType::batch_apply_started)) {
    if (event.entity_type() != EntityType::batch) continue;
    auto [it, inserted] = position.emplace(event.entity_id(), batches.size());
    if (inserted) batches.push_back({event.entity_id(), event.timestamp(), 0});
    StartedBatch& batch = batches[it->second];
    if (++batch.starts > 1) batch.started_at.reset();
  }
  return batches;
}

// Dated rows newest first (ties keep first-appearance order), then the
// undated ones by id as an unsigned 128-bit number.
void sort_newest_first(std::vector<StartedBatch>& batches) {
  std::stable_sort(batches.begin(), batches.end(), [](const StartedBatch& a, const StartedBatch& b) {
    if (a.started_at && b.started_at) return *a.started_at > *b.started_at;
    if (a.started_at || b.started_at) return a.started_at.has_value();
    return a.batch_id.bytes() < b.batch_id.bytes();
  });
}

// How many of `total` rows the limit keeps: -n drops the last n.
std::size_t rows_within_limit(std::int64_t limit, std::size_t total) {
  const auto count = static_cast<std::int64_t>(total);
  const std::int64_t keep =
      limit >= 0 ? std::min(limit, count) : std::max<std::int64_t>(0, count + limit);
  return static_cast<std::size_t>(keep);
}

// The batch rebuilt without items, or its unavailable row.
BatchHistoryRow rebuild_row(const OrdwynStore& store, const StartedBatch& batch,
                            SharedReads& shared) {
  auto rebuilt = reconstruct_batch(store, batch.batch_id, false, shared);
  if (auto* entry = std::get_if<BatchHistoryEntry>(&rebuilt)) return std::move(*entry);
  return UnavailableBatchHistoryRow{.batch_id = batch.batch_id,
                                    .started_at = batch.started_at,
                                    .reason = to_string(std::get<LookupFailure>(rebuilt).status)};
}

}  // namespace

BatchRecoveryState batch_recovery_state(const std::vector<BatchHistoryItem>& items) {
  ItemTally tally;
  for (const BatchHistoryItem& item : items) tally.add(item);
  return recovery_state_of(tally);
}

BatchHistoryLookup get_batch_history(const OrdwynStore& store, const Uuid& batch_id,
                                     bool include_items) {
  SharedReads shared(store);
  return reconstruct_batch(store, batch_id, include_items, shared);
}

BatchHistoryLookup get_batch_history(const ServiceContext& ctx, const Uuid& batch_id,
                                     bool include_items) {
  return get_batch_history(ctx.store(), batch_id, include_items);
}

std::vector<BatchHistoryRow> list_recent_batch_history(const OrdwynStore& store,
                                                       std::int64_t limit) {
  std::vector<StartedBatch> batches = started_batches(store);
  sort_newest_first(batches);
  const std::size_t keep = rows_within_limit(limit, batches.size());
  SharedReads shared(store);
  std::vector<BatchHistoryRow> rows;
  rows.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) rows.push_back(rebuild_row(store, batches[i], shared));
  return rows;
}

std::vector<BatchHistoryRow> list_recent_batch_history(const ServiceContext& ctx,
                                                       std::int64_t limit) {
  return list_recent_batch_history(ctx.store(), limit);
}

}  // namespace ordwyn
