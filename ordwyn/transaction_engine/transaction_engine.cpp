#include "ordwyn/transaction_engine/transaction_engine.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "ordwyn/destination/destination_inspection.h"
#include "ordwyn/destination/destination_names.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/hasher/file_hasher.h"
#include "ordwyn/managed_fs/managed_fs.h"
#include "ordwyn/platform/diagnostics.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/path_rules.h"

namespace ordwyn {

namespace {

using platform::OsError;
using platform::UniqueFd;

constexpr std::string_view kFolderMovedSincePrepare = "folder was moved or replaced since prepare: ";

RejectionCode rejection_for(DestinationConflict conflict) {
  switch (conflict) {
    case DestinationConflict::source_equals_destination:
      return RejectionCode::source_equals_destination;
    case DestinationConflict::basename_mismatch:
      return RejectionCode::basename_mismatch;
    case DestinationConflict::outside_sandbox:
      return RejectionCode::destination_outside_sandbox;
    case DestinationConflict::unsafe_reparse_point:
      return RejectionCode::destination_unsafe_reparse_point;
    case DestinationConflict::parent_missing:
      return RejectionCode::destination_parent_missing;
    case DestinationConflict::already_occupied:
      return RejectionCode::destination_already_exists;
    case DestinationConflict::none:
    case DestinationConflict::observation_failed:
      break;
  }
  return RejectionCode::destination_observation_failed;
}

// Precondition 3: the destination's parent is a folder of the category
// directly under the root, under any of the category's names. Both sides are
// resolved the same way (links that exist followed, a missing tail kept), so
// a folder not created yet matches its own name.
bool parent_is_category_folder(const Path& destination, DestinationCategory category,
                               const Path& root) {
  const auto index = static_cast<std::size_t>(category);
  if (index >= DESTINATION_DIRECTORY_NAMES.size()) return false;
  try {
    const Path parent =
        platform::lexically_clean(platform::resolve_non_strict(destination.parent_path()));
    for (std::string_view name : DESTINATION_DIRECTORY_NAMES[index].all_names()) {
      const Path folder =
          platform::lexically_clean(platform::resolve_non_strict(root / std::string(name)));
      if (parent.native() == folder.native()) return true;
    }
  } catch (const OsError&) {
    return false;
  }
  return false;
}

// Opens the folder at `resolved` (a resolved path inside `root`) component by
// component from the root, following no link anywhere: what is opened is
// the real folder inside the root at this moment, whatever later happens to
// the path.
UniqueFd open_folder_inside(const Path& root, const Path& resolved) {
  UniqueFd folder = platform::open_directory_no_follow(root);
  const Path relative = platform::relative_inside(resolved, root);
  for (std::string_view part : platform::posix_components(relative.native())) {
    folder = platform::open_directory_at(folder.get(), std::string(part));
  }
  return folder;
}

std::optional<Path> resolved_inside(const Path& folder, const Path& root) {
  try {
    Path resolved = platform::lexically_clean(platform::resolve_non_strict(folder));
    if (platform::is_inside(resolved, root)) return resolved;
  } catch (const OsError&) {
  }
  return std::nullopt;
}

TransactionResultFields fields_from(const TransactionRequest& request, TransactionStatus status,
                                    const UtcTime& evaluated_at) {
  return TransactionResultFields{
      .request_id = request.id(),
      .file_id = request.file_id(),
      .proposal_id = request.proposal_id(),
      .policy_decision_id = request.policy_decision_id(),
      .operation = request.operation(),
      .source_path = request.source_path(),
      .destination_path = request.destination_path(),
      .destination_category = request.destination_category(),
      .expected_sha256 = request.expected_sha256(),
      .expected_size = request.expected_size(),
      .status = status,
      .evaluated_at = evaluated_at,
      .transaction_engine_id = std::string(TRANSACTION_ENGINE_ID),
      .batch_id = request.batch_id(),
  };
}

TransactionResult rejected(const TransactionRequest& request, RejectionCode code,
                           const UtcTime& evaluated_at) {
  TransactionResultFields fields = fields_from(request, TransactionStatus::rejected, evaluated_at);
  fields.rejection_code = code;
  return TransactionResult::create(std::move(fields));
}

Json time_or_null(const std::optional<UtcTime>& time) {
  return time ? Json(time->payload_text()) : Json(nullptr);
}

}  // namespace

TransactionEngineIo TransactionEngineIo::system() {
  return TransactionEngineIo{
      .open_folder = open_folder_inside,
      .rename_no_replace = managed_fs::move_no_replace_at,
      .sync_folder = platform::fsync_fd,
  };
}

TransactionEngine::TransactionEngine(SandboxRoot sandbox_root, Clock clock, TransactionEngineIo io)
    : sandbox_root_(std::move(sandbox_root)), clock_(std::move(clock)), io_(std::move(io)) {}

TransactionEngine::~TransactionEngine() = default;

MovePreparation TransactionEngine::prepare(const TransactionRequest& request,
                                           const ExecutionAuthorization& authorization) {
  const UtcTime evaluated_at = clock_();
  const Path& root = sandbox_root_.path();

  // 1-2. The authorization belongs to this request.
  if (authorization.policy_decision_id() != request.policy_decision_id() ||
      authorization.proposal_id() != request.proposal_id() ||
      authorization.file_id() != request.file_id()) {
    return rejected(request, RejectionCode::authorization_linkage_mismatch, evaluated_at);
  }
  if (authorization.destination_category() != request.destination_category()) {
    return rejected(request, RejectionCode::destination_category_mismatch, evaluated_at);
  }

  // 3. A folder of the category directly under the root.
  if (!parent_is_category_folder(request.destination_path(), request.destination_category(),
                                 root)) {
    return rejected(request, RejectionCode::destination_category_path_mismatch, evaluated_at);
  }

  // 4. The destination is free and safe.
  const DestinationInspection inspection =
      inspect_destination(sandbox_root_, request.source_path(), request.destination_path());
  if (inspection.conflict != DestinationConflict::none) {
    return rejected(request, rejection_for(inspection.conflict), evaluated_at);
  }
  // The folder that was just inspected is opened now, without following any
  // link, so commit renames into this very folder. A link or a vanished
  // folder met here is the same conflict the inspection would have seen a
  // moment later.
  UniqueFd destination_folder;
  Path destination_folder_path;
  {
    std::optional<Path> folder = resolved_inside(request.destination_path().parent_path(), root);
    if (!folder) {
      return rejected(request, RejectionCode::destination_outside_sandbox, evaluated_at);
    }
    destination_folder_path = *folder;
    try {
      destination_folder = io_.open_folder(root, *folder);
    } catch (const OsError& error) {
      const RejectionCode code =
          error.error_number() == ELOOP ? RejectionCode::destination_unsafe_reparse_point
          : (error.error_number() == ENOENT || error.error_number() == ENOTDIR)
              ? RejectionCode::destination_parent_missing
              : RejectionCode::destination_observation_failed;
      return rejected(request, code, evaluated_at);
    }
  }

  // 5. The source is still the analysed file with the expected content.
  SourceVerification verification = verify_source_identity(request, sandbox_root_);
  if (const auto* code = std::get_if<RejectionCode>(&verification)) {
    return rejected(request, *code, evaluated_at);
  }
  std::string verified_sha256 = std::get<std::string>(std::move(verification));

  // Same for the source's folder; the entry in it must still be the file the
  // hasher just read (kind, size and times), so a swap in between is seen.
  UniqueFd source_folder;
  Path source_folder_path;
  {
    std::optional<Path> folder = resolved_inside(request.source_path().parent_path(), root);
    if (!folder) return rejected(request, RejectionCode::source_identity_changed, evaluated_at);
    source_folder_path = *folder;
    try {
      source_folder = io_.open_folder(root, *folder);
      const platform::FileStatus status = platform::stat_at_no_follow(
          source_folder.get(), request.source_path().filename().native());
      if (status.kind != platform::FileKind::regular || status.is_symlink ||
          status.size != static_cast<std::uint64_t>(request.expected_size()) ||
          status.modified != request.expected_modified_at() ||
          status.created != request.expected_created_at()) {
        return rejected(request, RejectionCode::source_identity_changed, evaluated_at);
      }
    } catch (const OsError& error) {
      const RejectionCode code = (error.error_number() == ENOENT || error.error_number() == ENOTDIR)
                                     ? RejectionCode::source_not_found
                                     : RejectionCode::source_identity_changed;
      return rejected(request, code, evaluated_at);
    }
  }

  Uuid token = Uuid::new_v4();
  pending_.emplace(token, Pending{request, std::move(verified_sha256), evaluated_at,
                                  std::move(source_folder_path), std::move(source_folder),
                                  std::move(destination_folder_path),
                                  std::move(destination_folder)});
  return PreparedMove(token);
}

TransactionResult TransactionEngine::commit(const PreparedMove& prepared) {
  // Out of the registry before the rename: a token commits at most once.
  auto node = pending_.extract(prepared.token());
  if (node.empty()) throw InvalidPreparedMoveError();
  Pending& pending = node.mapped();
  const TransactionRequest& request = pending.request;

  const UtcTime started_at = clock_();
  // The descriptors keep pointing at the folders prepare checked even when
  // those are renamed, possibly out of the root; the rename would then
  // report success for a path that holds nothing. Both folders must still
  // be where prepare found them, reached from the root without a link.
  std::optional<std::string> failure_reason =
      folder_moved_since_prepare(pending.source_folder_path, pending.source_folder.get());
  if (!failure_reason) {
    failure_reason = folder_moved_since_prepare(pending.destination_folder_path,
                                                pending.destination_folder.get());
  }
  Path destination_path = request.destination_path();
  if (!failure_reason) {
    try {
      io_.rename_no_replace(pending.source_folder.get(), request.source_path().filename().native(),
                            pending.destination_folder.get(),
                            request.destination_path().filename().native());
    } catch (const OsError& error) {
      // The same text a rename by path would give: the full paths, not just
      // the names inside the folders.
      failure_reason = OsError(error.error_number(), "rename", request.source_path(),
                               request.destination_path())
                           .what();
    }
  }
  if (!failure_reason) {
    // The rename happened, so the result is SUCCEEDED whatever follows: a
    // folder that cannot be flushed is said on standard error.
    flush_after_rename(pending.destination_folder.get(), pending.destination_folder_path);
    flush_after_rename(pending.source_folder.get(), pending.source_folder_path);
    // A folder moved in the instant between the check and the rename took
    // the file with it: the result names where the file really is.
    destination_path = landed_at(pending.destination_folder_path, pending.destination_folder.get(),
                                 destination_path);
  }
  // A wall clock stepped back must not turn a move that happened into an
  // invalid result: completed_at is never before started_at.
  const UtcTime completed_at = std::max(started_at, clock_());

  TransactionResultFields fields = fields_from(
      request, failure_reason ? TransactionStatus::failed : TransactionStatus::succeeded,
      pending.evaluated_at);
  fields.destination_path = std::move(destination_path);
  fields.failure_reason = std::move(failure_reason);
  fields.verified_sha256 = pending.verified_sha256;
  fields.started_at = started_at;
  fields.completed_at = completed_at;
  return TransactionResult::create(std::move(fields));
}

std::optional<std::string> TransactionEngine::folder_moved_since_prepare(const Path& folder,
                                                                      int prepared_fd) const {
  try {
    UniqueFd now = io_.open_folder(sandbox_root_.path(), folder);
    if (platform::stat_fd(now.get()).identity == platform::stat_fd(prepared_fd).identity) {
      return std::nullopt;
    }
  } catch (const OsError& error) {
    return OsError(error.error_number(), "open", folder).what();
  }
  return std::string(kFolderMovedSincePrepare) + repr_path(folder);
}

void TransactionEngine::flush_after_rename(int folder_fd, const Path& folder) const {
  try {
    io_.sync_folder(folder_fd);
  } catch (const OsError& error) {
    platform::report_diagnostic(
        "transaction engine: folder flush failed after a completed rename: " +
        std::string(OsError(error.error_number(), "fsync", folder).what()));
  }
}

Path TransactionEngine::landed_at(const Path& folder, int folder_fd, const Path& requested) const {
  if (!folder_moved_since_prepare(folder, folder_fd)) return requested;
  if (std::optional<Path> now = platform::current_path_of_folder(folder_fd)) {
    Path actual = *now / requested.filename();
    platform::report_diagnostic("transaction engine: the destination folder moved during the "
                                "rename; the file is at " + repr_path(actual) +
                                ", not at " + repr_path(requested));
    return actual;
  }
  platform::report_diagnostic("transaction engine: the destination folder moved during the "
                              "rename and its new place is unknown; the file is not at " +
                              repr_path(requested));
  return requested;
}

SourceVerification TransactionEngine::verify_source_identity(const TransactionRequest& request,
                                                             const SandboxRoot& sandbox_root) {
  const DiscoveredFile expected = DiscoveredFile::create(DiscoveredFileFields{
      .path = request.source_path(),
      .size_bytes = request.expected_size(),
      .created_at = request.expected_created_at(),
      .modified_at = request.expected_modified_at(),
  });
  FileHasher hasher(sandbox_root);
  HashOutcome outcome = hasher.hash_file(expected);
  if (const auto* failure = std::get_if<HashFailure>(&outcome)) {
    return failure->issue().issue_type() == HashIssueType::not_found
               ? RejectionCode::source_not_found
               : RejectionCode::source_identity_changed;
  }
  const std::string& sha256 = std::get<HashSuccess>(outcome).sha256();
  if (sha256 != request.expected_sha256()) return RejectionCode::source_hash_mismatch;
  return sha256;
}

DomainEvent TransactionEngine::transaction_requested_event(const TransactionRequest& request) {
  Json payload = Json::object();
  payload["transaction_id"] = request.id().str();
  payload["file_id"] = request.file_id().str();
  payload["proposal_id"] = request.proposal_id().str();
  payload["policy_decision_id"] = request.policy_decision_id().str();
  payload["operation"] = to_string(request.operation());
  payload["source_path"] = request.source_path().native();
  payload["destination_path"] = request.destination_path().native();
  payload["destination_category"] = to_string(request.destination_category());
  payload["expected_sha256"] = request.expected_sha256();
  payload["expected_size"] = request.expected_size();
  payload["transaction_engine_id"] = std::string(TRANSACTION_ENGINE_ID);
  payload["batch_id"] = request.batch_id() ? Json(request.batch_id()->str()) : Json(nullptr);
  return DomainEvent::create(DomainEventFields{
      .event_type = EventType::transaction_requested,
      .timestamp = request.requested_at(),
      .entity_type = EntityType::transaction,
      .entity_id = request.id(),
      .payload = std::move(payload),
  });
}

DomainEvent TransactionEngine::transaction_result_event(const TransactionResult& result) {
  EventType type = EventType::transaction_succeeded;
  if (result.status() == TransactionStatus::rejected) type = EventType::transaction_rejected;
  if (result.status() == TransactionStatus::failed) type = EventType::transaction_failed;

  Json payload = Json::object();
  payload["transaction_id"] = result.request_id().str();
  payload["file_id"] = result.file_id().str();
  payload["proposal_id"] = result.proposal_id().str();
  payload["policy_decision_id"] = result.policy_decision_id().str();
  payload["operation"] = to_string(result.operation());
  payload["source_path"] = result.source_path().native();
  payload["destination_path"] = result.destination_path().native();
  payload["destination_category"] = to_string(result.destination_category());
  payload["expected_sha256"] = result.expected_sha256();
  payload["expected_size"] = result.expected_size();
  payload["status"] = to_string(result.status());
  payload["rejection_code"] =
      result.rejection_code() ? Json(to_string(*result.rejection_code())) : Json(nullptr);
  payload["failure_reason"] =
      result.failure_reason() ? Json(*result.failure_reason()) : Json(nullptr);
  payload["verified_sha256"] =
      result.verified_sha256() ? Json(*result.verified_sha256()) : Json(nullptr);
  payload["evaluated_at"] = result.evaluated_at().payload_text();
  payload["started_at"] = time_or_null(result.started_at());
  payload["completed_at"] = time_or_null(result.completed_at());
  payload["transaction_engine_id"] = result.transaction_engine_id();
  payload["batch_id"] = result.batch_id() ? Json(result.batch_id()->str()) : Json(nullptr);
  return DomainEvent::create(DomainEventFields{
      .event_type = type,
      .timestamp = result.completed_at().value_or(result.evaluated_at()),
      .entity_type = EntityType::transaction,
      .entity_id = result.request_id(),
      .payload = std::move(payload),
  });
}

}  // namespace ordwyn
