// A thin owning layer over the SQLite C API: one connection, one prepared
// statement, one write transaction. Nothing here knows the schema.
//
// Every failing SQLite call throws SqliteError with the extended result code
// and SQLite's own message text; the store turns it into a persistence error
// (translate_sqlite_error). A connection and its statements belong to one
// thread at a time.
#ifndef ORDWYN_PERSISTENCE_SQLITE_H_
#define ORDWYN_PERSISTENCE_SQLITE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ordwyn/domain/validators.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ordwyn {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int extended_code, const std::string& message)
      : std::runtime_error(message), code_(extended_code) {}

  int extended_code() const { return code_; }
  int primary_code() const { return code_ & 0xff; }
  // A primary-key, unique, foreign-key, NOT NULL or check constraint failed.
  bool is_constraint() const;
  // The file's content is damaged ("database disk image is malformed",
  // "file is not a database").
  bool is_damage() const;

 private:
  int code_;
};

// Throws SqliteError for `result_code` with the connection's message.
[[noreturn]] void throw_sqlite_error(sqlite3* db, int result_code);

// Throws the persistence error that stands for `error`: a constraint failure
// becomes IntegrityConstraintError, a damaged file DatabaseCorruptError,
// anything else DatabaseUnavailableError, all with SQLite's text.
[[noreturn]] void translate_sqlite_error(const SqliteError& error);

class SqliteConnection {
 public:
  enum class Mode {
    read_write_create,
    read_write,
    // Reads only; SQLite still opens (and may create) the -shm and -wal
    // files of a file in WAL mode.
    read_only,
    // Reads the main file alone, as if nothing else could change it
    // (SQLite's "immutable"): no lock, no -wal or -shm opened or created.
    // Only sound for a file no log belongs to.
    read_only_immutable,
  };

  // Opens the file (no shared cache, extended result codes on; the path is
  // never read as a URI, even the immutable mode's is built from it).
  static SqliteConnection open(const Path& file, Mode mode);

  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  // Runs one or more statements that return nothing of interest.
  void exec(const std::string& sql);
  // Runs a statement that yields one row and returns its first column as
  // text (NULL gives nullopt; no row gives nullopt too).
  std::optional<std::string> query_text(const std::string& sql);
  // How long a statement waits for another connection's lock.
  void set_busy_timeout(int milliseconds);
  // Whether closing the last connection to the file (in any process)
  // checkpoints the write-ahead log into the database and removes the log
  // (SQLite's default: yes). Read when the connection closes.
  void set_checkpoint_on_close(bool checkpoint);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Rows changed since the connection was opened.
  std::int64_t total_changes() const;
  // True while an explicit transaction is open.
  bool in_transaction() const;
  // BEGIN IMMEDIATE and COMMIT, each prepared on its first use and kept
  // with the connection: a write transaction per analysed file would
  // otherwise parse both texts again every time.
  void begin_immediate();
  void commit();
  // Keeps `owner` alive as long as the connection: what a hook installed on
  // it points at.
  void keep_alive(std::shared_ptr<void> owner) { kept_alive_ = std::move(owner); }

  sqlite3* get() const { return db_; }

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  void run_kept(sqlite3_stmt*& kept, std::string_view sql);
  void finalize_kept();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_immediate_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  std::shared_ptr<void> kept_alive_;
};

// A prepared statement. Bind indexes start at 1, column indexes at 0.
class SqliteStatement {
 public:
  enum class ColumnType { integer, real, text, blob, null };

  SqliteStatement(SqliteConnection& connection, std::string_view sql);
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Ready for a new use: reset and all bindings cleared.
  void reset();

  void bind(int index, std::string_view text);
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, std::int64_t value);
  void bind(int index, const std::optional<std::string>& text);
  void bind_null(int index);

  // One step: true when a row is ready, false when the statement is done.
  bool step();
  // Steps a statement that returns no row.
  void run();

  int column_count() const;
  ColumnType column_type(int column) const;
  // Text of the column (SQLite converts other storage classes).
  std::string column_text(int column) const;
  std::int64_t column_int64(int column) const;
  const char* column_name(int column) const;

 private:
  sqlite3* db_;  // the handle, not the owner: a connection object may move
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction: the write lock is taken before any work,
// so two writers never both read and then collide. ROLLBACK on destruction
// unless commit() succeeded, so an escaping exception leaves nothing behind.
class WriteTransaction {
 public:
  explicit WriteTransaction(SqliteConnection& connection);
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction();

  void commit();

 private:
  SqliteConnection& connection_;
  bool done_ = false;
};

}  // namespace ordwyn

#endif  // ORDWYN_PERSISTENCE_SQLITE_H_
