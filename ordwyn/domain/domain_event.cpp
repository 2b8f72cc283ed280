/*
 * Builds, reads and writes the DomainEvent audit record. create runs each field check through
 * FieldErrors, so every failing field is named in one DomainValidationError, and only then fills
 * in the default id and time and freezes the payload. from_json parses the text fields with
 * RecordReader and passes them to create, so both paths share the same checks. to_json writes the
 * stored values back as text and thaws the payload.
 */
#include "ordwyn/domain/domain_event.h"

#include "ordwyn/domain/record_reader.h"
#include "ordwyn/domain/validation_error.h"

namespace ordwyn {

DomainEvent DomainEvent::create(DomainEventFields fields) {
  FieldErrors errors("DomainEvent");
  // to_text is called only so that it throws on a value cast out of range, such as
  // static_cast<EventType>(99); the returned text is discarded.
  errors.check("event_type", [&] { to_text(fields.event_type); });
  errors.check("entity_type", [&] { to_text(fields.entity_type); });
  errors.check("payload", [&] {
    if (!fields.payload.is_object()) {
      throw std::invalid_argument("payload must be a JSON object with text keys");
    }
    ensure_json_serializable(fields.payload);
  });
  // Defaults are generated only after every check passes, so a refused event never draws a fresh
  // id or time.
  errors.throw_if_any();

  DomainEvent event;
  event.id_ = fields.id ? *fields.id : Uuid::new_v4();
  event.event_type_ = fields.event_type;
  event.timestamp_ = fields.timestamp ? *fields.timestamp : UtcTime::now();
  event.entity_type_ = fields.entity_type;
  event.entity_id_ = fields.entity_id;
  event.payload_ = deep_freeze(std::move(fields.payload));
  return event;
}

DomainEvent DomainEvent::from_json(const Json& object) {
  RecordReader r(object, "DomainEvent",
                 {"id", "event_type", "timestamp", "entity_type", "entity_id", "payload"});
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto event_type = r.required<EventType>("event_type", read_enum<EventType>);
  auto timestamp = r.with_default<UtcTime>("timestamp", read_time);
  auto entity_type = r.required<EntityType>("entity_type", read_enum<EntityType>);
  auto entity_id = r.required<Uuid>("entity_id", read_uuid);
  // The payload is taken as is; its object and serializability checks happen in create, and a
  // missing payload becomes an empty object below.
  auto payload = r.with_default<Json>("payload", [](const Json& v) { return v; });
  // finish runs before the optionals are dereferenced below, so a missing required field never
  // reaches those dereferences.
  r.finish();
  return create(DomainEventFields{
      .id = id,
      .event_type = *event_type,
      .timestamp = timestamp,
      .entity_type = *entity_type,
      .entity_id = *entity_id,
      .payload = payload ? *payload : Json::object(),
  });
}

Json DomainEvent::to_json() const {
  Json out = Json::object();
  out["id"] = id_.str();
  out["event_type"] = to_string(event_type_);
  // Times are written in UTC, ending in +00:00, whatever offset they were created with.
  out["timestamp"] = timestamp_.payload_text();
  out["entity_type"] = to_string(entity_type_);
  out["entity_id"] = entity_id_.str();
  out["payload"] = deep_thaw(payload_);
  return out;
}

}  // namespace ordwyn
