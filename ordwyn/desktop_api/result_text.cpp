#include "ordwyn/desktop_api/result_text.h"

#include <utility>

namespace ordwyn {

WireText batch_history_entry_text(BatchHistoryEntry entry) {
  WireText text;
  if (!entry.items) {
    text.append_json(batch_history_entry_view(entry));
    return text;
  }
  std::vector<BatchHistoryItem>& items = *entry.items;
  const Json view = batch_history_entry_view(entry, Json::array());
  text.append_object_with_array(view, "items", items.size(), [&items](std::size_t i) {
    Json item = batch_history_item_view(items[i]);
    items[i] = BatchHistoryItem{};
    return item;
  });
  return text;
}

WireText undo_batch_result_text(UndoBatchResult result) {
  std::vector<UndoBatchItemResult>& items = result.items;
  const Json view = undo_batch_result_view(result, Json::array());
  WireText text;
  text.append_object_with_array(view, "items", items.size(), [&items](std::size_t i) {
    Json item = undo_batch_item_view(items[i]);
    items[i] = UndoBatchItemResult{};
    return item;
  });
  return text;
}

}  // namespace ordwyn
