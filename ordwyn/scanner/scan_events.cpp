/*
 * Builds the two DomainEvents a scan emits. Each one fills a JSON payload with keys in the
 * documented order and passes type, timestamp, entity and payload to DomainEvent::create.
 * file_discovered is tied to the file's id and can take a caller-chosen event id;
 * protected_tree_detected is tied to the scan id and checks its input first.
 */
#include "ordwyn/scanner/scan_events.h"

#include <stdexcept>

#include "ordwyn/scanner/path_facts.h"

namespace ordwyn {

DomainEvent file_discovered_event(const DiscoveredFile& file, const Uuid& scan_id, UtcTime timestamp,
                                  std::optional<Uuid> event_id) {
  Json payload = Json::object();
  payload["scan_id"] = scan_id.str();
  // The file path goes in as raw native text, unlike the protected-tree paths below, which pass
  // through diagnostic_path_text.
  payload["path"] = file.path().native();
  return DomainEvent::create({.id = event_id,
                              .event_type = EventType::file_discovered,
                              .timestamp = timestamp,
                              .entity_type = EntityType::file,
                              .entity_id = file.id(),
                              .payload = std::move(payload)});
}

DomainEvent protected_tree_detected_event(const StructuralProtection& protection, const Uuid& scan_id,
                                          UtcTime timestamp) {
  // Refuses any protection that is not a protected tree or lacks either a marker or a marker path,
  // since both are dereferenced below.
  if (protection.kind() != StructuralProtectionKind::protected_tree || !protection.marker() ||
      !protection.marker_path()) {
    throw std::invalid_argument("protected_tree_detected needs a protected-tree protection");
  }
  Json payload = Json::object();
  payload["scan_id"] = scan_id.str();
  // A marker whose name is not valid UTF-8 still protects its folder; the
  // audit record then names it with \xNN escapes (JSON holds only text).
  payload["root_path"] = diagnostic_path_text(protection.root_path());
  payload["marker"] = to_string(*protection.marker());
  payload["marker_path"] = diagnostic_path_text(*protection.marker_path());
  // No id field is set here, unlike file_discovered_event, so the caller cannot choose this
  // event's id.
  return DomainEvent::create({.event_type = EventType::protected_tree_detected,
                              .timestamp = timestamp,
                              .entity_type = EntityType::scan,
                              .entity_id = scan_id,
                              .payload = std::move(payload)});
}

}  // namespace ordwyn
