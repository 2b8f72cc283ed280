#include "ordwyn/persistence/database_engine.h"

#include <sqlite3.h>

#include <cerrno>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/platform/os_error.h"

namespace ordwyn {
namespace {

using ::testing::HasSubstr;
using std::chrono::milliseconds;

std::string pragma(DatabaseSession& session, const std::string& name) {
  return session.connection().query_text("PRAGMA " + name).value_or("<none>");
}

TEST(DatabaseEngineTest, FirstStartCreatesFolderWithParentsAndDatabaseFile) {
  platform::TempDir temp;
  auto paths = AppPaths::from_root(temp.path() / "a" / "b" / "appdata");
  auto created = create_engine_and_session_factory(paths);
  EXPECT_TRUE(std::filesystem::is_directory(paths.root()));
  EXPECT_TRUE(std::filesystem::is_regular_file(paths.database_path()));
  // Nothing else is created: the vault belongs to other code.
  EXPECT_FALSE(std::filesystem::exists(paths.vault_root()));

  // A second start on the same folder is fine.
  EXPECT_NO_THROW(create_engine_and_session_factory(paths));
}

TEST(DatabaseEngineTest, EveryConnectionHasForeignKeysWalAndTheBusyTimeout) {
  struct Case {
    EngineOptions options;
    std::string busy_timeout;
  };
  for (const Case& c : {Case{EngineOptions{}, "5000"}, Case{{.busy_timeout = milliseconds(150)}, "150"}}) {
    platform::TempDir temp;
    auto created = create_engine_and_session_factory(AppPaths::from_root(temp.path()), c.options);
    for (int i = 0; i < 2; ++i) {
      auto session = created.session_factory.open_session();
      EXPECT_EQ(pragma(session, "foreign_keys"), "1");
      EXPECT_EQ(pragma(session, "journal_mode"), "wal");
      EXPECT_EQ(pragma(session, "busy_timeout"), c.busy_timeout);
    }
  }
}

TEST(DatabaseEngineTest, WalIsKeptInTheFileSoPlainConnectionsSeeIt) {
  platform::TempDir temp;
  auto paths = AppPaths::from_root(temp.path());
  create_engine_and_session_factory(paths);
  auto plain = DatabaseEngine::plain(paths.database_path())->connect();
  EXPECT_EQ(plain.query_text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(plain.query_text("PRAGMA foreign_keys"), "0");
}

TEST(DatabaseEngineTest, UnusableLocationsAreDatabaseUnavailable) {
  struct Case {
    const char* name;
    std::function<Path(const Path&)> prepare;  // returns the root
    const char* message_part;
  };
  const Case cases[] = {
      {"root is a file",
       [](const Path& dir) {
         std::ofstream(dir / "file") << "x";
         return dir / "file";
       },
       "Not a directory"},
      {"root below a file",
       [](const Path& dir) {
         std::ofstream(dir / "file") << "x";
         return dir / "file" / "appdata";
       },
       "Not a directory"},
      {"database is a folder",
       [](const Path& dir) {
         std::filesystem::create_directories(dir / "root" / "ordwyn.sqlite3");
         return dir / "root";
       },
       "unable to open database file"},
      {"database is not a database",
       [](const Path& dir) {
         std::filesystem::create_directories(dir / "root");
         std::ofstream(dir / "root" / "ordwyn.sqlite3") << std::string(4096, 'z');
         return dir / "root";
       },
       "file is not a database"},
  };
  for (const auto& c : cases) {
    platform::TempDir temp;
    Path root = c.prepare(temp.path());
    try {
      create_engine_and_session_factory(AppPaths::from_root(root));
      ADD_FAILURE() << c.name;
    } catch (const DatabaseUnavailableError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message_part)) << c.name;
    }
  }
}

TEST(DatabaseEngineTest, ADatabaseDeletedUnderTheEngineIsReportedNotRecreated) {
  platform::TempDir temp;
  auto paths = AppPaths::from_root(temp.path());
  auto created = create_engine_and_session_factory(paths);
  std::filesystem::remove(paths.database_path());
  try {
    created.session_factory.open_session();
    FAIL() << "opened a database that is gone";
  } catch (const SqliteError& error) {
    EXPECT_THROW(translate_sqlite_error(error), DatabaseUnavailableError);
  }
  EXPECT_FALSE(std::filesystem::exists(paths.database_path()));
}

TEST(DatabaseEngineTest, SwitchToWalWaitsForAnotherWriterAndFailsPastTheTimeout) {
  platform::TempDir temp;
  auto paths = AppPaths::from_root(temp.path());
  {
    // A database still in rollback-journal mode, locked by another process.
    auto connection = testing::raw_connection(paths.database_path());
    connection.exec("CREATE TABLE t (x)");
  }
  {
    testing::LockHolder holder(paths.database_path(), "BEGIN EXCLUSIVE");
    try {
      create_engine_and_session_factory(paths, {.busy_timeout = milliseconds(100)});
      FAIL() << "opened while another process held the lock";
    } catch (const DatabaseUnavailableError& error) {
      EXPECT_STREQ(error.what(), "database is locked");
    }
  }
  // A lock released within the time-out is waited for.
  testing::LockHolder holder(paths.database_path(), "BEGIN EXCLUSIVE", milliseconds(50));
  auto created = create_engine_and_session_factory(paths, {.busy_timeout = milliseconds(5000)});
  auto session = created.session_factory.open_session();
  EXPECT_EQ(pragma(session, "journal_mode"), "wal");
}

// Another process in a write transaction on a database not yet in WAL (two
// agents starting on a fresh root): SQLite answers the switch to WAL with
// "database is locked" at once, without its busy handler, so the engine
// retries it until the busy time-out like any other statement waits.
TEST(DatabaseEngineTest, SwitchToWalRetriesWhileAnotherProcessWritesThenFailsPastTheTimeout) {
  for (const char* begin : {"BEGIN IMMEDIATE", "BEGIN; SELECT count(*) FROM t"}) {
    SCOPED_TRACE(begin);
    platform::TempDir temp;
    auto paths = AppPaths::from_root(temp.path());
    {
      auto connection = testing::raw_connection(paths.database_path());
      connection.exec("CREATE TABLE t (x)");
    }
    {
      testing::LockHolder holder(paths.database_path(), begin, milliseconds(100));
      auto created = create_engine_and_session_factory(paths, {.busy_timeout = milliseconds(5000)});
      auto session = created.session_factory.open_session();
      EXPECT_EQ(pragma(session, "journal_mode"), "wal");
    }
  }
  platform::TempDir temp;
  auto paths = AppPaths::from_root(temp.path());
  {
    auto connection = testing::raw_connection(paths.database_path());
    connection.exec("CREATE TABLE t (x)");
  }
  testing::LockHolder holder(paths.database_path(), "BEGIN IMMEDIATE");
  try {
    create_engine_and_session_factory(paths, {.busy_timeout = milliseconds(100)});
    FAIL() << "switched to WAL while another process held a write transaction";
  } catch (const DatabaseUnavailableError& error) {
    EXPECT_STREQ(error.what(), "database is locked");
  }
}

TEST(DatabaseEngineTest, WriteTransactionWaitsForAnotherProcessThenFailsAsBusy) {
  platform::TempDir temp;
  auto paths = AppPaths::from_root(temp.path());
  auto created = create_engine_and_session_factory(paths, {.busy_timeout = milliseconds(100)});
  {
    auto session = created.session_factory.open_session();
    session.connection().exec("CREATE TABLE t (x)");
  }
  testing::LockHolder holder(paths.database_path(), "BEGIN IMMEDIATE");
  auto session = created.session_factory.open_session();
  // Readers go on while a write is in progress (WAL).
  EXPECT_EQ(session.connection().query_text("SELECT count(*) FROM t"), "0");
  try {
    WriteTransaction transaction(session.connection());
    FAIL() << "took the write lock another process holds";
  } catch (const SqliteError& error) {
    EXPECT_FALSE(error.is_constraint());
    EXPECT_THROW(translate_sqlite_error(error), DatabaseUnavailableError);
  }
}

TEST(DatabaseEngineTest, WriteTransactionRollsBackUnlessCommitted) {
  platform::TempDir temp;
  auto created = create_engine_and_session_factory(AppPaths::from_root(temp.path()));
  auto session = created.session_factory.open_session();
  session.connection().exec("CREATE TABLE t (x)");
  try {
    WriteTransaction transaction(session.connection());
    session.connection().exec("INSERT INTO t VALUES (1)");
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(session.connection().in_transaction());
  {
    WriteTransaction transaction(session.connection());
    session.connection().exec("INSERT INTO t VALUES (2)");
    transaction.commit();
  }
  EXPECT_EQ(session.connection().query_text("SELECT group_concat(x) FROM t"), "2");
}

TEST(DatabaseEngineTest, PooledConnectionsKeepTheirStatementsAndAreNeverShared) {
  platform::TempDir temp;
  auto created = create_engine_and_session_factory(AppPaths::from_root(temp.path()));
  const DatabaseEngine& engine = *created.engine;
  EXPECT_EQ(engine.idle_connections(), 0u);  // the proving connection was closed
  SqliteStatement* first = nullptr;
  {
    auto session = created.session_factory.open_session();
    session.connection().exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2)");
    auto use = session.statement("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(use->step());  // left mid-way: the use's end resets it
    first = &*use;
  }
  EXPECT_EQ(engine.idle_connections(), 1u);
  {
    auto session = created.session_factory.open_session();
    EXPECT_EQ(engine.idle_connections(), 0u);
    auto use = session.statement("SELECT x FROM t ORDER BY x");
    EXPECT_EQ(&*use, first);  // prepared once, on this connection
    ASSERT_TRUE(use->step());
    EXPECT_EQ(use->column_int64(0), 1);
    // A second session at the same time gets a connection of its own.
    auto other = created.session_factory.open_session();
    EXPECT_NE(other.connection().get(), session.connection().get());
  }
  EXPECT_EQ(engine.idle_connections(), 2u);
  engine.dispose();
  EXPECT_EQ(engine.idle_connections(), 0u);
}

TEST(DatabaseEngineTest, ASessionEndedByAnErrorOrInATransactionIsNotReused) {
  platform::TempDir temp;
  auto created = create_engine_and_session_factory(AppPaths::from_root(temp.path()));
  try {
    auto session = created.session_factory.open_session();
    session.statement("SELECT * FROM no_such_table");
  } catch (const SqliteError&) {
  }
  EXPECT_EQ(created.engine->idle_connections(), 0u);
  {
    auto session = created.session_factory.open_session();
    session.connection().exec("BEGIN");
  }
  EXPECT_EQ(created.engine->idle_connections(), 0u);
}

// The write-ahead log is checkpointed at the engine's size, by the
// committing thread or, during a deferral, mostly by the engine's own
// thread: either way it stays bounded over many commits (every commit's
// pages written, the log restarted again and again) and every commit stays
// readable, also once the deferral has ended. A batch defers once per
// item: the engine's thread then serves one deferral after another.
TEST(DatabaseEngineTest, TheLogStaysBoundedOverManyCommitsWithOrWithoutADeferral) {
  constexpr int kPages = 40;
  constexpr int kCommits = 600;
  enum class Mode { synced, one_deferral, deferral_per_commit };
  for (const Mode mode : {Mode::synced, Mode::one_deferral, Mode::deferral_per_commit}) {
    SCOPED_TRACE(static_cast<int>(mode));
    platform::TempDir temp;
    const AppPaths paths = AppPaths::from_root(temp.path());
    auto created = create_engine_and_session_factory(paths, {.wal_checkpoint_pages = kPages});
    const DatabaseEngine& engine = *created.engine;
    const Path log = Path(paths.database_path().native() + "-wal");
    {
      auto session = created.session_factory.open_session();
      session.connection().exec("CREATE TABLE t (x)");
    }
    if (mode == Mode::one_deferral) {
      ASSERT_TRUE(engine.begin_deferral());
    }
    std::uintmax_t largest_log = 0;
    for (int i = 0; i < kCommits; ++i) {
      if (mode == Mode::deferral_per_commit) {
        ASSERT_TRUE(engine.begin_deferral());
      }
      {
        auto session = created.session_factory.open_session();
        session.set_commit_durability(engine.durability_for_this_thread());
        WriteTransaction transaction(session.connection());
        session.connection().exec("INSERT INTO t VALUES (printf('%.3000d', " + std::to_string(i) +
                                  "))");
        transaction.commit();
      }
      if (mode == Mode::deferral_per_commit) engine.end_deferral();
      largest_log = std::max(largest_log, std::filesystem::file_size(log));
    }
    if (mode == Mode::one_deferral) engine.end_deferral();
    // Each commit writes a page or two; a checkpoint falling far behind is
    // taken over at four times the size.
    EXPECT_LT(largest_log, static_cast<std::uintmax_t>(4 * kPages + 8) * (4096 + 24) + 32);
    auto plain = DatabaseEngine::plain(paths.database_path())->connect();
    EXPECT_EQ(plain.query_text("SELECT count(DISTINCT x) FROM t"), std::to_string(kCommits));
  }
}

// This library's build default is already FULL, so a connection that left
// the setting alone would read as one that sets it. While this lives, every
// new connection in the process starts with synchronous = OFF instead.
class NewConnectionsDoNotSync {
 public:
  NewConnectionsDoNotSync() {
    if (sqlite3_auto_extension(entry_point()) != SQLITE_OK) {
      throw std::runtime_error("sqlite3_auto_extension failed");
    }
  }
  ~NewConnectionsDoNotSync() { sqlite3_cancel_auto_extension(entry_point()); }
  NewConnectionsDoNotSync(const NewConnectionsDoNotSync&) = delete;
  NewConnectionsDoNotSync& operator=(const NewConnectionsDoNotSync&) = delete;

 private:
  static int turn_off(sqlite3* db, char** error, const sqlite3_api_routines*) {
    // A failure fails the open, so it cannot pass for a connection that
    // set FULL itself.
    return sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, error);
  }
  // SQLite takes every entry point as void(*)(void) and calls it with the
  // three arguments above.
  static void (*entry_point())() { return reinterpret_cast<void (*)()>(&turn_off); }
};

// The checkpoint thread's connection flushes as the agent's own do, and a
// failure of any kind there (not only the database's) is reported once and
// hands the checkpoints back to the committing thread: the process goes on,
// the log stays bounded and every commit stays readable.
TEST(DatabaseEngineTest, TheCheckpointThreadSyncsFullyAndAFailureThereOnlyEndsItsCheckpoints) {
  constexpr int kPages = 40;
  constexpr int kCommits = 600;
  platform::TempDir temp;
  const AppPaths paths = AppPaths::from_root(temp.path());
  NewConnectionsDoNotSync off_by_default;
  // The default really is changed: a connection with no settings of its own.
  ASSERT_EQ(DatabaseEngine::plain(temp.path() / "probe.db")->connect_creating_file().query_text(
                "PRAGMA synchronous"),
            "0");
  int checkpoints_asked = 0;
  std::optional<std::string> synchronous;
  EngineOptions options{.wal_checkpoint_pages = kPages};
  options.before_checkpoint = [&](SqliteConnection& connection) {
    ++checkpoints_asked;
    synchronous = connection.query_text("PRAGMA synchronous");
    throw std::length_error("vector too long");
  };
  auto created = create_engine_and_session_factory(paths, options);
  const DatabaseEngine& engine = *created.engine;
  const Path log = Path(paths.database_path().native() + "-wal");
  {
    auto session = created.session_factory.open_session();
    session.connection().exec("CREATE TABLE t (x)");
  }
  ::testing::internal::CaptureStderr();
  std::uintmax_t largest_log = 0;
  for (int deferral = 0; deferral < 2; ++deferral) {
    ASSERT_TRUE(engine.begin_deferral());
    for (int i = 0; i < kCommits / 2; ++i) {
      auto session = created.session_factory.open_session();
      session.set_commit_durability(engine.durability_for_this_thread());
      WriteTransaction transaction(session.connection());
      session.connection().exec("INSERT INTO t VALUES (printf('%.3000d', " +
                                std::to_string(deferral * kCommits + i) + "))");
      transaction.commit();
      largest_log = std::max(largest_log, std::filesystem::file_size(log));
    }
    engine.end_deferral();
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(synchronous, "2") << "FULL";
  EXPECT_EQ(checkpoints_asked, 1) << "the thread went on after its failure";
  EXPECT_EQ(said, "database: checkpoint thread stopped, commits checkpoint the log themselves: vector too long\n");
  EXPECT_LT(largest_log, static_cast<std::uintmax_t>(4 * kPages + 8) * (4096 + 24) + 32);
  auto plain = DatabaseEngine::plain(paths.database_path())->connect();
  EXPECT_EQ(plain.query_text("SELECT count(DISTINCT x) FROM t"), std::to_string(kCommits));
}

// A start that opens a killed run's log and then refuses the file must
// leave both as it found them: only the agent's normal end (dispose) lets
// the last connection checkpoint and remove the log, and not once damage
// was noted.
TEST(DatabaseEngineTest, OnlyASoundNormalEndCheckpointsTheLogAsTheLastConnectionCloses) {
  enum class End { dropped, disposed, disposed_after_damage };
  for (End end : {End::dropped, End::disposed, End::disposed_after_damage}) {
    SCOPED_TRACE(static_cast<int>(end));
    platform::TempDir temp;
    const auto paths = AppPaths::from_root(temp.path());
    const std::string log = paths.database_path().native() + "-wal";
    std::string database_before;
    std::string log_before;
    {
      auto created = create_engine_and_session_factory(paths);
      {
        auto session = created.session_factory.open_session();
        session.connection().exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
      }
      database_before = testing::file_bytes(paths.database_path());
      log_before = testing::file_bytes(log);
      ASSERT_FALSE(log_before.empty());
      if (end == End::disposed_after_damage) created.engine->note_damage("found in a test");
      if (end != End::dropped) created.engine->dispose();
    }
    if (end == End::disposed) {
      EXPECT_FALSE(std::filesystem::exists(log)) << "the normal end left the log";
      EXPECT_EQ(testing::raw_connection(paths.database_path()).query_text("SELECT x FROM t"), "1");
    } else {
      EXPECT_TRUE(testing::file_bytes(paths.database_path()) == database_before);
      EXPECT_TRUE(testing::file_bytes(log) == log_before);
    }
  }
}

TEST(DatabaseEngineTest, DamageIsMarkedOnceRefusesWritesAndIsFoundByTheWholeFileCheck) {
  platform::TempDir temp;
  const auto paths = AppPaths::from_root(temp.path());
  const Path marker = damage_marker_path(paths.database_path());
  EXPECT_EQ(marker.native(), paths.database_path().native() + ".damaged");
  auto created = create_engine_and_session_factory(paths);
  {
    auto session = created.session_factory.open_session();
    session.connection().exec("CREATE TABLE t (x); CREATE INDEX ix_t ON t (x);");
    for (int i = 0; i < 2000; ++i) session.connection().exec("INSERT INTO t VALUES (" + std::to_string(i) + ")");
  }
  const DatabaseEngine& engine = *created.engine;
  EXPECT_EQ(engine.check_whole_file(), std::nullopt);
  EXPECT_FALSE(engine.damaged());
  EXPECT_NO_THROW(engine.refuse_writes_if_damaged());
  EXPECT_EQ(engine.take_damage_report(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A leaf page of the index overwritten in the main file, as a failing
  // disk would (the log copied into the file first).
  created.engine->dispose();
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  {
    auto db = testing::raw_connection(paths.database_path());
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    page_size = std::stoll(*db.query_text("PRAGMA page_size"));
    page = std::stoll(*db.query_text("SELECT max(pageno) FROM dbstat WHERE name = 'ix_t' AND pagetype = 'leaf'"));
  }
  testing::overwrite_page(paths.database_path(), page, page_size);
  const auto found = engine.check_whole_file();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->find('\n'), std::string::npos) << *found;
  EXPECT_TRUE(engine.damaged());
  EXPECT_EQ(testing::file_bytes(marker), *found + "\n");
  try {
    engine.refuse_writes_if_damaged();
    ADD_FAILURE() << "a write was let through";
  } catch (const DatabaseCorruptError& error) {
    EXPECT_THAT(error.what(), HasSubstr(*found));
  }
  // Said once, naming the file.
  const auto report = engine.take_damage_report();
  ASSERT_TRUE(report.has_value());
  EXPECT_THAT(*report, HasSubstr(paths.database_path().native()));
  EXPECT_EQ(engine.take_damage_report(), std::nullopt);
  engine.note_damage("met again");
  EXPECT_EQ(engine.take_damage_report(), std::nullopt);
  EXPECT_EQ(testing::file_bytes(marker), *found + "\n");

  engine.remove_damage_marker();
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_NO_THROW(engine.remove_damage_marker());
}

// Another agent on the same file met the damage and left its marker: this
// engine refuses writes from then on, says so once, and neither its log
// hook nor its normal end copies its log into the file.
TEST(DatabaseEngineTest, AMarkerAnotherAgentLeftStopsThisEnginesWritesAndCheckpoints) {
  platform::TempDir temp;
  const auto paths = AppPaths::from_root(temp.path());
  const std::string log = paths.database_path().native() + "-wal";
  auto created = std::make_optional(create_engine_and_session_factory(paths, EngineOptions{.wal_checkpoint_pages = 4}));
  const DatabaseEngine& engine = *created->engine;
  auto insert = [&](int rows) {
    auto session = created->session_factory.open_session();
    for (int i = 0; i < rows; ++i) session.connection().exec("INSERT INTO t VALUES (printf('%.3000d', 1))");
  };
  {
    auto session = created->session_factory.open_session();
    session.connection().exec("CREATE TABLE t (x)");
  }
  insert(20);
  EXPECT_NO_THROW(engine.refuse_writes_if_damaged());

  std::ofstream(damage_marker_path(paths.database_path()).native()) << "Page 7: found by the other agent\n";
  const std::string database_before = testing::file_bytes(paths.database_path());
  try {
    engine.refuse_writes_if_damaged();
    ADD_FAILURE() << "a write was let through beside the marker";
  } catch (const DatabaseCorruptError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Page 7: found by the other agent"));
  }
  EXPECT_TRUE(engine.damaged());
  const auto report = engine.take_damage_report();
  ASSERT_TRUE(report.has_value());
  EXPECT_THAT(*report, HasSubstr("another agent found the database damaged"));
  EXPECT_THAT(*report, HasSubstr(paths.database_path().native()));
  EXPECT_EQ(engine.take_damage_report(), std::nullopt);
  // Commits past the checkpoint size (made below the store, which would
  // refuse them) and the normal end leave the main file as it was.
  insert(20);
  const std::string log_before_end = testing::file_bytes(log);
  engine.dispose();
  created.reset();
  EXPECT_TRUE(testing::file_bytes(paths.database_path()) == database_before) << "a log was copied into the file";
  EXPECT_TRUE(testing::file_bytes(log) == log_before_end);
}

// A marker that cannot be written (a read-only folder, a full disk): no
// later start will know, and the line must not say it will.
TEST(DatabaseEngineTest, AMarkerThatCannotBeWrittenIsSaidWithoutPromisingALaterCheck) {
  platform::TempDir temp;
  const auto paths = AppPaths::from_root(temp.path());
  EngineOptions options;
  options.write_damage_marker = [](const Path& marker, const std::string&) {
    throw platform::OsError(EROFS, "create", marker);
  };
  auto created = create_engine_and_session_factory(paths, options);
  created.engine->note_damage("Page 3: never read");
  EXPECT_THROW(created.engine->refuse_writes_if_damaged(), DatabaseCorruptError);
  const auto report = created.engine->take_damage_report();
  ASSERT_TRUE(report.has_value());
  EXPECT_THAT(*report, HasSubstr("could not be written"));
  EXPECT_THAT(*report, HasSubstr("a later start will not know of the damage"));
  EXPECT_THAT(*report, ::testing::Not(HasSubstr("at a later start")));
  EXPECT_THAT(*report, HasSubstr("Page 3: never read"));
  EXPECT_FALSE(std::filesystem::exists(damage_marker_path(paths.database_path())));
}

// The start's check of a marked file reads it without writing it or
// leaving a log behind, in either journal mode.
TEST(DatabaseEngineTest, TheWholeFileCheckWritesNothingAndLeavesNoLogBehind) {
  for (const char* mode : {"WAL", "DELETE"}) {
    SCOPED_TRACE(mode);
    platform::TempDir temp;
    const auto paths = AppPaths::from_root(temp.path());
    {
      auto created = create_engine_and_session_factory(paths);
      auto session = created.session_factory.open_session();
      session.connection().exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
    }
    {
      auto raw = testing::raw_connection(paths.database_path());
      raw.query_text(std::string("PRAGMA journal_mode = ") + mode);
    }
    ASSERT_EQ(platform::names_in(temp.path()), std::vector<std::string>{"ordwyn.sqlite3"});
    const std::string before = testing::file_bytes(paths.database_path());
    auto engine = DatabaseEngine::configured(paths.database_path());
    EXPECT_EQ(engine->check_whole_file(WholeFileCheck::integrity), std::nullopt);
    EXPECT_EQ(engine->tables_in_file(), std::vector<std::string>{"t"});
    EXPECT_TRUE(testing::file_bytes(paths.database_path()) == before);
    EXPECT_EQ(platform::names_in(temp.path()), std::vector<std::string>{"ordwyn.sqlite3"});
  }
}

}  // namespace
}  // namespace ordwyn
