// Agent bootstrap: where the agent keeps its state, and the objects that
// serve every command. Runs once, on the main thread, after the handshake
// and before the reader and worker start; nothing in it is caught, so any
// failure ends the start.
#ifndef ORDWYN_DESKTOP_API_BOOTSTRAP_H_
#define ORDWYN_DESKTOP_API_BOOTSTRAP_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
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

// Creates the root folder (with its parents) and the database file, proves a
// connection, then guards and upgrades the schema. The caller owns the
// engine and disposes of it when the agent ends.
EngineAndSessionFactory open_agent_database(const AppPaths& paths, std::ostream* log);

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
// error (none when there is nothing to settle). A failure is reported on
// standard error and does not stop the start, except a damaged database:
// DatabaseCorruptError passes out and the start fails.
void settle_interrupted_moves_at_start(const ServiceContext& ctx);

// The lock file in the application-data folder that every agent on that
// folder holds, shared, for as long as it serves.
inline constexpr std::string_view AGENT_LOCK_FILENAME = "agent.lock";

// How long a starting agent tries for the exclusive lock: long enough for an
// agent that is just ending (its queue drained, its process exiting) to go.
struct AgentLockTiming {
  std::chrono::milliseconds exclusive_wait{2000};
  std::chrono::milliseconds retry_every{20};
};

// Settlement reads "requested without an outcome" as "interrupted", which
// holds only when no other agent on the same data can be between a request
// and its outcome. So: tries the exclusive lock on AGENT_LOCK_FILENAME for
// at most `timing.exclusive_wait`; runs `settle` only while holding it;
// otherwise skips it with one line on standard error (a later lone start
// settles). Then takes the shared lock, waiting while another agent holds
// the exclusive one (it is settling), and returns it held: the caller keeps
// it until it stops serving. The kernel drops it when the process ends, a
// kill included. Throws OsError when the lock file cannot be opened or
// locked.
platform::FileLock take_agent_lock(const AppPaths& paths, const std::function<void()>& settle,
                                   AgentLockTiming timing = {});

// The agent's bootstrap: AppPaths (default_agent_app_paths() when none is
// given), open_agent_database, the store and the service, then the agent's
// lock with settle_interrupted_moves_at_start when this agent is alone on
// its data, all before the first request is read.
std::unique_ptr<AgentServices> build_application_service(std::optional<AppPaths> app_paths = std::nullopt,
                                                         std::ostream* log = nullptr);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_BOOTSTRAP_H_
