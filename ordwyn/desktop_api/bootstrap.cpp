#include "ordwyn/desktop_api/bootstrap.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <cstdint>
#include <string>
#include <string_view>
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
  // Both checks come before the first connection: it switches the file to
  // WAL (rewriting a rollback-journal file's header) and the schema guard
  // may write, neither of which a refused file may see.
  EngineAndSessionFactory opened =
      create_engine_and_session_factory(paths, {}, [](const DatabaseEngine& engine) {
        refuse_empty_file_beside_log(engine.database_path());
        refuse_damaged_database(engine);
      });
  upgrade_schema_to_head(paths, log);
  return opened;
}

namespace {

std::optional<platform::FileStatus> status_of(const Path& path) {
  try {
    return platform::stat_no_follow_if_exists(path);
  } catch (const platform::OsError& error) {
    throw DatabaseUnavailableError(error.what());
  }
}

// A write-ahead log's own header; a longer log holds frames.
constexpr std::uint64_t kWalHeaderBytes = 32;

// The tables without which a file is not the history (the schema's
// revision and the events everything else is rebuilt from).
constexpr std::array<std::string_view, 2> kHistoryTables = {"domain_events", "ordwyn_schema_revision"};

// What a file without the history's tables holds, in a few words.
std::string described(const std::vector<std::string>& tables, std::uint64_t size) {
  if (size == 0) return "an empty file of 0 bytes";
  if (tables.empty()) return "an SQLite file of " + std::to_string(size) + " bytes without tables";
  std::string text = "an SQLite file whose tables are ";
  for (std::size_t i = 0; i < tables.size() && i < 5; ++i) text += (i == 0 ? "" : ", ") + tables[i];
  if (tables.size() > 5) text += " and " + std::to_string(tables.size() - 5) + " more";
  return text;
}

}  // namespace

void refuse_empty_file_beside_log(const Path& database) {
  const auto main_file = status_of(database);
  if (!main_file || main_file->size != 0) return;
  const auto log = status_of(write_ahead_log_path(database));
  if (!log || log->size <= kWalHeaderBytes) return;
  throw DatabaseUnavailableError(
      "the database file is empty (0 bytes) beside a write-ahead log of " + std::to_string(log->size) +
      " bytes, which SQLite would discard on opening it, so nothing is opened: " + database.native() +
      "; put back the database file that log belongs to (from a backup), leaving the log as it is, or, "
      "to start a new, empty history on purpose, move both files out of the folder");
}

void refuse_damaged_database(const DatabaseEngine& engine) {
  const Path& database = engine.database_path();
  const Path marker = damage_marker_path(database);
  if (!status_of(marker)) return;
  const std::string start_over = "; restore the history from a backup or repair it, or, to start a new, empty "
                                 "history on purpose, remove " + marker.native();
  const auto main_file = status_of(database);
  if (!main_file) {
    throw DatabaseUnavailableError("there is no database file, though an earlier agent found the history in it "
                                   "damaged: " + database.native() + start_over);
  }
  if (auto found = engine.check_whole_file(WholeFileCheck::integrity)) {
    throw DatabaseCorruptError(
        "the database is damaged (an earlier agent found damage, and PRAGMA integrity_check still finds it): " +
        *found);
  }
  // An empty file passes every check: it is not the history put back.
  const std::vector<std::string> tables = engine.tables_in_file();
  for (std::string_view wanted : kHistoryTables) {
    if (std::find(tables.begin(), tables.end(), wanted) == tables.end()) {
      throw DatabaseUnavailableError("the database is not the history an earlier agent found damaged, but " +
                                     described(tables, main_file->size) + ": " + database.native() + start_over);
    }
  }
  engine.remove_damage_marker();
  write_diagnostic_line(
      "start: the database passes PRAGMA integrity_check again; the damage an earlier agent found is gone");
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
  bool waiting = false;
  if (!alone) {
    waiting = worth_waiting_for(settlement);
    if (waiting) {
      alone = retry_for(timing.exclusive_wait, timing.retry_every, [&] { return lock.try_exclusive(); });
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timing.shared_wait).count();
  bool said_waiting = false;
  for (;;) {
    if (alone) {
      settlement.settle();
      if (lock.try_share()) return lock;
      // Another start took it in the moment the lock was changed: it is
      // settling now.
    } else if (lock.try_share()) {
      if (waiting) {
        write_diagnostic_line(
            "start: interrupted moves not settled: another agent is running on this application data "
            "(a later start on its own settles them)");
      }
      return lock;
    }
    // Another agent holds it exclusively, which an agent does only while
    // settling. It may let go altogether (this start is then alone and
    // settles, as a lone start does) or go on serving beside this one.
    if (!said_waiting) {
      write_diagnostic_line("start: waiting for another agent to finish settling interrupted moves on this "
                            "application data (at most " + std::to_string(seconds) + " s)");
      said_waiting = true;
    }
    const bool taken = retry_for(timing.shared_wait, timing.retry_every, [&] {
      alone = lock.try_exclusive();
      return alone || lock.try_share();
    });
    if (!taken) {
      throw AgentLockTimeout("another agent has held this application data for " + std::to_string(seconds) +
                             " s, as an agent does only while settling interrupted moves, and has not let "
                             "go: not serving beside it");
    }
    // Serving beside it now: whether it left anything waiting is read anew.
    if (!alone) waiting = worth_waiting_for(settlement);
  }
}

AgentLockTiming agent_lock_timing_from_environment(
    const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  AgentLockTiming timing;
  const std::optional<std::string> value = getenv("ORDWYN_DESKTOP_TEST_SETTLEMENT_WAIT_MS");
  if (!value || value->empty()) return timing;
  try {
    std::size_t used = 0;
    const long long ms = std::stoll(*value, &used);
    if (used == value->size() && ms > 0) timing.shared_wait = std::chrono::milliseconds(ms);
  } catch (const std::exception&) {
    // Not a number: the default stands.
  }
  return timing;
}

std::unique_ptr<AgentServices> build_application_service(std::optional<AppPaths> app_paths, std::ostream* log) {
  AppPaths paths = app_paths ? std::move(*app_paths) : default_agent_app_paths();
  EngineAndSessionFactory database = open_agent_database(paths, log);
  auto services = std::make_unique<AgentServices>(std::move(paths), std::move(database));
  const ServiceContext& ctx = services->service().context();
  services->hold_agent_lock(take_agent_lock(
      services->app_paths(),
      StartSettlement{.anything_waiting = [&ctx] { return interrupted_moves_waiting(ctx); },
                      .settle = [&ctx] { settle_interrupted_moves_at_start(ctx); }},
      agent_lock_timing_from_environment([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      })));
  return services;
}

}  // namespace ordwyn
