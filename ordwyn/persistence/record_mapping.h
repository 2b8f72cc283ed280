// Rows of the four tables and the two-way mapping between them and the
// domain records. Pure functions; the store is their only caller.
//
// Stored text forms: ids are canonical UUID text, times ISO-8601 UTC text
// ending in +00:00 (a six-digit fraction only when the microseconds are not
// zero, so plain text comparison orders them chronologically), paths their
// native text, enumerations their value text, payloads JSON object text.
//
// Record to row cannot fail for a valid record. Row to record rebuilds the
// record with its full validation; a row it refuses throws MappingError
// "failed to reconstruct <Type> from row id=<id>: <reason>".
#ifndef ORDWYN_PERSISTENCE_RECORD_MAPPING_H_
#define ORDWYN_PERSISTENCE_RECORD_MAPPING_H_

#include <cstdint>
#include <optional>
#include <string>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/file_records.h"

namespace ordwyn {

struct ScanRow {
  std::string id;
  std::string root_path;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::int64_t files_discovered = 0;
  std::string status;
  bool operator==(const ScanRow&) const = default;
};

struct FileObservationRow {
  std::string id;
  std::string path;
  std::int64_t size_bytes = 0;
  std::optional<std::string> sha256;
  std::string created_at;
  std::string modified_at;
  std::string discovered_at;
  std::optional<std::string> discovered_by_scan_id;
  std::optional<std::string> managed_root_id;
  bool operator==(const FileObservationRow&) const = default;
};

struct ManagedRootRow {
  std::string id;
  std::string path;
  std::string created_at;
  std::optional<std::string> removed_at;
  std::optional<std::string> reparse_target;
  bool operator==(const ManagedRootRow&) const = default;
};

struct DomainEventRow {
  std::string id;
  std::string event_type;
  std::string timestamp;
  std::string entity_type;
  std::string entity_id;
  std::string payload;  // JSON object text
  bool operator==(const DomainEventRow&) const = default;
};

ScanRow scan_to_row(const ScanRun& scan);
ScanRun row_to_scan(const ScanRow& row);

FileObservationRow discovered_file_to_row(const DiscoveredFile& file);
DiscoveredFile row_to_discovered_file(const FileObservationRow& row);

ManagedRootRow managed_root_to_row(const ManagedRoot& root);
ManagedRoot row_to_managed_root(const ManagedRootRow& row);

DomainEventRow event_to_row(const DomainEvent& event);
DomainEvent row_to_event(const DomainEventRow& row);

// The MappingError message for a row of `record_type` that failed.
std::string mapping_failure_message(std::string_view record_type, std::string_view row_id,
                                    std::string_view reason);

}  // namespace ordwyn

#endif  // ORDWYN_PERSISTENCE_RECORD_MAPPING_H_
