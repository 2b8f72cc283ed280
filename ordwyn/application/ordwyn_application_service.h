// OrdwynApplicationService: the agent's single orchestration boundary.
//
// Every desktop command calls exactly one of its 16 methods; nothing above
// it touches an engine, the store or the filesystem. It is a thin facade:
// it holds one ServiceContext (application paths, store, clock and the two
// store-scoped locks) and forwards each method to the operation of its own
// module, which re-derives every fact from stored events and the live
// filesystem at the moment of use. Nothing is kept between calls.
//
// Errors: the registration errors (add_managed_root), EmptyBatchSelectionError,
// DuplicatePolicyDecisionIdError, MixedManagedRootsError (apply_items,
// create_organization_plan), TerminalPersistenceError (apply_item,
// undo_transaction, restore_capture: it carries the result actually
// reached). The store's DatabaseUnavailableError and IntegrityConstraintError
// and the recovery engine's InvalidRecoveryConfigurationError pass unchanged
// except where an operation says it catches them.
#ifndef ORDWYN_APPLICATION_ORDWYN_APPLICATION_SERVICE_H_
#define ORDWYN_APPLICATION_ORDWYN_APPLICATION_SERVICE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ordwyn/application/analysis.h"
#include "ordwyn/application/batch_history.h"
#include "ordwyn/application/destination_setup.h"
#include "ordwyn/application/errors.h"
#include "ordwyn/application/organization_plan.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/registration.h"
#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/persistence/ordwyn_store.h"

namespace ordwyn {

class OrdwynApplicationService {
 public:
  // `store` must outlive the service. Takes the store's two locks (shared
  // with every other service on the same store object).
  OrdwynApplicationService(AppPaths app_paths, OrdwynStore& store, Clock clock = system_clock());

  // Folder registration (holds the registration lock for the whole call).
  ManagedRootSummary add_managed_root(const Path& path);
  RemoveManagedRootResult remove_managed_root(const Uuid& managed_root_id);
  std::vector<ManagedRootSummary> list_managed_roots();

  // Analysis; `on_progress` runs synchronously on the caller's thread.
  std::variant<AnalyzedScanResult, ManagedRootUnavailable> analyze_managed_root(
      const Uuid& managed_root_id, const AnalysisProgressCallback& on_progress = {});
  std::variant<AnalyzedItem, AnalysisFailure> analyze_file(const Uuid& file_id);

  // Reviews (hold the review lock from the first lookup to the event).
  ReviewActionResult approve_review(const Uuid& policy_decision_id,
                                    const std::optional<std::string>& note = std::nullopt);
  ReviewActionResult skip_review(const Uuid& policy_decision_id,
                                 const std::optional<std::string>& note = std::nullopt);

  // Moves.
  ApplyResult apply_item(const Uuid& policy_decision_id);
  std::variant<BatchApplyResult, ManagedRootUnavailable> apply_items(
      const std::vector<Uuid>& policy_decision_ids);

  // History.
  std::variant<BatchHistoryEntry, LookupFailure> get_batch_history(const Uuid& batch_id,
                                                                   bool include_items = false);
  std::vector<std::variant<BatchHistoryEntry, UnavailableBatchHistoryRow>>
  list_recent_batch_history(std::int64_t limit = 20);

  // Undo and restore.
  UndoResult undo_transaction(const Uuid& transaction_id);
  std::variant<UndoBatchResult, LookupFailure> undo_batch(const Uuid& batch_id);
  RestoreResult restore_capture(const Uuid& capture_id);

  // Plan (read-only) and destination folders.
  std::variant<OrganizationPlan, ManagedRootUnavailable> create_organization_plan(
      const std::vector<Uuid>& policy_decision_ids);
  std::variant<DestinationSetupResult, ManagedRootUnavailable> prepare_destinations(
      const Uuid& managed_root_id, const std::vector<DestinationCategory>& destination_categories);

  const ServiceContext& context() const { return ctx_; }

 private:
  ServiceContext ctx_;
};

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_ORDWYN_APPLICATION_SERVICE_H_
