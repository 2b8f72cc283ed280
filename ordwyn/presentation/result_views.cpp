/*
 * Turns application results into the JSON views sent to the interface. Enumerations are written as
 * their text, optional values as null, and paths and filenames through display text, while
 * user-facing wording comes from the Spanish composers. The titles of single-view refusals are
 * written beside their views. Each list view has an overload that takes its items already built,
 * and the one-argument form maps every item and then calls it. A plan's missing-folder attentions
 * are derived here by grouping plan items by destination category. Undo and restore share one
 * builder, which picks between a vanished-folder message and a refusal detail.
 */
#include "ordwyn/presentation/result_views.h"

#include "ordwyn/destination/destination_names.h"
#include "ordwyn/domain/record_reader.h"
#include "ordwyn/presentation/display_text.h"
#include "ordwyn/presentation/es.h"

namespace ordwyn {
namespace {

// An absent path becomes JSON null; a present one becomes its display form.
Json path_or_null(const std::optional<Path>& path) {
  return path ? Json(display_path(*path)) : Json(nullptr);
}
// A path held as its bytes; the same text as its Path would give.
Json path_or_null(const std::optional<std::string>& path) {
  // Used for paths the results keep as raw bytes, so they are repaired by display_text the same
  // way display_path repairs a Path.
  return path ? Json(display_text(*path)) : Json(nullptr);
}
// Wire times end in "Z"; the domain's time_or_null writes the stored form.
Json wire_time_or_null(const std::optional<UtcTime>& time) {
  // An absent time is null; a present one is written in its wire form rather than its stored form.
  return time ? Json(time->wire_text()) : Json(nullptr);
}
template <class E>
Json enum_value(E value) {
  return Json(to_string(value));
}

}  // namespace

// The switch has no default, so the compiler can flag an enumerator left out. Only a value outside
// the enumeration, such as one cast from an integer, reaches the throw.
std::string file_category_label(FileCategory category) {
  switch (category) {
    case FileCategory::document: return "Documento";
    case FileCategory::image: return "Imagen";
    case FileCategory::audio: return "Audio";
    case FileCategory::video: return "Video";
    case FileCategory::archive: return "Archivo comprimido";
    case FileCategory::code: return "Código";
    case FileCategory::executable: return "Programa";
    case FileCategory::other: return "Otro";
    case FileCategory::unknown: return "Sin clasificar";
  }
  throw std::invalid_argument("value is not a valid FileCategory");
}

std::optional<std::string> destination_category_label(
    const std::optional<DestinationCategory>& category) {
  // An absent category gives no label, which the callers write as null.
  if (!category) return std::nullopt;
  // A category is labelled by the name of the folder the agent creates for it.
  return std::string(physical_directory_for_destination_category(*category));
}

std::optional<std::string> category_label_from_destination_path(
    const std::optional<Path>& destination_path) {
  // The category is recovered from the name of the destination's parent folder. For "/a/D/x" the
  // lookup is "D", and a name that no category owns gives no label. No path also gives no label.
  if (!destination_path) return std::nullopt;
  const auto category = destination_category_for_folder_name(
      destination_path->parent_path().filename().native());
  if (category) return destination_category_label(*category);
  return std::nullopt;
}

// The common shape of every message on the wire: both texts as they are and both enumerations as
// text.
Json message_view(const UserMessage& message) {
  Json view = Json::object();
  view["title"] = message.title;
  view["detail"] = message.detail;
  view["severity"] = enum_value(message.severity);
  view["suggestedAction"] = enum_value(message.suggested_action);
  return view;
}

// A refusal is always error severity with no suggested action. Its detail comes from the rejection
// table, so an absent or unknown code reads as the fallback.
Json generic_rejection_message(std::string_view title,
                               const std::optional<std::string>& reason_code) {
  return message_view({.title = std::string(title),
                       .detail = es::rejection_reason_detail(reason_code),
                       .severity = Severity::error});
}

Json managed_root_view(const ManagedRootSummary& root) {
  Json view = Json::object();
  view["id"] = root.id.str();
  view["displayPath"] = display_path(root.path);
  view["status"] = enum_value(root.status);
  return view;
}

Json managed_root_list_view(const std::vector<ManagedRootSummary>& roots) {
  Json list = Json::array();
  for (const auto& root : roots) list.push_back(managed_root_view(root));
  Json view = Json::object();
  view["roots"] = std::move(list);
  return view;
}

Json remove_managed_root_result_view(const RemoveManagedRootResult& result) {
  Json view = Json::object();
  view["managedRootId"] = result.managed_root_id.str();
  view["status"] = enum_value(result.status);
  // Only success leaves the message null; any other status gets the refusal with the store's
  // reason code.
  view["message"] = result.status == ManagedRootActionStatus::succeeded
                        ? Json(nullptr)
                        : generic_rejection_message("No se pudo dejar de organizar esta carpeta.",
                                                    result.reason_code);
  return view;
}

Json managed_root_unavailable_view(const ManagedRootUnavailable& unavailable) {
  return message_view(es::managed_root_unavailable_message(unavailable));
}

Json managed_root_unavailable_result_view(const ManagedRootUnavailable& unavailable) {
  Json view = Json::object();
  // "outcome" tells the interface this object replaces the result it asked for.
  view["outcome"] = "managed_root_unavailable";
  view["message"] = managed_root_unavailable_view(unavailable);
  return view;
}

Json managed_root_registration_error_view(const ManagedRootRegistrationError& error) {
  return message_view(es::managed_root_registration_error_message(error));
}

// Category labels come from this file, and the proposed destination's label is its folder name, or
// null when no destination category was proposed.
Json analyzed_item_view(const AnalyzedItem& item) {
  Json view = Json::object();
  view["fileId"] = item.file_id.str();
  view["filename"] = display_text(item.filename);
  view["sourceDisplayPath"] = display_path(item.path);
  view["categoryLabel"] = file_category_label(item.category);
  view["proposedDestinationCategoryLabel"] =
      text_or_null(destination_category_label(item.proposed_destination_category));
  view["policyDecisionId"] = item.policy_decision_id.str();
  view["requiresReview"] = item.requires_review;
  view["confidence"] = item.confidence;
  return view;
}

Json analysis_failure_view(const AnalysisFailure& failure) {
  Json view = Json::object();
  view["fileId"] = failure.file_id.str();
  view["sourceDisplayPath"] = path_or_null(failure.path);
  // The failure's path may be absent, giving a null display path, but a message is always written.
  view["message"] =
      generic_rejection_message("No se pudo analizar este archivo.", failure.reason_code);
  return view;
}

Json analysis_result_view(const AnalyzedScanResult& result) {
  Json items = Json::array();
  for (const auto& item : result.items) items.push_back(analyzed_item_view(item));
  // The one-argument form builds every item view in order and delegates to the overload that
  // accepts them.
  return analysis_result_view(result, std::move(items));
}

Json analysis_result_view(const AnalyzedScanResult& result, Json items) {
  Json failures = Json::array();
  for (const auto& failure : result.failures) failures.push_back(analysis_failure_view(failure));
  // Absent when no tree was protected, which leaves the view's message null.
  const auto protected_message = es::protected_trees_summary_message(result.protected_trees);
  Json view = Json::object();
  view["outcome"] = "ok";
  view["scanId"] = result.scan_id.str();
  view["items"] = std::move(items);
  view["failures"] = std::move(failures);
  view["filesDiscovered"] = result.files_discovered;
  view["protectedTreesMessage"] =
      protected_message ? message_view(*protected_message) : Json(nullptr);
  return view;
}

Json plan_item_view(const OrganizationPlanItem& item) {
  const std::string status = to_string(item.status);
  // The enumerated code is turned into text because the composer's tables are keyed by text.
  const std::optional<std::string> code =
      item.reason_code ? std::optional<std::string>(to_string(*item.reason_code)) : std::nullopt;
  const UserMessage message = es::plan_item_message(status, code);
  Json view = Json::object();
  view["actionId"] = item.policy_decision_id.str();
  view["filename"] = display_text(item.filename);
  view["sourceDisplayPath"] = display_text(item.source_path);
  view["destinationDisplayPath"] = path_or_null(item.destination_path);
  view["categoryLabel"] = file_category_label(item.category);
  view["status"] = status;
  // The message is flattened into the item rather than nested, and its suggested action is not
  // written. The two booleans below repeat the status for the interface: only ready items can be
  // selected, and only review_required ones offer a review action.
  view["title"] = message.title;
  view["detail"] = message.detail;
  view["severity"] = enum_value(message.severity);
  view["selectable"] = item.status == PlanStatus::ready;
  view["needsReviewAction"] = item.status == PlanStatus::review_required;
  return view;
}

namespace {

// All four conditions must hold. The attention builder dereferences the destination path and
// category of the matched items, so both are checked for a value here.
bool misses_its_folder(const OrganizationPlanItem& item) {
  return item.status == PlanStatus::conflict &&
         item.reason_code == PlanReasonCode::destination_parent_missing &&
         item.destination_path.has_value() && item.destination_category.has_value();
}

// Builds one attention per category that missing_destination_categories returns, gathering the
// plan items whose folder is missing for that category. For example, two items bound for the same
// missing folder become one attention whose message counts 2 and which lists both filenames and
// action ids. A category with no matching item is skipped.
Json missing_destination_folder_attentions(const OrganizationPlan& plan) {
  Json attentions = Json::array();
  for (DestinationCategory category : missing_destination_categories(plan.items)) {
    std::vector<const OrganizationPlanItem*> group;
    for (const auto& item : plan.items) {
      if (misses_its_folder(item) && *item.destination_category == category) {
        group.push_back(&item);
      }
    }
    if (group.empty()) continue;
    Json filenames = Json::array();
    Json action_ids = Json::array();
    for (const auto* item : group) {
      filenames.push_back(display_text(item->filename));
      action_ids.push_back(item->policy_decision_id.str());
    }
    // The dereference holds because the label lookup only answers nothing for an absent category,
    // and this one is present.
    const std::string category_label = *destination_category_label(category);
    Json attention = Json::object();
    attention["variant"] = "missing_destination_folder";
    // Taken from the first item of the group, so the label assumes the group shares one file
    // category. The destination label is that item's parent folder name.
    attention["categoryLabel"] = file_category_label(group.front()->category);
    attention["destinationLabel"] =
        display_path(Path(*group.front()->destination_path).parent_path().filename());
    attention["destinationCategory"] = to_string(category);
    attention["message"] = message_view(es::missing_destination_folder_message(
        category_label, static_cast<std::int64_t>(group.size())));
    attention["affectedFilenames"] = std::move(filenames);
    attention["affectedActionIds"] = std::move(action_ids);
    attentions.push_back(std::move(attention));
  }
  return attentions;
}

}  // namespace

Json plan_view(const OrganizationPlan& plan) {
  Json items = Json::array();
  for (const auto& item : plan.items) items.push_back(plan_item_view(item));
  return plan_view(plan, std::move(items));
}

// The summary counts are copied as stored, not recounted from the items.
Json plan_view(const OrganizationPlan& plan, Json items) {
  const OrganizationPlanSummary& s = plan.summary;
  Json summary = Json::object();
  summary["filesTotal"] = s.files_total;
  summary["ready"] = s.ready;
  summary["reviewRequired"] = s.review_required;
  summary["conflicts"] = s.conflicts;
  summary["invalid"] = s.invalid;
  summary["blocked"] = s.blocked;
  summary["skipped"] = s.skipped;
  summary["noAction"] = s.no_action;
  summary["protected"] = s.protected_;
  summary["issues"] = s.issues;
  // No note when nothing was protected (zero count), which text_or_null writes as null.
  const auto note = es::structural_protection_note(s.protected_);
  Json view = Json::object();
  view["outcome"] = "ok";
  view["id"] = plan.id.str();
  view["managedRootId"] = uuid_or_null(plan.managed_root_id);
  view["rootDisplayPath"] = path_or_null(plan.root_path);
  view["items"] = std::move(items);
  // The attentions are always derived from the plan's items, even when the caller supplies
  // prebuilt item views.
  view["attentions"] = missing_destination_folder_attentions(plan);
  view["summary"] = std::move(summary);
  view["structuralProtectionNote"] = text_or_null(note);
  return view;
}

// Statuses are collected in the outcomes' order while the items are built, so the summary sees
// exactly the statuses shown.
Json destination_setup_result_view(const DestinationSetupResult& result) {
  Json items = Json::array();
  std::vector<std::string> statuses;
  for (const auto& outcome : result.outcomes) {
    const std::string status = to_string(outcome.status);
    statuses.push_back(status);
    const std::optional<std::string> code =
        outcome.reason_code ? std::optional<std::string>(to_string(*outcome.reason_code))
                            : std::nullopt;
    Json item = Json::object();
    item["destinationCategory"] = to_string(outcome.destination_category);
    item["categoryLabel"] = text_or_null(destination_category_label(outcome.destination_category));
    item["destinationLabel"] =
        std::string(physical_directory_for_destination_category(outcome.destination_category));
    item["status"] = status;
    item["message"] = message_view(es::destination_preparation_item_message(status, code));
    items.push_back(std::move(item));
  }
  Json view = Json::object();
  view["outcome"] = "ok";
  view["setupId"] = result.setup_id.str();
  view["managedRootId"] = result.managed_root_id.str();
  view["items"] = std::move(items);
  view["summaryMessage"] = message_view(es::destination_setup_summary_message(statuses));
  return view;
}

Json review_action_result_view(const ReviewActionResult& result) {
  Json view = Json::object();
  view["policyDecisionId"] = result.policy_decision_id.str();
  view["status"] = enum_value(result.status);
  // As with removal, every non-success status gets the refusal message.
  view["message"] = result.status == ApplicationOutcomeStatus::succeeded
                        ? Json(nullptr)
                        : generic_rejection_message("No se pudo registrar tu decisión.",
                                                    result.reason_code);
  return view;
}

Json apply_result_view(const ApplyResult& result) {
  Json view = Json::object();
  view["policyDecisionId"] = result.policy_decision_id.str();
  view["transactionId"] = uuid_or_null(result.transaction_id);
  view["status"] = enum_value(result.status);
  view["destinationDisplayPath"] = path_or_null(result.destination_path);
  // Only rejected and failed outcomes carry a message, each with its own title. Success and any
  // other status leave it null.
  Json message = nullptr;
  if (result.status == ApplicationOutcomeStatus::rejected) {
    message = generic_rejection_message("No se movió este archivo.", result.reason_code);
  } else if (result.status == ApplicationOutcomeStatus::failed) {
    message = generic_rejection_message("No pudimos organizar este archivo.", result.reason_code);
  }
  view["message"] = std::move(message);
  return view;
}

Json batch_apply_item_result_view(const BatchApplyItemResult& item) {
  Json view = Json::object();
  view["policyDecisionId"] = item.policy_decision_id.str();
  view["inputIndex"] = item.input_index;
  view["filename"] =
      item.filename ? Json(display_text(*item.filename)) : Json(nullptr);
  view["status"] = enum_value(item.status);
  view["transactionId"] = uuid_or_null(item.transaction_id);
  view["sourceDisplayPath"] = path_or_null(item.source_path);
  view["destinationDisplayPath"] = path_or_null(item.destination_path);
  // The apply-time confirmation flag decides whether the detail promises an unchanged original,
  // and the flag is also sent by itself below.
  view["message"] = message_view(es::batch_item_result_message(item, item.source_unchanged_confirmed));
  view["sourceUnchangedConfirmed"] = item.source_unchanged_confirmed;
  return view;
}

Json batch_apply_result_view(const BatchApplyResult& result) {
  Json items = Json::array();
  for (const auto& item : result.items) items.push_back(batch_apply_item_result_view(item));
  return batch_apply_result_view(result, std::move(items));
}

Json batch_apply_result_view(const BatchApplyResult& result, Json items) {
  Json summary = Json::object();
  summary["selected"] = result.summary.selected;
  summary["processed"] = result.summary.processed;
  summary["applied"] = result.summary.applied;
  summary["notApplied"] = result.summary.not_applied;
  summary["skipped"] = result.summary.skipped;
  summary["invalid"] = result.summary.invalid;
  Json view = Json::object();
  view["outcome"] = "ok";
  view["batchId"] = result.batch_id.str();
  view["status"] = enum_value(result.status);
  view["startedAt"] = result.started_at.wire_text();
  view["completedAt"] = wire_time_or_null(result.completed_at);
  view["managedRootId"] = uuid_or_null(result.managed_root_id);
  view["items"] = std::move(items);
  view["summary"] = std::move(summary);
  view["summaryMessage"] = message_view(es::batch_summary_message(result));
  return view;
}

Json batch_history_item_view(const BatchHistoryItem& item) {
  Json view = Json::object();
  view["policyDecisionId"] = item.policy_decision_id.str();
  view["inputIndex"] = item.input_index;
  view["status"] = enum_value(item.status);
  view["transactionId"] = uuid_or_null(item.transaction_id);
  // Written only when a code exists, even though the lookup would answer an absent code with the
  // fallback text.
  view["reasonDetail"] =
      item.reason_code ? Json(es::rejection_reason_detail(item.reason_code)) : Json(nullptr);
  view["filename"] = item.filename ? Json(display_text(*item.filename)) : Json(nullptr);
  view["sourceDisplayPath"] = path_or_null(item.source_path);
  view["destinationDisplayPath"] = path_or_null(item.destination_path);
  // The interface reads a label as "this file was moved there", so only an
  // item whose move succeeded (undone since or not) carries one.
  const bool moved = item.undo_available || item.already_undone;
  view["categoryLabel"] =
      moved ? text_or_null(category_label_from_destination_path(item.destination_path)) : Json(nullptr);
  view["undoAvailable"] = item.undo_available;
  view["alreadyUndone"] = item.already_undone;
  // The message uses the history rules, where the code, not an apply-time flag, decides whether
  // the original is said to be unchanged.
  view["message"] = message_view(es::history_item_message(item.status, item.reason_code,
                                                          item.source_path, item.destination_path));
  return view;
}

Json batch_history_entry_view(const BatchHistoryEntry& entry) {
  // An entry without an item list writes null, which is distinct from an empty array for an entry
  // with zero items.
  Json items = nullptr;
  if (entry.items) {
    items = Json::array();
    for (const auto& item : *entry.items) items.push_back(batch_history_item_view(item));
  }
  return batch_history_entry_view(entry, std::move(items));
}

Json batch_history_entry_view(const BatchHistoryEntry& entry, Json items) {
  // No message for the "none" state or any state without a text, and that becomes null below.
  const auto recovery = es::recovery_state_message(to_text(entry.recovery_state));
  Json view = Json::object();
  view["rowType"] = "entry";
  view["outcome"] = "found";
  view["batchId"] = entry.batch_id.str();
  view["startedAt"] = entry.started_at.wire_text();
  view["completedAt"] = wire_time_or_null(entry.completed_at);
  view["status"] = enum_value(entry.status);
  view["selectedCount"] = entry.selected_count;
  view["appliedCount"] = entry.applied_count;
  view["notAppliedCount"] = entry.not_applied_count;
  view["skippedCount"] = entry.skipped_count;
  view["invalidCount"] = entry.invalid_count;
  view["processedCount"] = entry.processed_count;
  view["managedRootId"] = uuid_or_null(entry.managed_root_id);
  view["items"] = std::move(items);
  // The summary is rebuilt from the entry's stored status and counts, since the entry holds no
  // apply result to compose from.
  view["summaryMessage"] = message_view(es::batch_summary_counts_message(
      entry.status, entry.selected_count, entry.applied_count, entry.not_applied_count));
  view["recoveryMessage"] = recovery ? message_view(*recovery) : Json(nullptr);
  return view;
}

Json unavailable_batch_history_row_view(const UnavailableBatchHistoryRow& row) {
  Json view = Json::object();
  view["rowType"] = "unavailable";
  view["batchId"] = row.batch_id.str();
  view["startedAt"] = wire_time_or_null(row.started_at);
  // The message is fixed, since an unavailable row carries only its id and an optional start time.
  view["message"] = message_view(es::unavailable_history_row_message());
  return view;
}

Json batch_history_row_view(const BatchHistoryRow& row) {
  // Any row that does not hold an entry is read as the unavailable alternative.
  if (const auto* entry = std::get_if<BatchHistoryEntry>(&row)) {
    return batch_history_entry_view(*entry);
  }
  return unavailable_batch_history_row_view(std::get<UnavailableBatchHistoryRow>(row));
}

Json recent_history_view(const std::vector<BatchHistoryRow>& rows) {
  Json list = Json::array();
  for (const auto& row : rows) list.push_back(batch_history_row_view(row));
  Json view = Json::object();
  view["rows"] = std::move(list);
  return view;
}

Json history_lookup_failure_view() {
  Json view = Json::object();
  view["outcome"] = "unavailable";
  // With no code, the detail is always the fallback text under the history-details title.
  view["message"] = generic_rejection_message(es::kHistoryDetailsUnavailableTitle, std::nullopt);
  return view;
}

namespace {

// Undo and restore share one shape: the id member, the recovery id, the
// status, the restored path and, unless it succeeded, the message for a
// vanished folder or the recovery refusal's detail under `title`.
template <class Result>
Json recovery_result_view(std::string_view id_member, const Uuid& id, const Result& result,
                          const UserMessage& root_gone, std::string_view title) {
  Json message = nullptr;
  if (result.status != ApplicationOutcomeStatus::succeeded) {
    // An absent reason code compares unequal to the literal, so it takes the refusal branch and
    // gets the fallback detail. Only the vanished-folder code uses the prebuilt message that the
    // caller passes in.
    message = result.reason_code == "historical_root_unavailable"
                  ? message_view(root_gone)
                  : message_view({.title = std::string(title),
                                  .detail = es::recovery_rejection_detail(result.reason_code),
                                  .severity = Severity::error});
  }
  Json view = Json::object();
  // The id is written under the member name the caller chooses, so undo and restore views differ
  // only in that key.
  view[std::string(id_member)] = id.str();
  view["recoveryId"] = uuid_or_null(result.recovery_id);
  view["status"] = enum_value(result.status);
  view["restoredDisplayPath"] = path_or_null(result.restored_path);
  view["message"] = std::move(message);
  return view;
}

}  // namespace

Json undo_result_view(const UndoResult& result) {
  // Undo views key their id as "transactionId" and use the undo-specific vanished-folder message.
  return recovery_result_view("transactionId", result.transaction_id, result,
                              es::undo_historical_root_unavailable_message(),
                              "No pudimos deshacer este cambio.");
}

Json undo_batch_item_view(const UndoBatchItemResult& item) {
  Json view = Json::object();
  view["transactionId"] = item.transaction_id.str();
  // Each batch item nests a complete single-undo view, so batch items and single undos share one
  // message rule.
  view["result"] = undo_result_view(item.result);
  return view;
}

Json undo_batch_result_view(const UndoBatchResult& result) {
  Json items = Json::array();
  for (const auto& item : result.items) items.push_back(undo_batch_item_view(item));
  return undo_batch_result_view(result, std::move(items));
}

// The three counts come from the result's summary, and the summary message is composed from the
// same result.
Json undo_batch_result_view(const UndoBatchResult& result, Json items) {
  Json view = Json::object();
  view["outcome"] = "ok";
  view["batchId"] = result.batch_id.str();
  view["items"] = std::move(items);
  view["eligibleCount"] = result.summary.eligible;
  view["restoredCount"] = result.summary.restored;
  view["notRestoredCount"] = result.summary.not_restored;
  view["summaryMessage"] = message_view(es::undo_batch_summary_message(result));
  return view;
}

Json restore_result_view(const RestoreResult& result) {
  // Restore views key their id as "captureId" and use the restore-specific vanished-folder message
  // and title.
  return recovery_result_view("captureId", result.capture_id, result,
                              es::restore_historical_root_unavailable_message(),
                              "No pudimos restaurar este archivo.");
}

}  // namespace ordwyn
