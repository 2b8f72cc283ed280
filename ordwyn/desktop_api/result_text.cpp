/*
 * Builds the wire text of large results lazily. Each record is moved into shared, immutable
 * storage, and the deferred WireText writes it only when the text is produced. At that point the
 * presentation view is built from the record with an empty array argument.
 * append_object_with_array then writes that view with its "items" array filled one item at a time
 * from the record's items, each through the matching item view.
 */
#include "ordwyn/desktop_api/result_text.h"

#include <memory>
#include <utility>

namespace ordwyn {

namespace {

// A text made when it is written, from `record`, which it holds until then
// (make(record, text) writes the text).
template <class Record, class Make>
WireText deferred_text(Record record, Make make) {
  // Shared ownership lets the lambda and any copy of it refer to one record, and const keeps that
  // record unchanged between writes.
  auto held = std::make_shared<const Record>(std::move(record));
  return WireText::deferred([held, make](WireText& text) { make(*held, text); });
}

// `view` with its "items" member written from `items`, each item's view
// made by `item_view` in turn.
template <class Item, class ItemView>
void write_with_items(WireText& text, const Json& view, const std::vector<Item>& items,
                      ItemView item_view) {
  text.append_object_with_array(view, "items", items.size(),
                                [&](std::size_t i) { return item_view(items[i]); });
}

}  // namespace

WireText analysis_result_text(AnalyzedScanResult result) {
  return deferred_text(std::move(result), [](const AnalyzedScanResult& held, WireText& text) {
    write_with_items(text, analysis_result_view(held, Json::array()), held.items, analyzed_item_view);
  });
}

WireText plan_text(OrganizationPlan plan) {
  return deferred_text(std::move(plan), [](const OrganizationPlan& held, WireText& text) {
    write_with_items(text, plan_view(held, Json::array()), held.items, plan_item_view);
  });
}

WireText batch_apply_result_text(BatchApplyResult result) {
  return deferred_text(std::move(result), [](const BatchApplyResult& held, WireText& text) {
    write_with_items(text, batch_apply_result_view(held, Json::array()), held.items,
                     batch_apply_item_result_view);
  });
}

WireText batch_history_entry_text(BatchHistoryEntry entry) {
  // A history entry read without its items has nothing large to stream, so its whole view is built
  // now and no record is held.
  if (!entry.items) return WireText::of(batch_history_entry_view(entry));
  return deferred_text(std::move(entry), [](const BatchHistoryEntry& held, WireText& text) {
    write_with_items(text, batch_history_entry_view(held, Json::array()), *held.items,
                     batch_history_item_view);
  });
}

WireText undo_batch_result_text(UndoBatchResult result) {
  return deferred_text(std::move(result), [](const UndoBatchResult& held, WireText& text) {
    write_with_items(text, undo_batch_result_view(held, Json::array()), held.items,
                     undo_batch_item_view);
  });
}

}  // namespace ordwyn
