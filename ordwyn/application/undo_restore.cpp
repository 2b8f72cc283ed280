#include "ordwyn/application/undo_restore.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ordwyn/application/errors.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/service_support.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/recovery_engine/recovery_engine.h"
#include "ordwyn/transaction_engine/transaction_payloads.h"

namespace ordwyn {

namespace {

using Reason = ApplicationRejectionReason;

template <typename Result>
Result result_from_recovery(Result result, const RecoveryResult& recovery) {
  result.recovery_id = recovery.request_id();
  switch (recovery.status()) {
    case RecoveryStatus::succeeded:
      result.status = ApplicationOutcomeStatus::succeeded;
      result.restored_path = recovery.destination_path();
      break;
    case RecoveryStatus::rejected:
      result.status = ApplicationOutcomeStatus::rejected;
      if (recovery.rejection_code()) result.reason_code = to_string(*recovery.rejection_code());
      result.reason = recovery.failure_reason();
      break;
    case RecoveryStatus::failed:
      result.status = ApplicationOutcomeStatus::failed;
      result.reason = recovery.failure_reason();
      break;
  }
  return result;
}

UndoResult undo_rejected(const Uuid& transaction_id, std::string code, std::string reason) {
  UndoResult result;
  result.transaction_id = transaction_id;
  result.status = ApplicationOutcomeStatus::rejected;
  result.reason_code = std::move(code);
  result.reason = std::move(reason);
  return result;
}

RestoreResult restore_rejected(const Uuid& capture_id, std::string code, std::string reason) {
  RestoreResult result;
  result.capture_id = capture_id;
  result.status = ApplicationOutcomeStatus::rejected;
  result.reason_code = std::move(code);
  result.reason = std::move(reason);
  return result;
}

// What is at `path` now, for a diagnostic.
std::string presence(const Path& path) {
  try {
    return platform::stat_no_follow_if_exists(path) ? "present" : "absent";
  } catch (const platform::OsError&) {
    return "unknown";
  }
}

// A move whose outcome was never recorded: the requested checkpoint names
// both places, so the reason says where the file is now. Diagnostic only;
// it grants nothing.
std::string where_the_requested_move_left_the_file(const OrdwynStore& store,
                                                   const Uuid& transaction_id) {
  for (const DomainEvent& event : store.list_events(EntityType::transaction, transaction_id)) {
    if (event.event_type() != EventType::transaction_requested) continue;
    const auto paths = move_event_paths(event);
    if (!paths) break;
    const auto& [from, to] = *paths;
    return "; requested move " + repr_text(from.native()) + " -> " + repr_text(to.native()) +
           ": source " + presence(from) + ", destination " + presence(to) + " now";
  }
  return "";
}

// Records the terminal event after a commit. The disk has changed (or the
// engine refused at the last moment): a store failure is raised with the
// true result, never turned into the operation's failure.
template <typename Result>
void record_terminal(const ServiceContext& ctx, const RecoveryResult& recovery,
                     const Result& result) {
  try {
    ctx.store().record_event(RecoveryEngine::recovery_result_event(recovery));
  } catch (const PersistenceError& error) {
    if (dynamic_cast<const DatabaseUnavailableError*>(&error) == nullptr &&
        dynamic_cast<const IntegrityConstraintError*>(&error) == nullptr) {
      throw;
    }
    const std::string line = "recovery: terminal event of recovery " +
                             recovery.request_id().str() + " not recorded (status=" +
                             to_string(recovery.status()) + ", path=" +
                             repr_text(recovery.destination_path().native()) + "): " +
                             error.what() + "\n";
    std::fputs(line.c_str(), stderr);
    throw TerminalPersistenceError(result, std::current_exception());
  }
}

// The recovery engine over a file's folder as resolved live now, or why
// there is none. The engine resolves the folder once more when it is built:
// a folder swapped for a link, or gone, since its live resolution fails
// there, and is refused like a folder that could not be resolved at all;
// nothing has been recorded or changed yet.
using EngineOrRefusal = std::variant<std::unique_ptr<RecoveryEngine>, std::string>;

EngineOrRefusal recovery_engine_for(const ServiceContext& ctx, const Uuid& file_id,
                                    const HistoricalRootResolver& resolve_root,
                                    const std::string& refusal) {
  const std::optional<SandboxRoot> root = resolve_root(ctx, file_id);
  if (!root) return refusal;
  try {
    return std::make_unique<RecoveryEngine>(*root, ctx.app_paths(), ctx.clock());
  } catch (const InvalidRecoveryConfigurationError& error) {
    return refusal + " (" + error.what() + ")";
  }
}

// prepare -> (refusal: its terminal event) or requested -> commit ->
// terminal. `map` turns a recovery result into the service's result.
template <typename Request, typename Map>
auto run_recovery(const ServiceContext& ctx, RecoveryEngine& engine, const Request& request,
                  const Map& map) {
  RecoveryPreparation preparation = engine.prepare(request);
  if (const auto* rejected = std::get_if<RecoveryResult>(&preparation)) {
    ctx.store().record_event(RecoveryEngine::recovery_result_event(*rejected));
    return map(*rejected);
  }
  ctx.store().record_event(RecoveryEngine::recovery_requested_event(RecoveryRequest(request)));
  const RecoveryResult recovery = engine.commit(std::get<PreparedRecovery>(preparation));
  auto result = map(recovery);
  record_terminal(ctx, recovery, result);
  return result;
}

}  // namespace

UndoResult undo_result_from_recovery(const Uuid& transaction_id, const RecoveryResult& recovery) {
  UndoResult result;
  result.transaction_id = transaction_id;
  return result_from_recovery(std::move(result), recovery);
}

RestoreResult restore_result_from_recovery(const Uuid& capture_id,
                                           const RecoveryResult& recovery) {
  RestoreResult result;
  result.capture_id = capture_id;
  return result_from_recovery(std::move(result), recovery);
}

// The entries find_successful_recoveries would hold for this one move,
// read through the narrowed listing instead of every recovery's events.
std::map<Uuid, RecoveryResult> successful_recoveries_of(const OrdwynStore& store,
                                                        const Uuid& transaction_id) {
  std::map<Uuid, RecoveryResult> found;
  const std::string wanted = transaction_id.str();
  for (const DomainEvent& event :
       store.list_events_by_type_containing(EventType::recovery_succeeded, wanted)) {
    auto recovery = find_recovery_result(store, event.entity_id());
    const auto* result = std::get_if<RecoveryResult>(&recovery);
    if (result != nullptr && result->status() == RecoveryStatus::succeeded &&
        result->original_transaction_id() == transaction_id) {
      found.insert_or_assign(transaction_id, *result);
    }
  }
  return found;
}

UndoResult undo_transaction(const ServiceContext& ctx, const Uuid& transaction_id) {
  return undo_transaction(ctx, transaction_id,
                          successful_recoveries_of(ctx.store(), transaction_id));
}

std::vector<UndoFacts> read_undo_facts(const OrdwynStore& store, std::span<const Uuid> ids) {
  std::vector<UndoFacts> facts;
  facts.reserve(ids.size());
  for (std::size_t start = 0; start < ids.size(); start += kLookupSlice) {
    const auto slice = lookup_slice(ids, start);
    const std::size_t first = facts.size();
    std::vector<Uuid> file_ids;
    for (auto& lookup : find_transaction_results(store, slice)) {
      if (const auto* moved = std::get_if<TransactionResult>(&lookup)) {
        file_ids.push_back(moved->file_id());
      }
      facts.push_back(UndoFacts{std::move(lookup), std::nullopt});
    }
    auto files = store.get_discovered_files(file_ids);
    std::size_t next = 0;
    for (std::size_t k = first; k < facts.size(); ++k) {
      if (std::holds_alternative<TransactionResult>(facts[k].move)) {
        facts[k].file = std::move(files[next++]);
      }
    }
  }
  return facts;
}

void SharedHistoricalRoots::add_file(const Uuid& file_id,
                                     std::optional<DiscoveredFile> observation) {
  files_.insert_or_assign(file_id, std::move(observation));
}

void SharedHistoricalRoots::forget() {
  files_.clear();
  roots_.clear();
}

// resolve_historical_root's steps, with the rows taken from what is held.
std::optional<SandboxRoot> SharedHistoricalRoots::resolve(const ServiceContext& ctx,
                                                          const Uuid& file_id) {
  auto file = files_.find(file_id);
  if (file == files_.end()) {
    file = files_.emplace(file_id, ctx.store().get_discovered_file(file_id)).first;
  }
  const std::optional<DiscoveredFile>& observation = file->second;
  if (!observation || !observation->managed_root_id()) return std::nullopt;
  const Uuid& root_id = *observation->managed_root_id();
  auto root = roots_.find(root_id);
  if (root == roots_.end()) root = roots_.emplace(root_id, ctx.store().get_managed_root(root_id)).first;
  if (!root->second) return std::nullopt;
  return resolve_recorded_root(ctx, *root->second);
}

UndoResult undo_transaction(const ServiceContext& ctx, const Uuid& transaction_id,
                            const std::map<Uuid, RecoveryResult>& successful_recoveries,
                            const HistoricalRootResolver& resolve_root,
                            std::optional<LookupResult<TransactionResult>> read_ahead) {
  // The move's one terminal result, and it must have succeeded.
  auto lookup = read_ahead ? std::move(*read_ahead)
                           : find_transaction_result(ctx.store(), transaction_id);
  if (const auto* failure = std::get_if<LookupFailure>(&lookup)) {
    std::string reason = failure->detail;
    if (failure->status == LookupStatus::incomplete) {
      reason += where_the_requested_move_left_the_file(ctx.store(), transaction_id);
    }
    return undo_rejected(transaction_id, transaction_lookup_reason(failure->status),
                         std::move(reason));
  }
  const TransactionResult& moved = std::get<TransactionResult>(lookup);
  if (moved.status() != TransactionStatus::succeeded) {
    return undo_rejected(transaction_id, reason_text(Reason::original_transaction_not_succeeded),
                         "original transaction status=" + to_string(moved.status()));
  }

  // A move is undone at most once. Without this a second undo after the
  // same decision was applied again (the file back at the same destination)
  // would move the new file and leave the new move looking undoable.
  if (const auto undone = successful_recoveries.find(transaction_id);
      undone != successful_recoveries.end()) {
    return undo_rejected(transaction_id, to_string(RecoveryRejectionCode::current_file_missing),
                         "transaction " + transaction_id.str() +
                             " was already undone by recovery " +
                             undone->second.request_id().str());
  }

  // The folder the file was analysed under, live; removal does not matter.
  // The engine is built here, with the folder just resolved, so a folder
  // lost in between is refused as unavailable, never as a missing file.
  EngineOrRefusal engine = recovery_engine_for(
      ctx, moved.file_id(), resolve_root, "no resolvable historical root for this transaction's file");
  if (auto* refusal = std::get_if<std::string>(&engine)) {
    return undo_rejected(transaction_id, reason_text(Reason::historical_root_unavailable),
                         std::move(*refusal));
  }

  // Evidence from the stored result, expectations from the disk now.
  const CompletedMoveEvidence evidence = CompletedMoveEvidence::from_transaction_result(moved);
  platform::FileStatus current;
  try {
    current = platform::stat_follow(moved.destination_path());
  } catch (const platform::OsError&) {
    return undo_rejected(transaction_id, to_string(RecoveryRejectionCode::current_file_missing),
                         "destination file is missing");
  }
  const ReverseMoveRequest request = ReverseMoveRequest::create(ReverseMoveRequestFields{
      .evidence = evidence,
      .expected_size = static_cast<std::int64_t>(current.size),
      .expected_created_at = current.created,
      .expected_modified_at = current.modified,
  });

  // The reverse move: prepared, announced, run and its result recorded.
  return run_recovery(ctx, *std::get<std::unique_ptr<RecoveryEngine>>(engine), request,
                      [&](const RecoveryResult& recovery) {
    return undo_result_from_recovery(transaction_id, recovery);
  });
}

RestoreResult restore_capture(const ServiceContext& ctx, const Uuid& capture_id) {
  auto lookup = find_capture_result(ctx.store(), capture_id);
  if (const auto* failure = std::get_if<LookupFailure>(&lookup)) {
    return restore_rejected(capture_id, capture_lookup_reason(failure->status), failure->detail);
  }
  const VaultCaptureResult& capture = std::get<VaultCaptureResult>(lookup);
  if (capture.status() != VaultCaptureStatus::captured &&
      capture.status() != VaultCaptureStatus::already_present) {
    return restore_rejected(capture_id, reason_text(Reason::capture_not_successful),
                            "capture status=" + to_string(capture.status()));
  }
  EngineOrRefusal engine = recovery_engine_for(ctx, capture.file_id(), resolve_historical_root,
                                               "no resolvable historical root for this file");
  if (auto* refusal = std::get_if<std::string>(&engine)) {
    return restore_rejected(capture_id, reason_text(Reason::historical_root_unavailable),
                            std::move(*refusal));
  }
  const RestoreFromVaultRequest request = RestoreFromVaultRequest::create(
      RestoreFromVaultRequestFields{.evidence = VaultCaptureEvidence::from_capture_result(capture)});
  return run_recovery(ctx, *std::get<std::unique_ptr<RecoveryEngine>>(engine), request,
                      [&](const RecoveryResult& recovery) {
    return restore_result_from_recovery(capture_id, recovery);
  });
}

}  // namespace ordwyn
