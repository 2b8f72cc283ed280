// Schema migrations: configuration, revision scripts, the revision guard and
// the upgrade to the newest revision.
//
// Layout of the shipped data files (beside the agent program, and in the
// source checkout next to this code):
//
//   migrations.ini              [migrations]
//                               script_location = migrations
//                               ; database_path = ordwyn.sqlite3  (optional)
//   migrations/0001_initial.sql -- revision: 0001_initial
//                               -- down_revision: none
//                               CREATE TABLE ...;
//
// A relative script_location or database_path is taken from the folder of
// the ini file. Every *.sql file in the script folder is one revision; its
// leading comment lines name the revision and the one it follows ("none" for
// the first). The revisions must form one chain; its last one is the head.
// Scripts hold plain SQL and no transaction statements: the tool wraps each
// revision, together with the update of the revision table, in one
// transaction, so a failure or crash leaves the old revision or the new one,
// never half of a revision.
//
// The database records its revision in the one-row table
// "ordwyn_schema_revision"; a database that has never been migrated has no
// such table (or no row) and no revision.
#ifndef ORDWYN_PERSISTENCE_SCHEMA_MIGRATIONS_H_
#define ORDWYN_PERSISTENCE_SCHEMA_MIGRATIONS_H_

#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ordwyn/domain/validators.h"
#include "ordwyn/persistence/database_engine.h"

namespace ordwyn {

inline constexpr const char* kMigrationConfigFilename = "migrations.ini";
inline constexpr const char* kRevisionTable = "ordwyn_schema_revision";

// The configuration or the scripts are missing, unreadable or inconsistent,
// or a revision script failed (its transaction is rolled back). Database
// failures of the operational kind are DatabaseUnavailableError instead.
class MigrationError : public std::runtime_error {
 public:
  explicit MigrationError(const std::string& message) : std::runtime_error(message) {}
};

struct MigrationConfig {
  Path config_file;                    // the ini file it was read from
  Path script_location;                // absolute folder of the scripts
  std::optional<Path> database_path;   // the ini's database, if it names one
};

// Where migrations.ini is looked for: in `program_dir` (the folder of the
// running program: the installed agent and every built binary have the data
// files beside them), else in the source checkout this code was built from.
// Returns the first that exists; throws MigrationError when neither does.
Path default_migration_config_path(const Path& program_dir);
// The folder of the running executable, links resolved (/proc/self/exe).
Path running_program_dir();

// Reads the ini file. Throws MigrationError.
MigrationConfig load_migration_config(const Path& config_file);

struct RevisionScript {
  std::string revision;
  std::optional<std::string> down_revision;  // nullopt: the first revision
  Path file;
  std::string sql;
};

// The shipped revisions as one chain, oldest first.
class MigrationChain {
 public:
  // Reads every *.sql file of the folder and checks that they form one
  // chain: unique ids, one first revision, every down_revision shipped, no
  // branch, no cycle. Throws MigrationError.
  static MigrationChain load(const Path& script_location);
  static MigrationChain from_scripts(std::vector<RevisionScript> scripts);

  const std::vector<RevisionScript>& revisions() const { return ordered_; }
  const std::string& head() const { return ordered_.back().revision; }
  std::set<std::string> revision_ids() const;
  bool contains(const std::string& revision) const { return revision_ids().count(revision) > 0; }

 private:
  explicit MigrationChain(std::vector<RevisionScript> ordered) : ordered_(std::move(ordered)) {}
  std::vector<RevisionScript> ordered_;
};

// The revision recorded in the database, or nullopt when it was never
// migrated. Reads only. Throws SqliteError.
std::optional<std::string> read_recorded_revision(SqliteConnection& connection);

// Returns when the database records no revision or one of `shipped`; else
// throws SchemaVersionMismatchError ("database schema is at revision '...',
// which this VORLEN build's bundled migrations do not recognize -- ...").
// Opens one connection that is refused every write (PRAGMA query_only), so
// it changes nothing in the database. Open failures: DatabaseUnavailableError.
void ensure_current_revision_is_known(const DatabaseEngine& engine,
                                      const std::set<std::string>& shipped);

// Brings the database at engine.database_path() to the chain's head, one
// revision per transaction (BEGIN IMMEDIATE, the script, the revision row,
// COMMIT). A database already at the head is left unchanged. Refuses an
// unknown recorded revision like the guard, before any statement runs.
// Writes one INFO line per applied revision to `log` (none when null).
// Returns the revisions applied. Throws MigrationError when a script fails,
// DatabaseUnavailableError for operational failures.
std::vector<std::string> upgrade_to_head(const DatabaseEngine& engine,
                                         const MigrationChain& chain, std::ostream* log);

// The agent's start-up sequence for its schema: reads `config_file`, points
// the migrations at `database_path` (whatever the file names), loads the
// scripts, runs the revision guard on a plain engine of its own (closed right
// after), then upgrades to the head on another plain engine. Returns the
// revisions applied. Throws MigrationError, SchemaVersionMismatchError (the
// database untouched) or DatabaseUnavailableError.
std::vector<std::string> guard_and_upgrade_to_head(const Path& config_file,
                                                   const Path& database_path, std::ostream* log,
                                                   EngineOptions options = {});

}  // namespace ordwyn

#endif  // ORDWYN_PERSISTENCE_SCHEMA_MIGRATIONS_H_
