/*
 * Exposes the application's operations as methods of one service object: managed roots, analysis,
 * review, apply, batch history, undo, restore, planning and destination setup. Each method passes
 * its arguments unchanged, together with the service's single ServiceContext, to the free function
 * of the same name in ordwyn, and returns that function's result as it is. The context is built
 * once in the constructor from the paths, the store and the clock, and every later call shares it.
 */
#include "ordwyn/application/ordwyn_application_service.h"

#include "ordwyn/application/batch_apply.h"
#include "ordwyn/application/review_apply.h"
#include "ordwyn/application/undo_batch.h"
#include "ordwyn/application/undo_restore.h"

namespace ordwyn {

// The paths and the clock are moved into the context, and the store reference is passed on to it.
OrdwynApplicationService::OrdwynApplicationService(AppPaths app_paths, OrdwynStore& store,
                                                   Clock clock)
    : ctx_(std::move(app_paths), store, std::move(clock)) {}

ManagedRootSummary OrdwynApplicationService::add_managed_root(const Path& path) {
  // The ordwyn:: qualification is needed because, inside a member function, the unqualified name
  // would resolve to this member rather than to the namespace function that takes the context.
  return ordwyn::add_managed_root(ctx_, path);
}

RemoveManagedRootResult OrdwynApplicationService::remove_managed_root(
    const Uuid& managed_root_id) {
  return ordwyn::remove_managed_root(ctx_, managed_root_id);
}

std::vector<ManagedRootSummary> OrdwynApplicationService::list_managed_roots() {
  return ordwyn::list_managed_roots(ctx_);
}

std::variant<AnalyzedScanResult, ManagedRootUnavailable>
OrdwynApplicationService::analyze_managed_root(const Uuid& managed_root_id,
                                               const AnalysisProgressCallback& on_progress) {
  return ordwyn::analyze_managed_root(ctx_, managed_root_id, on_progress);
}

std::variant<AnalyzedItem, AnalysisFailure> OrdwynApplicationService::analyze_file(
    const Uuid& file_id) {
  return ordwyn::analyze_file(ctx_, file_id);
}

ReviewActionResult OrdwynApplicationService::approve_review(
    const Uuid& policy_decision_id, const std::optional<std::string>& note) {
  return ordwyn::approve_review(ctx_, policy_decision_id, note);
}

ReviewActionResult OrdwynApplicationService::skip_review(const Uuid& policy_decision_id,
                                                         const std::optional<std::string>& note) {
  return ordwyn::skip_review(ctx_, policy_decision_id, note);
}

ApplyResult OrdwynApplicationService::apply_item(const Uuid& policy_decision_id) {
  return ordwyn::apply_item(ctx_, policy_decision_id);
}

std::variant<BatchApplyResult, ManagedRootUnavailable> OrdwynApplicationService::apply_items(
    const std::vector<Uuid>& policy_decision_ids) {
  return ordwyn::apply_items(ctx_, policy_decision_ids);
}

std::variant<BatchHistoryEntry, LookupFailure> OrdwynApplicationService::get_batch_history(
    const Uuid& batch_id, bool include_items) {
  // include_items is passed through as given, so whether the items are loaded is decided by the
  // free function.
  return ordwyn::get_batch_history(ctx_, batch_id, include_items);
}

std::vector<std::variant<BatchHistoryEntry, UnavailableBatchHistoryRow>>
OrdwynApplicationService::list_recent_batch_history(std::int64_t limit) {
  // limit is passed on unchanged.
  return ordwyn::list_recent_batch_history(ctx_, limit);
}

UndoResult OrdwynApplicationService::undo_transaction(const Uuid& transaction_id) {
  return ordwyn::undo_transaction(ctx_, transaction_id);
}

std::variant<UndoBatchResult, LookupFailure> OrdwynApplicationService::undo_batch(
    const Uuid& batch_id) {
  // Either the undo result or the lookup failure comes back exactly as the free function returned
  // it.
  return ordwyn::undo_batch(ctx_, batch_id);
}

RestoreResult OrdwynApplicationService::restore_capture(const Uuid& capture_id) {
  return ordwyn::restore_capture(ctx_, capture_id);
}

std::variant<OrganizationPlan, ManagedRootUnavailable>
OrdwynApplicationService::create_organization_plan(const std::vector<Uuid>& policy_decision_ids) {
  return ordwyn::create_organization_plan(ctx_, policy_decision_ids);
}

std::variant<DestinationSetupResult, ManagedRootUnavailable>
OrdwynApplicationService::prepare_destinations(
    const Uuid& managed_root_id, const std::vector<DestinationCategory>& destination_categories) {
  // The categories vector is forwarded as given, in the caller's order.
  return ordwyn::prepare_destinations(ctx_, managed_root_id, destination_categories);
}

}  // namespace ordwyn
