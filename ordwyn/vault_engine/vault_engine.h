// VaultEngine: copies one verified managed file into the content-addressed
// vault.
//
// A capture verifies the source through the hasher, looks its digest up in
// the vault, and otherwise copies the source into a staging file in "tmp"
// (created exclusively, never truncated), checks the copied bytes against
// the expected digest and size, makes them durable, and publishes them under
// their digest by a rename that refuses an existing object. An existing
// object is re-hashed, never replaced or repaired. The managed source file is
// only read.
//
// capture never throws for a well-formed request: refusals are REJECTED
// results, operating-system errors of the copy and the publish are FAILED
// results ("copy failed: ", "publish failed: "), anything else FAILED with
// "internal error: ". Construction throws InvalidVaultConfigurationError.
//
// The engine keeps no state between captures and reads its clock only at
// the points its results name: evaluated_at first, started_at before the
// staging copy, completed_at when the outcome is decided (never before
// started_at, whatever the clock does).
#ifndef ORDWYN_VAULT_ENGINE_VAULT_ENGINE_H_
#define ORDWYN_VAULT_ENGINE_VAULT_ENGINE_H_

#include <functional>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/vault_records.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/scanner/sandbox_root.h"

namespace ordwyn {

// Points inside a capture where a test may stop the process or change the
// disk. Production engines have no hook.
enum class VaultCaptureStep {
  staging_written,  // staging file complete and durable, not yet published
  published,        // object renamed into place and its folder synced
};
using VaultCaptureHook = std::function<void(VaultCaptureStep)>;

// Makes an open file's or folder's contents durable (fsync). Throws
// platform::OsError. Engines use platform::fsync_fd; tests pass a failing one.
using SyncFd = std::function<void(int fd)>;

class VaultEngine {
 public:
  // Runs ensure_vault_layout; its errors reach the caller. `hook` and `sync`
  // are test seams (no hook; platform::fsync_fd).
  VaultEngine(SandboxRoot sandbox, AppPaths paths, Clock clock = system_clock(),
              VaultCaptureHook hook = nullptr, SyncFd sync = nullptr);

  VaultCaptureResult capture(const VaultCaptureRequest& request) const;

  static DomainEvent vault_capture_requested_event(const VaultCaptureRequest& request);
  static DomainEvent vault_capture_result_event(const VaultCaptureResult& result);

 private:
  VaultCaptureResult capture_steps(const VaultCaptureRequest& request) const;

  SandboxRoot sandbox_;
  AppPaths paths_;
  Clock clock_;
  VaultCaptureHook hook_;
  SyncFd sync_;
};

// The capture a terminal event ("vault_capture_succeeded", "_failed")
// holds: request_id the entity, every other field from the payload key of
// the same name. Each key must be present (null where the field allows it);
// other keys are passed over. Throws std::invalid_argument (a
// DomainValidationError when the record refuses a value) on a payload that
// cannot be read.
VaultCaptureResult capture_result_from_event(const DomainEvent& event);

}  // namespace ordwyn

#endif  // ORDWYN_VAULT_ENGINE_VAULT_ENGINE_H_
