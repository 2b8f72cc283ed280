// Test support for the organisation plan and destination setup: a real
// database at head, a managed root in a fresh temporary folder registered
// straight in the store, analysis through the service, and helpers that
// store reviews and policy decisions the engines would not produce (block).
#ifndef ORDWYN_APPLICATION_PLAN_TEST_SUPPORT_H_
#define ORDWYN_APPLICATION_PLAN_TEST_SUPPORT_H_

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/application/analysis.h"
#include "ordwyn/application/application_test_support.h"
#include "ordwyn/application/organization_plan.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/human_review_engine/human_review_engine.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/platform/temp_dir_for_tests.h"
#include "ordwyn/policy_engine/policy_engine.h"

namespace ordwyn::testing {

class PlanFixture : public ManagedTreeFixture<OrdwynStore> {
 protected:
  using ManagedTreeFixture::register_root;
  Uuid register_root() { return root_id(); }

  AnalyzedScanResult analyze(const Uuid& managed_root_id) {
    AnalyzeRootResult result = analyze_managed_root(ctx_, managed_root_id);
    if (!std::holds_alternative<AnalyzedScanResult>(result)) {
      ADD_FAILURE() << "analysis unavailable: " << std::get<ManagedRootUnavailable>(result).detail;
      return {};
    }
    return std::get<AnalyzedScanResult>(std::move(result));
  }
  AnalyzedScanResult analyze() { return analyze(register_root()); }

  static std::vector<Uuid> decision_ids(const AnalyzedScanResult& analysis) {
    std::vector<Uuid> ids;
    for (const AnalyzedItem& item : analysis.items) ids.push_back(item.policy_decision_id);
    return ids;
  }

  static const AnalyzedItem& item_named(const AnalyzedScanResult& analysis,
                                        const std::string& filename) {
    for (const AnalyzedItem& item : analysis.items) {
      if (item.filename == filename) return item;
    }
    throw std::runtime_error("no analysed item " + filename);
  }

  // A new decision with verdict block on the same proposal (no rule of the
  // policy engine yields block).
  Uuid record_block_decision(const Uuid& policy_decision_id) {
    PolicyDecisionFields fields = decision_of(policy_decision_id).fields();
    fields.id = Uuid::new_v4();
    fields.decision = PolicyOutcome::block;
    const PolicyDecision blocked = PolicyDecision::create(std::move(fields));
    store_.record_event(policy_decision_event(blocked));
    return blocked.id();
  }

  OrganizationPlan plan(const std::vector<Uuid>& ids) {
    OrganizationPlanResult result = create_organization_plan(ctx_, ids);
    if (!std::holds_alternative<OrganizationPlan>(result)) {
      ADD_FAILURE() << "plan unavailable: " << std::get<ManagedRootUnavailable>(result).detail;
      return {};
    }
    return std::get<OrganizationPlan>(std::move(result));
  }

  std::size_t event_count() {
    std::size_t count = 0;
    for (std::size_t i = 0; i < EnumText<EventType>::values.size(); ++i) {
      count += store_.list_events_by_type(static_cast<EventType>(i)).size();
    }
    return count;
  }

};

}  // namespace ordwyn::testing

#endif  // ORDWYN_APPLICATION_PLAN_TEST_SUPPORT_H_
