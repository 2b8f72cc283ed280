/*
 * Converts the domain records to flat row structs for the store and rebuilds records from rows.
 * The record-to-row functions read each accessor and render ids, times and paths as text. Three of
 * the row-to-record functions copy the columns into a JSON object under the record's field names
 * and hand it to that record's from_json, so the record's own validation decides whether a row is
 * acceptable. Events instead parse each column directly and gather per-field errors. In both cases
 * reconstruct turns any std::exception from the rebuild into a MappingError naming the record type
 * and row id.
 */
#include "ordwyn/persistence/record_mapping.h"

#include <exception>
#include <stdexcept>

#include "ordwyn/domain/json.h"
#include "ordwyn/domain/validation_error.h"
#include "ordwyn/persistence/persistence_errors.h"

namespace ordwyn {

namespace {

// An absent value becomes JSON null, so the key is still present in the object that from_json
// reads.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// An absent time stays absent so the column can hold NULL; a present one uses the same payload
// text as the required times.
std::optional<std::string> optional_time_text(const std::optional<UtcTime>& time) {
  if (!time) return std::nullopt;
  return time->payload_text();
}

std::optional<std::string> optional_id_text(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return id->str();
}

// Runs `build`; any refusal becomes the MappingError of this row.
template <class Build>
auto reconstruct(std::string_view record_type, const std::string& row_id, Build&& build)
    -> decltype(build()) {
  try {
    return build();
  } catch (const std::exception& error) {
    // Catching std::exception means parse failures, validation refusals and any other standard
    // failure all leave as MappingError; only the original what() text survives, not its type.
    throw MappingError(mapping_failure_message(record_type, row_id, error.what()));
  }
}

}  // namespace

std::string mapping_failure_message(std::string_view record_type, std::string_view row_id,
                                    std::string_view reason) {
  // For example ("ScanRun", "42", "bad status") gives "failed to reconstruct ScanRun from row
  // id=42: bad status".
  return "failed to reconstruct " + std::string(record_type) + " from row id=" +
         std::string(row_id) + ": " + std::string(reason);
}

ScanRow scan_to_row(const ScanRun& scan) {
  // The status enum is stored as its to_string text and files_discovered is copied unchanged as a
  // 64-bit integer.
  return ScanRow{
      .id = scan.id().str(),
      .root_path = scan.root_path().native(),
      .started_at = scan.started_at().payload_text(),
      .completed_at = optional_time_text(scan.completed_at()),
      .files_discovered = scan.files_discovered(),
      .status = to_string(scan.status()),
  };
}

ScanRun row_to_scan(const ScanRow& row) {
  return reconstruct("ScanRun", row.id, [&] {
    // The keys must match the names ScanRun::from_json reads; a misspelt key would surface only as
    // a MappingError when a row is read back.
    Json object = Json::object();
    object["id"] = row.id;
    object["root_path"] = row.root_path;
    object["started_at"] = row.started_at;
    object["completed_at"] = optional_text(row.completed_at);
    object["files_discovered"] = row.files_discovered;
    object["status"] = row.status;
    return ScanRun::from_json(object);
  });
}

FileObservationRow discovered_file_to_row(const DiscoveredFile& file) {
  return FileObservationRow{
      .id = file.id().str(),
      .path = file.path().native(),
      .size_bytes = file.size_bytes(),
      .sha256 = file.sha256(),
      .created_at = file.created_at().payload_text(),
      .modified_at = file.modified_at().payload_text(),
      .discovered_at = file.discovered_at().payload_text(),
      .discovered_by_scan_id = optional_id_text(file.discovered_by_scan_id()),
      .managed_root_id = optional_id_text(file.managed_root_id()),
  };
}

DiscoveredFile row_to_discovered_file(const FileObservationRow& row) {
  return reconstruct("DiscoveredFile", row.id, [&] {
    Json object = Json::object();
    object["id"] = row.id;
    object["path"] = row.path;
    object["size_bytes"] = row.size_bytes;
    // sha256 and both foreign ids may be NULL in the row; they reach from_json as JSON null, not
    // as empty strings.
    object["sha256"] = optional_text(row.sha256);
    object["created_at"] = row.created_at;
    object["modified_at"] = row.modified_at;
    object["discovered_at"] = row.discovered_at;
    object["discovered_by_scan_id"] = optional_text(row.discovered_by_scan_id);
    object["managed_root_id"] = optional_text(row.managed_root_id);
    return DiscoveredFile::from_json(object);
  });
}

ManagedRootRow managed_root_to_row(const ManagedRoot& root) {
  return ManagedRootRow{
      .id = root.id().str(),
      .path = root.path().native(),
      .created_at = root.created_at().payload_text(),
      .removed_at = optional_time_text(root.removed_at()),
      .reparse_target = root.reparse_target(),
  };
}

ManagedRoot row_to_managed_root(const ManagedRootRow& row) {
  return reconstruct("ManagedRoot", row.id, [&] {
    Json object = Json::object();
    object["id"] = row.id;
    object["path"] = row.path;
    object["created_at"] = row.created_at;
    object["removed_at"] = optional_text(row.removed_at);
    // reparse_target is optional in the row and is mapped back to null the same way as removed_at.
    object["reparse_target"] = optional_text(row.reparse_target);
    return ManagedRoot::from_json(object);
  });
}

DomainEventRow event_to_row(const DomainEvent& event) {
  return DomainEventRow{
      .id = event.id().str(),
      .event_type = to_string(event.event_type()),
      .timestamp = event.timestamp().payload_text(),
      .entity_type = to_string(event.entity_type()),
      .entity_id = event.entity_id().str(),
      // The record checked its payload when it was made (and it cannot
      // change since), so it is written without checking it again.
      .payload = event.payload().dump(),
  };
}

DomainEvent row_to_event(const DomainEventRow& row) {
  // Events are what every history is rebuilt from, so this path converts the
  // columns straight into the record's fields (no intermediate JSON object),
  // with the same per-field refusals as DomainEvent::from_json.
  return reconstruct("DomainEvent", row.id, [&] {
    // Each column gets its own check under its field name, so the error gathered here can report
    // the columns that failed together once throw_if_any runs.
    FieldErrors errors("DomainEvent");
    std::optional<Uuid> id;
    std::optional<EventType> event_type;
    std::optional<UtcTime> timestamp;
    std::optional<EntityType> entity_type;
    std::optional<Uuid> entity_id;
    Json payload;
    errors.check("id", [&] { id = Uuid::from_text(row.id); });
    errors.check("event_type", [&] { event_type = parse_enum<EventType>(row.event_type); });
    errors.check("timestamp", [&] { timestamp = UtcTime::parse(row.timestamp); });
    errors.check("entity_type", [&] { entity_type = parse_enum<EntityType>(row.entity_type); });
    errors.check("entity_id", [&] { entity_id = Uuid::from_text(row.entity_id); });
    errors.check("payload", [&] {
      try {
        payload = Json::parse(row.payload);
      } catch (const Json::parse_error& error) {
        throw std::invalid_argument(std::string("payload is not JSON: ") + error.what());
      }
    });
    // This must come before the dereferences below, because event_type, entity_type and entity_id
    // are only set when their checks succeeded.
    errors.throw_if_any();
    // id and timestamp go in as optionals, while the enums and entity id are dereferenced, because
    // DomainEventFields takes them that way.
    return DomainEvent::create(DomainEventFields{
        .id = id,
        .event_type = *event_type,
        .timestamp = timestamp,
        .entity_type = *entity_type,
        .entity_id = *entity_id,
        .payload = std::move(payload),
    });
  });
}

}  // namespace ordwyn
