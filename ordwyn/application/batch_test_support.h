// Test support for batch apply, batch history and batch undo: a real
// database at head, a managed root in a fresh temporary folder registered
// straight in the store, analysis through the service, and a store seam that
// can fail (or end the process) at a chosen event.
#ifndef ORDWYN_APPLICATION_BATCH_TEST_SUPPORT_H_
#define ORDWYN_APPLICATION_BATCH_TEST_SUPPORT_H_

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/application/analysis.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/human_review_engine/human_review_engine.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::testing {

// A store that runs `before_write` ahead of every record_event (it may
// throw, as a failing database would) and `after_write` once the event is
// stored (it may end the process, as a crash would).
class SeamStore : public OrdwynStore {
 public:
  using OrdwynStore::OrdwynStore;

  std::function<void(const DomainEvent&)> before_write;
  std::function<void(const DomainEvent&)> after_write;

  bool record_event(const DomainEvent& event) override {
    if (before_write) before_write(event);
    const bool stored = OrdwynStore::record_event(event);
    if (after_write) after_write(event);
    return stored;
  }

  // Fails the `n`th event (1-based) of `type` with DatabaseUnavailableError.
  void fail_nth(EventType type, int n) {
    auto seen = std::make_shared<int>(0);
    before_write = [type, n, seen](const DomainEvent& event) {
      if (event.event_type() == type && ++*seen == n) {
        throw DatabaseUnavailableError("disk I/O error (injected)");
      }
    };
  }
};

class BatchFixture : public ::testing::Test {
 protected:
  BatchFixture()
      : store_(database_.session_factory()), ctx_(database_.paths(), store_) {}

  const Path& root() const { return root_dir_.path(); }

  Path write(const std::string& relative, const std::string& content = "content") {
    const Path path = root() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  Path mkdir(const std::string& relative) {
    const Path path = root() / relative;
    std::filesystem::create_directories(path);
    return path;
  }
  bool exists(const std::string& relative) const {
    return std::filesystem::exists(std::filesystem::symlink_status(root() / relative));
  }

  Uuid register_root(const Path& path) {
    const ManagedRoot managed =
        ManagedRoot::create(ManagedRootFields{.path = path, .created_at = UtcTime::now()});
    store_.record_managed_root(managed);
    return managed.id();
  }
  Uuid root_id() {
    if (!root_id_) root_id_ = register_root(root());
    return *root_id_;
  }

  // Analyses the root and returns the decision ids of the named files, in
  // the order given.
  std::vector<Uuid> analyze(const std::vector<std::string>& filenames) {
    AnalyzeRootResult result = analyze_managed_root(ctx_, root_id());
    if (!std::holds_alternative<AnalyzedScanResult>(result)) {
      ADD_FAILURE() << "analysis unavailable: " << std::get<ManagedRootUnavailable>(result).detail;
      return {};
    }
    const auto& analysis = std::get<AnalyzedScanResult>(result);
    std::vector<Uuid> ids;
    for (const std::string& name : filenames) {
      bool found = false;
      for (const AnalyzedItem& item : analysis.items) {
        if (item.filename == name) {
          ids.push_back(item.policy_decision_id);
          found = true;
        }
      }
      if (!found) ADD_FAILURE() << "no analysed item " << name;
    }
    return ids;
  }

  PolicyDecision decision_of(const Uuid& policy_decision_id) {
    return std::get<PolicyDecision>(find_policy_decision(store_, policy_decision_id));
  }

  // Stores a review exactly as the review service would.
  void review(const Uuid& policy_decision_id, HumanReviewOutcome outcome) {
    const PolicyDecision decision = decision_of(policy_decision_id);
    const FileProposal proposal =
        std::get<FileProposal>(find_proposal(store_, decision.proposal_id()));
    store_.record_event(
        human_review_recorded_event(HumanReviewEngine().record(decision, proposal, outcome)));
  }

  std::size_t count(EventType type) { return store_.list_events_by_type(type).size(); }

  platform::TempDir root_dir_;
  MigratedDatabase database_;
  SeamStore store_;
  ServiceContext ctx_;
  std::optional<Uuid> root_id_;
};

}  // namespace ordwyn::testing

#endif  // ORDWYN_APPLICATION_BATCH_TEST_SUPPORT_H_
