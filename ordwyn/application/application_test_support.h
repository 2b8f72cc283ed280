// Shared test support for the application service: a real database file at
// the shipped head in a fresh temporary folder, a store over it, a service
// context, a folder for managed roots, and helpers to store events exactly
// as given (also payload text no builder would write).
#ifndef ORDWYN_APPLICATION_APPLICATION_TEST_SUPPORT_H_
#define ORDWYN_APPLICATION_APPLICATION_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ordwyn/application/queries.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/human_review_engine/human_review_engine.h"

#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::testing {

// A fixed instant plus `seconds`: events get distinct, ordered times.
inline UtcTime test_time(std::int64_t seconds) {
  return UtcTime::from_unix_micros((1'780'000'000LL + seconds) * 1'000'000LL);
}

inline DomainEvent make_event(EventType type, EntityType entity_type, const Uuid& entity_id,
                              Json payload, const UtcTime& timestamp) {
  return DomainEvent::create(DomainEventFields{
      .event_type = type,
      .timestamp = timestamp,
      .entity_type = entity_type,
      .entity_id = entity_id,
      .payload = std::move(payload),
  });
}

class ApplicationFixture : public ::testing::Test {
 protected:
  ApplicationFixture() : store_(database_.session_factory()), ctx_(database_.paths(), store_) {}

  // Creates (with parents) and returns folders_/relative.
  Path make_folder(const std::string& relative) {
    const Path path = folders_.path() / relative;
    std::filesystem::create_directories(path);
    return path;
  }

  Path write_file(const Path& path, const std::string& content = "content") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Stores the row as given: the payload text goes in verbatim.
  void insert_raw_event(const Uuid& id, EventType type, const UtcTime& timestamp,
                        EntityType entity_type, const Uuid& entity_id,
                        const std::string& payload_text) {
    auto connection = raw_connection(database_.database());
    SqliteStatement insert(connection,
                           "INSERT INTO domain_events (id, event_type, timestamp, entity_type, "
                           "entity_id, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.bind(1, id.str());
    insert.bind(2, to_string(type));
    insert.bind(3, timestamp.payload_text());
    insert.bind(4, to_string(entity_type));
    insert.bind(5, entity_id.str());
    insert.bind(6, payload_text);
    insert.run();
  }

  platform::TempDir folders_;
  MigratedDatabase database_;
  OrdwynStore store_;
  ServiceContext ctx_;
};

// A managed tree for operation tests: a temporary folder to register as a
// root, a real database at head, a store of type StoreT over it and a
// service context. Files are written relative to the root.
template <class StoreT>
class ManagedTreeFixture : public ::testing::Test {
 protected:
  ManagedTreeFixture() : store_(database_.session_factory()), ctx_(database_.paths(), store_) {}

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

  // Registers `path` (a resolved folder) as an active managed root.
  Uuid register_root(const Path& path) {
    const ManagedRoot managed =
        ManagedRoot::create(ManagedRootFields{.path = path, .created_at = UtcTime::now()});
    store_.record_managed_root(managed);
    return managed.id();
  }
  // The fixture's own root, registered once.
  Uuid root_id() {
    if (!root_id_) root_id_ = register_root(root());
    return *root_id_;
  }

  PolicyDecision decision_of(const Uuid& policy_decision_id) {
    return std::get<PolicyDecision>(find_policy_decision(store_, policy_decision_id));
  }

  // Stores a review exactly as the review service would.
  void record_review(const Uuid& policy_decision_id, HumanReviewOutcome outcome) {
    const PolicyDecision decision = decision_of(policy_decision_id);
    const FileProposal proposal =
        std::get<FileProposal>(find_proposal(store_, decision.proposal_id()));
    store_.record_event(
        human_review_recorded_event(HumanReviewEngine().record(decision, proposal, outcome)));
  }

  platform::TempDir root_dir_;
  MigratedDatabase database_;
  StoreT store_;
  ServiceContext ctx_;
  std::optional<Uuid> root_id_;
};

}  // namespace ordwyn::testing

#endif  // ORDWYN_APPLICATION_APPLICATION_TEST_SUPPORT_H_
