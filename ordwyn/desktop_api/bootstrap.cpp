#include "ordwyn/desktop_api/bootstrap.h"

#include <thread>

#include "ordwyn/application/interrupted_moves.h"
#include "ordwyn/desktop_api/protocol_writer.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/persistence/schema_migrations.h"

namespace ordwyn {

AppPaths default_agent_app_paths() { return default_app_paths(); }

void upgrade_schema_to_head(const AppPaths& paths, std::ostream* log) {
  guard_and_upgrade_to_head(default_migration_config_path(running_program_dir()), paths.database_path(), log);
}

EngineAndSessionFactory open_agent_database(const AppPaths& paths, std::ostream* log) {
  EngineAndSessionFactory opened = create_engine_and_session_factory(paths);
  upgrade_schema_to_head(paths, log);
  return opened;
}

AgentServices::AgentServices(AppPaths app_paths, EngineAndSessionFactory database)
    : app_paths_(std::move(app_paths)),
      database_(std::move(database)),
      store_(std::make_unique<OrdwynStore>(database_.session_factory)),
      service_(std::make_unique<OrdwynApplicationService>(app_paths_, *store_)) {}

void settle_interrupted_moves_at_start(const ServiceContext& ctx) {
  try {
    for (const InterruptedMoveSettlement& settled : settle_interrupted_moves(ctx)) {
      write_diagnostic_line(settlement_line(settled));
    }
  } catch (const DatabaseCorruptError& error) {
    // Serving would write into a damaged file: stop here, as a start whose
    // schema check meets the damage does, and leave the file as it is.
    throw DatabaseCorruptError(std::string("the database is damaged (found while settling interrupted moves): ") +
                               error.what());
  } catch (const std::exception& error) {
    // A repair, not a condition of serving: what stays unsettled is only
    // what the history already showed as without outcome.
    write_diagnostic_line(std::string("start: interrupted moves not settled: ") + error.what());
  }
}

platform::FileLock take_agent_lock(const AppPaths& paths, const std::function<void()>& settle,
                                   AgentLockTiming timing) {
  platform::FileLock lock = platform::FileLock::open(paths.root() / AGENT_LOCK_FILENAME);
  const auto give_up = std::chrono::steady_clock::now() + timing.exclusive_wait;
  bool alone = lock.try_exclusive();
  while (!alone && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(timing.retry_every);
    alone = lock.try_exclusive();
  }
  if (alone) {
    settle();
  } else {
    write_diagnostic_line(
        "start: interrupted moves not settled: another agent is running on this application data "
        "(a later start on its own settles them)");
  }
  lock.share();
  return lock;
}

std::unique_ptr<AgentServices> build_application_service(std::optional<AppPaths> app_paths, std::ostream* log) {
  AppPaths paths = app_paths ? std::move(*app_paths) : default_agent_app_paths();
  EngineAndSessionFactory database = open_agent_database(paths, log);
  auto services = std::make_unique<AgentServices>(std::move(paths), std::move(database));
  services->hold_agent_lock(take_agent_lock(services->app_paths(), [&services] {
    settle_interrupted_moves_at_start(services->service().context());
  }));
  return services;
}

}  // namespace ordwyn
