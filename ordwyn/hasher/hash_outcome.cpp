/*
 * Builds the file_hashed domain event for a record that already carries its digest. The payload
 * holds the digest and the record's path text, and the event points at the file's id.
 */
#include "ordwyn/hasher/hash_outcome.h"

#include <vector>

#include "ordwyn/domain/validation_error.h"

namespace ordwyn {

DomainEvent build_file_hashed_event(const DiscoveredFile& hashed, const UtcTime& timestamp) {
  // A record without a digest is rejected with a validation error on "payload".
  if (!hashed.sha256()) {
    throw DomainValidationError(
        "DomainEvent",
        std::vector<FieldError>{{"payload", "a file_hashed event needs the file's sha256"}});
  }
  Json payload = Json::object();
  payload["sha256"] = *hashed.sha256();
  payload["path"] = hashed.path().native();
  return DomainEvent::create(DomainEventFields{
      .event_type = EventType::file_hashed,
      .timestamp = timestamp,
      .entity_type = EntityType::file,
      .entity_id = hashed.id(),
      .payload = std::move(payload),
  });
}

}  // namespace ordwyn
