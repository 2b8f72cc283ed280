#include "ordwyn/desktop_api/result_text.h"

#include <utility>

namespace ordwyn {

namespace {

// `view` with its "items" member written from `items`, each item's view
// made by `item_view`, the item released once its text is written.
template <class Item, class ItemView>
WireText with_items_released(const Json& view, std::vector<Item>& items, ItemView item_view) {
  WireText text;
  text.append_object_with_array(view, "items", items.size(), [&](std::size_t i) {
    Json item = item_view(items[i]);
    items[i] = Item{};
    return item;
  });
  return text;
}

}  // namespace

WireText analysis_result_text(AnalyzedScanResult result) {
  const Json view = analysis_result_view(result, Json::array());
  return with_items_released(view, result.items, analyzed_item_view);
}

WireText plan_text(OrganizationPlan plan) {
  const Json view = plan_view(plan, Json::array());
  return with_items_released(view, plan.items, plan_item_view);
}

WireText batch_apply_result_text(BatchApplyResult result) {
  const Json view = batch_apply_result_view(result, Json::array());
  return with_items_released(view, result.items, batch_apply_item_result_view);
}

WireText batch_history_entry_text(BatchHistoryEntry entry) {
  if (!entry.items) return WireText::of(batch_history_entry_view(entry));
  const Json view = batch_history_entry_view(entry, Json::array());
  return with_items_released(view, *entry.items, batch_history_item_view);
}

WireText undo_batch_result_text(UndoBatchResult result) {
  const Json view = undo_batch_result_view(result, Json::array());
  return with_items_released(view, result.items, undo_batch_item_view);
}

}  // namespace ordwyn
