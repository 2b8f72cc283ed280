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
#include "ordwyn/application/application_test_support.h"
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

class BatchFixture : public ManagedTreeFixture<SeamStore> {
 protected:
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

  std::size_t count(EventType type) { return store_.list_events_by_type(type).size(); }

};

}  // namespace ordwyn::testing

#endif  // ORDWYN_APPLICATION_BATCH_TEST_SUPPORT_H_
