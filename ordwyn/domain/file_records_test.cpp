/*
 * Tests the three records through their public interface: derived filename and extension,
 * defaults, and field validation that names every failing field. It also covers with_sha256
 * keeping identity, JSON round trips and refusals, the ScanRun cross-field rules and both evolve
 * forms, and ManagedRoot activity. The record_testing helpers turn a thrown error into its field
 * names, its single reason or its plain message, which the cases compare with exact lists and
 * texts.
 */
#include "ordwyn/domain/file_records.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/domain/record_test_support.h"
#include "ordwyn/domain/validation_error.h"

namespace ordwyn {
namespace {

using record_testing::at;
using record_testing::failing_fields;
using record_testing::only_reason;
using record_testing::plain_error;

// 64 lower-case hex characters, the one digest shape that passes; the refusal cases vary the
// length, case and alphabet around it.
const std::string kDigest(64, 'a');

// Valid fields with every optional set except sha256, so each case spoils one thing and any
// failure comes from that spoil.
DiscoveredFileFields file_fields() {
  return DiscoveredFileFields{
      .path = "/home/ana/Descargas/informe.PDF",
      .size_bytes = 1024,
      .created_at = at("2026-03-01T09:00:00+00:00"),
      .modified_at = at("2026-03-01T09:30:00.250000+00:00"),
      .discovered_at = at("2026-03-02T10:00:00+00:00"),
      .discovered_by_scan_id = Uuid::new_v4(),
      .managed_root_id = Uuid::new_v4(),
  };
}

// ---------------------------------------------------------------------------
// DiscoveredFile

TEST(DiscoveredFileTest, DerivesFilenameAndExtensionFromPath) {
  struct Case {
    const char* path;
    const char* filename;
    const char* extension;
  };
  // Each row gives a path, its expected filename and its expected extension. Rows with byte
  // escapes compare exact UTF-8 bytes, and the last row checks that a non-UTF-8 suffix keeps its
  // other bytes while its ASCII letters are lowered.
  const Case cases[] = {
      {"/a/archivo.tar.gz", "archivo.tar.gz", "gz"},
      {"/a/.bashrc", ".bashrc", ""},
      {"/a/notas.", "notas.", ""},
      {"/a/Informe.PDF", "Informe.PDF", "pdf"},
      {"/a/sin_extension", "sin_extension", ""},
      {"/a/..x", "..x", "x"},
      {"/a/.config.JSON", ".config.JSON", "json"},
      {"/a/foto.JPÉG", "foto.JPÉG", "jpég"},
      {"/a/cancion.ÄÖÜ", "cancion.ÄÖÜ", "äöü"},
      {"/a/x.\xc4\xb0", "x.\xc4\xb0", "i\xcc\x87"},  // İ: full mapping, i + combining dot
      {"/a/x.\xce\xa3\xce\x91\xce\xa3", "x.\xce\xa3\xce\x91\xce\xa3",
       "\xcf\x83\xce\xb1\xcf\x82"},  // ΣΑΣ: final sigma
      {"/a/dir.d/readme", "readme", ""},  // a dot in a folder name does not count
      {"/a/b.TXT/", "b.TXT", "txt"},      // a trailing separator is ignored
      {"/a/x.\xff" "AB", "x.\xff" "AB", "\xff" "ab"},  // not UTF-8: ASCII lowered, rest kept
  };
  for (const auto& c : cases) {
    auto fields = file_fields();
    // Only the path changes per row, so every other field stays valid and create cannot fail for
    // another reason.
    fields.path = c.path;
    DiscoveredFile file = DiscoveredFile::create(fields);
    EXPECT_EQ(file.filename(), c.filename) << c.path;
    EXPECT_EQ(file.extension(), c.extension) << c.path;
  }
}

TEST(DiscoveredFileTest, DefaultsGiveFreshIdNowAndAbsentDigest) {
  // Read before create, so discovered_at can be bounded by the clock on both sides.
  UtcTime before = UtcTime::now();
  DiscoveredFile file = DiscoveredFile::create({.path = "/x/y",
                                                .size_bytes = 0,
                                                .created_at = at("2026-01-01T00:00:00Z"),
                                                .modified_at = at("2026-01-01T00:00:00Z")});
  // Version 4 marks a freshly generated id.
  EXPECT_EQ(file.id().version(), 4);
  EXPECT_GE(file.discovered_at(), before);
  EXPECT_LE(file.discovered_at(), UtcTime::now());
  EXPECT_FALSE(file.sha256());
  EXPECT_FALSE(file.discovered_by_scan_id());
  EXPECT_FALSE(file.managed_root_id());
  // file_fields sets no id, so two creates from equal fields must get different ids.
  EXPECT_NE(DiscoveredFile::create(file_fields()).id(), DiscoveredFile::create(file_fields()).id());
}

TEST(DiscoveredFileTest, RefusesInvalidFieldsNamingEachOne) {
  struct Case {
    const char* name;
    std::function<void(DiscoveredFileFields&)> spoil;
    std::vector<std::string> fields;
  };
  // Digests of 63 and 65 characters, and 64 of the wrong kind, are all refused; only exactly 64
  // lower-case hex characters pass.
  const Case cases[] = {
      {"relative path", [](auto& f) { f.path = "Descargas/a.txt"; }, {"path"}},
      {"empty path", [](auto& f) { f.path = ""; }, {"path"}},
      {"negative size", [](auto& f) { f.size_bytes = -1; }, {"size_bytes"}},
      {"digest of 63", [](auto& f) { f.sha256 = std::string(63, 'a'); }, {"sha256"}},
      {"digest of 65", [](auto& f) { f.sha256 = std::string(65, 'a'); }, {"sha256"}},
      {"upper-case digest", [](auto& f) { f.sha256 = std::string(64, 'A'); }, {"sha256"}},
      {"non-hex digest", [](auto& f) { f.sha256 = std::string(64, 'g'); }, {"sha256"}},
      {"all at once",
       [](auto& f) {
         // The three spoils are independent, so the expected list shows every field reported in
         // one error, in check order.
         f.path = "rel";
         f.size_bytes = -5;
         f.sha256 = "";
       },
       {"path", "size_bytes", "sha256"}},
  };
  for (const auto& c : cases) {
    auto fields = file_fields();
    c.spoil(fields);
    // The vectors are compared in order, so the order of the checks in create is part of what is
    // tested.
    EXPECT_EQ(failing_fields([&] { DiscoveredFile::create(fields); }), c.fields) << c.name;
  }
  auto fields = file_fields();
  fields.path = "rel/a.txt";
  // The reason quotes the rejected value.
  EXPECT_EQ(only_reason([&] { DiscoveredFile::create(fields); }),
            "path must be absolute, got: 'rel/a.txt'");
}

TEST(DiscoveredFileTest, WithSha256KeepsIdentityAndRevalidates) {
  DiscoveredFile file = DiscoveredFile::create(file_fields());
  DiscoveredFile hashed = file.with_sha256(kDigest);
  EXPECT_EQ(hashed.sha256(), kDigest);
  EXPECT_FALSE(file.sha256());  // the original is untouched
  DiscoveredFileFields expected = file.fields();
  expected.sha256 = kDigest;
  // Equality with a record built from the same fields shows that with_sha256 changes nothing else,
  // including the defaulted id and discovered_at.
  EXPECT_EQ(hashed, DiscoveredFile::create(expected));
  EXPECT_EQ(hashed.id(), file.id());
  EXPECT_EQ(hashed.discovered_at(), file.discovered_at());
  EXPECT_EQ(hashed.discovered_by_scan_id(), file.discovered_by_scan_id());
  EXPECT_EQ(hashed.managed_root_id(), file.managed_root_id());

  std::string upper = kDigest;
  // A single upper-case character is enough for the new digest to be refused.
  upper[0] = 'A';
  EXPECT_EQ(failing_fields([&] { file.with_sha256(upper); }), std::vector<std::string>{"sha256"});
}

TEST(DiscoveredFileTest, RoundTripsThroughJsonInFieldOrder) {
  auto fields = file_fields();
  fields.sha256 = kDigest;
  // Given at +02:00, this time is expected back as 09:00 at +00:00, the same instant.
  fields.created_at = at("2026-03-01T11:00:00+02:00");
  DiscoveredFile file = DiscoveredFile::create(fields);
  Json out = file.to_json();
  std::vector<std::string> keys;
  // The expected keys follow the field declaration order, not alphabetical order.
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "size_bytes", "sha256", "created_at",
                                            "modified_at", "discovered_at",
                                            "discovered_by_scan_id", "managed_root_id"}));
  EXPECT_EQ(out["created_at"], "2026-03-01T09:00:00+00:00");
  // Fractional seconds are kept to the microsecond and written with six digits.
  EXPECT_EQ(out["modified_at"], "2026-03-01T09:30:00.250000+00:00");
  EXPECT_EQ(out["path"], "/home/ana/Descargas/informe.PDF");
  EXPECT_EQ(out["size_bytes"], 1024);
  EXPECT_EQ(DiscoveredFile::from_json(out), file);

  // Every optional is left out here, which checks that the nulls written by to_json read back as
  // absent.
  DiscoveredFile bare = DiscoveredFile::create({.path = "/x",
                                                .size_bytes = 1,
                                                .created_at = at("2026-01-01T00:00:00Z"),
                                                .modified_at = at("2026-01-01T00:00:00Z")});
  Json bare_json = bare.to_json();
  EXPECT_TRUE(bare_json["sha256"].is_null());
  EXPECT_TRUE(bare_json["managed_root_id"].is_null());
  EXPECT_EQ(DiscoveredFile::from_json(bare_json), bare);
}

TEST(DiscoveredFileTest, FromJsonRefusesUndeclaredMissingNaiveAndMistypedFields) {
  Json good = DiscoveredFile::create(file_fields()).to_json();
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    std::vector<std::string> fields;
  };
  // Undeclared names are refused even with a null value, so null does not excuse an unknown field.
  const Case cases[] = {
      {"undeclared", [](Json& j) { j["colour"] = "red"; }, {"colour"}},
      {"undeclared even when null", [](Json& j) { j["extension"] = nullptr; }, {"extension"}},
      {"missing path", [](Json& j) { j.erase("path"); }, {"path"}},
      {"null size", [](Json& j) { j["size_bytes"] = nullptr; }, {"size_bytes"}},
      {"naive created_at", [](Json& j) { j["created_at"] = "2026-03-01T09:00:00"; }, {"created_at"}},
      {"naive discovered_at", [](Json& j) { j["discovered_at"] = "2026-03-01 09:00"; },
       {"discovered_at"}},
      {"size as text", [](Json& j) { j["size_bytes"] = "12"; }, {"size_bytes"}},
      {"fractional size", [](Json& j) { j["size_bytes"] = 1.5; }, {"size_bytes"}},
      {"bad scan id", [](Json& j) { j["discovered_by_scan_id"] = "nope"; },
       {"discovered_by_scan_id"}},
      {"not an object", [](Json& j) { j = Json::array(); }, {"__root__"}},
  };
  // Only membership is checked, because one spoil may fail several fields (a non-object root is
  // reported as __root__); the list must not be empty.
  for (const auto& c : cases) {
    Json j = good;
    c.spoil(j);
    auto fields = failing_fields([&] { DiscoveredFile::from_json(j); });
    for (const auto& f : c.fields) {
      EXPECT_NE(std::find(fields.begin(), fields.end(), f), fields.end()) << c.name;
    }
    EXPECT_FALSE(fields.empty()) << c.name;
  }
  Json naive = good;
  // A time without an offset is refused rather than taken as UTC.
  naive["modified_at"] = "2026-03-01T09:00:00";
  EXPECT_EQ(only_reason([&] { DiscoveredFile::from_json(naive); }),
            "datetime must be timezone-aware, got naive datetime: '2026-03-01T09:00:00'");
}

TEST(DiscoveredFileTest, FromJsonAppliesDefaultsForLeftOutFields) {
  // Only the four required fields are given; the other five take the create defaults.
  Json j = {{"path", "/x/a.txt"},
            {"size_bytes", 3},
            {"created_at", "2026-01-01T00:00:00Z"},
            {"modified_at", "2026-01-01T00:00:00Z"}};
  DiscoveredFile file = DiscoveredFile::from_json(j);
  EXPECT_EQ(file.id().version(), 4);
  EXPECT_FALSE(file.sha256());
  EXPECT_FALSE(file.managed_root_id());
}

// ---------------------------------------------------------------------------
// ScanRun

ScanRun running_run() {
  // A running scan with no end time, which the evolve tests start from.
  return ScanRun::create({.root_path = "/home/ana/Descargas",
                          .started_at = at("2026-03-01T10:00:00+00:00"),
                          .status = ScanStatus::running});
}

TEST(ScanRunTest, DefaultsArePendingWithNoFiles) {
  ScanRun run = ScanRun::create({.root_path = "/r", .started_at = at("2026-03-01T10:00:00Z")});
  EXPECT_EQ(run.status(), ScanStatus::pending);
  EXPECT_EQ(run.files_discovered(), 0);
  EXPECT_FALSE(run.completed_at());
  EXPECT_EQ(run.id().version(), 4);
}

TEST(ScanRunTest, AppliesCrossFieldRulesInOrder) {
  const UtcTime start = at("2026-03-01T10:00:00+00:00");
  // Built from unix microseconds, so it lies exactly one microsecond before start.
  const UtcTime one_micro_before = UtcTime::from_unix_micros(start.unix_micros() - 1);
  const std::string kNeedsEnd = "completed_at must be set when status is COMPLETED or FAILED";
  const std::string kBeforeStart = "completed_at cannot be before started_at";
  struct Case {
    ScanStatus status;
    std::optional<UtcTime> completed_at;
    std::string reason;  // empty: accepted
  };
  // The rows cover each status with and without an end time. An end equal to start is accepted,
  // and the last row shows that the order rule applies even to pending.
  const Case cases[] = {
      {ScanStatus::pending, std::nullopt, ""},
      {ScanStatus::running, std::nullopt, ""},
      {ScanStatus::running, start, ""},  // no rule forbids an early end time
      {ScanStatus::completed, std::nullopt, kNeedsEnd},
      {ScanStatus::failed, std::nullopt, kNeedsEnd},
      {ScanStatus::completed, start, ""},
      {ScanStatus::failed, at("2026-03-01T10:05:00Z"), ""},
      {ScanStatus::completed, one_micro_before, kBeforeStart},
      {ScanStatus::pending, one_micro_before, kBeforeStart},
  };
  for (const auto& c : cases) {
    auto build = [&] {
      ScanRun::create({.root_path = "/r",
                       .started_at = start,
                       .completed_at = c.completed_at,
                       .status = c.status});
    };
    // to_string gives the status text used to label a failing row.
    std::string label = to_string(c.status);
    if (c.reason.empty()) {
      EXPECT_NO_THROW(build()) << label;
    } else {
      EXPECT_EQ(only_reason(build), c.reason) << label;
      EXPECT_EQ(failing_fields(build), std::vector<std::string>{"completed_at"}) << label;
    }
  }
  // Field rules come first: a bad field is reported without the cross rules.
  EXPECT_EQ(failing_fields([&] {
              // completed without completed_at would also break the first cross rule, yet only the
              // two field errors are expected.
              ScanRun::create({.root_path = "rel",
                               .started_at = start,
                               .files_discovered = -1,
                               .status = ScanStatus::completed});
            }),
            (std::vector<std::string>{"root_path", "files_discovered"}));
}

TEST(ScanRunTest, EvolveBuildsTheNextSnapshotAllOrNothing) {
  ScanRun run = running_run();
  const UtcTime end = at("2026-03-01T10:02:00Z");

  // Status completed alone breaks the first rule; in the JSON form, the valid files_discovered
  // change is refused along with it.
  EXPECT_THROW(run.evolve(ScanRunChanges{.status = ScanStatus::completed}), DomainValidationError);
  EXPECT_THROW(run.evolve_json(Json{{"status", "completed"}, {"files_discovered", 7}}),
               DomainValidationError);

  ScanRun done = run.evolve({.status = ScanStatus::completed, .completed_at = end,
                             .files_discovered = 7});
  EXPECT_EQ(done.status(), ScanStatus::completed);
  EXPECT_EQ(done.completed_at(), end);
  EXPECT_EQ(done.files_discovered(), 7);
  EXPECT_EQ(done.id(), run.id());
  EXPECT_EQ(done.root_path(), run.root_path());
  EXPECT_EQ(done.started_at(), run.started_at());
  EXPECT_EQ(run.status(), ScanStatus::running);  // the old snapshot stays

  // The same end time given at +02:00 normalizes to the same instant, so both evolve forms give
  // equal snapshots, ids included.
  ScanRun same = run.evolve_json(
      Json{{"status", "completed"}, {"completed_at", "2026-03-01T12:02:00+02:00"},
           {"files_discovered", 7}});
  EXPECT_EQ(same, done);

  // Clearing completed_at is a change too.
  ScanRun cleared = done.evolve({.status = ScanStatus::running,
                                 .completed_at = std::optional<UtcTime>()});
  // Status went back to running in the same change; otherwise clearing the end time would break
  // the first rule. JSON null clears it too.
  EXPECT_FALSE(cleared.completed_at());
  EXPECT_FALSE(run.evolve_json(Json{{"completed_at", nullptr}}).completed_at());

  // Any status may follow any other when the rules hold.
  EXPECT_EQ(done.evolve({.status = ScanStatus::pending}).status(), ScanStatus::pending);
  // With no changes, the result equals the original, id included.
  EXPECT_EQ(run.evolve(ScanRunChanges{}), run);
}

TEST(ScanRunTest, EvolveRefusesNamesOutsideTheEvolvableFields) {
  ScanRun run = running_run();
  struct Case {
    Json changes;
    std::string message;
  };
  // Both name lists in the message are sorted, whatever order the object gave them in.
  const Case cases[] = {
      {Json{{"id", Uuid::new_v4().str()}},
       "evolve() cannot modify ['id']; only ['completed_at', 'files_discovered', 'status'] may "
       "be changed"},
      {Json{{"started_at", "bad"}, {"root_path", "/x"}, {"status", "completed"}, {"colour", 1}},
       "evolve() cannot modify ['colour', 'root_path', 'started_at']; only ['completed_at', "
       "'files_discovered', 'status'] may be changed"},
  };
  for (const auto& c : cases) {
    // The message must match exactly, brackets and quotes included.
    std::string message = plain_error([&] { run.evolve_json(c.changes); });
    EXPECT_EQ(message, c.message) << c.changes.dump();
  }
  // Values are not even looked at when a name is refused.
  try {
    // An invalid status sits beside a refused name; catching DomainValidationError would mean
    // values were read first.
    run.evolve_json(Json{{"status", "not-a-status"}, {"id", nullptr}});
    FAIL();
  } catch (const DomainValidationError&) {
    FAIL() << "validated before refusing the name";
  } catch (const std::invalid_argument& e) {
    // rfind at position 0 checks that the message starts with this prefix.
    EXPECT_EQ(std::string(e.what()).rfind("evolve() cannot modify ['id']", 0), 0u);
  }
}

TEST(ScanRunTest, RoundTripsThroughJsonAndRefusesBadInput) {
  // Ends one microsecond after start with status failed, so the second rule passes narrowly.
  ScanRun done = running_run().evolve(
      {.status = ScanStatus::failed, .completed_at = at("2026-03-01T10:00:00.000001Z"),
       .files_discovered = 3});
  Json out = done.to_json();
  // Comparing dump() text checks every key and value at once.
  EXPECT_EQ(out.dump(),
            Json({{"id", done.id().str()},
                  {"root_path", "/home/ana/Descargas"},
                  {"started_at", "2026-03-01T10:00:00+00:00"},
                  {"completed_at", "2026-03-01T10:00:00.000001+00:00"},
                  {"files_discovered", 3},
                  {"status", "failed"}})
                .dump());
  EXPECT_EQ(ScanRun::from_json(out), done);

  Json extra = out;
  extra["finished"] = true;
  EXPECT_EQ(failing_fields([&] { ScanRun::from_json(extra); }), std::vector<std::string>{"finished"});
  Json naive = out;
  naive["started_at"] = "2026-03-01T10:00:00";
  EXPECT_EQ(failing_fields([&] { ScanRun::from_json(naive); }),
            std::vector<std::string>{"started_at"});
  Json bad_status = out;
  bad_status["status"] = "COMPLETED";
  // Status text is case-sensitive, and the message names the type from EnumText.
  EXPECT_EQ(only_reason([&] { ScanRun::from_json(bad_status); }),
            "'COMPLETED' is not a valid ScanStatus");
}

// ---------------------------------------------------------------------------
// ManagedRoot

TEST(ManagedRootTest, ActiveUntilRemovedAndRoundTrips) {
  ManagedRoot active = ManagedRoot::create(
      {.path = "/home/ana/Descargas", .created_at = at("2026-03-01T10:00:00Z")});
  EXPECT_TRUE(active.is_active());
  EXPECT_FALSE(active.reparse_target());
  EXPECT_EQ(active.id().version(), 4);

  // Removal is a new record built from fields() with removed_at set, so the id carries over.
  ManagedRootFields removed_fields = active.fields();
  removed_fields.removed_at = at("2026-03-02T10:00:00Z");
  removed_fields.reparse_target = "/mnt/datos/descargas";
  ManagedRoot removed = ManagedRoot::create(removed_fields);
  EXPECT_FALSE(removed.is_active());
  EXPECT_EQ(removed.id(), active.id());

  // Both the active and the removed record must read back equal.
  for (const ManagedRoot& root : {active, removed}) {
    Json out = root.to_json();
    EXPECT_EQ(ManagedRoot::from_json(out), root);
  }
  Json out = removed.to_json();
  EXPECT_EQ(out["removed_at"], "2026-03-02T10:00:00+00:00");
  EXPECT_EQ(out["reparse_target"], "/mnt/datos/descargas");
  EXPECT_TRUE(active.to_json()["removed_at"].is_null());
}

TEST(ManagedRootTest, RefusesRelativePathUndeclaredFieldsAndNaiveTimes) {
  EXPECT_EQ(failing_fields([] {
              ManagedRoot::create({.path = "Descargas", .created_at = UtcTime::now()});
            }),
            std::vector<std::string>{"path"});
  // "active" is undeclared even though is_active exists; only stored fields are accepted.
  Json j = {{"path", "/x"}, {"created_at", "2026-03-01T10:00:00Z"}, {"active", true}};
  EXPECT_EQ(failing_fields([&] { ManagedRoot::from_json(j); }), std::vector<std::string>{"active"});
  j.erase("active");
  // A naive time is refused for an optional field too.
  j["removed_at"] = "2026-03-01T11:00:00";
  EXPECT_EQ(failing_fields([&] { ManagedRoot::from_json(j); }),
            std::vector<std::string>{"removed_at"});
  // null counts as absent, so the root reads back as active.
  j["removed_at"] = nullptr;
  EXPECT_TRUE(ManagedRoot::from_json(j).is_active());
}

}  // namespace
}  // namespace ordwyn
