#include "ordwyn/persistence/database_engine.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "ordwyn/platform/diagnostics.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/unique_fd.h"
#include "ordwyn/persistence/persistence_errors.h"

namespace ordwyn {

namespace {

// "PRAGMA journal_mode = WAL" on a database not yet in WAL needs the
// exclusive lock, and SQLite answers a conflict there with SQLITE_BUSY at
// once, without its busy handler (two agents opening a fresh database at the
// same moment). Retried here until the busy time-out, as every other
// statement waits; any other error, or the time-out, is thrown.
std::optional<std::string> switch_to_wal(SqliteConnection& connection,
                                         std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::chrono::milliseconds pause(1);
  for (;;) {
    try {
      return connection.query_text("PRAGMA journal_mode = WAL");
    } catch (const SqliteError& error) {
      const Clock::time_point now = Clock::now();
      if (error.primary_code() != SQLITE_BUSY || now >= deadline) throw;
      std::this_thread::sleep_for(
          std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// What damage this engine's calls met, shared with its checkpointer.
class DatabaseDamage {
 public:
  bool found() const { return found_.load(); }

  // True for the first note only.
  bool note(const std::string& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (found_.load()) return false;
    text_ = found;
    found_.store(true);
    return true;
  }

  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

  void set_report(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = std::move(line);
  }

  std::optional<std::string> take_report() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(report_, std::nullopt);
  }

 private:
  std::atomic<bool> found_{false};
  mutable std::mutex mutex_;
  std::string text_;
  std::optional<std::string> report_;
};

// The checkpoints of a deferral, on a thread of their own. Once the log
// holds the checkpoint size, the deferring thread's log hook hands the
// checkpoint (copying the log into the database, with its two flushes) to
// this thread and goes on committing; SQLite lets a checkpoint run beside a
// writer. When it has finished, the next commit's hook copies the few pages
// committed meanwhile itself, cheaply, so that the write after it starts the
// log afresh. When the log reaches four times the size while a checkpoint
// still runs, the committing thread waits for it and catches up itself, so
// the log stays bounded however slow this thread is; a checkpoint that
// fails leaves its work to the next one. Once damage is noted no checkpoint
// runs at all, here or in the hook. Anything thrown on this thread is
// reported on standard error and ends its checkpoints for good: from then
// on the deferring thread's commits checkpoint themselves, and the agent
// goes on.
// Every other thread's commits checkpoint themselves, as SQLite's own
// automatic checkpoint does.
class WalCheckpointer {
 public:
  WalCheckpointer(Path database, std::chrono::milliseconds busy_timeout, int pages,
                  std::function<void(SqliteConnection&)> before_checkpoint,
                  std::shared_ptr<const DatabaseDamage> damage)
      : database_(std::move(database)),
        busy_timeout_(busy_timeout),
        pages_(pages),
        before_checkpoint_(std::move(before_checkpoint)),
        damage_(std::move(damage)) {}
  ~WalCheckpointer() { stop(); }
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // On the deferring thread. The thread is started by the first deferral
  // and kept for the next ones (each command over a folder defers, and a
  // thread per deferral would cost a clone and a join each time). Without a
  // thread (it could not be started, or it was stopped) the deferring
  // thread's commits checkpoint themselves.
  void start() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_by_failure_ || stopping_) return;
      state_ = State::idle;
    }
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&WalCheckpointer::run, this);
      } catch (const std::system_error&) {
        return;
      }
    }
    owner_.store(std::this_thread::get_id());
  }

  // At the end of a deferral: waits for a checkpoint in progress; the
  // thread stays for the next deferral.
  void release() {
    owner_.store(std::thread::id());
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return state_ != State::requested; });
    state_ = State::idle;
  }

  // Ends the thread, after a checkpoint in progress.
  void stop() {
    owner_.store(std::thread::id());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // The log hook: a commit on `db` left `frames` pages in the log of `name`.
  void after_commit(sqlite3* db, const char* name, int frames) {
    if (damage_->found()) return;
    bool checkpoint_here = frames >= pages_;
    if (owner_.load() == std::this_thread::get_id()) {
      std::unique_lock<std::mutex> lock(mutex_);
      switch (state_) {
        case State::idle:
          if (checkpoint_here) {
            state_ = State::requested;
            wake_.notify_one();
          }
          checkpoint_here = false;
          break;
        case State::requested:
          if (frames < 4 * pages_) {
            checkpoint_here = false;
            break;
          }
          // Far behind: wait for it (a second checkpoint would give up at
          // once while it runs), then catch up here.
          done_.wait(lock, [&] { return state_ != State::requested; });
          state_ = State::idle;
          break;
        case State::finished:
          state_ = State::idle;
          break;
      }
    }
    // Like SQLite's own automatic checkpoint: a failure is left to the next.
    if (checkpoint_here) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
  }

 private:
  enum class State { idle, requested, finished };

  void run() {
    std::optional<SqliteConnection> connection;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || state_ == State::requested; });
      if (stopping_) return;
      lock.unlock();
      std::optional<std::string> failure;
      try {
        if (!connection) {
          connection.emplace(SqliteConnection::open(database_, SqliteConnection::Mode::read_write));
          connection->set_checkpoint_on_close(false);
          connection->set_busy_timeout(static_cast<int>(busy_timeout_.count()));
          // The checkpoint writes the database file and must flush it as the
          // agent's own connections do, whatever the library's default.
          connection->exec("PRAGMA synchronous = FULL");
          // A connection finds the log only once it has read the database.
          connection->query_text("PRAGMA journal_mode");
        }
        if (before_checkpoint_) before_checkpoint_(*connection);
        if (!damage_->found()) {
          sqlite3_wal_checkpoint_v2(connection->get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                    nullptr);
        }
      } catch (const std::exception& error) {
        failure = error.what();
      } catch (...) {
        failure = "unknown exception";
      }
      lock.lock();
      state_ = State::finished;
      if (failure) {
        stopped_by_failure_ = true;
        owner_.store(std::thread::id());
      }
      done_.notify_all();
      if (failure) {
        lock.unlock();
        platform::report_diagnostic("database: checkpoint thread stopped, commits checkpoint the log themselves: " +
                                    *failure);
        return;
      }
    }
  }

  const Path database_;
  const std::chrono::milliseconds busy_timeout_;
  const int pages_;
  const std::function<void(SqliteConnection&)> before_checkpoint_;
  const std::shared_ptr<const DatabaseDamage> damage_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  State state_ = State::idle;
  bool stopping_ = false;
  bool stopped_by_failure_ = false;
  std::atomic<std::thread::id> owner_{};
  std::thread thread_;
};

namespace {

int on_wal_commit(void* checkpointer, sqlite3* db, const char* name, int frames) {
  try {
    static_cast<WalCheckpointer*>(checkpointer)->after_commit(db, name, frames);
  } catch (const std::exception&) {
    // A lock that could not be taken: no checkpoint this time.
  }
  return SQLITE_OK;
}

}  // namespace

DatabaseEngine::DatabaseEngine(Path database_path, EngineOptions options, bool configured)
    : database_path_(std::move(database_path)),
      options_(options),
      configured_(configured),
      damage_(std::make_shared<DatabaseDamage>()) {
  if (configured_) {
    checkpointer_ = std::make_shared<WalCheckpointer>(database_path_, options_.busy_timeout,
                                                      options_.wal_checkpoint_pages,
                                                      options_.before_checkpoint, damage_);
  }
}

std::shared_ptr<const DatabaseEngine> DatabaseEngine::configured(Path database_path,
                                                                 EngineOptions options) {
  return std::shared_ptr<const DatabaseEngine>(
      new DatabaseEngine(std::move(database_path), options, true));
}

std::shared_ptr<const DatabaseEngine> DatabaseEngine::plain(Path database_path,
                                                            EngineOptions options) {
  return std::shared_ptr<const DatabaseEngine>(
      new DatabaseEngine(std::move(database_path), options, false));
}

SqliteConnection DatabaseEngine::connect() const {
  return open(SqliteConnection::Mode::read_write);
}

SqliteConnection DatabaseEngine::connect_creating_file() const {
  return open(SqliteConnection::Mode::read_write_create);
}

SqliteConnection DatabaseEngine::open(SqliteConnection::Mode open_mode) const {
  auto connection = SqliteConnection::open(database_path_, open_mode);
  connection.set_checkpoint_on_close(false);
  const int timeout_ms = static_cast<int>(options_.busy_timeout.count());
  connection.set_busy_timeout(timeout_ms);
  if (!configured_) return connection;

  connection.exec("PRAGMA foreign_keys = ON");
  // The pragma answers with the mode now in force; SQLite keeps the old one
  // silently when it cannot switch (e.g. another connection holds the file
  // in an exclusive rollback-journal mode).
  auto mode = switch_to_wal(connection, options_.busy_timeout);
  if (!mode || lower_ascii(*mode) != "wal") {
    throw DatabaseUnavailableError("journal mode could not be set to WAL (still '" +
                                   mode.value_or("") + "')");
  }
  connection.exec("PRAGMA busy_timeout = " + std::to_string(timeout_ms));
  // Stated rather than left to the library's build default.
  connection.exec("PRAGMA synchronous = FULL");
  // In place of SQLite's automatic checkpoint (the hook replaces it).
  connection.keep_alive(checkpointer_);
  sqlite3_wal_hook(connection.get(), &on_wal_commit, checkpointer_.get());
  return connection;
}

std::unique_ptr<PooledConnection> DatabaseEngine::check_out() const {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (!idle_.empty()) {
      auto pooled = std::move(idle_.back());
      idle_.pop_back();
      return pooled;
    }
  }
  auto pooled = std::make_unique<PooledConnection>(connect());
  if (configured_) pooled->durability = CommitDurability::synced;
  return pooled;
}

void DatabaseEngine::check_in(std::unique_ptr<PooledConnection> pooled) const {
  if (!pooled || pooled->connection.in_transaction()) return;  // closed here
  std::lock_guard<std::mutex> lock(pool_mutex_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(pooled));
}

void DatabaseEngine::dispose() const {
  // Its connection closes first, so one of the pool's is the last.
  if (checkpointer_) checkpointer_->stop();
  std::vector<std::unique_ptr<PooledConnection>> closing;
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    closing.swap(idle_);
  }
  if (damaged()) return;
  for (auto& pooled : closing) {
    try {
      pooled->connection.set_checkpoint_on_close(true);
    } catch (const SqliteError&) {
      // The log stays; the next start reads it as it is.
    }
  }
}

std::size_t DatabaseEngine::idle_connections() const {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  return idle_.size();
}

bool DatabaseEngine::begin_deferral() const {
  std::thread::id none;
  if (!deferring_thread_.compare_exchange_strong(none, std::this_thread::get_id())) return false;
  if (checkpointer_) checkpointer_->start();
  return true;
}

void DatabaseEngine::end_deferral() const {
  if (deferring_thread_.load() != std::this_thread::get_id()) return;
  if (checkpointer_) checkpointer_->release();
  std::thread::id self = std::this_thread::get_id();
  deferring_thread_.compare_exchange_strong(self, std::thread::id());
}

CommitDurability DatabaseEngine::durability_for_this_thread() const {
  return deferring_thread_.load() == std::this_thread::get_id() ? CommitDurability::deferred
                                                                : CommitDurability::synced;
}

void DatabaseEngine::note_synced_through(std::uint64_t deferred_count) const {
  std::uint64_t known = synced_through_.load();
  while (known < deferred_count && !synced_through_.compare_exchange_weak(known, deferred_count)) {
  }
}

void DatabaseEngine::sync_deferred_commits() const {
  const std::uint64_t count = deferred_commits_.load();
  if (count <= synced_through_.load()) return;
  // A flush of the log file makes every commit written to it durable,
  // whichever connection (or process) wrote it.
  const Path log = Path(database_path_.native() + "-wal");
  try {
    platform::fsync_file(log);
  } catch (const platform::OsError& error) {
    if (error.error_number() != ENOENT) throw DatabaseUnavailableError(error.what());
  }
  note_synced_through(count);
}

Path damage_marker_path(const Path& database_path) {
  return Path(database_path.native() + ".damaged");
}

void DatabaseEngine::note_damage(const std::string& found) const {
  if (!damage_->note(found)) return;
  const Path marker = damage_marker_path(database_path_);
  std::string line = "database: the database is damaged; nothing more is written into it until "
                     "PRAGMA quick_check passes on the whole file at a later start: " +
                     database_path_.native() + ": " + found;
  try {
    platform::UniqueFd fd = platform::create_new_file(AT_FDCWD, marker.native(), 0600, "create", marker);
    platform::write_all(fd.get(), found + "\n", "write", marker);
    platform::fsync_fd(fd.get());
    platform::fsync_directory(marker.parent_path());
  } catch (const platform::OsError& error) {
    // One already there (another agent's) marks the file as well.
    if (error.error_number() != EEXIST) {
      line += " (the marker for later starts could not be written: " + std::string(error.what()) + ")";
    }
  }
  damage_->set_report(std::move(line));
}

bool DatabaseEngine::damaged() const { return damage_->found(); }

void DatabaseEngine::refuse_writes_if_damaged() const {
  if (damage_->found()) {
    throw DatabaseCorruptError("the database is damaged, nothing more is written into it: " + damage_->text());
  }
}

std::optional<std::string> DatabaseEngine::take_damage_report() const { return damage_->take_report(); }

std::optional<std::string> DatabaseEngine::check_whole_file() const {
  std::string found;
  try {
    auto connection = SqliteConnection::open(database_path_, SqliteConnection::Mode::read_write);
    connection.set_checkpoint_on_close(false);
    connection.set_busy_timeout(static_cast<int>(options_.busy_timeout.count()));
    // Problems come as lines (a row may hold several, under a heading
    // naming the database); the first few say enough, on one line.
    constexpr int kShown = 3;
    SqliteStatement check(connection, "PRAGMA quick_check");
    int problems = 0;
    bool first_row = true;
    while (check.step()) {
      const std::string row = check.column_text(0);
      if (first_row && row == "ok") return std::nullopt;
      first_row = false;
      std::size_t start = 0;
      while (start <= row.size()) {
        std::size_t end = row.find('\n', start);
        if (end == std::string::npos) end = row.size();
        const std::string_view line = std::string_view(row).substr(start, end - start);
        if (!line.empty() && !line.starts_with("*** in database ")) {
          if (problems < kShown) found += (problems == 0 ? "" : "; ") + std::string(line);
          ++problems;
        }
        start = end + 1;
      }
    }
    if (problems > kShown) found += "; and " + std::to_string(problems - kShown) + " more";
    if (problems == 0) found = "PRAGMA quick_check found damage it did not describe";
  } catch (const SqliteError& error) {
    if (!error.is_damage()) throw DatabaseUnavailableError(error.what());
    found = error.what();
  }
  note_damage(found);
  return found;
}

void DatabaseEngine::remove_damage_marker() const {
  const Path marker = damage_marker_path(database_path_);
  if (::unlink(marker.c_str()) != 0) {
    if (errno == ENOENT) return;
    throw DatabaseUnavailableError(platform::OsError(errno, "unlink", marker).what());
  }
  try {
    platform::fsync_directory(marker.parent_path());
  } catch (const platform::OsError& error) {
    throw DatabaseUnavailableError(error.what());
  }
}

DatabaseSession::DatabaseSession(std::shared_ptr<const DatabaseEngine> engine)
    : engine_(std::move(engine)),
      pooled_(engine_->check_out()),
      uncaught_at_start_(std::uncaught_exceptions()) {}

DatabaseSession::~DatabaseSession() {
  if (!pooled_) return;  // moved from
  // A session ended by an error may leave its connection in a state nobody
  // has looked at (a failed I/O, a lock): close it rather than reuse it.
  if (std::uncaught_exceptions() > uncaught_at_start_) return;
  engine_->check_in(std::move(pooled_));
}

void DatabaseSession::set_commit_durability(CommitDurability durability) {
  if (pooled_->durability == durability) return;
  // Unknown until set: a failed switch must not be taken as done.
  pooled_->durability.reset();
  // Run afresh each time: SQLite applies this pragma when it is prepared.
  pooled_->connection.exec(durability == CommitDurability::synced ? "PRAGMA synchronous = FULL"
                                                                  : "PRAGMA synchronous = NORMAL");
  pooled_->durability = durability;
}

StatementUse DatabaseSession::statement(std::string_view sql) {
  auto& statements = pooled_->statements;
  auto it = statements.find(sql);
  if (it == statements.end()) {
    it = statements.emplace(std::string(sql), SqliteStatement(pooled_->connection, sql)).first;
  }
  it->second.reset();
  return StatementUse(it->second);
}

EngineAndSessionFactory create_engine_and_session_factory(const AppPaths& paths,
                                                          EngineOptions options) {
  const Path& database_path = paths.database_path();
  try {
    create_app_data_root(paths);
  } catch (const platform::OsError& error) {
    throw DatabaseUnavailableError(error.what());
  }
  auto engine = DatabaseEngine::configured(database_path, options);
  try {
    engine->connect_creating_file();
    // The file may have just been created: its name is durable only once
    // the folder holding it is flushed.
    platform::fsync_directory(database_path.parent_path());
  } catch (const SqliteError& error) {
    throw DatabaseUnavailableError(error.what());
  } catch (const platform::OsError& error) {
    throw DatabaseUnavailableError(error.what());
  }
  return EngineAndSessionFactory{engine, SessionFactory(engine)};
}

}  // namespace ordwyn
