/*
 * Checks that each streamed result text equals, byte for byte, the encoded frame of the view built
 * whole, minus the frame's last byte. Fixture builders make deterministic ids, and items cover the
 * statuses and field combinations the views distinguish, including names that are not UTF-8. Each
 * case is repeated hundreds of times so the text is written in more than one piece, and empty and
 * item-less cases are checked as well.
 */
#include "ordwyn/desktop_api/result_text.h"

#include <gtest/gtest.h>

#include "ordwyn/desktop_api/protocol_frames.h"

namespace ordwyn {
namespace {

// Builds a UUID text whose first group is n in 8 hex digits, so each small n gives a distinct,
// stable id. The 37 bytes hold 36 characters plus the terminator.
Uuid id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-5f2d-4c1a-9e3b-8a1d2c3b4a5f", n);
  return Uuid::from_text(text);
}

// The text the whole view had on the wire: its frame's encoding.
std::string former_text(const Json& view) {
  // Drops the frame's final byte, which the streamed text does not include, so only the view's own
  // text is compared.
  std::string line = encode_frame(view);
  line.pop_back();
  return line;
}

// One item of every kind the history rebuilds.
std::vector<BatchHistoryItem> every_kind_of_item() {
  // The path holds a raw multibyte UTF-8 sequence, so well-formed non-ASCII text is covered as
  // well as the invalid name at the end.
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
  // Within one list, each position gets its own decision id and input index, so a reordered or
  // dropped item would change the text.
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].policy_decision_id = id(static_cast<int>(i));
    items[i].input_index = static_cast<std::int64_t>(i);
  }
  return items;
}

BatchHistoryEntry entry_with(std::optional<std::vector<BatchHistoryItem>> items) {
  // Counts and timestamps are fixed and only the items vary; std::nullopt stands for an entry read
  // without its items.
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
  // 120 copies of the nine items, 1080 in all.
  for (int copy = 0; copy < 120; ++copy) {  // enough for several pieces
    for (BatchHistoryItem item : every_kind_of_item()) many.push_back(std::move(item));
  }
  // The incomplete entry clears its optional completion time and root id and sets no recovery
  // state, covering how the view writes absent optional fields.
  BatchHistoryEntry incomplete = entry_with(every_kind_of_item());
  incomplete.status = BatchStatus::incomplete;
  incomplete.completed_at.reset();
  incomplete.managed_root_id.reset();
  incomplete.recovery_state = BatchRecoveryState::none;
  // The cases are a full list, a many-piece list, an empty list, a missing list (the non-deferred
  // path), and the incomplete entry.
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
  std::size_t pieces = 0;
  // write_to hands the text to the callback piece by piece, so more than one call shows the 1080
  // items were streamed rather than written as one block.
  batch_history_entry_text(cases[1]).write_to([&pieces](std::string_view) { ++pieces; });
  EXPECT_GT(pieces, 1u);
}

TEST(ResultTextTest, UndoBatchTextIsTheFormerDocumentsDump) {
  // The items are a success with a restored path, a rejection without a recovery id, a rejection
  // with one, and a failure with only a reason. Each mix of present and absent fields is therefore
  // encoded.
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
  // 300 copies give 1200 items, enough for several pieces.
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

// Analysis, plan and batch apply: items of each kind their views tell
// apart, many enough for several pieces, and none.
TEST(ResultTextTest, AnalysisPlanAndApplyTextsAreTheFormerDocumentsDump) {
  // One name holding a lone 0xFF byte is reused in all three lists, so each view's encoding of
  // text that is not UTF-8 is checked.
  const Path bad_name("/srv/r/f\xFF.txt");
  std::vector<AnalyzedItem> analyzed = {
      {.file_id = id(1), .path = Path("/srv/ra\xC3\xADz/a.pdf"), .filename = "a.pdf",
       .category = FileCategory::document, .proposed_destination_category = DestinationCategory::documents,
       .policy_decision_id = id(2), .confidence = 0.85},
      {.file_id = id(3), .path = bad_name, .filename = "f\xFF.txt", .category = FileCategory::unknown,
       .policy_decision_id = id(4), .requires_review = true, .confidence = 1.0},
  };
  std::vector<OrganizationPlanItem> planned = {
      {.policy_decision_id = id(5), .source_path = Path("/srv/r/a.pdf"), .filename = "a.pdf",
       .category = FileCategory::document, .destination_category = DestinationCategory::documents,
       .destination_path = Path("/srv/r/Documentos/a.pdf")},
      {.policy_decision_id = id(6), .source_path = Path("/srv/r/b.jpg"), .filename = "b.jpg",
       .category = FileCategory::image, .destination_category = DestinationCategory::images,
       .destination_path = Path("/srv/r/Im\xC3\xA1genes/b.jpg"), .status = PlanStatus::conflict,
       .reason_code = PlanReasonCode::destination_parent_missing},
      {.policy_decision_id = id(7), .source_path = bad_name, .filename = "f\xFF.txt",
       .status = PlanStatus::review_required, .reason_code = PlanReasonCode::review_required},
  };
  std::vector<BatchApplyItemResult> applied = {
      {.policy_decision_id = id(8), .filename = "a.pdf", .status = BatchApplyItemStatus::applied,
       .transaction_id = id(9), .source_path = Path("/srv/r/a.pdf"),
       .destination_path = Path("/srv/r/Documentos/a.pdf"), .source_unchanged_confirmed = true},
      {.policy_decision_id = id(10), .input_index = 1, .status = BatchApplyItemStatus::not_applied,
       .transaction_id = id(11), .source_path = bad_name, .reason_code = "source_hash_mismatch"},
      {.policy_decision_id = id(12), .input_index = 2, .status = BatchApplyItemStatus::invalid,
       .reason_code = "policy_decision_not_found"},
  };
  // Returns items repeated `times` times. For 0 it still returns one copy, which is why each zero
  // case clears its items explicitly.
  auto repeated = [](auto items, int times) {
    auto many = items;
    for (int i = 1; i < times; ++i) many.insert(many.end(), items.begin(), items.end());
    return many;
  };
  // Zero, one and 400 copies give an empty array, a few items, and enough items for several
  // pieces.
  for (int times : {0, 1, 400}) {
    AnalyzedScanResult analysis{.scan_id = id(20), .items = repeated(analyzed, times),
                                .failures = {{.file_id = id(21), .reason_code = "hash_failed"}},
                                .files_discovered = 3};
    if (times == 0) analysis.items.clear();
    EXPECT_EQ(analysis_result_text(analysis).str(), former_text(analysis_result_view(analysis)));

    OrganizationPlan plan{.id = id(22), .created_at = UtcTime::parse("2026-03-01T09:30:00+00:00"),
                          .root_path = Path("/srv/r"), .managed_root_id = id(23),
                          .items = repeated(planned, times)};
    if (times == 0) plan.items.clear();
    // files_total follows the actual item count, so the plan summary stays consistent in every
    // round.
    plan.summary.files_total = static_cast<std::int64_t>(plan.items.size());
    EXPECT_EQ(plan_text(plan).str(), former_text(plan_view(plan)));

    BatchApplyResult batch{.batch_id = id(24), .status = BatchStatus::completed,
                           .started_at = UtcTime::parse("2026-03-01T09:30:00.5+00:00"),
                           .completed_at = UtcTime::parse("2026-03-01T09:31:00+00:00"),
                           .items = repeated(applied, times),
                           .summary = {.selected = 3, .processed = 3, .applied = 1, .not_applied = 1,
                                       .invalid = 1}};
    if (times == 0) batch.items.clear();
    EXPECT_EQ(batch_apply_result_text(batch).str(), former_text(batch_apply_result_view(batch)));
  }
}

}  // namespace
}  // namespace ordwyn
