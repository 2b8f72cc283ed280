/*
 * Turns batch apply progress into domain events and reads those events back. The three builders
 * each fill a JSON payload and stamp it with the batch as entity, and the three readers are their
 * counterparts. Each reader hands the payload to a RecordReader, asks for every key it needs, and
 * then calls finish() before it uses any value.
 */
#include "ordwyn/application/batch_events.h"

#include "ordwyn/domain/record_reader.h"

namespace ordwyn {

DomainEvent batch_apply_started_event(const Uuid& batch_id,
                                      const std::vector<Uuid>& requested_policy_decision_ids,
                                      const UtcTime& started_at,
                                      const std::optional<Uuid>& managed_root_id) {
  Json ids = Json::array();
  // Ids keep the caller's order and any repeats, so an item's input_index can be matched against
  // this list when it is read back.
  for (const Uuid& id : requested_policy_decision_ids) ids.push_back(id.str());
  Json payload = Json::object();
  payload["batch_id"] = batch_id.str();
  payload["requested_policy_decision_ids"] = std::move(ids);
  // An absent root is written as JSON null, not left out, so newer start events always carry the
  // key.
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
  // Written as a JSON number; the reader also accepts decimal text.
  payload["input_index"] = item.input_index;
  payload["item_status"] = to_string(item.status);
  // Absent optionals become null, and the checkpoint reader requires these two keys to be present
  // even when null.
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
  // The six counts go out in the same order batch_summary_from_event reads them back.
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

BatchStart batch_start_from_event(const DomainEvent& event) {
  RecordReader r(event.payload(), "batch_apply_started payload");
  // The batch id comes from the event's entity, not from the payload, so "batch_id" is never read.
  auto requested = r.required<std::vector<Uuid>>("requested_policy_decision_ids", read_uuid_list);
  // absent_by_default lets start events written before "managed_root_id" existed read as having no
  // root.
  auto root = r.absent_by_default<Uuid>("managed_root_id", read_uuid);
  // finish() must run before the dereference below, since it is the step that reports unreadable
  // keys.
  r.finish();
  return BatchStart{.requested_policy_decision_ids = std::move(*requested), .managed_root_id = root};
}

// The history has always read the index and the counts as whole numbers
// written either as JSON numbers or as decimal text. No builder has written
// text, but a batch stored that way reads today and must go on reading, so
// both readers below accept it.
BatchCheckpoint batch_checkpoint_from_event(const DomainEvent& event) {
  RecordReader r(event.payload(), "batch_item_recorded payload");
  auto decision = r.required<Uuid>("policy_decision_id", read_uuid);
  auto index = r.required<std::int64_t>("input_index", read_integer_or_text);
  auto status = r.required<BatchApplyItemStatus>("item_status", read_enum<BatchApplyItemStatus>);
  auto reason = r.nullable<std::string>("reason_code", read_text);
  // A null transaction means no move was requested for the item.
  auto transaction = r.nullable<Uuid>("transaction_id", read_uuid);
  // Unlike the two keys above, "file_id" may be missing entirely.
  auto file = r.absent_by_default<Uuid>("file_id", read_uuid);
  r.finish();
  return BatchCheckpoint{.policy_decision_id = *decision,
                         .input_index = *index,
                         .status = *status,
                         .reason_code = std::move(*reason),
                         .transaction_id = *transaction,
                         .file_id = file};
}

BatchApplySummary batch_summary_from_event(const DomainEvent& event) {
  RecordReader r(event.payload(), "batch_apply_completed payload");
  auto count = [&r](std::string_view key) {
    // value_or(0) only fills the slot for a key that failed, so the remaining keys are still read
    // and finish() can name every bad one.
    return r.required<std::int64_t>(key, read_integer_or_text).value_or(0);
  };
  BatchApplySummary summary{.selected = count("selected"),
                            .processed = count("processed"),
                            .applied = count("applied"),
                            .not_applied = count("not_applied"),
                            .skipped = count("skipped"),
                            .invalid = count("invalid")};
  // finish() runs after all six counts are read, so one call covers every key.
  r.finish();
  return summary;
}

}  // namespace ordwyn
