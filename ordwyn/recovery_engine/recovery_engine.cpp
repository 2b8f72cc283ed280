#include "ordwyn/recovery_engine/recovery_engine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ordwyn/managed_fs/managed_fs.h"
#include "ordwyn/platform/diagnostics.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/path_rules.h"
#include "ordwyn/reserved_artifacts/reserved_artifacts.h"
#include "ordwyn/vault_engine/content_digest.h"
#include "ordwyn/vault_engine/source_check.h"

namespace ordwyn {

namespace {

using platform::OsError;
using platform::UniqueFd;

UtcTime not_before(UtcTime reading, UtcTime floor) { return reading < floor ? floor : reading; }

// The last component of `path` when it can name an entry inside a folder.
std::optional<std::string> entry_name(const Path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// check_basename_preserved: exact, byte for byte.
bool check_basename_preserved(const Path& original, const Path& current) {
  auto a = entry_name(original);
  auto b = entry_name(current);
  return a && b && *a == *b;
}

// resolve_for_containment + the root test: links that exist are followed,
// a missing tail is kept; any resolution error counts as outside.
bool is_contained(const Path& path, const Path& root) {
  try {
    return platform::is_inside(platform::resolve_non_strict(path), root);
  } catch (const OsError&) {
    return false;
  }
}

// has_unsafe_reparse_ancestor: the folder itself, then each ancestor up to
// (not including) the root; stops when the walk leaves the root. The walk
// cannot see past a "." or ".." (a path holding one is inside nothing), so
// such a path is unsafe without a test: a link before a ".." must not pass.
bool has_unsafe_reparse_ancestor(const Path& folder, const Path& root) {
  if (platform::has_dot_component(folder.native())) return true;
  for (Path p = folder; platform::is_inside(p, root) && p != root; p = p.parent_path()) {
    if (is_unsafe_reparse_point(p)) return true;
    if (p == p.parent_path()) break;
  }
  return false;
}

enum class FolderProblem { none, missing, link, unreadable };

struct CheckedFolder {
  UniqueFd fd;
  FolderProblem problem = FolderProblem::none;
};

// Opens `folder` from "/" with no link allowed on the way and, when that
// fails, says why: a link somewhere on the path, a component that is missing
// or not a folder, or something else.
CheckedFolder open_checked_folder(const Path& folder) {
  CheckedFolder out;
  try {
    out.fd = platform::open_directory_no_follow(folder);
    return out;
  } catch (const OsError&) {
  }
  Path prefix("/");
  for (std::string_view part : platform::posix_components(folder.native())) {
    prefix /= std::string(part);
    std::optional<platform::FileStatus> status;
    try {
      status = platform::stat_no_follow_if_exists(prefix);
    } catch (const OsError&) {
      out.problem = FolderProblem::unreadable;
      return out;
    }
    if (!status) {
      out.problem = FolderProblem::missing;
      return out;
    }
    if (status->is_symlink) {
      out.problem = FolderProblem::link;
      return out;
    }
    if (status->kind != platform::FileKind::directory) {
      out.problem = FolderProblem::missing;
      return out;
    }
  }
  out.problem = FolderProblem::unreadable;
  return out;
}

// Occupied: any entry at all, a dangling link included. Read through the
// checked folder when it could be opened; an unreadable entry counts as
// occupied.
bool is_occupied(const Path& path, const CheckedFolder& folder) {
  auto name = entry_name(path);
  if (!name) return true;
  try {
    if (folder.fd) {
      platform::stat_at_no_follow(folder.fd.get(), *name);
      return true;
    }
    return platform::stat_no_follow_if_exists(path).has_value();
  } catch (const OsError& e) {
    return !(e.not_found() || e.error_number() == ENOTDIR);
  }
}

// An OS error raised for bare names or descriptor paths, rendered again
// with the full paths the result is about.
std::string error_text(const OsError& e, const Path& path, std::optional<Path> path2 = std::nullopt) {
  return OsError(e.error_number(), e.operation(), path, std::move(path2)).what();
}


constexpr std::string_view kFolderMovedSincePrepare = "folder was moved or replaced since prepare: ";

// Why the folder prepare opened as `prepared_fd` is no longer the one at
// `folder` (reached from "/" without following a link), or nullopt while it
// still is. A descriptor follows its folder anywhere, out of the root too,
// so acting through it after such a move would put the file where no
// result names it.
std::optional<std::string> folder_moved_since_prepare(const Path& folder, int prepared_fd) {
  try {
    UniqueFd now = platform::open_directory_no_follow(folder);
    if (platform::stat_fd(now.get()).identity == platform::stat_fd(prepared_fd).identity) {
      return std::nullopt;
    }
  } catch (const OsError& e) {
    return OsError(e.error_number(), e.operation(), folder).what();
  }
  return std::string(kFolderMovedSincePrepare) + repr_path(folder);
}

// Where an entry renamed into `folder_fd` under the name of `requested` is
// now: `requested` while the folder is still at its path, else the folder's
// new place (reported on standard error, as is a place that cannot be told).
Path landed_at(const Path& requested, int folder_fd) {
  if (!folder_moved_since_prepare(requested.parent_path(), folder_fd)) return requested;
  if (std::optional<Path> now = platform::current_path_of_folder(folder_fd)) {
    Path actual = *now / requested.filename();
    platform::report_diagnostic("recovery engine: the folder moved during the rename; the file is at " +
                                repr_path(actual) + ", not at " + repr_path(requested));
    return actual;
  }
  platform::report_diagnostic("recovery engine: the folder moved during the rename and its new place is "
                              "unknown; the file is not at " + repr_path(requested));
  return requested;
}

}  // namespace

Path new_restore_temp_path(const Path& target) {
  return target.parent_path() /
         (std::string(RESTORE_TEMP_PREFIX) + Uuid::new_v4().hex() + ".partial");
}

RecoveryEngine::RecoveryEngine(SandboxRoot sandbox, AppPaths paths, Clock clock, RecoveryHook hook, SyncFd sync)
    : sandbox_(std::move(sandbox)),
      paths_(std::move(paths)),
      clock_(std::move(clock)),
      hook_(std::move(hook)),
      sync_(sync ? std::move(sync) : SyncFd(platform::fsync_fd)) {
  try {
    ensure_disjoint_roots(paths_, sandbox_);
  } catch (const InvalidVaultConfigurationError& e) {
    throw InvalidRecoveryConfigurationError(e.what());
  }
}

RecoveryEngine::~RecoveryEngine() = default;

RecoveryPreparation RecoveryEngine::prepare(const RecoveryRequest& request) {
  return std::visit([this](const auto& r) { return prepare(r); }, request);
}

RecoveryPreparation RecoveryEngine::prepare(const ReverseMoveRequest& request) {
  const UtcTime evaluated_at = clock_();
  const CompletedMoveEvidence& evidence = request.evidence();
  const Path& original = evidence.source_path();
  const Path& current = evidence.destination_path();
  const Path& root = sandbox_.path();
  auto rejected = [&](RecoveryRejectionCode code) -> RecoveryPreparation {
    return RecoveryResult::create({
        .request_id = request.id(),
        .operation = RecoveryOperation::reverse_move,
        .file_id = evidence.file_id(),
        .original_transaction_id = evidence.original_transaction_id(),
        .source_path = current,
        .destination_path = original,
        .expected_sha256 = evidence.verified_sha256(),
        .status = RecoveryStatus::rejected,
        .rejection_code = code,
        .evaluated_at = evaluated_at,
        .recovery_engine_id = std::string(RECOVERY_ENGINE_ID),
    });
  };

  // 1-5: the pre-move place; containment and links before anything else.
  if (!check_basename_preserved(original, current)) return rejected(RecoveryRejectionCode::basename_mismatch);
  if (!is_contained(original, root)) return rejected(RecoveryRejectionCode::original_path_outside_sandbox);
  if (platform::has_dot_component(original.native()) || has_unsafe_reparse_ancestor(original.parent_path(), root)) {
    return rejected(RecoveryRejectionCode::original_path_unsafe_reparse_point);
  }
  CheckedFolder original_folder = open_checked_folder(original.parent_path());
  if (original_folder.problem == FolderProblem::link) {
    return rejected(RecoveryRejectionCode::original_path_unsafe_reparse_point);
  }
  if (is_occupied(original, original_folder)) return rejected(RecoveryRejectionCode::original_path_occupied);
  if (!original_folder.fd) return rejected(RecoveryRejectionCode::original_parent_missing);

  // 6: the file at the current path is still the moved file. The rename
  // will go through its folder opened without links, so the entry seen
  // there must be the very file the hasher verified: same identity before
  // and after the hash, with the expected size and times.
  if (!is_contained(current, root)) return rejected(RecoveryRejectionCode::current_file_changed);
  CheckedFolder current_folder = open_checked_folder(current.parent_path());
  if (!current_folder.fd) {
    return rejected(current_folder.problem == FolderProblem::missing ? RecoveryRejectionCode::current_file_missing
                                                                     : RecoveryRejectionCode::current_file_changed);
  }
  auto entry_as_expected = [&]() -> std::variant<platform::FileStatus, RecoveryRejectionCode> {
    try {
      platform::FileStatus seen = platform::stat_at_no_follow(current_folder.fd.get(), *entry_name(current));
      if (seen.kind != platform::FileKind::regular || seen.is_symlink ||
          seen.size != static_cast<std::uint64_t>(request.expected_size()) ||
          seen.modified != request.expected_modified_at() || seen.created != request.expected_created_at()) {
        return RecoveryRejectionCode::current_file_changed;
      }
      return seen;
    } catch (const OsError& e) {
      return e.not_found() ? RecoveryRejectionCode::current_file_missing : RecoveryRejectionCode::current_file_changed;
    }
  };
  auto before = entry_as_expected();
  if (const auto* code = std::get_if<RecoveryRejectionCode>(&before)) return rejected(*code);
  auto verified = rehash_managed_file(sandbox_, {.path = current,
                                                 .size = request.expected_size(),
                                                 .created_at = request.expected_created_at(),
                                                 .modified_at = request.expected_modified_at()});
  if (const auto* issue = std::get_if<HashIssueType>(&verified)) {
    return rejected(*issue == HashIssueType::not_found ? RecoveryRejectionCode::current_file_missing
                                                       : RecoveryRejectionCode::current_file_changed);
  }
  if (std::get<std::string>(verified) != evidence.verified_sha256()) {
    return rejected(RecoveryRejectionCode::current_file_changed);
  }
  auto after = entry_as_expected();
  if (const auto* code = std::get_if<RecoveryRejectionCode>(&after)) return rejected(*code);
  if (std::get<platform::FileStatus>(after).identity != std::get<platform::FileStatus>(before).identity) {
    return rejected(RecoveryRejectionCode::current_file_changed);
  }

  const Uuid token = Uuid::new_v4();
  pending_.emplace(token, PendingReverseMove{
                              .request = request,
                              .verified_sha256 = std::get<std::string>(verified),
                              .evaluated_at = evaluated_at,
                              .current_folder = std::move(current_folder.fd),
                              .original_folder = std::move(original_folder.fd),
                          });
  return PreparedRecovery(token);
}

RecoveryPreparation RecoveryEngine::prepare(const RestoreFromVaultRequest& request) {
  const UtcTime evaluated_at = clock_();
  const VaultCaptureEvidence& evidence = request.evidence();
  const Path& target = evidence.source_path();
  const Path& root = sandbox_.path();
  auto rejected = [&](RecoveryRejectionCode code) -> RecoveryPreparation {
    return RecoveryResult::create({
        .request_id = request.id(),
        .operation = RecoveryOperation::restore_from_vault,
        .file_id = evidence.file_id(),
        .destination_path = target,
        .expected_sha256 = evidence.verified_sha256(),
        .status = RecoveryStatus::rejected,
        .rejection_code = code,
        .evaluated_at = evaluated_at,
        .recovery_engine_id = std::string(RECOVERY_ENGINE_ID),
    });
  };

  if (!is_contained(target, root)) return rejected(RecoveryRejectionCode::target_path_outside_sandbox);
  if (platform::has_dot_component(target.native()) || has_unsafe_reparse_ancestor(target.parent_path(), root)) {
    return rejected(RecoveryRejectionCode::target_path_unsafe_reparse_point);
  }
  CheckedFolder target_folder = open_checked_folder(target.parent_path());
  if (target_folder.problem == FolderProblem::link) {
    return rejected(RecoveryRejectionCode::target_path_unsafe_reparse_point);
  }
  if (is_occupied(target, target_folder)) return rejected(RecoveryRejectionCode::target_path_occupied);
  if (!target_folder.fd) return rejected(RecoveryRejectionCode::target_parent_missing);

  VaultLookupOutcome lookup = verify_vault_object(paths_, evidence.verified_sha256());
  if (const auto* failure = std::get_if<VaultLookupFailure>(&lookup)) {
    switch (failure->status) {
      case VaultLookupStatus::not_found:
        return rejected(RecoveryRejectionCode::vault_object_not_found);
      case VaultLookupStatus::corrupted:
        return rejected(RecoveryRejectionCode::vault_object_corrupted);
      case VaultLookupStatus::unsafe:
        return rejected(RecoveryRejectionCode::vault_storage_unsafe);
    }
  }

  const Uuid token = Uuid::new_v4();
  pending_.emplace(token, PendingRestore{
                              .request = request,
                              .object = std::get<VerifiedVaultObject>(lookup),
                              .evaluated_at = evaluated_at,
                              .target_folder = std::move(target_folder.fd),
                          });
  return PreparedRecovery(token);
}

RecoveryResult RecoveryEngine::commit(const PreparedRecovery& prepared) {
  auto found = pending_.find(prepared.token());
  if (found == pending_.end()) throw InvalidPreparedRecoveryError();
  // Out of the registry before anything happens: one commit per token,
  // whatever its outcome.
  Pending pending = std::move(found->second);
  pending_.erase(found);
  if (auto* move = std::get_if<PendingReverseMove>(&pending)) return commit_reverse_move(*move);
  return commit_restore(std::get<PendingRestore>(pending));
}

void RecoveryEngine::flush_after_rename(int folder_fd, const Path& folder) const {
  try {
    sync_(folder_fd);
  } catch (const OsError& e) {
    // The entry may not survive a crash of the whole system; everything
    // else already sees it. Said on standard error, not in the result.
    platform::report_diagnostic("recovery engine: folder flush failed after a completed rename: " +
                                error_text(e, folder));
  }
}

RecoveryResult RecoveryEngine::commit_reverse_move(PendingReverseMove& pending) {
  const CompletedMoveEvidence& evidence = pending.request.evidence();
  const Path& original = evidence.source_path();
  const Path& current = evidence.destination_path();
  const UtcTime started_at = clock_();
  auto result = [&](RecoveryStatus status, std::optional<std::string> failure, Path destination) {
    const bool succeeded = status == RecoveryStatus::succeeded;
    return RecoveryResult::create({
        .request_id = pending.request.id(),
        .operation = RecoveryOperation::reverse_move,
        .file_id = evidence.file_id(),
        .original_transaction_id = evidence.original_transaction_id(),
        .source_path = current,
        .destination_path = std::move(destination),
        .expected_sha256 = evidence.verified_sha256(),
        .status = status,
        .failure_reason = std::move(failure),
        .verified_sha256 = succeeded ? std::optional<std::string>(pending.verified_sha256) : std::nullopt,
        .evaluated_at = pending.evaluated_at,
        .started_at = started_at,
        .completed_at = not_before(clock_(), started_at),
        .recovery_engine_id = std::string(RECOVERY_ENGINE_ID),
    });
  };

  if (hook_) hook_(RecoveryStep::before_publish);
  // Both folders must still be where prepare found them.
  for (const auto& [folder, fd] : {std::pair<Path, int>{current.parent_path(), pending.current_folder.get()},
                                   std::pair<Path, int>{original.parent_path(), pending.original_folder.get()}}) {
    if (std::optional<std::string> moved = folder_moved_since_prepare(folder, fd)) {
      return result(RecoveryStatus::failed, "reverse move failed: " + *moved, original);
    }
  }
  try {
    // The only guard left is the kernel's refusal to replace the target.
    managed_fs::move_no_replace_at(pending.current_folder.get(), *entry_name(current),
                                   pending.original_folder.get(), *entry_name(original));
  } catch (const OsError& e) {
    return result(RecoveryStatus::failed, "reverse move failed: " + error_text(e, current, original), original);
  }
  // The rename happened: from here on the result says where the file is.
  // A folder that cannot be flushed does not undo it; calling the move
  // failed would record an undo that did happen as not done.
  flush_after_rename(pending.original_folder.get(), original.parent_path());
  flush_after_rename(pending.current_folder.get(), current.parent_path());
  if (hook_) hook_(RecoveryStep::published);
  return result(RecoveryStatus::succeeded, std::nullopt, landed_at(original, pending.original_folder.get()));
}

RecoveryResult RecoveryEngine::commit_restore(PendingRestore& pending) {
  const VaultCaptureEvidence& evidence = pending.request.evidence();
  const Path& target = evidence.source_path();
  const std::string target_name = *entry_name(target);
  const int folder = pending.target_folder.get();
  const UtcTime started_at = clock_();
  struct Outcome {
    RecoveryStatus status;
    std::optional<RecoveryRejectionCode> code;
    std::optional<std::string> failure;
    std::optional<std::string> verified;
    std::optional<Path> landed;  // where a published file is, when not at the target
  };
  auto result = [&](Outcome o) {
    const bool succeeded = o.status == RecoveryStatus::succeeded;
    return RecoveryResult::create({
        .request_id = pending.request.id(),
        .operation = RecoveryOperation::restore_from_vault,
        .file_id = evidence.file_id(),
        .destination_path = o.landed.value_or(target),
        .expected_sha256 = evidence.verified_sha256(),
        .vault_object_path = succeeded ? std::optional<std::string>(pending.object.relative_path) : std::nullopt,
        .status = o.status,
        .rejection_code = o.code,
        .failure_reason = std::move(o.failure),
        .verified_sha256 = std::move(o.verified),
        .evaluated_at = pending.evaluated_at,
        .started_at = started_at,
        .completed_at = not_before(clock_(), started_at),
        .recovery_engine_id = std::string(RECOVERY_ENGINE_ID),
    });
  };

  // The target's folder must still be where prepare found it: a staging
  // file is never written into a folder moved away, out of the root perhaps.
  if (std::optional<std::string> moved = folder_moved_since_prepare(target.parent_path(), folder)) {
    return result({.status = RecoveryStatus::failed, .failure = "stage write failed: " + *moved});
  }

  // 1. Stage the object's bytes in a new file beside the target. The object
  //    is opened only once the staging file exists.
  const Path staging = new_restore_temp_path(target);
  const std::string staging_name = staging.filename().native();
  UniqueFd object;
  std::vector<std::byte> buffer;
  managed_fs::BlockSource blocks = [&]() -> std::optional<std::string> {
    if (!object) {
      object = platform::open_read_no_follow(pending.object.abs_path);
      if (platform::stat_fd(object.get()).kind != platform::FileKind::regular) {
        throw OsError(EINVAL, "open vault object (not a regular file)", pending.object.abs_path);
      }
      buffer.resize(VAULT_BLOCK_SIZE);
    }
    std::size_t n = platform::read_full(object.get(), buffer);
    if (n == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buffer.data()), n);
  };
  try {
    managed_fs::write_new_file_at(folder, staging_name, blocks);
  } catch (const OsError& e) {
    const bool about_staging = e.path() && *e.path() == Path(staging_name);
    return result({.status = RecoveryStatus::failed,
                   .failure = "stage write failed: " + (about_staging ? error_text(e, staging) : e.what())});
  }
  object.reset();
  if (hook_) hook_(RecoveryStep::staging_written);

  // 2. Re-read what is on disk. Errors here reach the caller unchanged; the
  //    staging file stays.
  FdDigest staged;
  {
    UniqueFd reread;
    try {
      reread = platform::open_beneath(folder, Path(staging_name), O_RDONLY | O_NONBLOCK);
      if (platform::stat_fd(reread.get()).kind != platform::FileKind::regular) {
        throw OsError(EINVAL, "open staging file (not a regular file)", staging);
      }
      staged = digest_fd(reread.get());
    } catch (const OsError& e) {
      if (e.path() && e.path()->filename() == staging_name && *e.path() != staging) {
        throw OsError(e.error_number(), e.operation(), staging);
      }
      throw;
    }
  }
  if (staged.sha256 != evidence.verified_sha256()) {
    return result({.status = RecoveryStatus::rejected, .code = RecoveryRejectionCode::restored_bytes_hash_mismatch});
  }

  // 3. Publish under the target's name, refusing an occupied target.
  if (hook_) hook_(RecoveryStep::before_publish);
  if (std::optional<std::string> moved = folder_moved_since_prepare(target.parent_path(), folder)) {
    return result({.status = RecoveryStatus::failed, .failure = "publish failed: " + *moved});
  }
  try {
    managed_fs::move_no_replace_at(folder, staging_name, folder, target_name);
  } catch (const OsError& e) {
    return result({.status = RecoveryStatus::failed, .failure = "publish failed: " + error_text(e, staging, target)});
  }
  // Published: the staging file is gone and the target holds the bytes,
  // so the result is SUCCEEDED even when the folder cannot be flushed.
  flush_after_rename(folder, target.parent_path());
  if (hook_) hook_(RecoveryStep::published);
  return result({.status = RecoveryStatus::succeeded, .verified = staged.sha256, .landed = landed_at(target, folder)});
}

DomainEvent RecoveryEngine::recovery_requested_event(const RecoveryRequest& request) {
  Json payload = Json::object();
  if (const auto* move = std::get_if<ReverseMoveRequest>(&request)) {
    const CompletedMoveEvidence& evidence = move->evidence();
    payload["request_id"] = move->id().str();
    payload["operation"] = to_string(RecoveryOperation::reverse_move);
    payload["original_transaction_id"] = evidence.original_transaction_id().str();
    payload["file_id"] = evidence.file_id().str();
    payload["current_path"] = evidence.destination_path().native();
    payload["original_path"] = evidence.source_path().native();
    payload["expected_sha256"] = evidence.verified_sha256();
    payload["expected_size"] = move->expected_size();
    payload["expected_created_at"] = move->expected_created_at().payload_text();
    payload["expected_modified_at"] = move->expected_modified_at().payload_text();
  } else {
    const auto& restore = std::get<RestoreFromVaultRequest>(request);
    const VaultCaptureEvidence& evidence = restore.evidence();
    payload["request_id"] = restore.id().str();
    payload["operation"] = to_string(RecoveryOperation::restore_from_vault);
    payload["file_id"] = evidence.file_id().str();
    payload["target_path"] = evidence.source_path().native();
    payload["expected_sha256"] = evidence.verified_sha256();
  }
  return DomainEvent::create({.event_type = EventType::recovery_requested,
                              .timestamp = recovery_requested_at(request),
                              .entity_type = EntityType::recovery,
                              .entity_id = recovery_request_id(request),
                              .payload = std::move(payload)});
}

DomainEvent RecoveryEngine::recovery_result_event(const RecoveryResult& result) {
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  auto time_or_null = [](const std::optional<UtcTime>& t) { return t ? Json(t->payload_text()) : Json(nullptr); };
  Json payload = Json::object();
  payload["request_id"] = result.request_id().str();
  payload["operation"] = to_string(result.operation());
  payload["file_id"] = result.file_id().str();
  payload["original_transaction_id"] =
      result.original_transaction_id() ? Json(result.original_transaction_id()->str()) : Json(nullptr);
  payload["source_path"] = result.source_path() ? Json(result.source_path()->native()) : Json(nullptr);
  payload["destination_path"] = result.destination_path().native();
  payload["expected_sha256"] = result.expected_sha256();
  payload["vault_object_path"] = text_or_null(result.vault_object_path());
  payload["status"] = to_string(result.status());
  payload["rejection_code"] = result.rejection_code() ? Json(to_string(*result.rejection_code())) : Json(nullptr);
  payload["failure_reason"] = text_or_null(result.failure_reason());
  payload["verified_sha256"] = text_or_null(result.verified_sha256());
  payload["evaluated_at"] = result.evaluated_at().payload_text();
  payload["started_at"] = time_or_null(result.started_at());
  payload["completed_at"] = time_or_null(result.completed_at());
  payload["recovery_engine_id"] = result.recovery_engine_id();
  EventType type = EventType::recovery_failed;
  if (result.status() == RecoveryStatus::succeeded) type = EventType::recovery_succeeded;
  if (result.status() == RecoveryStatus::rejected) type = EventType::recovery_rejected;
  return DomainEvent::create({.event_type = type,
                              .timestamp = result.completed_at() ? *result.completed_at() : result.evaluated_at(),
                              .entity_type = EntityType::recovery,
                              .entity_id = result.request_id(),
                              .payload = std::move(payload)});
}

}  // namespace ordwyn
