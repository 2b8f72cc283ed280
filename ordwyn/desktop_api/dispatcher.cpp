/*
 * Wires each command name to one service call. A row of HANDLERS is validated<Params, Handler>: it
 * parses the raw params with the model, runs the handler and turns a returned Json view into wire
 * text. Handlers for bulky results instead hand back text already written item by item through
 * text_or_view. dispatch looks the name up, runs the row and turns the known refusals into failure
 * outcomes. Every handler takes the progress pointer so that all rows share one function type,
 * though only analysis.run uses it.
 */
#include "ordwyn/desktop_api/dispatcher.h"

#include <type_traits>
#include <variant>

#include "ordwyn/desktop_api/params.h"
#include "ordwyn/desktop_api/result_text.h"
#include "ordwyn/desktop_api/result_views.h"

namespace ordwyn {

namespace {

// The view of whichever alternative the service returned.
template <class... Alternatives, class... Views>
Json view_of(const std::variant<Alternatives...>& result, Views... views) {
  // Overload inherits every view lambda and pulls their call operators into one set, so std::visit
  // calls the one that takes the alternative held. An alternative that no view accepts fails to
  // compile.
  struct Overload : Views... {
    using Views::operator()...;
  };
  return std::visit(Overload{views...}, result);
}

Json handle_managed_roots_add(OrdwynApplicationService& service, const ManagedRootsAddParams& params,
                              const ProgressCallback*) {
  // The path text is turned into a managed-root path before the service sees it.
  return managed_root_view(service.add_managed_root(managed_root_path_from_text(params.path)));
}

Json handle_managed_roots_remove(OrdwynApplicationService& service, const ManagedRootsRemoveParams& params,
                                 const ProgressCallback*) {
  return remove_managed_root_result_view(service.remove_managed_root(params.managed_root_id));
}

Json handle_managed_roots_list(OrdwynApplicationService& service, const ManagedRootsListParams&,
                               const ProgressCallback*) {
  return managed_root_list_view(service.list_managed_roots());
}

// The result when the service gave `Result`, written item by item from the
// record (result_text.h); else the view of the other answer, built whole.
template <class Result, class Other, class Text, class OtherView>
WireText text_or_view(std::variant<Result, Other> outcome, Text text, OtherView other_view) {
  // outcome is taken by value so that the record can be moved into the text writer.
  if (auto* result = std::get_if<Result>(&outcome)) return text(std::move(*result));
  return WireText::of(other_view(std::get<Other>(outcome)));
}

// Drops the failure's details so that history_lookup_failure_view fits the one-argument call that
// text_or_view makes.
Json history_lookup_failure(const LookupFailure&) { return history_lookup_failure_view(); }

WireText handle_analysis_run(OrdwynApplicationService& service, const AnalysisRunParams& params,
                             const ProgressCallback* progress) {
  // Left empty when the caller gave no callback; the analysis runs either way.
  AnalysisProgressCallback on_progress;
  if (progress != nullptr) {
    // Captures the caller's pointer, so the callback must live until analyze_managed_root returns;
    // each report is passed on in its to_json form.
    on_progress = [progress](const AnalysisProgress& report) { (*progress)(report.to_json()); };
  }
  return text_or_view(service.analyze_managed_root(params.managed_root_id, on_progress),
                      analysis_result_text, managed_root_unavailable_result_view);
}

Json handle_analysis_reanalyze_file(OrdwynApplicationService& service, const AnalysisReanalyzeFileParams& params,
                                    const ProgressCallback*) {
  // Each lambda maps one alternative of analyze_file's answer, and both views become success
  // results.
  return view_of(service.analyze_file(params.file_id),
                 [](const AnalyzedItem& item) { return analyzed_item_view(item); },
                 [](const AnalysisFailure& failure) { return analysis_failure_view(failure); });
}

WireText handle_plan_create(OrdwynApplicationService& service, const PlanCreateParams& params,
                            const ProgressCallback*) {
  return text_or_view(service.create_organization_plan(params.policy_decision_ids), plan_text,
                      managed_root_unavailable_result_view);
}

Json handle_review_approve(OrdwynApplicationService& service, const ReviewActionParams& params,
                           const ProgressCallback*) {
  return review_action_result_view(service.approve_review(params.policy_decision_id, params.note));
}

Json handle_review_skip(OrdwynApplicationService& service, const ReviewActionParams& params,
                        const ProgressCallback*) {
  return review_action_result_view(service.skip_review(params.policy_decision_id, params.note));
}

// The result a TerminalPersistenceError carries, when it is of type R.
template <class R>
const R& carried_result(const TerminalPersistenceError& error) {
  const R* result = std::get_if<R>(&error.result());
  // A bare throw rethrows the exception being handled, so this can be called only inside a catch
  // block, as at each use below; outside one it would call std::terminate.
  if (result == nullptr) throw;  // not this command's result: let it pass as it came
  return *result;
}

Json handle_apply_item(OrdwynApplicationService& service, const ApplyItemParams& params, const ProgressCallback*) {
  try {
    return apply_result_view(service.apply_item(params.policy_decision_id));
  } catch (const TerminalPersistenceError& error) {
    // If the error carries a result of another command's type, carried_result lets it propagate
    // unchanged.
    return apply_result_view(carried_result<ApplyResult>(error));
  }
}

WireText handle_apply_items(OrdwynApplicationService& service, const ApplyItemsParams& params,
                            const ProgressCallback*) {
  return text_or_view(service.apply_items(params.policy_decision_ids), batch_apply_result_text,
                      managed_root_unavailable_result_view);
}

// A batch's items can run to the hundreds of thousands: like analysis,
// plan and batch apply, its text is written item by item from the record,
// never as one JSON tree.
WireText handle_history_get_batch(OrdwynApplicationService& service, const HistoryGetBatchParams& params,
                                  const ProgressCallback*) {
  // An unknown batch comes back as the LookupFailure alternative and gets the generic lookup view,
  // not an error.
  return text_or_view(service.get_batch_history(params.batch_id, params.include_items),
                      batch_history_entry_text, history_lookup_failure);
}

Json handle_history_list_recent(OrdwynApplicationService& service, const HistoryListRecentParams& params,
                                const ProgressCallback*) {
  return recent_history_view(service.list_recent_batch_history(params.limit));
}

Json handle_recovery_undo_transaction(OrdwynApplicationService& service,
                                      const RecoveryUndoTransactionParams& params, const ProgressCallback*) {
  try {
    return undo_result_view(service.undo_transaction(params.transaction_id));
  } catch (const TerminalPersistenceError& error) {
    return undo_result_view(carried_result<UndoResult>(error));
  }
}

// Like the batch's history, written item by item.
WireText handle_recovery_undo_batch(OrdwynApplicationService& service, const RecoveryUndoBatchParams& params,
                                    const ProgressCallback*) {
  return text_or_view(service.undo_batch(params.batch_id), undo_batch_result_text,
                      history_lookup_failure);
}

Json handle_recovery_restore_capture(OrdwynApplicationService& service, const RecoveryRestoreCaptureParams& params,
                                     const ProgressCallback*) {
  try {
    return restore_result_view(service.restore_capture(params.capture_id));
  } catch (const TerminalPersistenceError& error) {
    return restore_result_view(carried_result<RestoreResult>(error));
  }
}

Json handle_destination_setup_prepare(OrdwynApplicationService& service,
                                      const DestinationSetupPrepareParams& params, const ProgressCallback*) {
  return view_of(service.prepare_destinations(params.managed_root_id, params.destination_categories),
                 [](const DestinationSetupResult& result) { return destination_setup_result_view(result); },
                 [](const ManagedRootUnavailable& result) { return managed_root_unavailable_result_view(result); });
}

// A table row: the model validates, then the handler runs; a view built
// whole is encoded here.
template <class Params, auto Handler>
WireText validated(OrdwynApplicationService& service, const RequestJson& raw,
                   const ProgressCallback* progress) {
  // Params::parse throws ParamsValidationError before Handler runs, so a refused request never
  // reaches the service.
  auto result = Handler(service, Params::parse(raw), progress);
  // Chosen at compile time from the handler's return type: streamed text passes straight through,
  // and a Json view is encoded whole.
  if constexpr (std::is_same_v<decltype(result), WireText>) {
    return result;
  } else {
    return WireText::of(result);
  }
}

// The kind shared by every refusal the product itself makes, as opposed to invalid params.
DispatchOutcome product_rejection(std::string_view code, std::string message) {
  return DispatchOutcome::failure("product_rejection", std::string(code), std::move(message));
}

}  // namespace

// The 16 must equal the row count. An extra row fails to compile, and a missing one would leave a
// row with an empty name and a null handler.
const std::array<HandlerEntry, 16> HANDLERS = {{
    {"managed_roots.add", "ManagedRootsAddParams", validated<ManagedRootsAddParams, handle_managed_roots_add>},
    {"managed_roots.remove", "ManagedRootsRemoveParams",
     validated<ManagedRootsRemoveParams, handle_managed_roots_remove>},
    {"managed_roots.list", "ManagedRootsListParams", validated<ManagedRootsListParams, handle_managed_roots_list>},
    {"analysis.run", "AnalysisRunParams", validated<AnalysisRunParams, handle_analysis_run>},
    {"analysis.reanalyze_file", "AnalysisReanalyzeFileParams",
     validated<AnalysisReanalyzeFileParams, handle_analysis_reanalyze_file>},
    {"plan.create", "PlanCreateParams", validated<PlanCreateParams, handle_plan_create>},
    {"review.approve", "ReviewActionParams", validated<ReviewActionParams, handle_review_approve>},
    {"review.skip", "ReviewActionParams", validated<ReviewActionParams, handle_review_skip>},
    {"apply.item", "ApplyItemParams", validated<ApplyItemParams, handle_apply_item>},
    {"apply.items", "ApplyItemsParams", validated<ApplyItemsParams, handle_apply_items>},
    {"history.get_batch", "HistoryGetBatchParams", validated<HistoryGetBatchParams, handle_history_get_batch>},
    {"history.list_recent", "HistoryListRecentParams",
     validated<HistoryListRecentParams, handle_history_list_recent>},
    {"recovery.undo_transaction", "RecoveryUndoTransactionParams",
     validated<RecoveryUndoTransactionParams, handle_recovery_undo_transaction>},
    {"recovery.undo_batch", "RecoveryUndoBatchParams", validated<RecoveryUndoBatchParams, handle_recovery_undo_batch>},
    {"recovery.restore_capture", "RecoveryRestoreCaptureParams",
     validated<RecoveryRestoreCaptureParams, handle_recovery_restore_capture>},
    {"destination_setup.prepare", "DestinationSetupPrepareParams",
     validated<DestinationSetupPrepareParams, handle_destination_setup_prepare>},
}};

// A linear scan over 16 rows where the first exact match wins; the table test checks that the
// names are distinct.
const HandlerEntry* find_handler(std::string_view command) {
  for (const auto& entry : HANDLERS) {
    if (entry.command == command) return &entry;
  }
  return nullptr;
}

DispatchOutcome dispatch(std::string_view command, const RequestJson& params, OrdwynApplicationService& service,
                         const ProgressCallback* progress) {
  const HandlerEntry* entry = find_handler(command);
  // Thrown outside the try, so it reaches the caller instead of becoming an outcome, and the
  // params are never parsed.
  if (entry == nullptr) throw UnknownCommandError(std::string(command));
  try {
    return DispatchOutcome::success(entry->handler(service, params, progress));
  } catch (const ParamsValidationError& error) {
    // Kind and code are both "invalid_params", and the message is the model's report, for example
    // starting "1 validation error for AnalysisRunParams".
    return DispatchOutcome::failure("invalid_params", "invalid_params", error.what());
  } catch (const ManagedRootRegistrationError& error) {
    // Only the view's "detail" text is used as the message, and the code is the error's
    // kind_name().
    Json message = managed_root_registration_error_view(error);
    return product_rejection(error.kind_name(), message.at("detail").get<std::string>());
  } catch (const DuplicatePolicyDecisionIdError&) {
    // The three selection refusals share one generic detail and differ only in their code.
    return product_rejection("DuplicatePolicyDecisionIdError", std::string(GENERIC_INPUT_REJECTION_DETAIL));
  } catch (const EmptyBatchSelectionError&) {
    return product_rejection("EmptyBatchSelectionError", std::string(GENERIC_INPUT_REJECTION_DETAIL));
  } catch (const MixedManagedRootsError&) {
    return product_rejection("MixedManagedRootsError", std::string(GENERIC_INPUT_REJECTION_DETAIL));
  }
}

}  // namespace ordwyn
