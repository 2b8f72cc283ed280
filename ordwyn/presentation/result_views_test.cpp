#include "ordwyn/presentation/result_views.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

const Uuid kId = Uuid::from_text("0b9a7c2e-5f2d-4c1a-9e3b-8a1d2c3b4a5f");
const Uuid kTx = Uuid::from_text("1c9a7c2e-5f2d-4c1a-9e3b-8a1d2c3b4a5f");

TEST(ResultViews, ApplyViewsKeepMemberOrderAndNulls) {
  ApplyResult ok{.policy_decision_id = kId,
                 .transaction_id = kTx,
                 .status = ApplicationOutcomeStatus::succeeded,
                 .destination_path = Path("/srv/r/Documentos/a.txt")};
  EXPECT_EQ(apply_result_view(ok).dump(),
            R"({"policyDecisionId":")" + kId.str() + R"(","transactionId":")" + kTx.str() +
                R"(","status":"succeeded","destinationDisplayPath":"/srv/r/Documentos/a.txt","message":null})");

  ApplyResult failed{.policy_decision_id = kId, .status = ApplicationOutcomeStatus::failed};
  const Json view = apply_result_view(failed);
  EXPECT_TRUE(view["transactionId"].is_null());
  EXPECT_EQ(view["message"]["title"], "No pudimos organizar este archivo.");
  EXPECT_EQ(view["message"]["detail"], "No pudimos completar esta acción de forma segura.");
  EXPECT_EQ(view["message"]["severity"], "error");
  EXPECT_EQ(view["message"]["suggestedAction"], "none");
}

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

TEST(ResultViews, CategoryLabelFromDestinationFolderName) {
  EXPECT_EQ(category_label_from_destination_path(Path("/r/Images/foto.jpg")), "Imágenes");
  EXPECT_EQ(category_label_from_destination_path(Path("/r/Imágenes/foto.jpg")), "Imágenes");
  EXPECT_EQ(category_label_from_destination_path(Path("/r/images/foto.jpg")), std::nullopt);
  EXPECT_EQ(category_label_from_destination_path(Path("/r/Fotos/foto.jpg")), std::nullopt);
  EXPECT_EQ(category_label_from_destination_path(std::nullopt), std::nullopt);
}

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
  EXPECT_EQ(view["proposedDestinationCategoryLabel"], "Documentos");
  EXPECT_NO_THROW(view.dump());
}

}  // namespace
}  // namespace ordwyn
