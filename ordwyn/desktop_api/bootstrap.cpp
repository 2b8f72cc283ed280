#include "ordwyn/desktop_api/bootstrap.h"

#include <thread>
#include <vector>

#include "ordwyn/application/interrupted_moves.h"
#include "ordwyn/desktop_api/protocol_writer.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/persistence/schema_migrations.h"
#include "ordwyn/platform/fs.h"

namespace ordwyn {

AppPaths default_agent_app_paths() { return default_app_paths(); }

void upgrade_schema_to_head(const AppPaths& paths, std::ostream* log) {
  guard_and_upgrade_to_head(default_migration_config_path(running_program_dir()), paths.database_path(), log);
}

EngineAndSessionFactory open_agent_database(const AppPaths& paths, std::ostream* log) {
  EngineAndSessionFactory opened = create_engine_and_session_factory(paths);
  refuse_damaged_database(*opened.engine);
  upgrade_schema_to_head(paths, log);
  return opened;
}

void refuse_damaged_database(const DatabaseEngine& engine) {
  if (!platform::stat_no_follow_if_exists(damage_marker_path(engine.database_path()))) return;
  if (auto found = engine.check_whole_file()) {
    throw DatabaseCorruptError(
        "the database is damaged (an earlier agent found damage, and PRAGMA quick_check still finds it): " +
        *found);
  }
  engine.remove_damage_marker();
  write_diagnostic_line(
      "start: the database passes PRAGMA quick_check again; the damage an earlier agent found is gone");
}

AgentServices::AgentServices(AppPaths app_paths, EngineAndSessionFactory database)
    : app_paths_(std::move(app_paths)),
      database_(std::move(database)),
      store_(std::make_unique<OrdwynStore>(database_.session_factory)),
      service_(std::make_unique<OrdwynApplicationService>(app_paths_, *store_)) {}

void AgentServices::report_database_damage() {
  if (auto line = database_.engine->take_damage_report()) write_diagnostic_line(*line);
}

namespace {

// Damage the whole-file check found: worded apart from damage a read met.
class FoundByWholeFileCheck : public DatabaseCorruptError {
 public:
  using DatabaseCorruptError::DatabaseCorruptError;
};

}  // namespace

void settle_interrupted_moves_at_start(const ServiceContext& ctx) {
  std::vector<InterruptedMoveSettlement> settled;
  try {
    settled = settle_interrupted_moves(ctx, [&ctx] {
      if (auto found = ctx.store().check_whole_file()) throw FoundByWholeFileCheck(*found);
    });
  } catch (const FoundByWholeFileCheck& error) {
    throw DatabaseCorruptError(
        std::string("the database is damaged (found by PRAGMA quick_check before settling interrupted moves): ") +
        error.what());
  } catch (const DatabaseCorruptError& error) {
    // Serving would write into a damaged file: stop here, as a start whose
    // schema check meets the damage does, and leave the file as it is.
    throw DatabaseCorruptError(std::string("the database is damaged (found while settling interrupted moves): ") +
                               error.what());
  } catch (const std::exception& error) {
    // A repair, not a condition of serving: what stays unsettled is only
    // what the history already showed as without outcome.
    write_diagnostic_line(std::string("start: interrupted moves not settled: ") + error.what());
    return;
  }
  for (const InterruptedMoveSettlement& one : settled) write_diagnostic_line(settlement_line(one));
}

namespace {

// Whether settling is worth waiting for: damage passes out, any other
// failure to tell counts as "something waits".
bool worth_waiting_for(const StartSettlement& settlement) {
  try {
    return settlement.anything_waiting();
  } catch (const DatabaseCorruptError&) {
    throw;
  } catch (const std::exception&) {
    return true;
  }
}

// Retries `take` every `retry_every` until it succeeds or `wait` has
// passed; true when it succeeded.
template <class Take>
bool retry_for(std::chrono::milliseconds wait, std::chrono::milliseconds retry_every, Take take) {
  const auto give_up = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(retry_every);
    if (take()) return true;
  }
  return false;
}

// Whether any request waits for its outcome; damage met on the way is
// worded as the start-up's own refusal.
bool interrupted_moves_waiting(const ServiceContext& ctx) {
  try {
    return any_interrupted_moves(ctx);
  } catch (const DatabaseCorruptError& error) {
    throw DatabaseCorruptError(std::string("the database is damaged (found while looking for interrupted moves): ") +
                               error.what());
  }
}

}  // namespace

platform::FileLock take_agent_lock(const AppPaths& paths, const StartSettlement& settlement,
                                   AgentLockTiming timing) {
  platform::FileLock lock = platform::FileLock::open_folder(paths.root());
  // Beside a live agent with nothing to settle, there is nothing to wait
  // for: the start is as quick as a lone one.
  bool alone = lock.try_exclusive();
  if (!alone && worth_waiting_for(settlement)) {
    alone = retry_for(timing.exclusive_wait, timing.retry_every, [&] { return lock.try_exclusive(); });
  }
  if (alone) {
    settlement.settle();
  } else {
    write_diagnostic_line(
        "start: interrupted moves not settled: another agent is running on this application data "
        "(a later start on its own settles them)");
  }
  if (lock.try_share()) return lock;
  // Another agent holds it exclusively: it is settling, which takes
  // seconds; one that holds it far longer is stopped or stuck.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timing.shared_wait).count();
  write_diagnostic_line("start: waiting for another agent to finish settling interrupted moves on this "
                        "application data (at most " + std::to_string(seconds) + " s)");
  if (retry_for(timing.shared_wait, timing.retry_every, [&] { return lock.try_share(); })) return lock;
  throw AgentLockTimeout("another agent has held this application data for " + std::to_string(seconds) +
                         " s while settling interrupted moves, far longer than a settlement takes (it is "
                         "stopped or stuck): not serving beside it");
}

std::unique_ptr<AgentServices> build_application_service(std::optional<AppPaths> app_paths, std::ostream* log) {
  AppPaths paths = app_paths ? std::move(*app_paths) : default_agent_app_paths();
  EngineAndSessionFactory database = open_agent_database(paths, log);
  auto services = std::make_unique<AgentServices>(std::move(paths), std::move(database));
  const ServiceContext& ctx = services->service().context();
  services->hold_agent_lock(take_agent_lock(
      services->app_paths(),
      StartSettlement{.anything_waiting = [&ctx] { return interrupted_moves_waiting(ctx); },
                      .settle = [&ctx] { settle_interrupted_moves_at_start(ctx); }}));
  return services;
}

}  // namespace ordwyn
