// Destination setup: creates the missing destination folders the user asks
// for, but only for categories a fresh analysis and a fresh plan show to be
// missing at this moment; a category the caller names is never trusted by
// itself.
//
// prepare_destinations (command "destination_setup.prepare"):
//  1. the root is resolved active and live-safe (ManagedRootUnavailable,
//     nothing recorded);
//  2. a complete analysis of the root runs (scan, hash, classify, record,
//     exactly as "analysis.run"), without progress reports;
//  3. a plan over every analysed item's decision, in analysis order (never
//     returned);
//  4. the required categories: missing_destination_categories of that plan,
//     and also the category of an item in "review_required" whose resolved
//     destination folder is absent (resolved to the canonical name, not a
//     legacy one). The fresh analysis makes new decisions that carry no
//     review, so without this a file the user approved for a missing folder
//     would keep asking for a folder that is never created;
//  5. repeats removed from the request, first occurrence kept;
//  6. "destination_setup_started" recorded (a failure here is not caught:
//     nothing is prepared);
//  7. per category: a required one is prepared, any other is not_prepared
//     "not_currently_required" with no filesystem access at all; then
//     "destination_setup_item_result" recorded;
//  8. "destination_setup_completed" recorded.
// Database-unavailable and integrity errors of the item and completion
// events are ignored and the outcomes stand: the events are a best-effort
// audit trail that no part of the system reads back.
//
// Preparing one required category re-derives every fact: resolve without a
// structural context (ambiguous -> "ambiguous_destination_directory"),
// check the folder as a prospective destination ("structurally_protected"),
// inspect its leaf (anything but absent -> outcome_for_leaf_state), create
// exactly one folder level. "Already exists" is re-inspected (another
// program's folder is "already_available"; still absent is
// "observation_failed"); any other error is "observation_failed".
#ifndef ORDWYN_APPLICATION_DESTINATION_SETUP_H_
#define ORDWYN_APPLICATION_DESTINATION_SETUP_H_

#include <functional>
#include <variant>
#include <vector>

#include "ordwyn/application/destination_resolution.h"
#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/destination/destination_inspection.h"
#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/scanner/sandbox_root.h"
#include "ordwyn/structural_safety/structural_rules.h"

namespace ordwyn {

struct DestinationSetupResult {
  Uuid setup_id;  // new per call
  Uuid managed_root_id;
  // One per requested category after removing repeats, in request order.
  std::vector<DestinationPreparationOutcome> outcomes;
  bool operator==(const DestinationSetupResult&) const = default;
};

using DestinationSetupCallResult = std::variant<DestinationSetupResult, ManagedRootUnavailable>;

// Entity "destination_setup", entity id = the setup id, a new event id each.
// Payload {"setup_id", "managed_root_id", "requested_categories"}.
DomainEvent destination_setup_started_event(const Uuid& setup_id, const Uuid& managed_root_id,
                                            const std::vector<DestinationCategory>& requested,
                                            const UtcTime& timestamp);
// Payload {"setup_id", "destination_category", "status", "reason_code"}
// (reason_code null when absent).
DomainEvent destination_setup_item_result_event(const Uuid& setup_id,
                                                const DestinationPreparationOutcome& outcome,
                                                const UtcTime& timestamp);
// Payload {"setup_id"}.
DomainEvent destination_setup_completed_event(const Uuid& setup_id, const UtcTime& timestamp);

// The disk operations of preparing one folder, replaceable so tests can
// reach races and OS failures.
struct DestinationSetupFs {
  // The structural reads (leaf, ancestors) of resolution and checks.
  StructuralFs structural = StructuralFs::system();
  // Creates exactly one folder level; throws platform::OsError (already
  // exists, parent missing, ...).
  std::function<void(const Path&)> create_directory = prepare_destination_directory;

  static DestinationSetupFs system();
};

// Prepares one required category under the live root; every fact is
// derived again here.
DestinationPreparationOutcome prepare_one_destination(const SandboxRoot& root,
                                                      DestinationCategory category,
                                                      const DestinationSetupFs& fs);

DestinationSetupCallResult prepare_destinations(
    const ServiceContext& ctx, const Uuid& managed_root_id,
    const std::vector<DestinationCategory>& destination_categories,
    const DestinationSetupFs& fs = DestinationSetupFs::system());

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_DESTINATION_SETUP_H_
