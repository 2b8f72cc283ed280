// Result views: the only shapes the agent sends as command results.
//
// Each view function is a pure function of one application record and
// returns the view's JSON object with its members in the wire order, every
// member present (an absent optional is null). Ids are lower-case
// hyphenated text, paths their display text, enumerations their value
// text, times ISO-8601 UTC ending in "Z" (a fraction only when non-zero).
// Nothing internal (policy decisions, authorisations, sandbox roots) is
// ever carried; follow-up actions use the ids a view handed out.
#ifndef ORDWYN_PRESENTATION_RESULT_VIEWS_H_
#define ORDWYN_PRESENTATION_RESULT_VIEWS_H_

#include <optional>
#include <vector>

#include "ordwyn/application/batch_history.h"
#include "ordwyn/application/destination_setup.h"
#include "ordwyn/application/organization_plan.h"
#include "ordwyn/application/errors.h"
#include "ordwyn/application/results.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/presentation/messages.h"

namespace ordwyn {

// Labels of the views' tables.
std::string file_category_label(FileCategory category);
std::optional<std::string> destination_category_label(
    const std::optional<DestinationCategory>& category);
// The category whose current or legacy folder name (exact, case-sensitive)
// is the parent folder's name of `destination_path`; null for none.
std::optional<std::string> category_label_from_destination_path(
    const std::optional<Path>& destination_path);

Json message_view(const UserMessage& message);
Json generic_rejection_message(std::string_view title,
                               const std::optional<std::string>& reason_code);

Json managed_root_view(const ManagedRootSummary& root);
Json managed_root_list_view(const std::vector<ManagedRootSummary>& roots);
Json remove_managed_root_result_view(const RemoveManagedRootResult& result);
Json managed_root_unavailable_view(const ManagedRootUnavailable& unavailable);
Json managed_root_unavailable_result_view(const ManagedRootUnavailable& unavailable);
Json managed_root_registration_error_view(const ManagedRootRegistrationError& error);

Json analyzed_item_view(const AnalyzedItem& item);
Json analysis_failure_view(const AnalysisFailure& failure);
Json analysis_result_view(const AnalyzedScanResult& result);

Json plan_item_view(const OrganizationPlanItem& item);
// Attentions, one per missing destination category, in category order.
Json plan_view(const OrganizationPlan& plan);
Json destination_setup_result_view(const DestinationSetupResult& result);

Json review_action_result_view(const ReviewActionResult& result);
Json apply_result_view(const ApplyResult& result);
Json batch_apply_item_result_view(const BatchApplyItemResult& item);
Json batch_apply_result_view(const BatchApplyResult& result);

// The views whose items can be many, with `items` as their items member:
// the record's own items are not read (its other members are, the plan's
// items included for its attentions). For writers that give the items one
// at a time (the agent's answers); the views above are these with their
// items built whole.
Json analysis_result_view(const AnalyzedScanResult& result, Json items);
Json plan_view(const OrganizationPlan& plan, Json items);
Json batch_apply_result_view(const BatchApplyResult& result, Json items);

// `categoryLabel` is the label from the destination path only for an item
// whose move succeeded (undone since or not); null for every other item,
// whatever path it was to go to.
Json batch_history_item_view(const BatchHistoryItem& item);
Json batch_history_entry_view(const BatchHistoryEntry& entry);
// The same view with `items` as its items member (the entry's own items are
// not read).
Json batch_history_entry_view(const BatchHistoryEntry& entry, Json items);
Json unavailable_batch_history_row_view(const UnavailableBatchHistoryRow& row);
Json batch_history_row_view(const BatchHistoryRow& row);
Json recent_history_view(const std::vector<BatchHistoryRow>& rows);
// The alternative result of "history.get_batch" and "recovery.undo_batch":
// the failure's status and detail are not carried.
Json history_lookup_failure_view();

Json undo_result_view(const UndoResult& result);
// One member of a batch undo: its move id and its undo's view.
Json undo_batch_item_view(const UndoBatchItemResult& item);
Json undo_batch_result_view(const UndoBatchResult& result);
// The same view with `items` as its items member (the result's own items
// are not read).
Json undo_batch_result_view(const UndoBatchResult& result, Json items);
Json restore_result_view(const RestoreResult& result);

}  // namespace ordwyn

#endif  // ORDWYN_PRESENTATION_RESULT_VIEWS_H_
