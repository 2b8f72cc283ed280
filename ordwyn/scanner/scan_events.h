// The events a scan produces. Payload keys are written in this order:
//   "file_discovered"         (entity "file", the file's id):
//        scan_id, path
//   "protected_tree_detected" (entity "scan", the scan's id):
//        scan_id, root_path, marker, marker_path
// Ids are canonical text, paths their native text.
#ifndef ORDWYN_SCANNER_SCAN_EVENTS_H_
#define ORDWYN_SCANNER_SCAN_EVENTS_H_

#include <optional>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/structural_safety/structural_protection.h"

namespace ordwyn {

// `event_id`: the event's own id (default: new).
DomainEvent file_discovered_event(const DiscoveredFile& file, const Uuid& scan_id, UtcTime timestamp,
                                  std::optional<Uuid> event_id = std::nullopt);

// `protection` must be of kind "protected_tree" (std::invalid_argument
// otherwise).
DomainEvent protected_tree_detected_event(const StructuralProtection& protection, const Uuid& scan_id,
                                          UtcTime timestamp);

}  // namespace ordwyn

#endif  // ORDWYN_SCANNER_SCAN_EVENTS_H_
