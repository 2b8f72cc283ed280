/*
 * Captures a managed file into a vault addressed by its digest. capture wraps capture_steps so
 * that any exception becomes a failed result. capture_steps re-verifies the source, looks for an
 * existing object, copies into a staging file in tmp while hashing, then renames it into a prefix
 * folder without replacing anything. The optional hook fires after staging and after publishing,
 * and the sync function (fsync unless injected) runs on the staging file and on the folders the
 * rename touches. The event builders and capture_result_from_event turn results to and from
 * DomainEvent payloads.
 */
#include "ordwyn/vault_engine/vault_engine.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/domain/payload_mapper.h"
#include "ordwyn/managed_fs/managed_fs.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/unique_fd.h"
#include "ordwyn/hasher/sha256_stream.h"
#include "ordwyn/vault_engine/content_digest.h"
#include "ordwyn/vault_engine/source_check.h"
#include "ordwyn/vault_engine/vault_layout.h"
#include "ordwyn/vault_engine/vault_lookup.h"

namespace ordwyn {

namespace {

using platform::OsError;
using platform::UniqueFd;

// Best effort: the staging file is the vault's own and holds nothing that
// is not also in the managed source.
void discard_staging_file(int tmp_fd, const std::string& name) { platform::remove_file_at(tmp_fd, name); }

// Creates the prefix folder when missing (an existing one is fine) and
// returns it opened without following a link.
UniqueFd open_prefix_dir(const AppPaths& paths, const std::string& digest, const SyncFd& sync) {
  const Path objects = objects_root(paths);
  UniqueFd objects_fd = platform::open_directory_no_follow(objects);
  const std::string prefix = object_prefix_dir(paths, digest).filename().native();
  // create_directory_at reports an errno value instead of throwing. Zero means the folder was
  // created here; EEXIST means it was already there.
  const int error = platform::create_directory_at(objects_fd.get(), prefix, 0700);
  if (error == 0) {
    // Only a newly created prefix entry is synced into objects, so the folder survives a crash
    // before the object's own rename is made durable.
    sync(objects_fd.get());
  } else if (error != EEXIST) {
    throw OsError(error, "create vault prefix folder", objects / prefix);
  }
  return platform::open_directory_at(objects_fd.get(), prefix);
}

// Clamps a later reading to a floor, so a clock that steps back never puts completed_at before
// started_at. For example, started 10:00:05 and a reading of 10:00:04 give 10:00:05.
UtcTime not_before(UtcTime reading, UtcTime floor) { return reading < floor ? floor : reading; }

}  // namespace

VaultEngine::VaultEngine(SandboxRoot sandbox, AppPaths paths, Clock clock, VaultCaptureHook hook, SyncFd sync)
    : sandbox_(std::move(sandbox)),
      paths_(std::move(paths)),
      clock_(std::move(clock)),
      hook_(std::move(hook)),
      sync_(sync ? std::move(sync) : SyncFd(platform::fsync_fd)) {
  // Runs at construction, so every capture can open the objects and tmp folders without creating
  // them.
  ensure_vault_layout(paths_, sandbox_);
}

VaultCaptureResult VaultEngine::capture(const VaultCaptureRequest& request) const {
  try {
    return capture_steps(request);
  } catch (const std::exception& e) {
    // An exception escaping capture_steps, such as an OsError from opening folders or re-reading a
    // racing object, becomes a failed result. All three of its times come from this one reading.
    const UtcTime now = clock_();
    return VaultCaptureResult::create({
        .request_id = request.id(),
        .file_id = request.file_id(),
        .source_path = request.source_path(),
        .expected_sha256 = request.expected_sha256(),
        .expected_size = request.expected_size(),
        .status = VaultCaptureStatus::failed,
        .failure_reason = std::string("internal error: ") + e.what(),
        .evaluated_at = now,
        .started_at = now,
        .completed_at = now,
        .vault_engine_id = std::string(VAULT_ENGINE_ID),
    });
  }
}

VaultCaptureResult VaultEngine::capture_steps(const VaultCaptureRequest& request) const {
  // Read once before any disk work and shared by every outcome below.
  const UtcTime evaluated_at = clock_();
  const std::string& expected = request.expected_sha256();

  // Holds only what differs between outcomes. The result lambda fills the request's own fields and
  // the engine id.
  struct Outcome {
    VaultCaptureStatus status;
    std::optional<VaultRejectionCode> code;
    std::optional<std::string> failure;
    std::optional<std::string> sha256;
    std::optional<std::int64_t> size;
    bool with_object_path = false;
    std::optional<UtcTime> started;
    std::optional<UtcTime> completed;
  };
  auto result = [&](const Outcome& o) {
    return VaultCaptureResult::create({
        .request_id = request.id(),
        .file_id = request.file_id(),
        .source_path = request.source_path(),
        .expected_sha256 = expected,
        .expected_size = request.expected_size(),
        .status = o.status,
        .rejection_code = o.code,
        .failure_reason = o.failure,
        .verified_sha256 = o.sha256,
        .verified_size = o.size,
        .vault_object_path =
            o.with_object_path ? std::optional<std::string>(object_relative_path(expected)) : std::nullopt,
        .evaluated_at = evaluated_at,
        .started_at = o.started,
        .completed_at = o.completed,
        .vault_engine_id = std::string(VAULT_ENGINE_ID),
    });
  };
  // For rejections decided before any capture work starts: started and completed stay null.
  auto rejected_untimed = [&](VaultRejectionCode code) {
    return result({.status = VaultCaptureStatus::rejected, .code = code});
  };

  // 1. The source is still the analysed file, with the expected bytes.
  auto verified = rehash_managed_file(sandbox_, {.path = request.source_path(),
                                                 .size = request.expected_size(),
                                                 .created_at = request.expected_created_at(),
                                                 .modified_at = request.expected_modified_at()});
  if (const auto* issue = std::get_if<HashIssueType>(&verified)) {
    switch (*issue) {
      case HashIssueType::not_found:
        return rejected_untimed(VaultRejectionCode::source_not_found);
      case HashIssueType::path_outside_sandbox:
      case HashIssueType::unresolvable_path:
        return rejected_untimed(VaultRejectionCode::source_outside_sandbox);
      // Every other issue type reported by the hasher counts as an identity change.
      default:
        return rejected_untimed(VaultRejectionCode::source_identity_changed);
    }
  }
  // Reached only when the hasher accepted the file's identity: same facts, different bytes.
  if (std::get<std::string>(verified) != expected) {
    return rejected_untimed(VaultRejectionCode::source_hash_mismatch);
  }

  // 2. An object with this digest may already be in the vault.
  VaultLookupOutcome lookup = verify_vault_object(paths_, expected);
  if (const auto* object = std::get_if<VerifiedVaultObject>(&lookup)) {
    // Nothing is copied, yet times are still recorded, and the size reported is the stored
    // object's rather than the request's.
    const UtcTime started = clock_();
    return result({.status = VaultCaptureStatus::already_present,
                   .sha256 = object->sha256,
                   .size = static_cast<std::int64_t>(object->size_bytes),
                   .with_object_path = true,
                   .started = started,
                   .completed = not_before(clock_(), started)});
  }
  switch (std::get<VaultLookupFailure>(lookup).status) {
    case VaultLookupStatus::unsafe:
      return rejected_untimed(VaultRejectionCode::vault_storage_unsafe);
    case VaultLookupStatus::corrupted: {
      const UtcTime started = clock_();
      return result({.status = VaultCaptureStatus::rejected,
                     .code = VaultRejectionCode::existing_vault_object_corrupted,
                     .started = started,
                     .completed = not_before(clock_(), started)});
    }
    case VaultLookupStatus::not_found:
      // Only a missing object continues to the copy.
      break;
  }

  // 3. Folders for the copy, opened without following links.
  UniqueFd prefix_fd = open_prefix_dir(paths_, expected, sync_);
  UniqueFd tmp_fd = platform::open_directory_no_follow(tmp_dir(paths_));
  const Path staging_path = new_temp_path(paths_);
  // Only the file name is used, against tmp_fd; the full path appears only in error messages.
  const std::string staging_name = staging_path.filename().native();
  // Read once, after the folders are open; every outcome from here on passes through timed.
  const UtcTime started = clock_();
  auto timed = [&](Outcome o) {
    o.started = started;
    o.completed = not_before(clock_(), started);
    return result(o);
  };
  auto rejected_changed = [&] {
    return timed({.status = VaultCaptureStatus::rejected,
                  .code = VaultRejectionCode::source_changed_during_capture});
  };

  // 4. Copy the source into the staging file, hashing what is copied.
  if (is_unsafe_reparse_point(request.source_path())) return rejected_changed();
  Sha256Stream running;
  std::uint64_t copied = 0;
  bool staging_created = false;
  try {
    UniqueFd source = platform::open_read_no_follow(request.source_path());
    // A source swapped for a folder or device since step 1 is refused before any staging file
    // exists, so nothing has to be discarded.
    if (platform::stat_fd(source.get()).kind != platform::FileKind::regular) return rejected_changed();
    // Owner-only, and never over anything already there.
    UniqueFd staging =
        platform::create_new_file(tmp_fd.get(), staging_name, 0600, "create vault staging file", staging_path);
    // Set only after creation succeeded, so the catch removes only a file this call made, never an
    // entry it failed to create.
    staging_created = true;
    std::vector<std::byte> buffer(VAULT_BLOCK_SIZE);
    for (;;) {
      std::size_t n = 0;
      try {
        n = platform::read_some(source.get(), buffer);
      } catch (const OsError& e) {
        // Rethrown with the source path, so the failure message names the file being captured.
        throw OsError(e.error_number(), e.operation(), request.source_path());
      }
      if (n == 0) break;
      // Bytes are written before they are hashed, so the running digest and count describe exactly
      // what reached the staging file.
      platform::write_all(staging.get(), std::string_view(reinterpret_cast<const char*>(buffer.data()), n),
                          "write vault staging file", staging_path);
      running.update(std::span<const std::byte>(buffer.data(), n));
      copied += n;
    }
    // Published bytes must already be on disk when the rename names them.
    try {
      sync_(staging.get());
    } catch (const OsError& e) {
      // Renamed with the staging path, so a sync error names the staging file.
      throw OsError(e.error_number(), e.operation(), staging_path);
    }
  } catch (const OsError& e) {
    if (staging_created) discard_staging_file(tmp_fd.get(), staging_name);
    // A disk error is a failure, not a rejection, because nothing showed the source changed.
    return timed({.status = VaultCaptureStatus::failed, .failure = std::string("copy failed: ") + e.what()});
  }

  // 5. The copy must be exactly the verified bytes.
  const std::string copied_sha256 = running.finish_hex();
  // The copy reads the file again, so a write between step 1 and now shows here. For example, 12
  // bytes expected and 13 copied count as a change, even with a matching prefix.
  if (copied_sha256 != expected || copied != static_cast<std::uint64_t>(request.expected_size())) {
    discard_staging_file(tmp_fd.get(), staging_name);
    return rejected_changed();
  }
  // The staging file is durable but not yet published.
  if (hook_) hook_(VaultCaptureStep::staging_written);

  // 6. Publish under the digest; an existing object is never replaced.
  try {
    // The object's name is the full digest inside its prefix folder. The move fails with
    // already-exists rather than overwrite.
    managed_fs::move_no_replace_at(tmp_fd.get(), staging_name, prefix_fd.get(), expected);
  } catch (const OsError& e) {
    if (!e.already_exists()) {
      discard_staging_file(tmp_fd.get(), staging_name);
      // The message names both the staging file and the intended object path.
      const OsError shown(e.error_number(), e.operation(), staging_path, object_abs_path(paths_, expected));
      return timed({.status = VaultCaptureStatus::failed, .failure = std::string("publish failed: ") + shown.what()});
    }
    // Someone published the same digest first: trust it only after a re-hash.
    platform::UniqueFd existing = platform::open_read_no_follow(object_abs_path(paths_, expected));
    if (platform::stat_fd(existing.get()).kind != platform::FileKind::regular) {
      discard_staging_file(tmp_fd.get(), staging_name);
      return timed({.status = VaultCaptureStatus::rejected,
                    .code = VaultRejectionCode::existing_vault_object_corrupted});
    }
    FdDigest present = digest_fd(existing.get());
    // The staging copy is removed whatever the existing object's digest turns out to be.
    discard_staging_file(tmp_fd.get(), staging_name);
    if (present.sha256 != expected) {
      return timed({.status = VaultCaptureStatus::rejected,
                    .code = VaultRejectionCode::existing_vault_object_corrupted});
    }
    // Size and digest are taken from the object actually present.
    return timed({.status = VaultCaptureStatus::already_present,
                  .sha256 = present.sha256,
                  .size = static_cast<std::int64_t>(present.size),
                  .with_object_path = true});
  }
  try {
    // Syncing the prefix folder makes the rename itself durable.
    sync_(prefix_fd.get());
  } catch (const OsError& e) {
    // The object is in place but its name may not survive a crash; the
    // capture is not reported as done.
    const Path prefix = object_prefix_dir(paths_, expected);
    return timed({.status = VaultCaptureStatus::failed,
                  .failure = "publish failed: " + std::string(OsError(e.error_number(), e.operation(), prefix).what())});
  }
  if (hook_) hook_(VaultCaptureStep::published);
  // The running digest equals the expected one here, and the size is the number of bytes copied.
  return timed({.status = VaultCaptureStatus::captured,
                .sha256 = copied_sha256,
                .size = static_cast<std::int64_t>(copied),
                .with_object_path = true});
}

DomainEvent VaultEngine::vault_capture_requested_event(const VaultCaptureRequest& request) {
  // Only the five request facts are written; the event's time is the request's own time.
  Json payload = Json::object();
  payload["request_id"] = request.id().str();
  payload["file_id"] = request.file_id().str();
  payload["source_path"] = request.source_path().native();
  payload["expected_sha256"] = request.expected_sha256();
  payload["expected_size"] = request.expected_size();
  return DomainEvent::create({.event_type = EventType::vault_capture_requested,
                              .timestamp = request.requested_at(),
                              .entity_type = EntityType::vault_capture,
                              .entity_id = request.id(),
                              .payload = std::move(payload)});
}

DomainEvent VaultEngine::vault_capture_result_event(const VaultCaptureResult& result) {
  // Absent optionals are written as JSON null, so every key is present in every result payload.
  auto time_or_null = [](const std::optional<UtcTime>& t) { return t ? Json(t->payload_text()) : Json(nullptr); };
  Json payload = Json::object();
  payload["request_id"] = result.request_id().str();
  payload["file_id"] = result.file_id().str();
  payload["source_path"] = result.source_path().native();
  payload["expected_sha256"] = result.expected_sha256();
  payload["expected_size"] = result.expected_size();
  payload["status"] = to_string(result.status());
  payload["rejection_code"] = result.rejection_code() ? Json(to_string(*result.rejection_code())) : Json(nullptr);
  payload["failure_reason"] = result.failure_reason() ? Json(*result.failure_reason()) : Json(nullptr);
  payload["verified_sha256"] = result.verified_sha256() ? Json(*result.verified_sha256()) : Json(nullptr);
  payload["verified_size"] = result.verified_size() ? Json(*result.verified_size()) : Json(nullptr);
  payload["vault_object_path"] = result.vault_object_path() ? Json(*result.vault_object_path()) : Json(nullptr);
  payload["evaluated_at"] = result.evaluated_at().payload_text();
  payload["started_at"] = time_or_null(result.started_at());
  payload["completed_at"] = time_or_null(result.completed_at());
  payload["vault_engine_id"] = result.vault_engine_id();
  // Both captured and already_present count as success; rejected and failed results become the
  // failed event type.
  const bool succeeded = result.status() == VaultCaptureStatus::captured ||
                         result.status() == VaultCaptureStatus::already_present;
  return DomainEvent::create({
      .event_type = succeeded ? EventType::vault_capture_succeeded : EventType::vault_capture_failed,
      .timestamp = result.completed_at() ? *result.completed_at() : result.evaluated_at(),
      .entity_type = EntityType::vault_capture,
      .entity_id = result.request_id(),
      .payload = std::move(payload),
  });
}

VaultCaptureResult capture_result_from_event(const DomainEvent& event) {
  PayloadMapper m(event.payload());
  // request_id is taken from the event's entity, and every other key must be one that
  // vault_capture_result_event writes.
  m.set("request_id", event.entity_id().str())
      .take({"file_id", "source_path", "expected_sha256", "expected_size", "status",
             "rejection_code", "failure_reason", "verified_sha256", "verified_size",
             "vault_object_path", "evaluated_at", "started_at", "completed_at",
             "vault_engine_id"});
  return VaultCaptureResult::from_json(m.finish());
}

}  // namespace ordwyn
