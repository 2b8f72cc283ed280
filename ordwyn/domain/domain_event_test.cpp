/*
 * Checks the DomainEvent rules: defaults for id, time and payload, refused payloads with their
 * exact reasons and JSON paths, a round trip through to_json and from_json, values cast out of
 * range, and from_json naming several faulty fields in one error.
 */
#include "ordwyn/domain/domain_event.h"

#include <cmath>

#include <gtest/gtest.h>

#include "ordwyn/domain/validation_error.h"

namespace ordwyn {
namespace {

TEST(DomainEventTest, DefaultsGiveFreshIdCurrentTimeAndEmptyPayload) {
  UtcTime before = UtcTime::now();
  Uuid entity = Uuid::new_v4();
  DomainEvent e = DomainEvent::create(
      {.event_type = EventType::file_discovered, .entity_type = EntityType::file, .entity_id = entity});
  EXPECT_EQ(e.id().version(), 4);
  EXPECT_NE(e.id(), entity);
  // The default time must fall between two now() readings taken around create.
  EXPECT_GE(e.timestamp(), before);
  EXPECT_LE(e.timestamp(), UtcTime::now());
  EXPECT_TRUE(e.payload().is_object());
  EXPECT_TRUE(e.payload().empty());
}

TEST(DomainEventTest, RefusesPayloadsJsonCannotCarry) {
  struct Case {
    const char* name;
    Json payload;
    std::string reason;
  };
  // Each reason ends with a JSON pointer to the bad value. HUGE_VAL is the second array element,
  // so its path is /x/1; the bad-key case has no path.
  const Case cases[] = {
      {"nan", Json{{"x", std::nan("")}},
       "payload must be JSON-serializable: Out of range float values are not JSON compliant (at /x)"},
      {"infinity", Json{{"ok", "fine"}, {"x", Json::array({1, HUGE_VAL})}},
       "payload must be JSON-serializable: Out of range float values are not JSON compliant (at "
       "/x/1)"},
      {"bad utf8", Json{{"x", Json{{"y", std::string("\xff\xfe")}}}},
       "payload must be JSON-serializable: text is not valid UTF-8 (at /x/y)"},
      {"bad utf8 key", Json{{"x", Json{{std::string("\xff"), 1}}}},
       "payload must be JSON-serializable: key is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    try {
      DomainEvent::create({.event_type = EventType::file_hashed,
                           .entity_type = EntityType::file,
                           .entity_id = Uuid::new_v4(),
                           .payload = c.payload});
      // Reached only when create did not throw for this case.
      ADD_FAILURE() << c.name;
    } catch (const DomainValidationError& e) {
      ASSERT_EQ(e.errors().size(), 1u) << c.name;
      EXPECT_EQ(e.errors()[0].field, "payload");
      EXPECT_EQ(e.errors()[0].reason, c.reason) << c.name;
    }
  }
  // An array payload fails the is_object check before any serializability check.
  EXPECT_THROW(DomainEvent::create({.event_type = EventType::file_hashed,
                                    .entity_type = EntityType::file,
                                    .entity_id = Uuid::new_v4(),
                                    .payload = Json::array()}),
               DomainValidationError);
}

TEST(DomainEventTest, WritesOutPlainJsonInFieldOrderAndReadsBack) {
  Json payload = {{"b", Json::array({1, Json{{"nested", true}}})}, {"a", nullptr}};
  DomainEvent e = DomainEvent::create({.event_type = EventType::proposal_created,
                                       .timestamp = UtcTime::parse("2026-03-01T12:00:00.5+02:00"),
                                       .entity_type = EntityType::proposal,
                                       .entity_id = Uuid::new_v4(),
                                       .payload = payload});
  Json out = e.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "event_type", "timestamp", "entity_type",
                                            "entity_id", "payload"}));
  // 12:00:00.5 at +02:00 becomes 10:00:00 UTC, written with six fraction digits.
  EXPECT_EQ(out["timestamp"], "2026-03-01T10:00:00.500000+00:00");
  // The key "b" comes before "a", so equal dumps show that insertion order survives the freeze and
  // thaw rather than being sorted.
  EXPECT_EQ(out["payload"].dump(), payload.dump());  // member order kept
  // The defaulted operator== compares all six fields, payload included.
  EXPECT_EQ(DomainEvent::from_json(out), e);
}

TEST(DomainEventTest, AnEnumeratorForcedOutOfRangeIsRefused) {
  try {
    DomainEvent::create({.event_type = static_cast<EventType>(99),
                         .entity_type = static_cast<EntityType>(10),
                         .entity_id = Uuid::new_v4()});
    FAIL();
  } catch (const DomainValidationError& e) {
    EXPECT_TRUE(e.names("event_type"));
    EXPECT_TRUE(e.names("entity_type"));
  }
  EXPECT_EQ(to_text(EventType::destination_setup_completed), "destination_setup_completed");
}

TEST(DomainEventTest, FromJsonRefusesUndeclaredMissingAndInvalidFields) {
  // entity_id is missing, the timestamp has no offset, and "colour" is undeclared. id and payload
  // are absent but have defaults.
  Json j = {{"event_type", "no_such_type"}, {"entity_type", "file"}, {"colour", "red"},
            {"timestamp", "2026-03-01T12:00:00"}};
  try {
    DomainEvent::from_json(j);
    FAIL();
  } catch (const DomainValidationError& e) {
    EXPECT_TRUE(e.names("colour"));
    EXPECT_TRUE(e.names("event_type"));
    EXPECT_TRUE(e.names("entity_id"));
    EXPECT_TRUE(e.names("timestamp"));
    // The valid entity_type must not be named among the errors.
    EXPECT_FALSE(e.names("entity_type"));
  }
}

}  // namespace
}  // namespace ordwyn
