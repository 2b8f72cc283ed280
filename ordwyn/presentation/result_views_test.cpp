/*
 * Checks the result views' wire output against hand-built application records: member order and
 * nulls in the dumped JSON, the user message chosen for each status and reason code, category
 * labels taken from tables or from a destination folder's name, time text ending in Z, replacement
 * of names that are not UTF-8, and a plan's selectability flags and missing-folder attentions.
 * Each test fills a record with designated initializers, leaving every other member at its
 * default, then calls one view function and reads members back by key. The second anonymous
 * namespace adds a plan-item builder for the plan and destination-setup tests.
 */
#include "ordwyn/presentation/result_views.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

// Two distinct fixed ids, reused as decision, transaction, batch and setup ids, so an expected
// dump can embed them through str().
const Uuid kId = Uuid::from_text("0b9a7c2e-5f2d-4c1a-9e3b-8a1d2c3b4a5f");
const Uuid kTx = Uuid::from_text("1c9a7c2e-5f2d-4c1a-9e3b-8a1d2c3b4a5f");

// The success case compares the whole dump, which pins both the member order and the trailing null
// message in one check.
TEST(ResultViews, ApplyViewsKeepMemberOrderAndNulls) {
  ApplyResult ok{.policy_decision_id = kId,
                 .transaction_id = kTx,
                 .status = ApplicationOutcomeStatus::succeeded,
                 .destination_path = Path("/srv/r/Documentos/a.txt")};
  EXPECT_EQ(apply_result_view(ok).dump(),
            R"({"policyDecisionId":")" + kId.str() + R"(","transactionId":")" + kTx.str() +
                R"(","status":"succeeded","destinationDisplayPath":"/srv/r/Documentos/a.txt","message":null})");

  // With no transaction id the key is still present as null, and a failed status alone is enough
  // to select the generic error message whose suggestedAction is none.
  ApplyResult failed{.policy_decision_id = kId, .status = ApplicationOutcomeStatus::failed};
  const Json view = apply_result_view(failed);
  EXPECT_TRUE(view["transactionId"].is_null());
  EXPECT_EQ(view["message"]["title"], "No pudimos organizar este archivo.");
  EXPECT_EQ(view["message"]["detail"], "No pudimos completar esta acción de forma segura.");
  EXPECT_EQ(view["message"]["severity"], "error");
  EXPECT_EQ(view["message"]["suggestedAction"], "none");
}

// Both refusals share the status rejected and differ only in reason_code, and each code picks its
// own detail text; the second case also checks the title that undo messages share.
TEST(ResultViews, UndoRefusalsChooseTheirMessage) {
  UndoResult gone{.transaction_id = kTx,
                  .status = ApplicationOutcomeStatus::rejected,
                  .reason_code = "historical_root_unavailable"};
  EXPECT_EQ(undo_result_view(gone)["message"]["detail"],
            "No pudimos deshacer este cambio porque ya no encontramos la carpeta original.");
  UndoResult missing{.transaction_id = kTx,
                     .status = ApplicationOutcomeStatus::rejected,
                     .reason_code = "current_file_missing"};
  const Json view = undo_result_view(missing);
  EXPECT_EQ(view["message"]["title"], "No pudimos deshacer este cambio.");
  EXPECT_EQ(view["message"]["detail"],
            "Ya no encontramos el archivo en la carpeta donde VORLEN lo había movido.");
}

// Only the parent folder's name is matched: both Images and Imágenes give the same label, a
// lower-case variant gives null because the match is case-sensitive, an unknown folder gives null,
// and so does an absent path.
TEST(ResultViews, CategoryLabelFromDestinationFolderName) {
  EXPECT_EQ(category_label_from_destination_path(Path("/r/Images/foto.jpg")), "Imágenes");
  EXPECT_EQ(category_label_from_destination_path(Path("/r/Imágenes/foto.jpg")), "Imágenes");
  EXPECT_EQ(category_label_from_destination_path(Path("/r/images/foto.jpg")), std::nullopt);
  EXPECT_EQ(category_label_from_destination_path(Path("/r/Fotos/foto.jpg")), std::nullopt);
  EXPECT_EQ(category_label_from_destination_path(std::nullopt), std::nullopt);
}

// started_at has no fraction, so none is shown. An entry whose items are unset shows items as
// null, not as an empty array; giving it an empty vector turns items into an array, and recovery
// state none makes recoveryMessage null. The key walk pins the order of all sixteen members.
TEST(ResultViews, HistoryEntryOnWholeSecondAndWithoutItems) {
  BatchHistoryEntry entry{.batch_id = kId,
                          .started_at = UtcTime::parse("2026-03-01T09:30:00+00:00"),
                          .status = BatchStatus::completed,
                          .selected_count = 1,
                          .applied_count = 1,
                          .processed_count = 1,
                          .recovery_state = BatchRecoveryState::available};
  const Json view = batch_history_entry_view(entry);
  EXPECT_EQ(view["startedAt"], "2026-03-01T09:30:00Z");
  EXPECT_TRUE(view["items"].is_null());
  EXPECT_EQ(view["summaryMessage"]["title"], "1 archivos se organizaron correctamente.");
  EXPECT_EQ(view["recoveryMessage"]["title"], "Puedes deshacer cambios");
  entry.items = std::vector<BatchHistoryItem>{};
  entry.recovery_state = BatchRecoveryState::none;
  const Json with_items = batch_history_entry_view(entry);
  EXPECT_TRUE(with_items["items"].is_array());
  EXPECT_TRUE(with_items["recoveryMessage"].is_null());
  std::vector<std::string> keys;
  for (const auto& [key, value] : with_items.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "rowType", "outcome", "batchId", "startedAt", "completedAt", "status",
                      "selectedCount", "appliedCount", "notAppliedCount", "skippedCount",
                      "invalidCount", "processedCount", "managedRootId", "items",
                      "summaryMessage", "recoveryMessage"}));
}

// Optional times go out in the same wire form as the required ones, never
// in the stored form ("+00:00").
TEST(ResultViews, OptionalTimesEndInZ) {
  // The stored form ends in +00:00 with a six-digit fraction; the view keeps the fraction's digits
  // as given (.250000) and only swaps the offset for Z.
  const UtcTime started = UtcTime::parse("2026-03-01T09:30:00+00:00");
  const UtcTime completed = UtcTime::parse("2026-03-01T09:30:01.250000+00:00");
  BatchHistoryEntry entry{.batch_id = kId,
                          .started_at = started,
                          .completed_at = completed,
                          .status = BatchStatus::completed};
  EXPECT_EQ(batch_history_entry_view(entry)["completedAt"], "2026-03-01T09:30:01.250000Z");
  BatchApplyResult result{.batch_id = kId,
                          .status = BatchStatus::completed,
                          .started_at = started,
                          .completed_at = completed};
  EXPECT_EQ(batch_apply_result_view(result)["completedAt"], "2026-03-01T09:30:01.250000Z");
  UnavailableBatchHistoryRow row{.batch_id = kId, .started_at = started, .reason = "unreadable"};
  EXPECT_EQ(unavailable_batch_history_row_view(row)["startedAt"], "2026-03-01T09:30:00Z");
  // Clearing started_at checks that an absent optional time becomes JSON null rather than some
  // text.
  row.started_at.reset();
  EXPECT_TRUE(unavailable_batch_history_row_view(row)["startedAt"].is_null());
}

// A history lookup that failed and a history row that cannot be read tell
// the user the same thing.
TEST(ResultViews, UnavailableHistoryMessages) {
  // The expected message is written out once and compared whole, so both views must agree on
  // title, detail, severity and suggested action.
  const Json expected = {{"title", "No pudimos mostrar los detalles de esta operación."},
                         {"detail", "No pudimos completar esta acción de forma segura."},
                         {"severity", "error"},
                         {"suggestedAction", "none"}};
  const Json lookup = history_lookup_failure_view();
  EXPECT_EQ(lookup["outcome"], "unavailable");
  EXPECT_EQ(lookup["message"], expected);
  // A row with only its batch id set yields the same message, so that message does not depend on
  // the row's reason or times.
  EXPECT_EQ(unavailable_batch_history_row_view({.batch_id = kId})["message"], expected);
}

// The label of a destination category is the Spanish name of its folder.
TEST(ResultViews, DestinationCategoryLabels) {
  // Seven categories with their folder labels; streaming to_string into the failure output names
  // the category that did not match.
  const std::pair<DestinationCategory, const char*> cases[] = {
      {DestinationCategory::documents, "Documentos"}, {DestinationCategory::images, "Imágenes"},
      {DestinationCategory::audio, "Audio"},          {DestinationCategory::video, "Videos"},
      {DestinationCategory::archives, "Comprimidos"}, {DestinationCategory::code, "Código"},
      {DestinationCategory::executables, "Programas"},
  };
  for (const auto& [category, label] : cases) {
    EXPECT_EQ(destination_category_label(category), label) << to_string(category);
  }
  // An absent category maps to an absent label, not to fallback text.
  EXPECT_EQ(destination_category_label(std::nullopt), std::nullopt);
}

// A history item names a destination category only when its file was
// moved there; a refused or failed move that was to go to the same folder
// has none.
TEST(ResultViews, HistoryItemLabelOnlyForAMoveThatSucceeded) {
  // Every case points at the same Documentos destination, so a null label can only come from the
  // item's status, reason code and undo flags, never from its path.
  struct Case {
    const char* name;
    BatchApplyItemStatus status;
    std::optional<std::string> reason_code;
    bool undo_available;
    bool already_undone;
    std::optional<std::string> label;
  };
  // The two applied cases differ in their undo flags yet both keep the label; the not-applied
  // cases cover refusals before a move and a failed rename, while the skipped and invalid items
  // carry their own codes.
  const Case cases[] = {
      {"moved", BatchApplyItemStatus::applied, std::nullopt, true, false, "Documentos"},
      {"moved, then undone", BatchApplyItemStatus::applied, std::nullopt, false, true, "Documentos"},
      {"refused: deleted before", BatchApplyItemStatus::not_applied, "source_not_found", false, false,
       std::nullopt},
      {"refused: changed before", BatchApplyItemStatus::not_applied, "source_hash_mismatch", false, false,
       std::nullopt},
      {"failed move", BatchApplyItemStatus::not_applied, "rename failed: EIO", false, false, std::nullopt},
      {"skipped", BatchApplyItemStatus::skipped, "review_outcome_is_skip", false, false, std::nullopt},
      {"invalid", BatchApplyItemStatus::invalid, "policy_decision_not_found", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    BatchHistoryItem item{.policy_decision_id = kId,
                          .status = c.status,
                          .transaction_id = kTx,
                          .reason_code = c.reason_code,
                          .filename = "informe.pdf",
                          .source_path = Path("/srv/r/informe.pdf"),
                          .destination_path = Path("/srv/r/Documentos/informe.pdf"),
                          .undo_available = c.undo_available,
                          .already_undone = c.already_undone};
    const Json view = batch_history_item_view(item);
    // The expected value is built as Json(nullptr) so a missing label is compared as JSON null;
    // the case name marks which row failed.
    EXPECT_EQ(view["categoryLabel"], c.label ? Json(*c.label) : Json(nullptr)) << c.name;
    // The destination itself is still shown.
    EXPECT_EQ(view["destinationDisplayPath"], "/srv/r/Documentos/informe.pdf") << c.name;
  }
}

// The name holds the byte 0xFF, which is not valid UTF-8; the view must put U+FFFD (EF BF BD) in
// its place in both the filename and the display path, and dump must not throw afterwards.
TEST(ResultViews, NamesThatAreNotUtf8AreShownWithReplacementOnly) {
  AnalyzedItem item{.file_id = kId,
                    .path = Path("/srv/r/f\xff.txt"),
                    .filename = "f\xff.txt",
                    .category = FileCategory::document,
                    .proposed_destination_category = DestinationCategory::documents,
                    .policy_decision_id = kTx};
  const Json view = analyzed_item_view(item);
  EXPECT_EQ(view["filename"], "f\xEF\xBF\xBD.txt");
  EXPECT_EQ(view["sourceDisplayPath"], "/srv/r/f\xEF\xBF\xBD.txt");
  // The proposed destination category documents gives the same label as the destination-category
  // table does.
  EXPECT_EQ(view["proposedDestinationCategoryLabel"], "Documentos");
  EXPECT_NO_THROW(view.dump());
}

}  // namespace
}  // namespace ordwyn

namespace ordwyn {
namespace {

// Builds a plan item with fresh random ids and a source path under /r. The file category is image
// only for the images destination and document otherwise, and that becomes an attention's
// categoryLabel; an unset category compares unequal to images, so it gives document.
OrganizationPlanItem plan_item(PlanStatus status, std::optional<PlanReasonCode> code,
                               std::optional<DestinationCategory> category,
                               std::optional<Path> destination, std::string filename) {
  return {.file_id = Uuid::new_v4(),
          .proposal_id = Uuid::new_v4(),
          .policy_decision_id = Uuid::new_v4(),
          .source_path = Path("/r") / filename,
          .filename = filename,
          .category = category == DestinationCategory::images ? FileCategory::image
                                                              : FileCategory::document,
          .destination_category = category,
          .destination_path = destination,
          .status = status,
          .reason_code = code};
}

// Six items: one ready, one needing review with no destination, and four conflicts marked
// destination_parent_missing across two categories, one of them without a destination path.
TEST(PlanView, SelectabilityAndMissingFolderAttentions) {
  const auto missing = PlanReasonCode::destination_parent_missing;
  OrganizationPlan plan{.id = kId};
  plan.items = {
      plan_item(PlanStatus::ready, std::nullopt, DestinationCategory::documents,
                Path("/r/Documentos/r.txt"), "r.txt"),
      plan_item(PlanStatus::conflict, missing, DestinationCategory::images,
                Path("/r/Imágenes/a.jpg"), "a.jpg"),
      plan_item(PlanStatus::review_required, PlanReasonCode::review_required,
                DestinationCategory::documents, std::nullopt, "q.txt"),
      plan_item(PlanStatus::conflict, missing, DestinationCategory::documents,
                Path("/r/Documentos/d.txt"), "d.txt"),
      plan_item(PlanStatus::conflict, missing, DestinationCategory::images,
                Path("/r/Imágenes/b.jpg"), "b.jpg"),
      plan_item(PlanStatus::conflict, missing, DestinationCategory::images, std::nullopt,
                "c.jpg"),
  };
  // The summary is computed from the same items, so the view's counts agree with them.
  plan.summary = summarize_plan(plan.items, 0);
  const Json view = plan_view(plan);
  // A plan with no managed root and no structural protection note still carries both keys, as
  // null.
  EXPECT_TRUE(view["managedRootId"].is_null());
  EXPECT_TRUE(view["structuralProtectionNote"].is_null());
  // Only the ready item is selectable; the review item needs a review action, while a conflict is
  // neither selectable nor waiting for review.
  EXPECT_EQ(view["items"][0]["selectable"], true);
  EXPECT_EQ(view["items"][0]["needsReviewAction"], false);
  EXPECT_EQ(view["items"][0]["detail"], "Este archivo está listo para organizarse.");
  EXPECT_EQ(view["items"][2]["selectable"], false);
  EXPECT_EQ(view["items"][2]["needsReviewAction"], true);
  EXPECT_EQ(view["items"][1]["selectable"], false);
  EXPECT_EQ(view["items"][1]["needsReviewAction"], false);

  const Json& attentions = view["attentions"];
  // Attentions come in category order, so documents comes first even though the first missing item
  // is an image. c.jpg has no destination path and is left out, which leaves a.jpg and b.jpg in
  // item order, and the detail text counts 2.
  ASSERT_EQ(attentions.size(), 2u);
  const Json& documents = attentions[0];
  const Json& images = attentions[1];
  EXPECT_EQ(documents["destinationCategory"], "documents");
  EXPECT_EQ(documents["affectedFilenames"], Json::array({"d.txt"}));
  EXPECT_EQ(images["destinationLabel"], "Imágenes");
  // destinationLabel names the folder to create, while categoryLabel names the file category of
  // the affected items.
  EXPECT_EQ(images["categoryLabel"], "Imagen");
  EXPECT_EQ(images["affectedFilenames"], Json::array({"a.jpg", "b.jpg"}));
  EXPECT_EQ(images["message"]["detail"],
            "VORLEN encontró 2 archivos para la carpeta Imágenes, pero esa carpeta todavía no "
            "existe.\n\nPuedes crearla automáticamente para continuar.");
}

// One category is prepared and one is refused because a file already sits at the destination; the
// item message comes from that reason code, and the summary counts prepared outcomes over all
// outcomes (1 of 2).
TEST(DestinationSetupView, ItemsAndSummary) {
  DestinationSetupResult result{
      .setup_id = kId,
      .managed_root_id = kTx,
      .outcomes = {{DestinationCategory::images, DestinationPreparationStatus::prepared, {}},
                   {DestinationCategory::documents, DestinationPreparationStatus::not_prepared,
                    DestinationSetupReasonCode::file_at_destination}}};
  const Json view = destination_setup_result_view(result);
  EXPECT_EQ(view["items"][0]["destinationLabel"], "Imágenes");
  EXPECT_EQ(view["items"][1]["message"]["detail"], "Ya existe un archivo con ese nombre.");
  EXPECT_EQ(view["summaryMessage"]["title"], "1 de 2 carpetas están listas.");
}

}  // namespace
}  // namespace ordwyn
