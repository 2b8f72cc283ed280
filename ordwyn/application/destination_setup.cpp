#include "ordwyn/application/destination_setup.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "ordwyn/application/analysis.h"
#include "ordwyn/application/organization_plan.h"
#include "ordwyn/application/service_support.h"
#include "ordwyn/destination/destination_inspection.h"
#include "ordwyn/destination/destination_names.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/platform/memory.h"
#include "ordwyn/platform/os_error.h"

namespace ordwyn {

namespace {

DomainEvent setup_event(EventType type, const Uuid& setup_id, const UtcTime& timestamp,
                        Json payload) {
  DomainEventFields fields;
  fields.id = Uuid::new_v4();
  fields.event_type = type;
  fields.timestamp = timestamp;
  fields.entity_type = EntityType::destination_setup;
  fields.entity_id = setup_id;
  fields.payload = std::move(payload);
  return DomainEvent::create(std::move(fields));
}

DestinationPreparationOutcome not_prepared(DestinationCategory category,
                                           DestinationSetupReasonCode code) {
  return DestinationPreparationOutcome{category, DestinationPreparationStatus::not_prepared, code};
}

// Repeats removed, first occurrence kept, request order otherwise.
std::vector<DestinationCategory> without_repeats(const std::vector<DestinationCategory>& in) {
  std::vector<DestinationCategory> out;
  for (DestinationCategory category : in) {
    if (std::find(out.begin(), out.end(), category) == out.end()) out.push_back(category);
  }
  return out;
}

// The categories the fresh plan shows to be missing now, among those
// requested. Beyond the plan's own definition, an item still awaiting
// review counts when its destination resolved to the canonical folder and
// nothing sits there: the fresh analysis gives every file new decisions
// without reviews, so a file approved earlier for a missing folder is
// "review_required" here and its folder would otherwise never be made.
std::set<DestinationCategory> required_categories(const OrganizationPlan& plan,
                                                  const std::vector<DestinationCategory>& requested,
                                                  const DestinationSetupFs& fs) {
  std::set<DestinationCategory> required = missing_destination_categories(plan.items);
  std::set<DestinationCategory> checked;
  for (const OrganizationPlanItem& item : plan.items) {
    if (item.status != PlanStatus::review_required || !item.destination_category ||
        !item.destination_path) {
      continue;
    }
    const DestinationCategory category = *item.destination_category;
    if (required.count(category) > 0 || checked.count(category) > 0) continue;
    if (std::find(requested.begin(), requested.end(), category) == requested.end()) continue;
    checked.insert(category);
    // The item's folder is the resolved one; a legacy folder was in use, so
    // only the canonical name can be the missing one.
    const Path folder = Path(*item.destination_path).parent_path();
    const bool canonical =
        folder.filename().native() == destination_directory_names(category).canonical;
    if (canonical && inspect_leaf(folder, fs.structural) == LeafState::absent) {
      required.insert(category);
    }
  }
  return required;
}

// Records a best-effort audit event: the outcome stands whether or not the
// event could be stored.
void record_ignoring_store_failure(OrdwynStore& store, const DomainEvent& event) {
  try {
    store.record_event(event);
  } catch (const DatabaseUnavailableError&) {
  } catch (const IntegrityConstraintError&) {
  }
}

}  // namespace

DomainEvent destination_setup_started_event(const Uuid& setup_id, const Uuid& managed_root_id,
                                            const std::vector<DestinationCategory>& requested,
                                            const UtcTime& timestamp) {
  Json categories = Json::array();
  for (DestinationCategory category : requested) categories.push_back(to_string(category));
  Json payload = Json::object();
  payload["setup_id"] = setup_id.str();
  payload["managed_root_id"] = managed_root_id.str();
  payload["requested_categories"] = std::move(categories);
  return setup_event(EventType::destination_setup_started, setup_id, timestamp,
                     std::move(payload));
}

DomainEvent destination_setup_item_result_event(const Uuid& setup_id,
                                                const DestinationPreparationOutcome& outcome,
                                                const UtcTime& timestamp) {
  Json payload = Json::object();
  payload["setup_id"] = setup_id.str();
  payload["destination_category"] = to_string(outcome.destination_category);
  payload["status"] = to_string(outcome.status);
  payload["reason_code"] =
      outcome.reason_code ? Json(to_string(*outcome.reason_code)) : Json(nullptr);
  return setup_event(EventType::destination_setup_item_result, setup_id, timestamp,
                     std::move(payload));
}

DomainEvent destination_setup_completed_event(const Uuid& setup_id, const UtcTime& timestamp) {
  Json payload = Json::object();
  payload["setup_id"] = setup_id.str();
  return setup_event(EventType::destination_setup_completed, setup_id, timestamp,
                     std::move(payload));
}

DestinationSetupFs DestinationSetupFs::system() { return DestinationSetupFs{}; }

DestinationPreparationOutcome prepare_one_destination(const SandboxRoot& root,
                                                      DestinationCategory category,
                                                      const DestinationSetupFs& fs) {
  const DestinationDirectoryResolution resolution =
      resolve_effective_destination_directory(root, category, nullptr, fs.structural);
  if (resolution.status == DestinationDirectoryResolutionStatus::ambiguous) {
    return not_prepared(category, DestinationSetupReasonCode::ambiguous_destination_directory);
  }
  const Path& folder = *resolution.path;
  if (!is_eligible(find_structural_protection(folder, root.path(),
                                              /*inspect_candidate_reference=*/false,
                                              fs.structural))) {
    return not_prepared(category, DestinationSetupReasonCode::structurally_protected);
  }
  const LeafState leaf = inspect_leaf(folder, fs.structural);
  if (leaf != LeafState::absent) return outcome_for_leaf_state(category, leaf);

  try {
    fs.create_directory(folder);
  } catch (const platform::OsError& error) {
    if (!error.already_exists()) {
      return not_prepared(category, DestinationSetupReasonCode::observation_failed);
    }
    // Something appeared since the inspection: judge what is there now.
    const LeafState now = inspect_leaf(folder, fs.structural);
    if (now == LeafState::absent) {
      return not_prepared(category, DestinationSetupReasonCode::observation_failed);
    }
    return outcome_for_leaf_state(category, now);
  } catch (const std::exception&) {
    return not_prepared(category, DestinationSetupReasonCode::observation_failed);
  }
  return DestinationPreparationOutcome{category, DestinationPreparationStatus::prepared,
                                       std::nullopt};
}

DestinationSetupCallResult prepare_destinations(
    const ServiceContext& ctx, const Uuid& managed_root_id,
    const std::vector<DestinationCategory>& destination_categories,
    const DestinationSetupFs& fs) {
  auto live = resolve_active_managed_root(ctx, managed_root_id);
  if (auto* unavailable = std::get_if<ManagedRootUnavailable>(&live)) return *unavailable;
  const SandboxRoot root = std::get<SandboxRoot>(std::move(live));

  // Only a fresh analysis and a fresh plan say what is missing now. Of the
  // analysis only its decision ids are kept: the plan of a whole folder
  // need not share the memory with its analysis.
  std::vector<Uuid> decision_ids;
  {
    AnalyzeRootResult analysis = analyze_managed_root(ctx, managed_root_id);
    if (auto* unavailable = std::get_if<ManagedRootUnavailable>(&analysis)) return *unavailable;
    const auto& items = std::get<AnalyzedScanResult>(analysis).items;
    decision_ids.reserve(items.size());
    for (const AnalyzedItem& item : items) decision_ids.push_back(item.policy_decision_id);
  }
  // What the analysis freed goes back before the plan grows: the command
  // then peaks at the larger of the two, not near their sum.
  platform::release_free_memory();
  OrganizationPlanResult planned = build_organization_plan(ctx, decision_ids);
  if (auto* unavailable = std::get_if<ManagedRootUnavailable>(&planned)) return *unavailable;
  const OrganizationPlan& plan = std::get<OrganizationPlan>(planned);

  const std::vector<DestinationCategory> requested = without_repeats(destination_categories);
  const std::set<DestinationCategory> required = required_categories(plan, requested, fs);

  DestinationSetupResult result;
  result.setup_id = Uuid::new_v4();
  result.managed_root_id = managed_root_id;
  // Not caught: without its start the setup prepares nothing.
  ctx.store().record_event(
      destination_setup_started_event(result.setup_id, managed_root_id, requested, ctx.now()));

  for (DestinationCategory category : requested) {
    DestinationPreparationOutcome outcome =
        required.count(category) > 0
            ? prepare_one_destination(root, category, fs)
            : not_prepared(category, DestinationSetupReasonCode::not_currently_required);
    record_ignoring_store_failure(
        ctx.store(), destination_setup_item_result_event(result.setup_id, outcome, ctx.now()));
    result.outcomes.push_back(outcome);
  }
  record_ignoring_store_failure(ctx.store(),
                                destination_setup_completed_event(result.setup_id, ctx.now()));
  return result;
}

}  // namespace ordwyn
