#include "ordwyn/application/batch_events.h"

#include "ordwyn/domain/record_reader.h"

namespace ordwyn {

DomainEvent batch_apply_started_event(const Uuid& batch_id,
                                      const std::vector<Uuid>& requested_policy_decision_ids,
                                      const UtcTime& started_at,
                                      const std::optional<Uuid>& managed_root_id) {
  Json ids = Json::array();
  for (const Uuid& id : requested_policy_decision_ids) ids.push_back(id.str());
  Json payload = Json::object();
  payload["batch_id"] = batch_id.str();
  payload["requested_policy_decision_ids"] = std::move(ids);
  payload["managed_root_id"] = uuid_or_null(managed_root_id);
  return DomainEvent::create({.event_type = EventType::batch_apply_started,
                              .timestamp = started_at,
                              .entity_type = EntityType::batch,
                              .entity_id = batch_id,
                              .payload = std::move(payload)});
}

DomainEvent batch_item_recorded_event(const Uuid& batch_id, const BatchApplyItemResult& item,
                                      const UtcTime& recorded_at) {
  Json payload = Json::object();
  payload["batch_id"] = batch_id.str();
  payload["policy_decision_id"] = item.policy_decision_id.str();
  payload["input_index"] = item.input_index;
  payload["item_status"] = to_string(item.status);
  payload["reason_code"] = text_or_null(item.reason_code);
  payload["transaction_id"] = uuid_or_null(item.transaction_id);
  payload["file_id"] = uuid_or_null(item.file_id);
  return DomainEvent::create({.event_type = EventType::batch_item_recorded,
                              .timestamp = recorded_at,
                              .entity_type = EntityType::batch,
                              .entity_id = batch_id,
                              .payload = std::move(payload)});
}

DomainEvent batch_apply_completed_event(const Uuid& batch_id, const UtcTime& completed_at,
                                        const BatchApplySummary& summary) {
  Json payload = Json::object();
  payload["batch_id"] = batch_id.str();
  payload["selected"] = summary.selected;
  payload["processed"] = summary.processed;
  payload["applied"] = summary.applied;
  payload["not_applied"] = summary.not_applied;
  payload["skipped"] = summary.skipped;
  payload["invalid"] = summary.invalid;
  return DomainEvent::create({.event_type = EventType::batch_apply_completed,
                              .timestamp = completed_at,
                              .entity_type = EntityType::batch,
                              .entity_id = batch_id,
                              .payload = std::move(payload)});
}

}  // namespace ordwyn
