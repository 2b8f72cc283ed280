// Test fixture for analysis, review, apply, undo and restore: a real
// managed folder and a real database at head, a store whose writes can be
// made to fail, and a service context over them.
#ifndef ORDWYN_APPLICATION_SINGLE_APPLY_TEST_SUPPORT_H_
#define ORDWYN_APPLICATION_SINGLE_APPLY_TEST_SUPPORT_H_

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/application/analysis.h"
#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::testing {

// A real store whose record_event and record_analyzed_file can be made to
// throw DatabaseUnavailableError for chosen calls.
class FaultyStore : public OrdwynStore {
 public:
  using OrdwynStore::OrdwynStore;

  // Called with each event about to be recorded; true makes that write fail
  // (nothing of it is stored).
  std::function<bool(const DomainEvent&)> fail_event;
  // Fails the analysed-file write with this 1-based call number.
  std::optional<int> fail_analyzed_call;
  // Makes that call throw std::invalid_argument instead, as a record that
  // cannot be built would (not a store failure).
  std::optional<int> refuse_analyzed_call;

  bool record_event(const DomainEvent& event) override {
    if (fail_event && fail_event(event)) {
      throw DatabaseUnavailableError("injected: disk I/O error");
    }
    return OrdwynStore::record_event(event);
  }

  void record_analyzed_file(const HashSuccess& hashed, const DomainEvent& classified,
                            const DomainEvent& proposal_created,
                            const DomainEvent& policy_evaluated) override {
    ++analyzed_calls_;
    if (fail_analyzed_call && *fail_analyzed_call == analyzed_calls_) {
      throw DatabaseUnavailableError("injected: disk I/O error");
    }
    if (refuse_analyzed_call && *refuse_analyzed_call == analyzed_calls_) {
      throw std::invalid_argument("injected: record refused");
    }
    OrdwynStore::record_analyzed_file(hashed, classified, proposal_created, policy_evaluated);
  }

 private:
  int analyzed_calls_ = 0;
};

class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture()
      : store_(database_.session_factory()),
        root_path_(folders_.path() / "root"),
        ctx_(database_.paths(), store_) {
    std::filesystem::create_directory(root_path_);
  }

  // Registers root() directly in the store (registration has its own tests).
  Uuid register_root() {
    const ManagedRoot root = ManagedRoot::create({.path = root_path_, .created_at = ctx_.now()});
    store_.record_managed_root(root);
    return root.id();
  }

  Path write_file(const std::string& relative, const std::string& content = "content") {
    const Path path = root_path_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  AnalyzedScanResult analyze(const Uuid& root_id) {
    auto result = analyze_managed_root(ctx_, root_id);
    if (!std::holds_alternative<AnalyzedScanResult>(result)) {
      throw std::runtime_error("analysis found the root unavailable");
    }
    return std::get<AnalyzedScanResult>(std::move(result));
  }

  static const AnalyzedItem& item_named(const AnalyzedScanResult& result,
                                        const std::string& filename) {
    auto it = std::find_if(result.items.begin(), result.items.end(),
                           [&](const AnalyzedItem& item) { return item.filename == filename; });
    if (it == result.items.end()) throw std::runtime_error("no analysed item " + filename);
    return *it;
  }

  // Analyses root() with the single file `relative` and returns its item.
  AnalyzedItem analyse_one(const std::string& relative, const std::string& content = "content") {
    if (!root_id_) root_id_ = register_root();
    write_file(relative, content);
    const AnalyzedScanResult result = analyze(*root_id_);
    return item_named(result, Path(relative).filename().native());
  }

  std::vector<DomainEvent> events_of(EventType type) const {
    return store_.list_events_by_type(type);
  }

  std::size_t count_events(EventType type) const { return events_of(type).size(); }

  const Path& root() const { return root_path_; }
  const ServiceContext& ctx() const { return ctx_; }
  FaultyStore& store() { return store_; }
  const MigratedDatabase& database() const { return database_; }

  platform::TempDir folders_;
  MigratedDatabase database_;
  FaultyStore store_;
  Path root_path_;
  ServiceContext ctx_;
  std::optional<Uuid> root_id_;
};

}  // namespace ordwyn::testing

#endif  // ORDWYN_APPLICATION_SINGLE_APPLY_TEST_SUPPORT_H_
