// Agent bootstrap: where the agent keeps its state, and the objects that
// serve every command. Runs once, on the main thread, after the handshake
// and before the reader and worker start. Any failure ends the start, with
// two exceptions: settlement's own failures are reported and the start goes
// on (a repair, not a condition of serving), unless they show a damaged
// database; and a lock file of an earlier build is left alone.
#ifndef ORDWYN_DESKTOP_API_BOOTSTRAP_H_
#define ORDWYN_DESKTOP_API_BOOTSTRAP_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ordwyn/application/ordwyn_application_service.h"
#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/persistence/database_engine.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/platform/file_lock.h"

namespace ordwyn {

// AppPaths of the application-data root the environment names, first match
// winning, an empty variable counting as unset:
// ORDWYN_DESKTOP_APP_DATA_ROOT taken literally; else $APPDATA/Ordwyn; else
// <home>/.ordwyn, home from $HOME or the password database. Throws
// std::invalid_argument for a relative root, std::runtime_error when no
// home folder can be found.
AppPaths default_agent_app_paths();

// Guards and upgrades the schema of the database of `paths` to the newest
// shipped revision (migrations.ini found beside the running program, else
// in the source checkout). Writes one INFO line per applied revision to
// `log` (none when null). Throws MigrationError, SchemaVersionMismatchError
// (database untouched) or DatabaseUnavailableError.
void upgrade_schema_to_head(const AppPaths& paths, std::ostream* log);

// Creates the root folder (with its parents); refuses an empty file beside
// a log (refuse_empty_file_beside_log) and a database still damaged
// (refuse_damaged_database) before anything opens it for writing; then
// creates the database file when there is none, proves a connection, and
// guards and upgrades the schema. The caller owns the engine and disposes
// of it when the agent ends.
EngineAndSessionFactory open_agent_database(const AppPaths& paths, std::ostream* log);

// Before SQLite opens the file: a main file of 0 bytes beside a log that
// holds frames (a kill left the log, the main file was lost) would make
// SQLite delete the log and start an empty history. Throws
// DatabaseUnavailableError then, the log left as it is; nothing otherwise.
void refuse_empty_file_beside_log(const Path& database);

// Before anything is written: when an earlier agent left the damage marker
// beside the database (damage_marker_path), checks the whole file with
// PRAGMA integrity_check on a connection that writes nothing. Still
// damaged: throws DatabaseCorruptError. No file, or a file without the
// history's tables (an empty or new file put in its place): throws
// DatabaseUnavailableError saying what was found and how to start over on
// purpose (remove the marker). Either way the file and its log stay as
// they were. Sound again (repaired or restored): removes the marker, says
// so in one line on standard error, and the start goes on. No marker:
// reads nothing.
void refuse_damaged_database(const DatabaseEngine& engine);

// What the agent serves every command with: one store and one service on
// the agent's database. Lives until the process ends.
class AgentServices {
 public:
  AgentServices(AppPaths app_paths, EngineAndSessionFactory database);
  AgentServices(const AgentServices&) = delete;
  AgentServices& operator=(const AgentServices&) = delete;

  const AppPaths& app_paths() const { return app_paths_; }
  OrdwynApplicationService& service() { return *service_; }
  // Closes the engine's pooled connections (at the agent's normal end).
  void dispose() { database_.engine->dispose(); }
  // Writes the one line saying that the database was found damaged, once,
  // after the request that found it (nothing otherwise).
  void report_database_damage();
  // Keeps the agent's lock (take_agent_lock) until these services end.
  void hold_agent_lock(platform::FileLock lock) { agent_lock_.emplace(std::move(lock)); }

 private:
  std::optional<platform::FileLock> agent_lock_;
  AppPaths app_paths_;
  EngineAndSessionFactory database_;
  std::unique_ptr<OrdwynStore> store_;
  std::unique_ptr<OrdwynApplicationService> service_;  // refers to *store_
};

// Settles the moves, reverse moves and restores a previous run left
// without outcome (interrupted_moves.h), one line per request on standard
// error (none when there is nothing to settle). Before the first outcome is
// recorded it checks the whole file (PRAGMA quick_check): that read costs
// about a second per 500 MB, and is needed only when there is something to
// write, which happens only after an agent was killed mid-move. A failure
// is reported on standard error and does not stop the start, except a
// damaged database: DatabaseCorruptError passes out, naming what found the
// damage, with nothing written, and the start fails.
void settle_interrupted_moves_at_start(const ServiceContext& ctx);

// What the start-up settles, for take_agent_lock.
struct StartSettlement {
  // Whether any request waits for its outcome (a read; may throw).
  std::function<bool()> anything_waiting;
  std::function<void()> settle;
};

// How long a starting agent tries for the exclusive lock when something
// waits to be settled: long enough for an agent that is just ending (its
// queue drained, its process exiting) to go. And how long it waits while
// another agent holds the exclusive one (it is settling): a settlement
// re-reads the moved file of a waiting request, of any size, and checks
// the whole database before its first write (about a second per 500 MB);
// a minute covers a healthy one on most disks, and leaves the shell's first
// call (two minutes) the time to see the agent end rather than time out.
struct AgentLockTiming {
  std::chrono::milliseconds exclusive_wait{2000};
  std::chrono::milliseconds retry_every{20};
  std::chrono::milliseconds shared_wait{60000};
};

// The timing a start uses: the defaults, but for the wait beside a settling
// agent, which ORDWYN_DESKTOP_TEST_SETTLEMENT_WAIT_MS (read through
// `getenv`; a positive whole number of milliseconds, else ignored) sets
// for the process tests, so they need not wait a minute.
AgentLockTiming agent_lock_timing_from_environment(
    const std::function<std::optional<std::string>(const std::string&)>& getenv);

// A start that waited the whole AgentLockTiming::shared_wait for another
// agent's settlement: it serves nothing.
class AgentLockTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Settlement reads "requested without an outcome" as "interrupted", which
// holds only when no other agent on the same data can be between a request
// and its outcome. So every agent holds a lock on the application-data
// folder itself (FileLock: it cannot be deleted or replaced under its
// holders as a lock file can), shared for as long as it serves, and settles
// only while holding it exclusively:
//   - exclusive at once (alone): settles;
//   - else, nothing waiting: serves beside the others at once, silently;
//   - else tries the exclusive lock for `timing.exclusive_wait`, then
//     settles, or serves beside the others with one line on standard error
//     saying what stays unsettled (a later lone start settles).
// When another agent holds the lock exclusively (it is settling), says so
// in one line and waits at most `timing.shared_wait` for it: once it lets
// go altogether this start is alone and settles first; once it serves,
// this start serves beside it (with the line above when something still
// waits); else throws AgentLockTimeout. Returns the lock held shared: the
// caller keeps it until it stops serving; the kernel drops it when the
// process ends, a kill included. Throws OsError when the folder cannot be
// opened or locked, and what `anything_waiting` throws as
// DatabaseCorruptError (anything else it throws counts as "something
// waits").
platform::FileLock take_agent_lock(const AppPaths& paths, const StartSettlement& settlement,
                                   AgentLockTiming timing = {});

// The agent's bootstrap: AppPaths (default_agent_app_paths() when none is
// given), open_agent_database, the store and the service, then the agent's
// lock with settle_interrupted_moves_at_start when this agent is alone on
// its data, all before the first request is read.
std::unique_ptr<AgentServices> build_application_service(std::optional<AppPaths> app_paths = std::nullopt,
                                                         std::ostream* log = nullptr);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_BOOTSTRAP_H_
