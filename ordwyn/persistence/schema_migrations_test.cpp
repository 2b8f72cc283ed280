/*
 * Tests the migration tool against scratch databases and script folders written into a temporary
 * directory. Each test writes scripts with script(), loads them through MigrationChain::load, and
 * runs the guard or the upgrade. It then checks the recorded revision through a separate raw
 * connection, and compares dumps or raw file bytes to show nothing changed. Early tests cover the
 * ini lookup and parser, middle ones the header and chain rules and the transaction handling, and
 * the last two check the shipped scripts' schema and that the repository's lookups use indexes.
 */
#include "ordwyn/persistence/schema_migrations.h"

#include <fstream>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/persistence/repositories.h"

namespace ordwyn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Creates missing parent folders first. The stream is a temporary, so the file is written,
// truncating any old content, and closed when the statement ends.
void write_file(const Path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds the two header lines parse_script requires. For example, script("r2", "r1", "X;") gives
// "-- revision: r2\n-- down_revision: r1\nX;".
std::string script(const std::string& revision, const std::string& down, const std::string& sql) {
  return "-- revision: " + revision + "\n-- down_revision: " + down + "\n" + sql;
}

// A scratch database with its own script folder.
class MigrationsTest : public ::testing::Test {
 protected:
  // The database lives under appdata in the temporary folder. engine_ comes from the application's
  // engine factory, while several tests build plain engines for the same file.
  MigrationsTest()
      : paths_(AppPaths::from_root(temp_.path() / "appdata")),
        engine_(create_engine_and_session_factory(paths_).engine) {}

  // The scripts sit outside appdata, so removing them never touches the database.
  Path scripts() const { return temp_.path() / "scripts"; }
  void add_script(const std::string& file, const std::string& text) {
    write_file(scripts() / file, text);
  }
  // Reloads from disk on every call, so scripts added later in a test are seen.
  MigrationChain chain() const { return MigrationChain::load(scripts()); }
  // Uses a raw connection separate from engine_, so it reads only what was committed.
  std::optional<std::string> recorded() const {
    auto connection = testing::raw_connection(paths_.database_path());
    return read_recorded_revision(connection);
  }
  // Doubles single quotes to form a SQL literal. This is an UPDATE, so the revision table and its
  // row must already exist, which means at least one upgrade has run.
  void record(const std::string& revision) {
    auto connection = testing::raw_connection(paths_.database_path());
    std::string literal;
    for (char c : revision) literal += c == '\'' ? std::string("''") : std::string(1, c);
    connection.exec("UPDATE ordwyn_schema_revision SET revision = '" + literal + "'");
  }
  std::string dump() const { return testing::dump_database(paths_.database_path()); }

  platform::TempDir temp_;
  AppPaths paths_;
  std::shared_ptr<const DatabaseEngine> engine_;
};

TEST_F(MigrationsTest, ConfigIsFoundBesideTheProgramElseInTheSourceCheckout) {
  // The test binary has an ini beside it, so the first candidate wins.
  EXPECT_EQ(default_migration_config_path(running_program_dir()),
            running_program_dir() / "migrations.ini");

  // No ini beside the program: the source checkout's own.
  Path fallback = default_migration_config_path(temp_.path());
  // The temporary folder has no ini, so the source checkout's is used. It is identified by its
  // folder name, and its script folder must exist.
  EXPECT_EQ(fallback.filename(), "migrations.ini");
  EXPECT_EQ(fallback.parent_path().filename(), "persistence");
  EXPECT_TRUE(std::filesystem::is_directory(load_migration_config(fallback).script_location));

  // Once an ini exists beside the given folder, it is preferred over the checkout's.
  write_file(temp_.path() / "migrations.ini", "[migrations]\nscript_location = s\n");
  EXPECT_EQ(default_migration_config_path(temp_.path()), temp_.path() / "migrations.ini");
}

TEST_F(MigrationsTest, ConfigPathsAreTakenFromTheIniFolder) {
  // The [loggers] section and its key are ignored, and the '#' and ';' lines are comments. The
  // relative script_location resolves from cfg, and the absolute database_path is kept as given.
  write_file(temp_.path() / "cfg" / "migrations.ini",
             "# comment\n[loggers]\nkeys = root\n\n[migrations]\n; another\n"
             "script_location = ../scripts\ndatabase_path = /elsewhere/db.sqlite3\n");
  auto config = load_migration_config(temp_.path() / "cfg" / "migrations.ini");
  EXPECT_EQ(config.script_location, temp_.path() / "scripts");
  EXPECT_EQ(config.database_path, Path("/elsewhere/db.sqlite3"));
  EXPECT_EQ(config.config_file, temp_.path() / "cfg" / "migrations.ini");
}

TEST_F(MigrationsTest, BrokenConfigsAreRefused) {
  // Each ini text is paired with a fragment of the error it must raise. The missing file after the
  // loop covers the read failure.
  const std::pair<const char*, const char*> cases[] = {
      {"[migrations]\n", "names no script_location"},
      {"[migrations]\nscript_location =\n", "names no script_location"},
      {"[migrations]\nscript_location = a\nscript_location = b\n", "given twice"},
      {"[migrations]\nscript_locaton = a\n", "unknown key"},
      {"[migrations\nscript_location = a\n", "malformed section"},
      {"[migrations]\nscript_location\n", "expected 'key = value'"},
  };
  for (const auto& [text, message] : cases) {
    write_file(temp_.path() / "migrations.ini", text);
    try {
      load_migration_config(temp_.path() / "migrations.ini");
      // Reached only if no exception was thrown.
      ADD_FAILURE() << text;
    } catch (const MigrationError& error) {
      EXPECT_THAT(error.what(), HasSubstr(message)) << text;
    }
  }
  EXPECT_THROW(load_migration_config(temp_.path() / "missing.ini"), MigrationError);
}

TEST_F(MigrationsTest, ScriptsFormOneChainWhateverTheirFileNames) {
  // File names sort opposite to the chain: a.sql holds the second revision, yet the order follows
  // down_revision. notes.txt is ignored because only .sql files are read.
  add_script("b.sql", script("0001_first", "none", "CREATE TABLE a (x);"));
  add_script("a.sql", script("0002_second", "0001_first", "CREATE TABLE b (x);"));
  add_script("notes.txt", "not a script");
  auto loaded = chain();
  std::vector<std::string> ids;
  for (const auto& s : loaded.revisions()) ids.push_back(s.revision);
  EXPECT_THAT(ids, ElementsAre("0001_first", "0002_second"));
  EXPECT_EQ(loaded.head(), "0002_second");
}

TEST_F(MigrationsTest, ScriptSetsThatAreNotOneChainAreRefused) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* message;
  };
  // In "cycle" the base r1 exists, but r2 and r3 follow each other and are never reached. In "no
  // start" each script follows another, so none follows none. "bad id" fails on the space.
  const Case cases[] = {
      {"empty folder", {}, "no revision scripts"},
      {"no header", {{"a.sql", "CREATE TABLE a (x);"}}, "no '-- revision:' header"},
      {"no down_revision", {{"a.sql", "-- revision: r1\nCREATE TABLE a (x);"}}, "no '-- down_revision:'"},
      {"bad id", {{"a.sql", script("r 1", "none", "")}}, "invalid revision id"},
      {"shipped twice", {{"a.sql", script("r1", "none", "")}, {"b.sql", script("r1", "none", "")}}, "shipped twice"},
      {"two starts", {{"a.sql", script("r1", "none", "")}, {"b.sql", script("r2", "none", "")}}, "both follow none"},
      {"branch",
       {{"a.sql", script("r1", "none", "")}, {"b.sql", script("r2", "r1", "")}, {"c.sql", script("r3", "r1", "")}},
       "both follow r1"},
      {"unknown parent", {{"a.sql", script("r1", "none", "")}, {"b.sql", script("r2", "r9", "")}}, "not shipped"},
      {"cycle",
       {{"a.sql", script("r1", "none", "")}, {"b.sql", script("r2", "r3", "")}, {"c.sql", script("r3", "r2", "")}},
       "do not form one chain"},
      {"no start", {{"a.sql", script("r1", "r2", "")}, {"b.sql", script("r2", "r1", "")}}, "no start"},
  };
  for (const auto& c : cases) {
    // The folder is emptied and recreated, so each case sees only its own files. "empty folder"
    // relies on the folder existing with nothing in it.
    std::filesystem::remove_all(scripts());
    std::filesystem::create_directories(scripts());
    for (const auto& [file, text] : c.files) add_script(file, text);
    try {
      chain();
      ADD_FAILURE() << c.name;
    } catch (const MigrationError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.name;
    }
  }
}

TEST_F(MigrationsTest, UpgradeAppliesEachRevisionOnceAndLogsIt) {
  // The trailing comment leaves a tail with no statement, which exercises run_script's
  // null-statement path.
  add_script("1.sql", script("0001_first", "none", "CREATE TABLE a (x);\n-- trailing comment\n"));
  // Before the first upgrade there is no revision table, so nothing is recorded.
  EXPECT_EQ(recorded(), std::nullopt);
  std::ostringstream log;
  EXPECT_THAT(upgrade_to_head(*engine_, chain(), &log), ElementsAre("0001_first"));
  EXPECT_EQ(recorded(), "0001_first");

  // Newer scripts arrive: only the new revision runs.
  add_script("2.sql", script("0002_second", "0001_first",
                             "CREATE TABLE b (x);\nINSERT INTO b SELECT x FROM a;"));
  // Only the new revision runs. The log accumulates across calls, so the expected text holds both
  // lines, the first starting from <base>.
  EXPECT_THAT(upgrade_to_head(*engine_, chain(), &log), ElementsAre("0002_second"));
  EXPECT_EQ(recorded(), "0002_second");
  EXPECT_EQ(log.str(),
            "INFO  [ordwyn.persistence.migrations] Running upgrade <base> -> 0001_first\n"
            "INFO  [ordwyn.persistence.migrations] Running upgrade 0001_first -> 0002_second\n");

  // At the head nothing changes.
  std::string before = dump();
  // The dump comparison shows that a call at the head writes nothing.
  EXPECT_TRUE(upgrade_to_head(*engine_, chain(), &log).empty());
  EXPECT_EQ(dump(), before);
}

TEST_F(MigrationsTest, AFailingRevisionLeavesTheOldRevisionAndNoHalfBuiltTable) {
  add_script("1.sql", script("0001_first", "none", "CREATE TABLE a (x);"));
  upgrade_to_head(*engine_, chain(), nullptr);
  std::string before = dump();

  // The third statement fails after two succeeded. The whole revision must roll back, so the table
  // "half" and its row vanish and the fourth statement never runs.
  add_script("2.sql", script("0002_broken", "0001_first",
                             "CREATE TABLE half (x);\nINSERT INTO half VALUES (1);\n"
                             "INSERT INTO no_such_table VALUES (2);\nCREATE TABLE never (x);"));
  try {
    upgrade_to_head(*engine_, chain(), nullptr);
    FAIL() << "a failing script was reported as applied";
  } catch (const MigrationError& error) {
    EXPECT_THAT(error.what(), HasSubstr("revision 0002_broken failed and was rolled back"));
    // SQLite's own message is carried into the MigrationError text.
    EXPECT_THAT(error.what(), HasSubstr("no such table: no_such_table"));
  }
  EXPECT_EQ(recorded(), "0001_first");
  EXPECT_EQ(dump(), before);
}

TEST_F(MigrationsTest, ScriptsMayNotEndTheToolsTransaction) {
  add_script("1.sql", script("0001_first", "none", "CREATE TABLE a (x);"));
  upgrade_to_head(*engine_, chain(), nullptr);
  std::string before = dump();
  // Each statement must be refused before it runs. The second one checks that comments are skipped
  // and lowercase is matched. The table created before it must also roll back, as the dump shows.
  for (const char* statement : {"COMMIT;", "/* c */ end transaction;", "BEGIN;", "savepoint s;",
                                "ROLLBACK;"}) {
    // The old 2.sql is removed, so each pass ships exactly one second revision.
    std::filesystem::remove(scripts() / "2.sql");
    add_script("2.sql", script("0002_sneaky", "0001_first",
                               std::string("CREATE TABLE sneaky (x);\n") + statement +
                                   "\nCREATE TABLE after (x);"));
    EXPECT_THROW(upgrade_to_head(*engine_, chain(), nullptr), MigrationError) << statement;
    EXPECT_EQ(recorded(), "0001_first") << statement;
    EXPECT_EQ(dump(), before) << statement;
  }
}

// The full expected text, compared with EXPECT_STREQ, so any change of wording fails.
constexpr const char* kMismatchMessage =
    "database schema is at revision '9999_from_a_newer_build', which this VORLEN build's bundled "
    "migrations do not recognize -- this usually means a newer VORLEN build (or a development "
    "run) already upgraded this database further than this installed build can read. Install the "
    "latest VORLEN build to continue; no existing data has been modified.";

// The guard must pass three states: no revision before any upgrade, the head after one, and an
// older shipped revision set with record().
TEST_F(MigrationsTest, GuardPassesNoRevisionAndEveryShippedRevision) {
  add_script("1.sql", script("0001_first", "none", "CREATE TABLE a (x);"));
  add_script("2.sql", script("0002_second", "0001_first", "CREATE TABLE b (x);"));
  auto plain = DatabaseEngine::plain(paths_.database_path());
  EXPECT_NO_THROW(ensure_current_revision_is_known(*plain, chain().revision_ids()));
  upgrade_to_head(*engine_, chain(), nullptr);
  EXPECT_NO_THROW(ensure_current_revision_is_known(*plain, chain().revision_ids()));
  record("0001_first");
  EXPECT_NO_THROW(ensure_current_revision_is_known(*plain, chain().revision_ids()));
}

TEST_F(MigrationsTest, GuardAndUpgradeRefuseAnUnknownRevisionAndChangeNothing) {
  // The shipped chain builds the real schema, so a row can be added to one of its tables. The
  // revision is then replaced with one no script names.
  upgrade_to_head(*engine_, testing::shipped_chain(), nullptr);
  {
    auto connection = testing::raw_connection(paths_.database_path());
    connection.exec(
        "INSERT INTO managed_roots (id, path, created_at) VALUES "
        "('7d444840-9dc0-11d1-b245-5ffdce74fad2', '/data', '2026-01-01T00:00:00+00:00')");
  }
  record("9999_from_a_newer_build");
  // Every connection is closed: the write-ahead log is folded into the file.
  const std::string bytes = testing::file_bytes(paths_.database_path());
  const std::string before = dump();

  // The guard runs once through a plain engine and once through the application's engine. It
  // always opens its own query_only connection, so the file must stay byte-identical both times.
  for (auto engine : {DatabaseEngine::plain(paths_.database_path()), engine_}) {
    try {
      ensure_current_revision_is_known(*engine, testing::shipped_chain().revision_ids());
      FAIL() << "unknown revision passed the guard";
    } catch (const SchemaVersionMismatchError& error) {
      EXPECT_STREQ(error.what(), kMismatchMessage);
    }
    EXPECT_EQ(testing::file_bytes(paths_.database_path()), bytes);
  }
  auto plain = DatabaseEngine::plain(paths_.database_path());
  try {
    // The upgrade refuses too, before any write transaction, leaving both the bytes and the
    // contents alone.
    upgrade_to_head(*plain, testing::shipped_chain(), nullptr);
    FAIL() << "upgraded from an unknown revision";
  } catch (const SchemaVersionMismatchError& error) {
    EXPECT_STREQ(error.what(), kMismatchMessage);
  }
  EXPECT_EQ(testing::file_bytes(paths_.database_path()), bytes);
  EXPECT_EQ(dump(), before);
}

// The revision is always named as a single-quoted literal, escaped inside.
TEST_F(MigrationsTest, GuardQuotesTheRecordedRevisionInSingleQuotes) {
  upgrade_to_head(*engine_, testing::shipped_chain(), nullptr);
  struct Case {
    std::string recorded;
    std::string quoted;
  };
  // Traced through single_quoted: the first value splits at its quote into two pieces joined by
  // \'. A double quote is kept as is, a backslash is doubled, and a newline becomes \n.
  const Case cases[] = {
      {"9999_it's_newer", "'9999_it\\'s_newer'"},
      {"a\"b'c", "'a\"b\\'c'"},
      {"back\\slash'", "'back\\\\slash\\''"},
      {"line\nbreak", "'line\\nbreak'"},
  };
  for (const Case& c : cases) {
    // record writes the raw value straight into the row, bypassing the id rules scripts must
    // follow, so the guard sees text no script could name.
    record(c.recorded);
    try {
      ensure_current_revision_is_known(*engine_, testing::shipped_chain().revision_ids());
      FAIL() << "unknown revision passed the guard";
    } catch (const SchemaVersionMismatchError& error) {
      const std::string text = error.what();
      // Only the text before ", which" is compared, since the quoted revision is what this test
      // checks.
      EXPECT_EQ(text.substr(0, text.find(", which")), "database schema is at revision " + c.quoted);
    }
  }
}

TEST_F(MigrationsTest, GuardOnAMissingDatabaseIsUnavailableAndCreatesNothing) {
  // Neither the file nor its folder exists.
  Path missing = temp_.path() / "nowhere" / "ordwyn.sqlite3";
  EXPECT_THROW(ensure_current_revision_is_known(*DatabaseEngine::plain(missing), {"0001"}),
               DatabaseUnavailableError);
  // The failed open must leave the missing folder uncreated.
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

TEST_F(MigrationsTest, StartUpSequenceUsesTheGivenDatabaseAndRefusesAnUnknownRevision) {
  // The ini names other.sqlite3, but the start-up sequence is given the fixture's database path,
  // which must win.
  write_file(temp_.path() / "cfg" / "migrations.ini",
             "[migrations]\nscript_location = ../scripts\ndatabase_path = other.sqlite3\n");
  add_script("1.sql", script("0001_first", "none", "CREATE TABLE a (x);"));
  const Path ini = temp_.path() / "cfg" / "migrations.ini";
  std::ostringstream log;
  EXPECT_THAT(guard_and_upgrade_to_head(ini, paths_.database_path(), &log), ElementsAre("0001_first"));
  EXPECT_EQ(recorded(), "0001_first");
  // The database the ini names was never created.
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "cfg" / "other.sqlite3"));
  // A second run at the head applies nothing.
  EXPECT_TRUE(guard_and_upgrade_to_head(ini, paths_.database_path(), &log).empty());

  // An unknown revision makes the third run fail in the guard. The bytes and the log show nothing
  // else happened.
  record("0007_unknown");
  const std::string bytes = testing::file_bytes(paths_.database_path());
  EXPECT_THROW(guard_and_upgrade_to_head(ini, paths_.database_path(), &log),
               SchemaVersionMismatchError);
  EXPECT_EQ(testing::file_bytes(paths_.database_path()), bytes);
  EXPECT_EQ(log.str(), "INFO  [ordwyn.persistence.migrations] Running upgrade <base> -> 0001_first\n");
}

// The shipped head builds exactly the four tables with their named checks,
// keys and indexes, and every text column has text affinity.
TEST_F(MigrationsTest, ShippedHeadBuildsTheSchema) {
  // The expected list is sorted by type, then name, matching the ORDER BY. SQLite's automatic
  // indexes are excluded because their names are generated.
  upgrade_to_head(*engine_, testing::shipped_chain(), nullptr);
  auto connection = testing::raw_connection(paths_.database_path());
  std::vector<std::string> objects;
  {
    SqliteStatement s(connection,
                      "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE "
                      "'sqlite_autoindex%' ORDER BY type, name");
    while (s.step()) objects.push_back(s.column_text(0));
  }
  EXPECT_THAT(objects,
              ElementsAre("index ix_domain_events_entity", "index ix_domain_events_timestamp",
                          "index ix_domain_events_type_timestamp",
                          "index ix_file_observations_managed_root_id",
                          "index ix_file_observations_path", "index ix_file_observations_scan_id",
                          "index ux_managed_roots_active_path", "table domain_events",
                          "table file_observations", "table managed_roots",
                          "table ordwyn_schema_revision", "table scans"));

  // Column, declared type, NOT NULL, primary key.
  std::map<std::string, std::vector<std::string>> columns;
  for (const char* table : {"scans", "file_observations", "managed_roots", "domain_events"}) {
    // Each row renders as "name type notnull pk"; for example, "id VARCHAR(36) 1 1" is a non-null
    // primary key.
    SqliteStatement s(connection, std::string("SELECT name, type, \"notnull\", pk FROM "
                                              "pragma_table_info('") + table + "')");
    while (s.step()) {
      columns[table].push_back(s.column_text(0) + " " + s.column_text(1) + " " +
                               s.column_text(2) + " " + s.column_text(3));
    }
  }
  EXPECT_THAT(columns["scans"],
              ElementsAre("id VARCHAR(36) 1 1", "root_path TEXT 1 0", "started_at VARCHAR(32) 1 0",
                          "completed_at VARCHAR(32) 0 0", "files_discovered INTEGER 1 0",
                          "status VARCHAR(16) 1 0"));
  EXPECT_THAT(columns["file_observations"],
              ElementsAre("id VARCHAR(36) 1 1", "path TEXT 1 0", "size_bytes INTEGER 1 0",
                          "sha256 VARCHAR(64) 0 0", "created_at VARCHAR(32) 1 0",
                          "modified_at VARCHAR(32) 1 0", "discovered_at VARCHAR(32) 1 0",
                          "discovered_by_scan_id VARCHAR(36) 0 0",
                          "managed_root_id VARCHAR(36) 0 0"));
  EXPECT_THAT(columns["managed_roots"],
              ElementsAre("id VARCHAR(36) 1 1", "path TEXT 1 0", "created_at VARCHAR(32) 1 0",
                          "removed_at VARCHAR(32) 0 0", "reparse_target TEXT 0 0"));
  EXPECT_THAT(columns["domain_events"],
              ElementsAre("id VARCHAR(36) 1 1", "event_type VARCHAR(32) 1 0",
                          "timestamp VARCHAR(32) 1 0", "entity_type TEXT 1 0",
                          "entity_id VARCHAR(36) 1 0", "payload TEXT 1 0"));

  // A text that looks like a number stays text in every text column.
  connection.exec(
      "INSERT INTO domain_events VALUES ('1', '2', '3', '4', '5', '6');"
      "INSERT INTO scans (id, root_path, started_at, completed_at, status) VALUES "
      "('7', '8', '9', '10', 'running');");
  // A number-like text such as '1' would be stored as a number in a column with numeric affinity,
  // so every typeof must say text. files_discovered is left out of the insert, so its default
  // shows up as 0.
  EXPECT_EQ(connection.query_text("SELECT group_concat(typeof(id) || typeof(event_type) || "
                                  "typeof(timestamp) || typeof(entity_type) || typeof(entity_id) "
                                  "|| typeof(payload)) FROM domain_events"),
            "texttexttexttexttexttext");
  EXPECT_EQ(connection.query_text("SELECT typeof(id) || typeof(root_path) || typeof(started_at) "
                                  "|| typeof(completed_at) || files_discovered FROM scans"),
            "texttexttexttext0");

  // The named checks are the ones that refuse.
  const std::pair<const char*, const char*> refusals[] = {
      {"INSERT INTO scans (id, root_path, started_at, files_discovered, status) VALUES "
       "('a', '/r', 't', -1, 'running')",
       "ck_scans_files_discovered_nonneg"},
      {"INSERT INTO scans (id, root_path, started_at, status) VALUES ('b', '/r', 't', 'done')",
       "ck_scans_status_valid"},
      {"INSERT INTO file_observations (id, path, size_bytes, created_at, modified_at, "
       "discovered_at) VALUES ('c', '/f', -1, 't', 't', 't')",
       "ck_file_observations_size_nonneg"},
      {"INSERT INTO file_observations (id, path, size_bytes, sha256, created_at, modified_at, "
       "discovered_at) VALUES ('d', '/f', 1, 'abc', 't', 't', 't')",
       "ck_file_observations_sha256_len"},
      {"INSERT INTO scans (id, root_path, started_at, status) VALUES (NULL, '/r', 't', 'running')",
       "NOT NULL constraint failed: scans.id"},
  };
  // Each insert breaks one rule, and the error must be a constraint failure naming it. The last
  // insert checks NOT NULL on id, since SQLite otherwise lets a non-INTEGER primary key hold NULL.
  for (const auto& [sql, name] : refusals) {
    try {
      connection.exec(sql);
      ADD_FAILURE() << sql;
    } catch (const SqliteError& error) {
      EXPECT_TRUE(error.is_constraint()) << sql;
      EXPECT_THAT(error.what(), HasSubstr(name)) << sql;
    }
  }
}

// Rebuilding history reads events by entity and by type again and again:
// every lookup the store makes must be served by an index, never a scan.
TEST_F(MigrationsTest, EveryLookupOfTheStoreUsesAnIndex) {
  upgrade_to_head(*engine_, testing::shipped_chain(), nullptr);
  auto connection = testing::raw_connection(paths_.database_path());
  int lookups = 0;
  // Only statements with " WHERE " have lookups to check. Counting them keeps an empty statement
  // list from passing the test vacuously.
  for (const auto& sql : repository_statements()) {
    if (sql.find(" WHERE ") == std::string::npos) continue;
    ++lookups;
    SqliteStatement plan(connection, "EXPLAIN QUERY PLAN " + sql);
    std::string details;
    while (plan.step()) details += plan.column_text(3) + "; ";
    // Column 3 of EXPLAIN QUERY PLAN is the detail text, e.g. "SEARCH ... USING INDEX ...". Any
    // "SCAN " entry means a pass over a whole table or index, which is refused.
    EXPECT_THAT(details, HasSubstr("USING ")) << sql;
    EXPECT_THAT(details, ::testing::Not(HasSubstr("SCAN "))) << sql << "\n" << details;
  }
  EXPECT_GT(lookups, 0);
}

}  // namespace
}  // namespace ordwyn
