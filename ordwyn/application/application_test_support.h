// Shared test support for the application service: a real database file at
// the shipped head in a fresh temporary folder, a store over it, a service
// context, a folder for managed roots, and helpers to store events exactly
// as given (also payload text no builder would write).
#ifndef ORDWYN_APPLICATION_APPLICATION_TEST_SUPPORT_H_
#define ORDWYN_APPLICATION_APPLICATION_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace ordwyn::testing

#endif  // ORDWYN_APPLICATION_APPLICATION_TEST_SUPPORT_H_
