#include "ordwyn/desktop_api/result_text.h"

#include <gtest/gtest.h>

#include "ordwyn/desktop_api/protocol_frames.h"

namespace ordwyn {
namespace {

Uuid id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-5f2d-4c1a-9e3b-8a1d2c3b4a5f", n);
  return Uuid::from_text(text);
}

// The text the whole view had on the wire: its frame's encoding.
std::string former_text(const Json& view) {
  std::string line = encode_frame(view);
  line.pop_back();
  return line;
}

// One item of every kind the history rebuilds.
std::vector<BatchHistoryItem> every_kind_of_item() {
  const Path source("/srv/ra\xC3\xADz/in/informe.pdf");
  const Path destination("/srv/ra\xC3\xADz/Documentos/informe.pdf");
  std::vector<BatchHistoryItem> items = {
      // moved, undo offered
      {.status = BatchApplyItemStatus::applied, .transaction_id = id(100),
       .filename = "informe.pdf", .source_path = source, .destination_path = destination,
       .undo_available = true},
      // moved, then undone
      {.status = BatchApplyItemStatus::applied, .transaction_id = id(101),
       .filename = "informe.pdf", .source_path = source,
       .destination_path = Path("/srv/r/Images/foto.jpg"), .already_undone = true},
      // moved into a folder that is no category's
      {.status = BatchApplyItemStatus::applied, .transaction_id = id(102), .filename = "x.txt",
       .source_path = Path("/srv/r/x.txt"), .destination_path = Path("/srv/r/Fotos/x.txt"),
       .undo_available = true},
      // refused by the engine (its code), source unchanged
      {.status = BatchApplyItemStatus::not_applied, .transaction_id = id(103),
       .reason_code = "source_hash_mismatch", .filename = "b.pdf",
       .source_path = Path("/srv/r/b.pdf"), .destination_path = Path("/srv/r/Documentos/b.pdf")},
      // failed move: the failure text as its reason
      {.status = BatchApplyItemStatus::not_applied, .transaction_id = id(104),
       .reason_code = "rename failed: EIO", .filename = "c.pdf",
       .source_path = Path("/srv/r/c.pdf"), .destination_path = Path("/srv/r/Documentos/c.pdf")},
      // requested, outcome never recorded
      {.status = BatchApplyItemStatus::not_applied, .transaction_id = id(105),
       .reason_code = "requested_without_terminal", .filename = "d.pdf",
       .source_path = Path("/srv/r/d.pdf"), .destination_path = Path("/srv/r/Documentos/d.pdf")},
      // skipped, the file known: name and source only
      {.status = BatchApplyItemStatus::skipped, .reason_code = "review_outcome_is_skip",
       .filename = "e.pdf", .source_path = Path("/srv/r/e.pdf")},
      // invalid, nothing known
      {.status = BatchApplyItemStatus::invalid, .reason_code = "policy_decision_not_found"},
      // a name and path that are not UTF-8, a control character
      {.status = BatchApplyItemStatus::applied, .transaction_id = id(106),
       .filename = std::string("f\xFF\x01.txt"), .source_path = Path("/srv/r/f\xFF\x01.txt"),
       .destination_path = Path("/srv/r/Documentos/f\xFF\x01.txt"), .undo_available = true},
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].policy_decision_id = id(static_cast<int>(i));
    items[i].input_index = static_cast<std::int64_t>(i);
  }
  return items;
}

BatchHistoryEntry entry_with(std::optional<std::vector<BatchHistoryItem>> items) {
  return BatchHistoryEntry{.batch_id = id(7),
                           .started_at = UtcTime::parse("2026-03-01T09:30:00.250000+00:00"),
                           .completed_at = UtcTime::parse("2026-03-01T09:31:00+00:00"),
                           .status = BatchStatus::completed,
                           .requested_policy_decision_ids = {id(0), id(1)},
                           .managed_root_id = id(8),
                           .selected_count = 9,
                           .applied_count = 4,
                           .not_applied_count = 3,
                           .skipped_count = 1,
                           .invalid_count = 1,
                           .processed_count = 9,
                           .recovery_state = BatchRecoveryState::mixed,
                           .items = std::move(items)};
}

TEST(ResultTextTest, HistoryEntryTextIsTheFormerDocumentsDump) {
  std::vector<BatchHistoryItem> many;
  for (int copy = 0; copy < 120; ++copy) {  // enough for several pieces
    for (BatchHistoryItem item : every_kind_of_item()) many.push_back(std::move(item));
  }
  BatchHistoryEntry incomplete = entry_with(every_kind_of_item());
  incomplete.status = BatchStatus::incomplete;
  incomplete.completed_at.reset();
  incomplete.managed_root_id.reset();
  incomplete.recovery_state = BatchRecoveryState::none;
  const BatchHistoryEntry cases[] = {
      entry_with(every_kind_of_item()),
      entry_with(std::move(many)),
      entry_with(std::vector<BatchHistoryItem>{}),
      entry_with(std::nullopt),  // read without its items: null
      incomplete,
  };
  for (const BatchHistoryEntry& entry : cases) {
    const std::string expected = former_text(batch_history_entry_view(entry));
    EXPECT_EQ(batch_history_entry_text(entry).str(), expected);
  }
  EXPECT_GT(batch_history_entry_text(cases[1]).pieces().size(), 1u);
}

TEST(ResultTextTest, UndoBatchTextIsTheFormerDocumentsDump) {
  const std::vector<UndoBatchItemResult> items = {
      {id(1), {.transaction_id = id(1), .recovery_id = id(11),
               .status = ApplicationOutcomeStatus::succeeded,
               .restored_path = Path("/srv/ra\xC3\xADz/in/informe.pdf")}},
      {id(2), {.transaction_id = id(2), .status = ApplicationOutcomeStatus::rejected,
               .reason_code = "historical_root_unavailable", .reason = "gone"}},
      {id(3), {.transaction_id = id(3), .recovery_id = id(13),
               .status = ApplicationOutcomeStatus::rejected,
               .reason_code = "current_file_missing"}},
      {id(4), {.transaction_id = id(4), .recovery_id = id(14),
               .status = ApplicationOutcomeStatus::failed, .reason = "rename failed: EIO"}},
  };
  std::vector<UndoBatchItemResult> many;
  for (int copy = 0; copy < 300; ++copy) many.insert(many.end(), items.begin(), items.end());
  const UndoBatchResult cases[] = {
      {.batch_id = id(7), .items = items, .summary = {.eligible = 4, .restored = 1, .not_restored = 3}},
      {.batch_id = id(7), .items = many, .summary = {.eligible = 1200, .restored = 300, .not_restored = 900}},
      {.batch_id = id(7), .items = {}, .summary = {}},
  };
  for (const UndoBatchResult& result : cases) {
    EXPECT_EQ(undo_batch_result_text(result).str(), former_text(undo_batch_result_view(result)));
  }
}

}  // namespace
}  // namespace ordwyn
