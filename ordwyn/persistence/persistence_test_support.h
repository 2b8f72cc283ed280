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
#include <cstdlib>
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

// Overwrites page `page` (numbered from 1) of a database file with
// `page_size` bytes of `with`, as a failing disk would; returns what was
// there. An empty `with` writes 0x5a bytes.
inline std::string overwrite_page(const Path& database, std::int64_t page, std::int64_t page_size,
                                  std::string with = {}) {
  if (with.empty()) with.assign(static_cast<std::size_t>(page_size), '\x5a');
  std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
  std::string old(static_cast<std::size_t>(page_size), '\0');
  file.seekg((page - 1) * page_size);
  file.read(old.data(), page_size);
  file.seekp((page - 1) * page_size);
  file << with;
  if (!file.good()) throw std::runtime_error("cannot overwrite page " + std::to_string(page));
  return old;
}

// A second process that holds a write lock on a database until released:
// it runs `begin` (e.g. "BEGIN IMMEDIATE") on its own connection, tells the
// parent, waits for release() (or destruction) or until `hold_for` has
// passed, rolls back and exits.
//
// The child is this test program started afresh (fork, then exec of
// /proc/self/exe), not a bare fork: SQLite keeps per-process lock state that
// a forked child would share with the parent's open connections.
inline constexpr const char* kLockHolderEnv = "ORDWYN_TEST_HOLD_LOCK";

// In the re-executed child: hold the lock described by the environment and
// exit without running the tests. Format: ready_fd:release_fd:hold_ms:begin:db
inline bool run_lock_holder_if_asked() {
  const char* description = std::getenv(kLockHolderEnv);
  if (description == nullptr) return false;
  int ready_fd = -1;
  int release_fd = -1;
  long hold_ms = -1;
  int consumed = 0;
  if (std::sscanf(description, "%d:%d:%ld:%n", &ready_fd, &release_fd, &hold_ms, &consumed) != 3) {
    std::_Exit(2);
  }
  std::string rest(description + consumed);
  auto colon = rest.find(':');
  std::string begin = rest.substr(0, colon);
  std::string database = rest.substr(colon + 1);
  char status = 'x';
  try {
    auto connection = SqliteConnection::open(database, SqliteConnection::Mode::read_write);
    connection.exec(begin);
    status = 'k';
    (void)!::write(ready_fd, &status, 1);
    pollfd wait_for{release_fd, POLLIN, 0};
    (void)::poll(&wait_for, 1, static_cast<int>(hold_ms));
    connection.exec("ROLLBACK");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lock holder: %s\n", error.what());
    (void)!::write(ready_fd, &status, 1);
    std::_Exit(1);
  }
  std::_Exit(0);
}

inline const bool kIsLockHolderChild = run_lock_holder_if_asked();

class LockHolder {
 public:
  LockHolder(const Path& database, const std::string& begin,
             std::chrono::milliseconds hold_for = std::chrono::milliseconds(-1)) {
    // A child that already ended must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    std::string description = std::to_string(ready[1]) + ":" + std::to_string(release[0]) + ":" +
                       std::to_string(hold_for.count()) + ":" + begin + ":" + database.native();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      ::setenv(kLockHolderEnv, description.c_str(), 1);
      char program[] = "lock-holder";
      char* argv[] = {program, nullptr};
      ::execv("/proc/self/exe", argv);
      ::_exit(127);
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
