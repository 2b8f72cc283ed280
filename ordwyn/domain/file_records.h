// What the agent knows about the user's folders: one observed file
// (DiscoveredFile), one scan as a sequence of snapshots (ScanRun) and one
// registered folder (ManagedRoot).
//
// Every record here is immutable and validated when built: `create` checks
// each field, then the cross-field rules, and throws DomainValidationError
// naming every failing field; `from_json` also refuses undeclared, missing and
// mistyped fields. A later state of the same thing is a new record.
#ifndef ORDWYN_DOMAIN_FILE_RECORDS_H_
#define ORDWYN_DOMAIN_FILE_RECORDS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

// ---------------------------------------------------------------------------
// DiscoveredFile

struct DiscoveredFileFields {
  std::optional<Uuid> id;                     // default: new
  Path path;                                  // absolute
  std::int64_t size_bytes = 0;                // count
  std::optional<std::string> sha256;          // absent until hashed
  UtcTime created_at;                         // creation time at discovery
  UtcTime modified_at;                        // modification time at discovery
  std::optional<UtcTime> discovered_at;       // default: now
  std::optional<Uuid> discovered_by_scan_id;  // the ScanRun that found it
  std::optional<Uuid> managed_root_id;        // the ManagedRoot it lies under
};

// A file as one scan saw it; the hashed snapshot keeps the same id.
class DiscoveredFile {
 public:
  static DiscoveredFile create(DiscoveredFileFields fields);
  // JSON object with the nine fields in text form; `id`, `sha256`,
  // `discovered_at`, `discovered_by_scan_id` and `managed_root_id` may be
  // left out (null means absent).
  static DiscoveredFile from_json(const Json& object);
  // The nine fields in order: ids canonical text, times ending in +00:00,
  // path its native text, absent values null.
  Json to_json() const;

  // A copy with every field equal except `sha256`, validated again (a digest
  // that is not 64 lower-case hex characters throws DomainValidationError).
  DiscoveredFile with_sha256(const std::string& sha256) const;

  const Uuid& id() const { return id_; }
  const Path& path() const { return path_; }
  std::int64_t size_bytes() const { return size_bytes_; }
  const std::optional<std::string>& sha256() const { return sha256_; }
  const UtcTime& created_at() const { return created_at_; }
  const UtcTime& modified_at() const { return modified_at_; }
  const UtcTime& discovered_at() const { return discovered_at_; }
  const std::optional<Uuid>& discovered_by_scan_id() const { return discovered_by_scan_id_; }
  const std::optional<Uuid>& managed_root_id() const { return managed_root_id_; }

  // Derived from `path` on every call, so they can never disagree with it.
  // The last component of the path (a trailing '/' is ignored).
  std::string filename() const;
  // The text after the last dot of filename(), Unicode lower-cased, when that
  // dot is neither the first nor the last character; else empty.
  // "a.tar.gz" -> "gz", ".bashrc" -> "", "notes." -> "", "A.PDF" -> "pdf".
  // A suffix that is not valid UTF-8 has only its ASCII letters lowered.
  std::string extension() const;

  // Fields as a plain struct, e.g. to build a related record.
  DiscoveredFileFields fields() const;

  bool operator==(const DiscoveredFile&) const = default;

 private:
  DiscoveredFile() = default;

  Uuid id_;
  Path path_;
  std::int64_t size_bytes_ = 0;
  std::optional<std::string> sha256_;
  UtcTime created_at_;
  UtcTime modified_at_;
  UtcTime discovered_at_;
  std::optional<Uuid> discovered_by_scan_id_;
  std::optional<Uuid> managed_root_id_;
};


// ---------------------------------------------------------------------------
// ScanRun

enum class ScanStatus { pending, running, completed, failed };

template <>
struct EnumText<ScanStatus> {
  static constexpr std::string_view name = "ScanStatus";
  static constexpr std::array<std::string_view, 4> values{"pending", "running", "completed",
                                                          "failed"};
};

struct ScanRunFields {
  std::optional<Uuid> id;               // default: new
  Path root_path;                       // absolute, the resolved root
  UtcTime started_at;                   //
  std::optional<UtcTime> completed_at;  // absent while running
  std::int64_t files_discovered = 0;    // count
  ScanStatus status = ScanStatus::pending;
};

// The fields `evolve` may change; absent members are kept.
struct ScanRunChanges {
  std::optional<ScanStatus> status;
  // Outer absent: unchanged; inner absent: cleared.
  std::optional<std::optional<UtcTime>> completed_at;
  std::optional<std::int64_t> files_discovered;
};

// One snapshot of one scan. Cross-field rules, in this order:
//   1. "completed" or "failed" requires completed_at:
//      "completed_at must be set when status is COMPLETED or FAILED"
//   2. completed_at must not lie before started_at:
//      "completed_at cannot be before started_at"
// Both are reported against the field "completed_at".
class ScanRun {
 public:
  // Exactly the fields a later snapshot may change.
  static constexpr std::array<std::string_view, 3> EVOLVABLE_FIELDS{"status", "completed_at",
                                                                    "files_discovered"};

  static ScanRun create(ScanRunFields fields);
  static ScanRun from_json(const Json& object);
  Json to_json() const;

  // The next snapshot: the current fields with `changes` laid over them,
  // validated as a whole (DomainValidationError), so several changes take
  // effect together or not at all. id, root_path and started_at carry over.
  ScanRun evolve(const ScanRunChanges& changes) const;
  // The same from named changes in JSON text form (status text, completed_at
  // ISO-8601 text or null, files_discovered number). A name outside
  // EVOLVABLE_FIELDS throws std::invalid_argument before any validation:
  //   "evolve() cannot modify ['id']; only ['completed_at',
  //    'files_discovered', 'status'] may be changed"
  // (A separate name, so a braced ScanRunChanges never reads as JSON.)
  ScanRun evolve_json(const Json& changes) const;

  const Uuid& id() const { return id_; }
  const Path& root_path() const { return root_path_; }
  const UtcTime& started_at() const { return started_at_; }
  const std::optional<UtcTime>& completed_at() const { return completed_at_; }
  std::int64_t files_discovered() const { return files_discovered_; }
  ScanStatus status() const { return status_; }

  ScanRunFields fields() const;

  bool operator==(const ScanRun&) const = default;

 private:
  ScanRun() = default;

  Uuid id_;
  Path root_path_;
  UtcTime started_at_;
  std::optional<UtcTime> completed_at_;
  std::int64_t files_discovered_ = 0;
  ScanStatus status_ = ScanStatus::pending;
};

// ---------------------------------------------------------------------------
// ManagedRoot

struct ManagedRootFields {
  std::optional<Uuid> id;                     // default: new (every registration)
  Path path;                                  // absolute; never rewritten
  UtcTime created_at;                         // registration time
  std::optional<UtcTime> removed_at;          // soft removal
  std::optional<std::string> reparse_target;  // resolved target when `path` is a link
};

// A folder the user registered. Removal only sets removed_at; the record is
// never deleted and never made active again.
class ManagedRoot {
 public:
  static ManagedRoot create(ManagedRootFields fields);
  // `id`, `removed_at` and `reparse_target` may be left out.
  static ManagedRoot from_json(const Json& object);
  Json to_json() const;

  const Uuid& id() const { return id_; }
  const Path& path() const { return path_; }
  const UtcTime& created_at() const { return created_at_; }
  const std::optional<UtcTime>& removed_at() const { return removed_at_; }
  const std::optional<std::string>& reparse_target() const { return reparse_target_; }

  // True exactly when removed_at is absent.
  bool is_active() const { return !removed_at_.has_value(); }

  ManagedRootFields fields() const;

  bool operator==(const ManagedRoot&) const = default;

 private:
  ManagedRoot() = default;

  Uuid id_;
  Path path_;
  UtcTime created_at_;
  std::optional<UtcTime> removed_at_;
  std::optional<std::string> reparse_target_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_FILE_RECORDS_H_
