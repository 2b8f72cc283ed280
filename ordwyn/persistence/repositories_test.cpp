#include "ordwyn/persistence/repositories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/persistence/persistence_test_support.h"

namespace ordwyn {
namespace {

UtcTime at(std::int64_t seconds, std::int64_t micros = 0) {
  return UtcTime::from_unix_micros(1'770'000'000'000'000 + seconds * 1'000'000 + micros);
}

// The ids a plain filter over the whole event table gives, in store order:
// what every read by type must answer, whichever index serves it.
std::vector<std::string> ids_where(const Path& database, const std::string& condition,
                                   const std::string& event_type, const std::string& text = "") {
  auto connection = testing::raw_connection(database);
  SqliteStatement s(connection, "SELECT id FROM domain_events AS r WHERE r.event_type = ?1 AND (" +
                                    condition + ") ORDER BY timestamp, id");
  s.bind(1, event_type);
  if (condition.find("?2") != std::string::npos) s.bind(2, text);
  std::vector<std::string> ids;
  while (s.step()) ids.push_back(s.column_text(0));
  return ids;
}

std::vector<std::string> ids_of(const std::vector<DomainEvent>& events) {
  std::vector<std::string> ids;
  for (const auto& event : events) ids.push_back(event.id().str());
  return ids;
}

// Events of every type, each type against the entity type it is recorded
// against and against another one (a row that breaks the pairing must
// still be found by type), with shared and distinct timestamps, entities
// that hold one type alone or several, and payloads with and without the
// text the narrowed read looks for, or an escape.
std::vector<DomainEvent> mixed_events(int round) {
  std::vector<DomainEvent> events;
  const Uuid shared = Uuid::new_v4();
  for (std::size_t i = 0; i < enum_size<EventType>(); ++i) {
    const auto type = static_cast<EventType>(i);
    for (std::size_t e = 0; e < enum_size<EntityType>(); e += 3) {
      const auto entity_type = static_cast<EntityType>(e);
      const Json payload = e % 2 == 0 ? Json{{"path", "/r/needle" + std::to_string(i)}}
                                      : Json{{"note", "hay\u00e9"}};
      events.push_back(DomainEvent::create({.event_type = type,
                                            .timestamp = at(round * 100 + (i + e) % 7, e),
                                            .entity_type = entity_type,
                                            .entity_id = e == 3 ? shared : Uuid::new_v4(),
                                            .payload = payload}));
    }
  }
  return events;
}

// Reads by type (all, narrowed to a text, alone on their entity) answer as
// the plain filter for every type, on a database upgraded from before the
// type index left out the analysis events and after more events came.
TEST(RepositoriesTest, ReadsByTypeAnswerAsAPlainFilterForEveryType) {
  platform::TempDir temp;
  const AppPaths paths = AppPaths::from_root(temp.path() / "appdata");
  EngineAndSessionFactory created = create_engine_and_session_factory(paths);
  const MigrationChain shipped = testing::shipped_chain();
  std::vector<RevisionScript> before(shipped.revisions().begin(), shipped.revisions().end());
  while (!before.empty() && before.back().revision != "0002_events_by_type_index") before.pop_back();
  ASSERT_FALSE(before.empty());
  upgrade_to_head(*created.engine, MigrationChain::from_scripts(before), nullptr);

  OrdwynStore store(created.session_factory);
  for (const auto& event : mixed_events(0)) store.record_event(event);
  upgrade_to_head(*created.engine, shipped, nullptr);
  for (const auto& event : mixed_events(1)) store.record_event(event);

  const std::string alone =
      "NOT EXISTS (SELECT 1 FROM domain_events AS t WHERE t.entity_type = r.entity_type AND "
      "t.entity_id = r.entity_id AND t.event_type <> r.event_type)";
  const std::string containing =
      "instr(r.payload, ?2) > 0 OR instr(r.payload, '\\') > 0 OR NOT json_valid(r.payload)";
  for (std::size_t i = 0; i < enum_size<EventType>(); ++i) {
    const auto type = static_cast<EventType>(i);
    const std::string text = to_string(type);
    const std::string needle = "needle" + std::to_string(i);
    const auto all = ids_where(paths.database_path(), "1", text);
    EXPECT_EQ(all.size(), 2 * ((enum_size<EntityType>() + 2) / 3)) << text;
    EXPECT_EQ(ids_of(store.list_events_by_type(type)), all) << text;
    EXPECT_EQ(ids_of(store.list_events_by_type_alone(type)),
              ids_where(paths.database_path(), alone, text))
        << text;
    EXPECT_EQ(ids_of(store.list_events_by_type_containing(type, needle)),
              ids_where(paths.database_path(), containing, text, needle))
        << text;
  }
}

}  // namespace
}  // namespace ordwyn
