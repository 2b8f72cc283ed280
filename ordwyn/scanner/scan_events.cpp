#include "ordwyn/scanner/scan_events.h"

#include <stdexcept>

namespace ordwyn {

DomainEvent file_discovered_event(const DiscoveredFile& file, const Uuid& scan_id, UtcTime timestamp) {
  Json payload = Json::object();
  payload["scan_id"] = scan_id.str();
  payload["path"] = file.path().native();
  return DomainEvent::create({.event_type = EventType::file_discovered,
                              .timestamp = timestamp,
                              .entity_type = EntityType::file,
                              .entity_id = file.id(),
                              .payload = std::move(payload)});
}

DomainEvent protected_tree_detected_event(const StructuralProtection& protection, const Uuid& scan_id,
                                          UtcTime timestamp) {
  if (protection.kind() != StructuralProtectionKind::protected_tree || !protection.marker() ||
      !protection.marker_path()) {
    throw std::invalid_argument("protected_tree_detected needs a protected-tree protection");
  }
  Json payload = Json::object();
  payload["scan_id"] = scan_id.str();
  payload["root_path"] = protection.root_path().native();
  payload["marker"] = to_string(*protection.marker());
  payload["marker_path"] = protection.marker_path()->native();
  return DomainEvent::create({.event_type = EventType::protected_tree_detected,
                              .timestamp = timestamp,
                              .entity_type = EntityType::scan,
                              .entity_id = scan_id,
                              .payload = std::move(payload)});
}

}  // namespace ordwyn
