/*
 * Checks that each record maps to a row of plain texts and numbers and reads back equal, with
 * times normalised to UTC text. It also checks that a row which cannot make a valid record throws
 * MappingError. That error's message starts with the record type and the row's id text, then gives
 * the reason.
 */
#include "ordwyn/persistence/record_mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordwyn/persistence/persistence_errors.h"

namespace ordwyn {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixed ids let the tests spell out expected row texts and the error prefixes that embed an id.
const Uuid kRootId = Uuid::from_text("0b7f1c9e-3a52-4d7e-9a11-2f4c8d6e5a01");
const Uuid kScanId = Uuid::from_text("1c8e2dae-4b63-4e8f-8b22-3a5d9e7f6b12");
const Uuid kFileId = Uuid::from_text("2d9f3ebf-5c74-4f90-9c33-4b6eaf807c23");

// Whole seconds are written with no fraction. Fractions are written as six digits, so the 1.25 s
// completion becomes ".250000".
TEST(RecordMappingTest, ScanRowCarriesTextFormsAndReadsBack) {
  // The start is given at +02:00, so 12:00 local is stored as 10:00:00+00:00, the same instant as
  // written in UTC.
  ScanRun scan = ScanRun::create({.id = kScanId,
                                  .root_path = "/data/photos",
                                  .started_at = UtcTime::parse("2026-03-01T12:00:00+02:00"),
                                  .completed_at = UtcTime::parse("2026-03-01T10:00:01.25Z"),
                                  .files_discovered = 3,
                                  .status = ScanStatus::completed});
  ScanRow row = scan_to_row(scan);
  EXPECT_EQ(row, (ScanRow{kScanId.str(), "/data/photos", "2026-03-01T10:00:00+00:00",
                          "2026-03-01T10:00:01.250000+00:00", 3, "completed"}));
  // Reading back must give a record equal to the original, so the offset text in the input is not
  // significant.
  EXPECT_EQ(row_to_scan(row), scan);
}

TEST(RecordMappingTest, FileObservationRowReadsBackWithAndWithoutOptionalFields) {
  // The path keeps its space and backslash verbatim. The unset sha256, scan id and root id become
  // nullopt rather than empty texts.
  DiscoveredFile bare = DiscoveredFile::create({.id = kFileId,
                                                .path = "/data/a b\\c.txt",
                                                .size_bytes = 0,
                                                .created_at = UtcTime::from_unix_micros(1),
                                                .modified_at = UtcTime::from_unix_micros(2),
                                                .discovered_at = UtcTime::from_unix_micros(3)});
  FileObservationRow bare_row = discovered_file_to_row(bare);
  EXPECT_EQ(bare_row.path, "/data/a b\\c.txt");
  EXPECT_EQ(bare_row.sha256, std::nullopt);
  // One microsecond after the epoch shows the smallest fraction, ".000001".
  EXPECT_EQ(bare_row.created_at, "1970-01-01T00:00:00.000001+00:00");
  EXPECT_EQ(bare_row.managed_root_id, std::nullopt);
  EXPECT_EQ(row_to_discovered_file(bare_row), bare);

  // 1 << 20 is 1048576 bytes. The digest is 64 lower-case hex characters, which the error cases
  // below show is the only accepted case.
  DiscoveredFile full = DiscoveredFile::create({.id = kFileId,
                                                .path = "/data/x.pdf",
                                                .size_bytes = 1 << 20,
                                                .sha256 = std::string(64, 'a'),
                                                .created_at = UtcTime::from_unix_micros(0),
                                                .modified_at = UtcTime::from_unix_micros(0),
                                                .discovered_by_scan_id = kScanId,
                                                .managed_root_id = kRootId});
  FileObservationRow full_row = discovered_file_to_row(full);
  EXPECT_EQ(full_row.discovered_by_scan_id, kScanId.str());
  EXPECT_EQ(full_row.managed_root_id, kRootId.str());
  // Zero microseconds gives a whole second, so no fraction is written.
  EXPECT_EQ(full_row.created_at, "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(row_to_discovered_file(full_row), full);
}

// 5'000'000 µs is exactly 5 s, giving "00:00:05". 6'000'001 µs is 6 s plus 1 µs, giving
// "00:00:06.000001".
TEST(RecordMappingTest, ManagedRootRowReadsBack) {
  ManagedRoot root = ManagedRoot::create({.id = kRootId,
                                          .path = "/home/u/link",
                                          .created_at = UtcTime::from_unix_micros(5'000'000),
                                          .removed_at = UtcTime::from_unix_micros(6'000'001),
                                          .reparse_target = "/mnt/real"});
  ManagedRootRow row = managed_root_to_row(root);
  EXPECT_EQ(row, (ManagedRootRow{kRootId.str(), "/home/u/link", "1970-01-01T00:00:05+00:00",
                                 "1970-01-01T00:00:06.000001+00:00", "/mnt/real"}));
  EXPECT_EQ(row_to_managed_root(row), root);
}

// The payload nests an array with an integer, a real and a string, and an object holding null. Its
// keys are given out of alphabetical order.
TEST(RecordMappingTest, EventPayloadReadsBackWhateverItsSpacingAndKeyOrder) {
  DomainEvent event = DomainEvent::create({.id = kFileId,
                                           .event_type = EventType::destination_setup_started,
                                           .timestamp = UtcTime::parse("2026-03-01T12:00:00+02:00"),
                                           .entity_type = EntityType::destination_setup,
                                           .entity_id = kRootId,
                                           .payload = {{"b", {1, 2.5, "x"}}, {"a", {{"n", nullptr}}}}});
  DomainEventRow row = event_to_row(event);
  EXPECT_EQ(row.event_type, "destination_setup_started");
  EXPECT_EQ(row.entity_type, "destination_setup");
  EXPECT_EQ(row.timestamp, "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(row_to_event(row), event);

  // The keys are reordered, spacing and a newline are added, and 2.5 is written as 2.50. The event
  // still reads back equal, so payloads compare as parsed JSON values, not as text.
  row.payload = "{ \"a\" : {\"n\":null},\n \"b\":[1, 2.50, \"x\"] }";
  EXPECT_EQ(row_to_event(row), event);
}

// Each case starts from a row that maps cleanly and changes exactly one field, so the failure is
// due to that field alone.
TEST(RecordMappingTest, RowsThatMakeNoValidRecordAreMappingErrors) {
  DomainEventRow event_row = event_to_row(DomainEvent::create(
      {.id = kFileId, .event_type = EventType::file_hashed, .timestamp = UtcTime::from_unix_micros(0),
       .entity_type = EntityType::file, .entity_id = kFileId}));
  ScanRow scan_row = scan_to_row(ScanRun::create(
      {.id = kScanId, .root_path = "/r", .started_at = UtcTime::from_unix_micros(10)}));
  ManagedRootRow root_row = managed_root_to_row(
      ManagedRoot::create({.id = kRootId, .path = "/r", .created_at = UtcTime::from_unix_micros(0)}));
  FileObservationRow file_row = discovered_file_to_row(DiscoveredFile::create(
      {.id = kFileId, .path = "/r/f", .size_bytes = 1, .created_at = UtcTime::from_unix_micros(0),
       .modified_at = UtcTime::from_unix_micros(0)}));

  // Holds a label for failure output, the call that must throw, the exact message start and a
  // fragment its reason must contain.
  struct Case {
    const char* name;
    std::function<void()> map;
    std::string prefix;
    const char* reason_part;
  };
  // Takes the row by value and returns the changed copy, so the shared base rows stay valid for
  // every later case.
  auto with = [](auto row, auto change) {
    change(row);
    return row;
  };
  // The event cases all keep the id, so they share one prefix naming kFileId's text.
  const std::string event_prefix = "failed to reconstruct DomainEvent from row id=" + kFileId.str() + ": ";
  // "completed scan without completed_at" relies on scan_row having been built with no completion
  // time. "bad row id" expects the raw id text "xyz" in the prefix, because the id is reported as
  // stored, not as a parsed Uuid.
  const Case cases[] = {
      {"unknown event type",
       [&] { row_to_event(with(event_row, [](auto& r) { r.event_type = "file_renamed"; })); },
       event_prefix, "'file_renamed' is not a valid EventType"},
      {"payload not JSON",
       [&] { row_to_event(with(event_row, [](auto& r) { r.payload = "{\"a\":"; })); },
       event_prefix, "parse error"},
      {"payload not an object",
       [&] { row_to_event(with(event_row, [](auto& r) { r.payload = "[1]"; })); }, event_prefix,
       "payload"},
      {"naive timestamp",
       [&] { row_to_event(with(event_row, [](auto& r) { r.timestamp = "2026-03-01T10:00:00"; })); },
       event_prefix, "naive datetime"},
      {"bad entity id",
       [&] { row_to_event(with(event_row, [](auto& r) { r.entity_id = "not-a-uuid"; })); },
       event_prefix, "entity_id"},
      {"completed scan without completed_at",
       [&] { row_to_scan(with(scan_row, [](auto& r) { r.status = "completed"; })); },
       "failed to reconstruct ScanRun from row id=" + kScanId.str() + ": ",
       "completed_at must be set when status is COMPLETED or FAILED"},
      {"relative root path",
       [&] { row_to_managed_root(with(root_row, [](auto& r) { r.path = "data"; })); },
       "failed to reconstruct ManagedRoot from row id=" + kRootId.str() + ": ",
       "path must be absolute"},
      {"upper-case digest",
       [&] { row_to_discovered_file(with(file_row, [](auto& r) { r.sha256 = std::string(64, 'A'); })); },
       "failed to reconstruct DiscoveredFile from row id=" + kFileId.str() + ": ", "sha256"},
      {"negative size",
       [&] { row_to_discovered_file(with(file_row, [](auto& r) { r.size_bytes = -1; })); },
       "failed to reconstruct DiscoveredFile from row id=" + kFileId.str() + ": ", "size_bytes"},
      {"bad row id",
       [&] { row_to_discovered_file(with(file_row, [](auto& r) { r.id = "xyz"; })); },
       "failed to reconstruct DiscoveredFile from row id=xyz: ", "id"},
  };
  // A call that returns normally is reported with the case name. Any exception other than
  // MappingError is not caught here and fails the whole test.
  for (const auto& c : cases) {
    try {
      c.map();
      ADD_FAILURE() << c.name;
    } catch (const MappingError& error) {
      EXPECT_THAT(error.what(), StartsWith(c.prefix)) << c.name;
      EXPECT_THAT(error.what(), HasSubstr(c.reason_part)) << c.name;
    }
  }
}

}  // namespace
}  // namespace ordwyn
