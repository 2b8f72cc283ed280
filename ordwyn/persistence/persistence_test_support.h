// Helpers shared by the persistence tests: a real database file in a fresh
// temporary folder, brought to the shipped head revision, and a logical dump
// of a database for before/after comparisons.
#ifndef ORDWYN_PERSISTENCE_PERSISTENCE_TEST_SUPPORT_H_
#define ORDWYN_PERSISTENCE_PERSISTENCE_TEST_SUPPORT_H_

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/persistence/database_engine.h"
#include "ordwyn/persistence/schema_migrations.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::testing {

inline MigrationChain shipped_chain() {
  auto config = load_migration_config(default_migration_config_path(running_program_dir()));
  return MigrationChain::load(config.script_location);
}

// A plain connection for looking at (or tampering with) the file directly.
inline SqliteConnection raw_connection(const Path& database) {
  auto connection = SqliteConnection::open(database, SqliteConnection::Mode::read_write_create);
  connection.set_busy_timeout(5000);
  return connection;
}

// Every schema object and every row of every table, in a stable order.
inline std::string dump_database(const Path& database) {
  auto connection = raw_connection(database);
  std::ostringstream out;
  std::vector<std::string> tables;
  {
    SqliteStatement objects(connection,
                            "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master "
                            "ORDER BY type, name");
    while (objects.step()) {
      out << objects.column_text(0) << " " << objects.column_text(1) << " on "
          << objects.column_text(2) << ": " << objects.column_text(3) << "\n";
      if (objects.column_text(0) == "table") tables.push_back(objects.column_text(1));
    }
  }
  for (const auto& table : tables) {
    SqliteStatement rows(connection, "SELECT * FROM \"" + table + "\" ORDER BY rowid");
    while (rows.step()) {
      out << table << ":";
      for (int i = 0; i < rows.column_count(); ++i) {
        out << " " << static_cast<int>(rows.column_type(i)) << "|" << rows.column_text(i);
      }
      out << "\n";
    }
  }
  return out.str();
}

inline std::string file_bytes(const Path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A second process that holds a write lock on a database until released:
// it runs `begin` (e.g. "BEGIN IMMEDIATE") on its own connection, tells the
// parent, waits for release() (or destruction) or until `hold_for` has
// passed, rolls back and exits.
class LockHolder {
 public:
  LockHolder(const Path& database, const std::string& begin,
             std::chrono::milliseconds hold_for = std::chrono::milliseconds(-1)) {
    // A child that already ended must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Child: touch nothing of the parent's (no destructors: _exit).
      ::close(ready[0]);
      ::close(release[1]);
      char status = 'x';
      try {
        auto connection = SqliteConnection::open(database, SqliteConnection::Mode::read_write);
        connection.exec(begin);
        status = 'k';
        (void)!::write(ready[1], &status, 1);
        pollfd wait_for{release[0], POLLIN, 0};
        (void)::poll(&wait_for, 1, static_cast<int>(hold_for.count()));
        connection.exec("ROLLBACK");
        ::_exit(0);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "lock holder: %s\n", error.what());
        (void)!::write(ready[1], &status, 1);
        ::_exit(1);
      }
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char status = 0;
    bool ok = ::read(ready[0], &status, 1) == 1 && status == 'k';
    ::close(ready[0]);
    if (!ok) {
      this->release();
      throw std::runtime_error("the lock holder could not take its lock");
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { release(); }

  void release() {
    if (release_fd_ >= 0) {
      char go = 'g';
      (void)!::write(release_fd_, &go, 1);
      ::close(release_fd_);
      release_fd_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

// A fresh application-data folder whose database is at the shipped head.
class MigratedDatabase {
 public:
  explicit MigratedDatabase(EngineOptions options = {})
      : paths_(AppPaths::from_root(temp_.path() / "appdata")),
        created_(create_engine_and_session_factory(paths_, options)) {
    upgrade_to_head(*created_.engine, shipped_chain(), nullptr);
  }

  const AppPaths& paths() const { return paths_; }
  const Path& database() const { return paths_.database_path(); }
  const SessionFactory& session_factory() const { return created_.session_factory; }
  const DatabaseEngine& engine() const { return *created_.engine; }
  std::string dump() const { return dump_database(database()); }

 private:
  platform::TempDir temp_;
  AppPaths paths_;
  EngineAndSessionFactory created_;
};

}  // namespace ordwyn::testing

#endif  // ORDWYN_PERSISTENCE_PERSISTENCE_TEST_SUPPORT_H_
