#include "ordwyn/persistence/database_engine.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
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

namespace {

// The marker's text: what was found, on one line.
void write_damage_marker(const Path& marker, const std::string& found) {
  platform::UniqueFd fd = platform::create_new_file(AT_FDCWD, marker.native(), 0600, "create", marker);
  platform::write_all(fd.get(), found + "\n", "write", marker);
  platform::fsync_fd(fd.get());
  platform::fsync_directory(marker.parent_path());
}

// What another agent wrote into its marker (one line; a few KiB at most).
std::string read_damage_marker(const Path& marker) {
  try {
    platform::UniqueFd fd = platform::open_read_no_follow(marker);
    std::string text(4096, '\0');
    text.resize(platform::read_full(fd.get(), std::as_writable_bytes(std::span(text.data(), text.size()))));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? std::string("(the marker says nothing more)") : text;
  } catch (const platform::OsError& error) {
    return std::string("(the marker could not be read: ") + error.what() + ")";
  }
}

constexpr const char* kUntilTheCheckPasses =
    "nothing more is written into it until PRAGMA integrity_check passes on the whole file at a later start: ";

}  // namespace

// The damage this process knows of, met by its own calls or marked beside
// the file by another agent. Shared with the engine's checkpointer, which
// may outlive the engine.
class DatabaseDamage {
 public:
  DatabaseDamage(Path database, std::chrono::milliseconds busy_timeout,
                 std::function<void(const Path&, const std::string&)> write_marker)
      : database_(std::move(database)),
        marker_(damage_marker_path(database_)),
        busy_timeout_(busy_timeout),
        write_marker_(write_marker ? std::move(write_marker) : write_damage_marker) {}

  // Damage this process met or already took from the marker (no system call).
  bool found() const { return found_.load(); }

  // found(), else whether another agent has marked the file since (one
  // status read of the marker); a marker found is taken as this process's
  // own knowledge from then on, and said once.
  bool found_or_marked() {
    if (found_.load()) return true;
    if (!platform::stat_no_follow_if_exists(marker_)) return false;
    const std::string text = read_damage_marker(marker_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!found_.load()) {
      noted_ = true;
      text_ = text;
      report_ = "database: another agent found the database damaged (" + marker_.native() + "); " +
                kUntilTheCheckPasses + database_.native() + ": " + text;
      found_.store(true);
    }
    return true;
  }

  // Damage met by this process. The first note marks the file for every
  // other agent and every later start; later notes change nothing.
  void note(const std::string& found) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (noted_) return;
      noted_ = true;
      text_ = found;
      found_.store(true);
    }
    std::string line = "database: the database is damaged; ";
    try {
      mark(found);
      line += kUntilTheCheckPasses;
    } catch (const platform::OsError& error) {
      // Without the marker no later start checks: the line promises only
      // what this agent does.
      line += std::string("this agent writes nothing more into it, but the marker that tells later starts "
                          "could not be written (") +
              error.what() + "), so a later start will not know of the damage: ";
    }
    line += database_.native() + ": " + found;
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = std::move(line);
  }

  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

  std::optional<std::string> take_report() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(report_, std::nullopt);
  }

 private:
  // Writes the marker while holding the file's write lock where it can be
  // had: every other agent looks for the marker while holding that lock
  // (refuse_writes_if_damaged in a write transaction), so none commits
  // after the marker is there without having seen it. A lock that cannot be
  // had (a page the lock needs is damaged, a writer that does not let go)
  // does not stop the marker. One already there (another agent's) marks
  // the file as well.
  void mark(const std::string& found) {
    // Already marked: nothing to write, and no lock to take (a start
    // checking a marked file must not write, nor leave a log behind).
    if (platform::stat_no_follow_if_exists(marker_)) return;
    std::optional<SqliteConnection> holding;
    try {
      holding.emplace(SqliteConnection::open(database_, SqliteConnection::Mode::read_write));
      holding->set_checkpoint_on_close(false);
      holding->set_busy_timeout(static_cast<int>(busy_timeout_.count()));
      holding->begin_immediate();
    } catch (const SqliteError&) {
    }
    try {
      write_marker_(marker_, found);
    } catch (const platform::OsError& error) {
      if (error.error_number() != EEXIST) throw;
    }
    // The connection closes here, its transaction rolled back unwritten.
  }

  const Path database_;
  const Path marker_;
  const std::chrono::milliseconds busy_timeout_;
  const std::function<void(const Path&, const std::string&)> write_marker_;
  std::atomic<bool> found_{false};
  mutable std::mutex mutex_;
  bool noted_ = false;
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
                  std::shared_ptr<DatabaseDamage> damage)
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
    // Like SQLite's own automatic checkpoint: a failure is left to the
    // next, but damage it meets is noted as any call's is.
    if (checkpoint_here && !damage_->found_or_marked()) {
      checkpoint(db, name);
    }
  }

 private:
  enum class State { idle, requested, finished };

  // One passive checkpoint; a damaged file is noted, any other failure
  // left to the next checkpoint.
  void checkpoint(sqlite3* db, const char* name) {
    const int rc = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    const SqliteError error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    if (error.is_damage()) damage_->note(std::string("checkpoint: ") + error.what());
  }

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
        if (!damage_->found_or_marked()) checkpoint(connection->get(), "main");
      } catch (const SqliteError& error) {
        if (error.is_damage()) damage_->note(std::string("checkpoint: ") + error.what());
        failure = error.what();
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
  const std::shared_ptr<DatabaseDamage> damage_;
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
      damage_(std::make_shared<DatabaseDamage>(database_path_, options_.busy_timeout,
                                               options_.write_damage_marker)) {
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
  // Nor into a file another agent marked meanwhile.
  if (damage_->found_or_marked()) return;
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
  const Path log = write_ahead_log_path(database_path_);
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

Path write_ahead_log_path(const Path& database_path) { return Path(database_path.native() + "-wal"); }

void DatabaseEngine::note_damage(const std::string& found) const { damage_->note(found); }

bool DatabaseEngine::damaged() const { return damage_->found(); }

void DatabaseEngine::refuse_writes_if_damaged() const {
  if (damage_->found_or_marked()) {
    throw DatabaseCorruptError("the database is damaged, nothing more is written into it: " + damage_->text());
  }
}

std::optional<std::string> DatabaseEngine::take_damage_report() const { return damage_->take_report(); }

namespace {

// A file in WAL mode says so in its header (read and write versions 2).
bool header_says_wal(const Path& database) {
  std::array<std::byte, 20> header{};
  platform::UniqueFd fd = platform::open_read_no_follow(database);
  if (platform::read_full(fd.get(), header) < header.size()) return false;
  return header[18] == std::byte{2} && header[19] == std::byte{2};
}

}  // namespace

SqliteConnection DatabaseEngine::open_for_reading() const {
  // A reader of a file in WAL mode opens its log, creating an empty one
  // when there is none, and a log left behind by a start that then refuses
  // the file is a change to what it found. With no log there is nothing
  // but the main file to read, so it is read alone.
  SqliteConnection::Mode mode = SqliteConnection::Mode::read_only;
  try {
    if (!platform::stat_no_follow_if_exists(write_ahead_log_path(database_path_)) &&
        header_says_wal(database_path_)) {
      mode = SqliteConnection::Mode::read_only_immutable;
    }
  } catch (const platform::OsError& error) {
    throw DatabaseUnavailableError(error.what());
  }
  try {
    auto connection = SqliteConnection::open(database_path_, mode);
    connection.set_checkpoint_on_close(false);
    connection.set_busy_timeout(static_cast<int>(options_.busy_timeout.count()));
    return connection;
  } catch (const SqliteError& error) {
    throw DatabaseUnavailableError(error.what());
  }
}

std::optional<std::string> DatabaseEngine::check_whole_file(WholeFileCheck kind) const {
  const std::string pragma = kind == WholeFileCheck::quick ? "PRAGMA quick_check" : "PRAGMA integrity_check";
  std::string found;
  SqliteConnection connection = open_for_reading();
  try {
    // Problems come as lines (a row may hold several, under a heading
    // naming the database); the first few say enough, on one line.
    constexpr int kShown = 3;
    SqliteStatement check(connection, pragma);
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
    if (problems == 0) found = pragma + " found damage it did not describe";
  } catch (const SqliteError& error) {
    if (!error.is_damage()) throw DatabaseUnavailableError(error.what());
    found = error.what();
  }
  note_damage(found);
  return found;
}

std::vector<std::string> DatabaseEngine::tables_in_file() const {
  SqliteConnection connection = open_for_reading();
  std::vector<std::string> tables;
  try {
    SqliteStatement names(connection, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    while (names.step()) tables.push_back(names.column_text(0));
  } catch (const SqliteError& error) {
    translate_sqlite_error(error);
  }
  return tables;
}

void DatabaseEngine::remove_damage_marker() const {
  const Path marker = damage_marker_path(database_path_);
  if (const int error = platform::remove_file(marker); error != 0) {
    if (error == ENOENT) return;
    throw DatabaseUnavailableError(platform::OsError(error, "unlink", marker).what());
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

EngineAndSessionFactory create_engine_and_session_factory(
    const AppPaths& paths, EngineOptions options,
    const std::function<void(const DatabaseEngine&)>& before_first_connection) {
  const Path& database_path = paths.database_path();
  try {
    create_app_data_root(paths);
  } catch (const platform::OsError& error) {
    throw DatabaseUnavailableError(error.what());
  }
  auto engine = DatabaseEngine::configured(database_path, options);
  if (before_first_connection) before_first_connection(*engine);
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
