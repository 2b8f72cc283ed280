// RecoveryEngine: undoes earlier work inside one managed root, in two steps.
//
//   reverse move:       a moved file goes back from where the move put it
//                       (the evidence's destination_path) to where it was
//                       (the evidence's source_path);
//   restore from vault: a captured file is rebuilt from its vault object at
//                       the place it was captured from.
//
// prepare checks every precondition in a fixed order (the first failure
// decides a REJECTED result) and changes nothing on disk; on success it
// returns a one-shot PreparedRecovery. The caller then records the
// RECOVERY_REQUESTED checkpoint, and commit consumes the token and acts.
// commit changes the disk only through managed_fs: one no-replace rename for
// a reverse move; for a restore, an exclusive new staging file beside the
// target, re-read and re-hashed from disk, then one no-replace rename onto
// the target. Nothing is ever overwritten, copied-then-deleted or deleted; a
// restore's staging file that did not become the target stays under its
// reserved name.
//
// The folders that prepare checked (the pre-move folder, the folder of the
// moved file, the restore target's folder) are opened there without
// following any link, and commit renames relative to those descriptors, so
// a folder swapped for a link after the checks cannot redirect the change.
// Before it writes or renames anything, commit opens each of those folders
// again by its path (no link followed) and compares device and inode with
// the prepared descriptor: a folder renamed or moved away since prepare
// (out of the root, perhaps) gives FAILED with the step's prefix and
// nothing moves. A folder moved in the instant between that check and the
// rename is seen afterwards: the SUCCEEDED result's destination_path names
// where the file really is (and standard error says so).
// Once a rename happened the result is SUCCEEDED: the renamed entry's
// folders are synced, and a sync that fails is reported on standard error,
// never as a failed recovery (the file is already in its new place).
//
// Errors: construction throws InvalidRecoveryConfigurationError when the
// application-data root and the managed root overlap; commit throws
// InvalidPreparedRecoveryError for a token this instance does not hold. An
// operating-system error while reading a vault object in prepare, or while
// re-reading a restore's staging file in commit, is thrown unchanged
// (platform::OsError). Everything else is a result.
//
// One engine serves one recovery on one thread; nothing is locked.
#ifndef ORDWYN_RECOVERY_ENGINE_RECOVERY_ENGINE_H_
#define ORDWYN_RECOVERY_ENGINE_RECOVERY_ENGINE_H_

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/recovery_records.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/platform/unique_fd.h"
#include "ordwyn/scanner/sandbox_root.h"
#include "ordwyn/vault_engine/vault_engine.h"
#include "ordwyn/vault_engine/vault_layout.h"
#include "ordwyn/vault_engine/vault_lookup.h"

namespace ordwyn {

inline constexpr std::string_view RECOVERY_ENGINE_ID = "v1";

class InvalidRecoveryConfigurationError : public InvalidVaultConfigurationError {
 public:
  using InvalidVaultConfigurationError::InvalidVaultConfigurationError;
};

class InvalidPreparedRecoveryError : public std::invalid_argument {
 public:
  InvalidPreparedRecoveryError()
      : std::invalid_argument(
            "prepared recovery is forged, belongs to a different RecoveryEngine instance, or was "
            "already committed") {}
};

// Only a token: what a recovery does is held by the engine that issued it,
// so a copied or hand-built value cannot change it.
class PreparedRecovery {
 public:
  explicit PreparedRecovery(Uuid token) : token_(token) {}
  const Uuid& token() const { return token_; }
  bool operator==(const PreparedRecovery&) const = default;

 private:
  Uuid token_;
};

using RecoveryPreparation = std::variant<PreparedRecovery, RecoveryResult>;

// Points inside commit where a test may stop the process or change the
// disk. Production engines have no hook.
enum class RecoveryStep {
  staging_written,  // restore: staging file created, filled and closed
  before_publish,   // the rename is next (restore: staged bytes verified)
  published,        // renamed and the folders synced (or the failure reported)
};
using RecoveryHook = std::function<void(RecoveryStep)>;

// RESTORE_TEMP_PREFIX + 32 hex digits of a new v4 UUID + ".partial", in
// the target's folder.
Path new_restore_temp_path(const Path& target);

class RecoveryEngine {
 public:
  // Runs ensure_disjoint_roots; creates and inspects nothing in the vault.
  // `hook` and `sync` are test seams (no hook; platform::fsync_fd).
  RecoveryEngine(SandboxRoot sandbox, AppPaths paths, Clock clock = system_clock(),
                 RecoveryHook hook = nullptr, SyncFd sync = nullptr);
  ~RecoveryEngine();
  RecoveryEngine(const RecoveryEngine&) = delete;
  RecoveryEngine& operator=(const RecoveryEngine&) = delete;

  RecoveryPreparation prepare(const ReverseMoveRequest& request);
  RecoveryPreparation prepare(const RestoreFromVaultRequest& request);
  RecoveryPreparation prepare(const RecoveryRequest& request);

  RecoveryResult commit(const PreparedRecovery& prepared);

  static DomainEvent recovery_requested_event(const RecoveryRequest& request);
  static DomainEvent recovery_result_event(const RecoveryResult& result);

 private:
  struct PendingReverseMove {
    ReverseMoveRequest request;
    std::string verified_sha256;  // of the file at the current path
    UtcTime evaluated_at;
    platform::UniqueFd current_folder;   // holds the moved file
    platform::UniqueFd original_folder;  // where it goes back to
  };
  struct PendingRestore {
    RestoreFromVaultRequest request;
    VerifiedVaultObject object;
    UtcTime evaluated_at;
    platform::UniqueFd target_folder;
  };
  using Pending = std::variant<PendingReverseMove, PendingRestore>;

  // Syncs a folder after a completed rename; a failure goes to standard
  // error only.
  void flush_after_rename(int folder_fd, const Path& folder) const;
  RecoveryResult commit_reverse_move(PendingReverseMove& pending);
  RecoveryResult commit_restore(PendingRestore& pending);

  SandboxRoot sandbox_;
  AppPaths paths_;
  Clock clock_;
  RecoveryHook hook_;
  SyncFd sync_;
  std::unordered_map<Uuid, Pending> pending_;
};

}  // namespace ordwyn

#endif  // ORDWYN_RECOVERY_ENGINE_RECOVERY_ENGINE_H_
