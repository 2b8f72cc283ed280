// The database engine, its sessions and their factory.
//
// DatabaseEngine names one SQLite file and the settings every connection to
// it gets. The agent's engine ("configured") runs, on each new connection
// and in this order:
//
//   PRAGMA foreign_keys = ON
//   PRAGMA journal_mode = WAL      (checked: the mode must really be WAL)
//   PRAGMA busy_timeout = 5000
//   PRAGMA synchronous = FULL      (a commit is on disk when it returns)
//
// after setting the same busy time-out through the C API at open, so even
// the switch to WAL waits for another writer like every later statement.
// FULL is where a connection starts, not a promise for every commit: a
// session switches its connection to NORMAL for a commit made while its
// thread holds the deferral (CommitDurability::deferred,
// DatabaseSession::set_commit_durability), and back to FULL for a synced
// one. How a commit is made is the store's choice (ordwyn_store.h): a
// requested event is synced even on the deferring thread. The checkpoint
// thread's own connection sets FULL explicitly.
// SQLite skips its busy handler when the switch conflicts with another
// connection's write (SQLITE_BUSY at once); the engine retries the switch
// itself then, until the same busy time-out. Last it installs the engine's
// log hook in place of SQLite's automatic checkpoint: the write-ahead log is
// checkpointed once it holds EngineOptions::wal_checkpoint_pages pages, on
// the engine's own thread during a deferral (see begin_deferral).
// A "plain" engine (the revision guard's and the migration tool's) sets only
// the busy time-out.
//
// No connection of either engine checkpoints the log as it closes, which
// SQLite does by default for the last one: a start that opens a file with a
// killed run's log and then refuses it (a damaged file) must leave the file
// and its log as it found them. Only dispose(), the agent's normal end,
// lets its last connection checkpoint and remove the log as before.
//
// Damage: once a call through the engine meets a damaged file
// (note_damage, a checkpoint's failure included), a marker file beside the
// database (damage_marker_path) tells every agent on the file and every
// later start. From then on nothing more is written into the file by any
// agent that sees the marker: the store refuses every write call
// (refuse_writes_if_damaged, which looks for the marker while holding the
// file's write lock), no checkpoint copies a log into the file, and
// dispose() leaves the log as it is. A later start checks the whole file
// before it writes anything.
//
// Connections are pooled: a session takes one connection for itself alone
// (no two store calls ever share one) and gives it back when it ends, with
// its prepared statements, so a later call skips the open, the settings and
// the schema parse and finds SQLite's page cache warm. A session that ends
// while an exception is propagating closes its connection instead. Nothing
// is held between calls: no transaction, no statement in progress.
// The engine is shared across threads; its pool is guarded by a mutex.
#ifndef ORDWYN_PERSISTENCE_DATABASE_ENGINE_H_
#define ORDWYN_PERSISTENCE_DATABASE_ENGINE_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ordwyn/domain/validators.h"
#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/persistence/sqlite.h"

namespace ordwyn {

inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

// Pages the write-ahead log may hold before a commit copies them into the
// database (SQLite's default is 1000). An analysis commits each file on its
// own, about 15 pages each, mostly the same index pages again and again: a
// checkpoint every 8000 pages writes each of them once per 500 files rather
// than once per 60, with two flushes fewer each time. The log file keeps up
// to about 32 MiB between checkpoints.
inline constexpr int kWalAutocheckpointPages = 8000;

class WalCheckpointer;
class DatabaseDamage;

// The marker an agent leaves beside a database it found damaged:
// "<database file name>.damaged", holding what was found.
Path damage_marker_path(const Path& database_path);
// The write-ahead log SQLite keeps beside a database: "<file name>-wal".
Path write_ahead_log_path(const Path& database_path);

struct EngineOptions {
  // How long a statement waits for a lock another connection holds before
  // it fails as busy. Tests shorten it; the agent keeps the default.
  std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout;
  // Log pages that start a checkpoint. Tests shorten it.
  int wal_checkpoint_pages = kWalAutocheckpointPages;
  // Tests only: runs on the engine's checkpoint thread, on its connection,
  // before each checkpoint it makes (to look at the connection, or to fail).
  std::function<void(SqliteConnection&)> before_checkpoint;
  // Tests only: writes the damage marker (path, what was found) in place of
  // the durable exclusive creation, to fail it. Throws platform::OsError.
  std::function<void(const Path&, const std::string&)> write_damage_marker;
};

// The whole-file checks: PRAGMA quick_check reads every page; PRAGMA
// integrity_check also compares every index with its table, which SQLite
// reports as damage too when they differ.
enum class WholeFileCheck { quick, integrity };

// When a write transaction's commit reaches the disk.
enum class CommitDurability {
  // COMMIT returns once the write-ahead log is flushed (synchronous=FULL).
  synced,
  // COMMIT returns once the log is written to the OS (synchronous=NORMAL):
  // a killed process loses nothing, but a power loss may, until a later
  // synced commit or DatabaseEngine::sync_deferred_commits() flushes the
  // log (a flush of the log covers every commit before it).
  deferred,
};

// A connection with the statements prepared on it. Statements are declared
// last so they are finalised before the connection closes.
struct PooledConnection {
  explicit PooledConnection(SqliteConnection c) : connection(std::move(c)) {}
  SqliteConnection connection;
  // The synchronous setting in force; unknown until a session sets it.
  std::optional<CommitDurability> durability;
  std::map<std::string, SqliteStatement, std::less<>> statements;
};

class DatabaseEngine {
 public:
  // Idle connections kept for reuse; more are closed when given back.
  static constexpr std::size_t kMaxIdleConnections = 4;

  // Every connection gets the agent's settings (see above).
  static std::shared_ptr<const DatabaseEngine> configured(Path database_path,
                                                          EngineOptions options = {});
  // Connections get only the busy time-out.
  static std::shared_ptr<const DatabaseEngine> plain(Path database_path,
                                                     EngineOptions options = {});

  // A new, unpooled connection with this engine's settings. The file must
  // exist: a database deleted under a running agent is reported, not
  // silently replaced by an empty one. Throws SqliteError, or
  // DatabaseUnavailableError when WAL could not be set.
  SqliteConnection connect() const;
  // The same, creating the file when it is missing (the start-up's proving
  // connection).
  SqliteConnection connect_creating_file() const;

  // An idle pooled connection, or a new one (see connect()).
  std::unique_ptr<PooledConnection> check_out() const;
  // Takes a connection back; keeps it when it is idle and there is room.
  void check_in(std::unique_ptr<PooledConnection> connection) const;
  // The agent's normal end: stops the checkpoint thread and closes every
  // idle connection, the last of them checkpointing the log into the file
  // and removing it, unless damage was noted (sessions still open close
  // theirs when they end, without a checkpoint).
  void dispose() const;
  std::size_t idle_connections() const;

  // Deferred commits. While the calling thread holds the deferral (begun,
  // not yet ended), the commits it makes through the store are deferred;
  // every other commit is synced. One thread holds it at a time:
  // begin_deferral() on another thread meanwhile returns false and defers
  // nothing. While the deferral is held, the checkpoints of that thread's
  // log run on a thread of the engine's own (WalCheckpointer), so the
  // deferring thread does not wait for their flushes; end_deferral() waits
  // for a checkpoint in progress.
  bool begin_deferral() const;
  void end_deferral() const;
  CommitDurability durability_for_this_thread() const;

  // The count of deferred commits so far; read before a synced commit takes
  // the write lock, it names the deferred commits that commit's flush covers.
  std::uint64_t deferred_commit_count() const { return deferred_commits_.load(); }
  // Called after each deferred commit.
  void note_deferred_commit() const { deferred_commits_.fetch_add(1); }
  // Called after a synced commit with the count read before it began.
  void note_synced_through(std::uint64_t deferred_count) const;
  // True when a deferred commit may not be on disk yet.
  bool has_unsynced_commits() const { return deferred_commits_.load() > synced_through_.load(); }
  // Flushes the write-ahead log when a deferred commit may not be on disk
  // yet (nothing to do otherwise; a log already checkpointed and removed
  // was flushed by the checkpoint). Throws DatabaseUnavailableError with the
  // OS error's text.
  void sync_deferred_commits() const;

  // Damage (see the top of this file). The first note writes the marker
  // (made durable, while holding the file's write lock when it can be had;
  // a failure to write it is said in the report, which then promises no
  // later check) and keeps `found` for the report and the refusals; later
  // notes change nothing.
  void note_damage(const std::string& found) const;
  // Damage this process met or took from the marker (no system call).
  bool damaged() const;
  // Throws DatabaseCorruptError naming what was found once damage is noted
  // or the marker exists (one status read of the marker; a marker found is
  // reported once, as damage met is). Called inside a write transaction,
  // before its first statement.
  void refuse_writes_if_damaged() const;
  // One line saying that the database is damaged, where it is and what was
  // found: on the first call after the damage was noted, nullopt on every
  // other call.
  std::optional<std::string> take_damage_report() const;
  // Runs the check over the whole file on a read-only connection of its own
  // that writes nothing and leaves no log behind that was not there:
  // nullopt when it passes, else what it found, and the damage is noted.
  // Throws DatabaseUnavailableError when the check cannot run (no file, a
  // lock, an I/O error).
  std::optional<std::string> check_whole_file(WholeFileCheck kind = WholeFileCheck::quick) const;
  // The names of the file's tables, read as check_whole_file reads. Throws
  // DatabaseCorruptError or DatabaseUnavailableError.
  std::vector<std::string> tables_in_file() const;
  // Removes the damage marker and makes its removal durable (nothing to do
  // when there is none). Throws DatabaseUnavailableError.
  void remove_damage_marker() const;

  const Path& database_path() const { return database_path_; }
  const EngineOptions& options() const { return options_; }
  bool is_configured() const { return configured_; }

 private:
  DatabaseEngine(Path database_path, EngineOptions options, bool configured);
  SqliteConnection open(SqliteConnection::Mode mode) const;
  SqliteConnection open_for_reading() const;

  Path database_path_;
  EngineOptions options_;
  bool configured_;
  mutable std::mutex pool_mutex_;
  mutable std::vector<std::unique_ptr<PooledConnection>> idle_;
  mutable std::atomic<std::thread::id> deferring_thread_{};
  mutable std::atomic<std::uint64_t> deferred_commits_{0};
  mutable std::atomic<std::uint64_t> synced_through_{0};
  std::shared_ptr<DatabaseDamage> damage_;
  // Shared with the log hook of every connection this engine opens, so a
  // connection that outlives the engine never points at freed memory.
  std::shared_ptr<WalCheckpointer> checkpointer_;
};

// The use of one prepared statement; resets it (ending any read it holds)
// when the use ends.
class StatementUse {
 public:
  explicit StatementUse(SqliteStatement& statement) : statement_(statement) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() { statement_.reset(); }

  SqliteStatement* operator->() const { return &statement_; }
  SqliteStatement& operator*() const { return statement_; }

 private:
  SqliteStatement& statement_;
};

// One unit of work on a connection of its own, taken from the engine's pool
// and given back (or closed, see above) when the session ends.
class DatabaseSession {
 public:
  explicit DatabaseSession(std::shared_ptr<const DatabaseEngine> engine);
  DatabaseSession(DatabaseSession&& other) noexcept = default;
  DatabaseSession& operator=(DatabaseSession&&) = delete;
  ~DatabaseSession();

  SqliteConnection& connection() { return pooled_->connection; }
  // Sets the connection's synchronous mode for the next commits (outside a
  // transaction; nothing is run when it is already in force).
  void set_commit_durability(CommitDurability durability);
  // The statement for `sql`, prepared on its first use on this connection
  // and reset with no bindings. Throws SqliteError.
  StatementUse statement(std::string_view sql);

 private:
  std::shared_ptr<const DatabaseEngine> engine_;
  std::unique_ptr<PooledConnection> pooled_;
  int uncaught_at_start_;
};

// Makes one session per store call.
class SessionFactory {
 public:
  explicit SessionFactory(std::shared_ptr<const DatabaseEngine> engine)
      : engine_(std::move(engine)) {}

  // Throws SqliteError (or DatabaseUnavailableError, see connect()).
  DatabaseSession open_session() const { return DatabaseSession(engine_); }
  const DatabaseEngine& engine() const { return *engine_; }

 private:
  std::shared_ptr<const DatabaseEngine> engine_;
};

struct EngineAndSessionFactory {
  std::shared_ptr<const DatabaseEngine> engine;
  SessionFactory session_factory;
};

// Creates the application-data root (with missing parents; an existing
// folder is fine; each folder created is made durable), builds the agent's
// engine for its database_path, runs `before_first_connection` on it (the
// start-up's checks of a file nothing may be written into yet; what it
// throws passes out), opens one connection and closes it again (this
// creates the database file and proves it can be opened and switched to WAL),
// then builds the session factory. Any OS or database failure on the way is
// DatabaseUnavailableError with the underlying text.
EngineAndSessionFactory create_engine_and_session_factory(
    const AppPaths& paths, EngineOptions options = {},
    const std::function<void(const DatabaseEngine&)>& before_first_connection = {});

}  // namespace ordwyn

#endif  // ORDWYN_PERSISTENCE_DATABASE_ENGINE_H_
