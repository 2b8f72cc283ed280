// DomainEvent: the single audit record of the agent.
//
// Every analysis, review, move, undo and folder preparation is one or more
// of these; all history is read back from them. The payload is a JSON object
// frozen at construction; writing the event out thaws it into plain JSON.
#ifndef ORDWYN_DOMAIN_DOMAIN_EVENT_H_
#define ORDWYN_DOMAIN_DOMAIN_EVENT_H_

#include <optional>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"

namespace ordwyn {

enum class EventType {
  file_discovered,
  file_hashed,
  file_classified,
  proposal_created,
  policy_evaluated,
  transaction_requested,
  transaction_succeeded,
  transaction_rejected,
  transaction_failed,
  human_review_recorded,
  vault_capture_requested,
  vault_capture_succeeded,
  vault_capture_failed,
  recovery_requested,
  recovery_succeeded,
  recovery_rejected,
  recovery_failed,
  batch_apply_started,
  batch_item_recorded,
  batch_apply_completed,
  protected_tree_detected,
  destination_setup_started,
  destination_setup_item_result,
  destination_setup_completed,
};

template <>
struct EnumText<EventType> {
  static constexpr std::string_view name = "EventType";
  static constexpr std::array<std::string_view, 24> values{
      "file_discovered",         "file_hashed",
      "file_classified",         "proposal_created",
      "policy_evaluated",        "transaction_requested",
      "transaction_succeeded",   "transaction_rejected",
      "transaction_failed",      "human_review_recorded",
      "vault_capture_requested", "vault_capture_succeeded",
      "vault_capture_failed",    "recovery_requested",
      "recovery_succeeded",      "recovery_rejected",
      "recovery_failed",         "batch_apply_started",
      "batch_item_recorded",     "batch_apply_completed",
      "protected_tree_detected", "destination_setup_started",
      "destination_setup_item_result", "destination_setup_completed",
  };
};

enum class EntityType {
  file,
  proposal,
  policy_decision,
  transaction,
  human_review,
  scan,
  vault_capture,
  recovery,
  batch,
  destination_setup,
};

template <>
struct EnumText<EntityType> {
  static constexpr std::string_view name = "EntityType";
  static constexpr std::array<std::string_view, 10> values{
      "file",         "proposal", "policy_decision", "transaction", "human_review",
      "scan",         "vault_capture", "recovery",   "batch",       "destination_setup",
  };
};

struct DomainEventFields {
  std::optional<Uuid> id;            // default: new
  EventType event_type;              // required
  std::optional<UtcTime> timestamp;  // default: now
  EntityType entity_type;            // required
  Uuid entity_id;                    // required
  Json payload = Json::object();     // must be a JSON object
};

class DomainEvent {
 public:
  // Validates and builds; throws DomainValidationError naming each failing
  // field (a payload that is not an object, or not JSON-serializable:
  // "payload must be JSON-serializable: ...").
  static DomainEvent create(DomainEventFields fields);

  // Builds from a JSON object with the six fields in text form (times as
  // ISO-8601 with offset). Undeclared, missing and mistyped fields are
  // refused with DomainValidationError.
  static DomainEvent from_json(const Json& object);

  const Uuid& id() const { return id_; }
  EventType event_type() const { return event_type_; }
  const UtcTime& timestamp() const { return timestamp_; }
  EntityType entity_type() const { return entity_type_; }
  const Uuid& entity_id() const { return entity_id_; }
  const Json& payload() const { return payload_.value(); }

  // {"id","event_type","timestamp","entity_type","entity_id","payload"} in
  // that order, text forms as stored (time ending in +00:00), payload thawed.
  Json to_json() const;

  bool operator==(const DomainEvent&) const = default;

 private:
  DomainEvent() = default;

  Uuid id_;
  EventType event_type_{};
  UtcTime timestamp_;
  EntityType entity_type_{};
  Uuid entity_id_;
  FrozenJson payload_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_DOMAIN_EVENT_H_
