/*
 * Wraps the SQLite C API in three owning types: a connection opened with flags chosen by mode, a
 * prepared statement with bind, step and column access, and a write transaction that starts with
 * BEGIN IMMEDIATE and rolls back in its destructor unless committed. Each failing call throws
 * SqliteError carrying SQLite's extended code, and translate_sqlite_error maps that code to a
 * persistence error. A statement and a transaction hold only the connection's raw handle or a
 * reference to it. The BEGIN and COMMIT statements are prepared once and cached on the connection.
 */
#include "ordwyn/persistence/sqlite.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "ordwyn/persistence/persistence_errors.h"

namespace ordwyn {

// primary_code() keeps the low byte of the extended code, so SQLITE_CONSTRAINT_UNIQUE (2067) masks
// to 19, which is SQLITE_CONSTRAINT, and counts here.
bool SqliteError::is_constraint() const {
  // MISMATCH is a value the column refuses (a non-integer rowid): a
  // constraint of the schema as much as a CHECK.
  return primary_code() == SQLITE_CONSTRAINT || primary_code() == SQLITE_MISMATCH;
}

bool SqliteError::is_damage() const {
  return primary_code() == SQLITE_CORRUPT || primary_code() == SQLITE_NOTADB;
}

// Constraint failures are checked before damage. Every other code, including busy or I/O failures,
// ends as DatabaseUnavailableError.
void translate_sqlite_error(const SqliteError& error) {
  if (error.is_constraint()) throw IntegrityConstraintError(error.what());
  if (error.is_damage()) throw DatabaseCorruptError(error.what());
  throw DatabaseUnavailableError(error.what());
}

// ---------------------------------------------------------------------------
// SqliteConnection

namespace {

// "file:<path>?immutable=1", every byte of the path that is not plainly
// safe percent-encoded, so no '?', '#' or '%' in a name changes the URI.
std::string immutable_uri(const Path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // Iterating as unsigned char keeps bytes of 0x80 and above positive, so c >> 4 and c & 0xf both
  // stay within 0..15 and index kHex.
  for (unsigned char c : file.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      // Example: '?' (0x3F) gives c >> 4 = 3 and c & 0xf = 15, which produces "%3F".
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xf];
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

SqliteConnection SqliteConnection::open(const Path& file, Mode mode) {
  // NOMUTEX drops SQLite's per-connection locking, which relies on one thread using a connection
  // at a time. PRIVATECACHE keeps the connection out of any shared cache.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  std::string name = file.native();
  switch (mode) {
    case Mode::read_write_create:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Mode::read_write:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::read_only:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case Mode::read_only_immutable:
      // Only this mode sets SQLITE_OPEN_URI, so the other modes hand SQLite the raw path.
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = immutable_uri(file);
      break;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle that holds the message and extended code. Without a
    // handle, the text comes from the bare result code, and close_v2 on null does nothing.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    throw SqliteError(code, message);
  }
  // Later calls to sqlite3_extended_errcode then report extended codes, which SqliteError stores.
  sqlite3_extended_result_codes(db, 1);
  return SqliteConnection(db);
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      begin_immediate_(std::exchange(other.begin_immediate_, nullptr)),
      commit_(std::exchange(other.commit_, nullptr)),
      kept_alive_(std::move(other.kept_alive_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    // The kept statements are finalised before the old handle is closed. The moved-from object is
    // left with null members, so its destructor releases nothing.
    finalize_kept();
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    begin_immediate_ = std::exchange(other.begin_immediate_, nullptr);
    commit_ = std::exchange(other.commit_, nullptr);
    kept_alive_ = std::move(other.kept_alive_);
  }
  return *this;
}

SqliteConnection::~SqliteConnection() {
  finalize_kept();
  // close_v2 defers the close until the last statement is finalised, so a
  // statement that outlives its connection object cannot dangle.
  sqlite3_close_v2(db_);
}

// Finalising null does nothing, and exchange nulls the members, so calling this twice is harmless.
void SqliteConnection::finalize_kept() {
  sqlite3_finalize(std::exchange(begin_immediate_, nullptr));
  sqlite3_finalize(std::exchange(commit_, nullptr));
}

// The statement is prepared lazily and persistently on first use. After every successful step it
// is reset so the next call runs it from the start. A returned row also counts as success.
void SqliteConnection::run_kept(sqlite3_stmt*& kept, std::string_view sql) {
  if (kept == nullptr) {
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &kept, nullptr);
    if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
  }
  int rc = sqlite3_step(kept);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
    sqlite3_reset(kept);
    return;
  }
  // Reset (so the statement is ready for the next use) only once the
  // failure's code and text are taken.
  SqliteError error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
  sqlite3_reset(kept);
  throw error;
}

void SqliteConnection::set_checkpoint_on_close(bool checkpoint) {
  // The option means "no checkpoint on close", so checkpoint = true maps to 0.
  int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, checkpoint ? 0 : 1, nullptr);
  if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
}

void SqliteConnection::begin_immediate() { run_kept(begin_immediate_, "BEGIN IMMEDIATE"); }

void SqliteConnection::commit() { run_kept(commit_, "COMMIT"); }

void throw_sqlite_error(sqlite3* db, int result_code) {
  const char* message = sqlite3_errmsg(db);
  throw SqliteError(result_code, message != nullptr ? message : sqlite3_errstr(result_code));
}

// The message buffer from sqlite3_exec belongs to the caller. It is copied into text before
// sqlite3_free, and the thrown code is the extended one rather than rc.
void SqliteConnection::exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw SqliteError(sqlite3_extended_errcode(db_), text);
  }
}

// Only the first row is read. Any further rows are ignored, and the statement is finalised when it
// leaves scope.
std::optional<std::string> SqliteConnection::query_text(const std::string& sql) {
  SqliteStatement statement(*this, sql);
  if (!statement.step()) return std::nullopt;
  if (statement.column_type(0) == SqliteStatement::ColumnType::null) return std::nullopt;
  return statement.column_text(0);
}

void SqliteConnection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
}

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

std::int64_t SqliteConnection::total_changes() const { return sqlite3_total_changes64(db_); }

// Autocommit is 0 only between a BEGIN and the end of that transaction.
bool SqliteConnection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---------------------------------------------------------------------------
// SqliteStatement

SqliteStatement::SqliteStatement(SqliteConnection& connection, std::string_view sql)
    : db_(connection.get()) {
  const char* tail = nullptr;
  // Only the first statement in sql is compiled; the text left in tail is not used.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt_, &tail);
  if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
  // SQLite returns OK with a null statement when the text holds no statement, for example only
  // whitespace or comments.
  if (stmt_ == nullptr) throw SqliteError(SQLITE_MISUSE, "empty SQL statement");
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

void SqliteStatement::reset() {
  // reset() reports the error of the last step again; that error was already
  // thrown by step(), so it is not repeated here.
  sqlite3_reset(stmt_);
  // Every parameter reverts to NULL, so a value from the previous use cannot leak into the next
  // one.
  sqlite3_clear_bindings(stmt_);
}

void SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view may end as soon as bind
  // returns.
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
}

void SqliteStatement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
}

void SqliteStatement::bind(int index, const std::optional<std::string>& text) {
  if (text) {
    bind(index, std::string_view(*text));
  } else {
    bind_null(index);
  }
}

void SqliteStatement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) throw_sqlite_error(db_, rc);
}

bool SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // throw_sqlite_error is [[noreturn]], so no value needs to follow it.
  throw_sqlite_error(db_, rc);
}

void SqliteStatement::run() {
  // Any rows produced are stepped through and discarded.
  while (step()) {
  }
}

int SqliteStatement::column_count() const { return sqlite3_column_count(stmt_); }

SqliteStatement::ColumnType SqliteStatement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::integer;
    case SQLITE_FLOAT:
      return ColumnType::real;
    case SQLITE_TEXT:
      return ColumnType::text;
    case SQLITE_BLOB:
      return ColumnType::blob;
    default:
      return ColumnType::null;
  }
}

std::string SqliteStatement::column_text(int column) const {
  // column_text comes before column_bytes so the size counts the text after SQLite's conversion. A
  // NULL column yields nullptr, which becomes an empty string.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t SqliteStatement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

const char* SqliteStatement::column_name(int column) const {
  return sqlite3_column_name(stmt_, column);
}

// ---------------------------------------------------------------------------
// WriteTransaction

WriteTransaction::WriteTransaction(SqliteConnection& connection) : connection_(connection) {
  // If BEGIN fails, the constructor throws, so no destructor runs and no ROLLBACK is attempted.
  connection_.begin_immediate();
}

WriteTransaction::~WriteTransaction() {
  // This returns early after a successful commit, or when SQLite itself has already ended the
  // transaction and autocommit is back on.
  if (done_ || !connection_.in_transaction()) return;
  // A failed ROLLBACK leaves nothing to do: SQLite then has already rolled
  // back (I/O error, full disk) or the connection is closing anyway.
  sqlite3_exec(connection_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit() {
  // done_ is set only after COMMIT succeeds. When COMMIT throws, the destructor still issues
  // ROLLBACK if the transaction remains open.
  connection_.commit();
  done_ = true;
}

}  // namespace ordwyn
