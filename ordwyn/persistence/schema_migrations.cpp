/*
 * Finds and reads the migrations ini, parses each revision script's header comments, links the
 * scripts into one ordered chain, and brings a SQLite database up to the chain's last revision.
 * Control runs from guard_and_upgrade_to_head through load_migration_config and
 * MigrationChain::load, then into ensure_current_revision_is_known, which only reads, and finally
 * into upgrade_to_head, which opens one write transaction per revision. Each revision's SQL goes
 * through run_script, which prepares and steps its statements one at a time and refuses
 * transaction-control statements. The revision id is then written to the single-row revision table
 * in that same transaction. SQLite failures are sorted by is_operational into
 * DatabaseUnavailableError or MigrationError.
 */
#include "ordwyn/persistence/schema_migrations.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "ordwyn/persistence/persistence_errors.h"

#ifndef ORDWYN_PERSISTENCE_SOURCE_DIR
#error "ORDWYN_PERSISTENCE_SOURCE_DIR must name the folder of this source file"
#endif

namespace ordwyn {

namespace {

// Strips spaces, tabs, CR and LF from both ends, e.g. "  a b \r" becomes "a b". Text made only of
// these characters yields an empty string.
std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::string();
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

// Errors such as a missing or unreadable path become false, so callers treat them as "not a file"
// instead of throwing.
bool is_file(const Path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Binary mode passes bytes and line endings to the parsers unchanged. An open failure reports the
// errno text; a failure while reading gets a plain message.
std::string read_whole_file(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw MigrationError("cannot read " + repr_path(path) + ": " + std::strerror(errno));
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw MigrationError("cannot read " + repr_path(path));
  return out.str();
}

// A relative value is joined to the ini's folder and normalized, e.g. "../scripts" from "/t/cfg"
// gives "/t/scripts". An absolute value is returned as given, without normalizing.
Path from_folder(const Path& folder, const std::string& value) {
  Path path(value);
  return path.is_absolute() ? path : (folder / path).lexically_normal();
}

// Ids are 1 to 64 letters, digits, '_', '-' or '.'. The limit equals the width of the VARCHAR(64)
// revision column. "none" is refused as an id, so in a down_revision line it can only mean "no
// parent".
bool valid_revision_id(const std::string& id) {
  if (id.empty() || id.size() > 64 || id == "none") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
  });
}

// Reads the "-- key: value" lines at the top of a script.
RevisionScript parse_script(const Path& file, std::string sql) {
  std::optional<std::string> revision;
  std::optional<std::string> down;
  // down_seen records that the line was present even when its value is "none", which leaves down
  // empty. This is what tells a missing line apart from a first revision.
  bool down_seen = false;
  std::istringstream lines(sql);
  std::string line;
  while (std::getline(lines, line)) {
    std::string text = trim(line);
    if (text.empty()) continue;
    // The header ends at the first non-blank line that does not start with "--". Later "--"
    // comments in the SQL are never read as keys.
    if (text.rfind("--", 0) != 0) break;
    std::string comment = trim(std::string_view(text).substr(2));
    auto colon = comment.find(':');
    // Comment lines without a colon, and keys other than the two below, are skipped, so free notes
    // may sit in the header.
    if (colon == std::string::npos) continue;
    std::string key = trim(std::string_view(comment).substr(0, colon));
    std::string value = trim(std::string_view(comment).substr(colon + 1));
    if (key == "revision") {
      if (revision) throw MigrationError(repr_path(file) + " names its revision twice");
      revision = value;
    } else if (key == "down_revision") {
      if (down_seen) throw MigrationError(repr_path(file) + " names its down_revision twice");
      down_seen = true;
      if (value != "none") down = value;
    }
  }
  if (!revision) throw MigrationError(repr_path(file) + " has no '-- revision:' header line");
  if (!down_seen) throw MigrationError(repr_path(file) + " has no '-- down_revision:' header line");
  if (!valid_revision_id(*revision)) {
    throw MigrationError(repr_path(file) + " has an invalid revision id " + repr_text(*revision));
  }
  if (down && !valid_revision_id(*down)) {
    throw MigrationError(repr_path(file) + " has an invalid down_revision " + repr_text(*down));
  }
  // The whole text, header included, is kept as the SQL. The header lines are SQL comments and do
  // nothing when the script runs.
  return RevisionScript{*revision, down, file, std::move(sql)};
}

// Failures that mean the database cannot be used, as opposed to a script
// that is wrong.
bool is_operational(const SqliteError& error) {
  // Only the primary code is compared, so every extended code falls under its family. Constraint,
  // syntax and schema errors are not listed, so they count as failures of the script.
  switch (error.primary_code()) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

// The first keyword of a statement, upper-cased, past blanks and comments.
std::string first_keyword(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      auto end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  std::string word;
  // Only ASCII letters are collected, so the word stops at the first space, digit or ';'. A
  // statement starting with anything else gives an empty string, which matches no refused keyword.
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i]))));
    ++i;
  }
  return word;
}

// Runs a script's statements one by one inside the caller's transaction.
// A statement that would end or split that transaction is refused before it
// runs: the revision must commit together with its revision row.
void run_script(SqliteConnection& connection, const RevisionScript& script) {
  // Statements are prepared one at a time from the remaining text, so each is compiled only after
  // the previous one has run. A statement naming a table created earlier in the same script
  // therefore prepares.
  const char* next = script.sql.c_str();
  const char* end = next + script.sql.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(connection.get(), next, static_cast<int>(end - next), &raw, &tail);
    // A prepare failure, such as a syntax error or unknown table, throws SqliteError.
    // upgrade_to_head turns it into a rolled-back MigrationError.
    if (rc != SQLITE_OK) throw_sqlite_error(connection.get(), rc);
    next = tail;
    // next is advanced before this check, so a trailing comment ends the loop instead of
    // repeating.
    if (raw == nullptr) continue;  // only blanks or comments were left
    // Owned from here, so the statement is finalized on every exit, including the throws below.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, &sqlite3_finalize);
    static const char* const kRefused[] = {"BEGIN", "COMMIT", "END", "ROLLBACK",
                                           "SAVEPOINT", "RELEASE", "VACUUM", "ATTACH",
                                           "DETACH"};
    // The keyword comes from the text of this one statement, and the check runs before the first
    // step, so a refused statement never executes.
    std::string keyword = first_keyword(sqlite3_sql(raw));
    for (const char* refused : kRefused) {
      if (keyword == refused) {
        throw MigrationError("revision " + script.revision + " may not use " + keyword +
                             ": the migration tool owns the transaction");
      }
    }
    // Rows a statement returns are stepped past and discarded. Any result other than a row or done
    // throws.
    for (;;) {
      rc = sqlite3_step(raw);
      if (rc == SQLITE_ROW) continue;
      if (rc == SQLITE_DONE) break;
      throw_sqlite_error(connection.get(), rc);
    }
  }
}

// `text` as a literal in single quotes, whatever it holds: a quote inside
// is escaped as \' and a backslash as \\, and what a diagnostic line must
// not carry raw is escaped as repr_text does. (repr_text itself switches to
// double quotes for text holding a single quote.)
std::string single_quoted(std::string_view text) {
  // Worked example: "it's" splits at the quote. The piece "it" renders through repr_text as 'it',
  // and its inside "it" is kept. Then \' is added, and the remainder "s" gives "s", so the result
  // is 'it\'s'.
  std::string out = "'";
  for (;;) {
    const std::size_t quote = text.find('\'');
    // A piece without a single quote renders in single quotes; its inside is
    // what the literal needs. ' is ASCII, so splitting there never cuts a
    // multi-byte character.
    const std::string piece = repr_text(text.substr(0, quote));
    out.append(piece, 1, piece.size() - 2);
    if (quote == std::string_view::npos) break;
    // Each single quote is written escaped, and the search resumes just past it. Text with no
    // quote passes through the loop once.
    out += "\\'";
    text.remove_prefix(quote + 1);
  }
  out += '\'';
  return out;
}

// The recorded value is the only variable part. The rest is fixed text that the tests compare in
// full.
std::string mismatch_message(const std::string& recorded) {
  // The recorded text comes from the file, not from us: quoted and escaped.
  return "database schema is at revision " + single_quoted(recorded) +
         ", which this VORLEN build's bundled migrations do not recognize -- this usually "
         "means a newer VORLEN build (or a development run) already upgraded this database "
         "further than this installed build can read. Install the latest VORLEN build to "
         "continue; no existing data has been modified.";
}

}  // namespace

// ---------------------------------------------------------------------------
// Configuration

Path running_program_dir() {
  // The /proc/self/exe link is Linux-specific and resolves to the executable's real path. The
  // folder returned is therefore that of the binary itself, not of a symlink used to start it.
  std::error_code ec;
  Path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw MigrationError("cannot find the running program: " + ec.message());
  return exe.parent_path();
}

Path default_migration_config_path(const Path& program_dir) {
  // Order matters: the ini beside the program wins over the source checkout's, whose folder is
  // fixed at build time.
  const Path candidates[] = {
      program_dir / kMigrationConfigFilename,
      Path(ORDWYN_PERSISTENCE_SOURCE_DIR) / kMigrationConfigFilename,
  };
  for (const auto& candidate : candidates) {
    if (is_file(candidate)) return candidate;
  }
  throw MigrationError(std::string(kMigrationConfigFilename) + " not found beside the program (" +
                       repr_path(program_dir) + ") nor in the source checkout (" +
                       repr_text(ORDWYN_PERSISTENCE_SOURCE_DIR) + ")");
}

MigrationConfig load_migration_config(const Path& config_file) {
  std::string text = read_whole_file(config_file);
  const Path folder = config_file.parent_path();
  std::map<std::string, std::string> values;
  std::string section;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::string content = trim(line);
    // Blank lines, and lines starting with '#' or ';', are skipped in every section.
    if (content.empty() || content[0] == '#' || content[0] == ';') continue;
    auto where = [&] { return repr_path(config_file) + " line " + std::to_string(number); };
    if (content.front() == '[') {
      // The header must end in ']', and its trimmed inside becomes the current section. For
      // example, "[ migrations ]" selects "migrations".
      if (content.back() != ']') throw MigrationError(where() + ": malformed section header");
      section = trim(std::string_view(content).substr(1, content.size() - 2));
      continue;
    }
    auto equals = content.find('=');
    // This check runs before the section filter, so a line without '=' fails the load in any
    // section.
    if (equals == std::string::npos) throw MigrationError(where() + ": expected 'key = value'");
    if (section != "migrations") continue;  // other sections belong to other tools
    std::string key = trim(std::string_view(content).substr(0, equals));
    std::string value = trim(std::string_view(content).substr(equals + 1));
    // Inside [migrations] only these two keys are accepted, so a misspelt key is refused rather
    // than ignored.
    if (key != "script_location" && key != "database_path") {
      throw MigrationError(where() + ": unknown key " + repr_text(key));
    }
    // emplace fails on a repeated key, so a second value never silently replaces the first.
    if (!values.emplace(key, value).second) {
      throw MigrationError(where() + ": " + repr_text(key) + " given twice");
    }
  }
  auto location = values.find("script_location");
  // An empty script_location is refused like a missing one. database_path stays optional.
  if (location == values.end() || location->second.empty()) {
    throw MigrationError(repr_path(config_file) + " names no script_location in [migrations]");
  }
  MigrationConfig config;
  config.config_file = config_file;
  config.script_location = from_folder(folder, location->second);
  if (auto database = values.find("database_path"); database != values.end()) {
    config.database_path = from_folder(folder, database->second);
  }
  return config;
}

// ---------------------------------------------------------------------------
// MigrationChain

MigrationChain MigrationChain::load(const Path& script_location) {
  // The error_code form turns a missing or unlistable folder into a MigrationError that carries
  // the system message.
  std::error_code ec;
  std::vector<Path> files;
  std::filesystem::directory_iterator it(script_location, ec);
  if (ec) {
    throw MigrationError("cannot list the revision scripts in " + repr_path(script_location) +
                         ": " + ec.message());
  }
  for (const auto& entry : it) {
    // Only regular files with the ".sql" extension are read. Other files and subfolders are
    // skipped.
    if (entry.path().extension() == ".sql" && is_file(entry.path())) files.push_back(entry.path());
  }
  // Sorting fixes the read order, and with it which error is reported first. The chain order
  // itself comes from the headers, not the file names.
  std::sort(files.begin(), files.end());
  std::vector<RevisionScript> scripts;
  for (const auto& file : files) scripts.push_back(parse_script(file, read_whole_file(file)));
  if (scripts.empty()) {
    throw MigrationError("no revision scripts (*.sql) in " + repr_path(script_location));
  }
  return from_scripts(std::move(scripts));
}

MigrationChain MigrationChain::from_scripts(std::vector<RevisionScript> scripts) {
  if (scripts.empty()) throw MigrationError("no revision scripts");
  // Maps each id to its index. A repeated id is refused before any linking.
  std::map<std::string, std::size_t> by_id;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    if (!by_id.emplace(scripts[i].revision, i).second) {
      throw MigrationError("revision " + scripts[i].revision + " is shipped twice");
    }
  }
  std::optional<std::size_t> base;
  // Maps a parent id to the one script that follows it. A second child of the same parent is a
  // branch and is refused.
  std::map<std::string, std::size_t> child_of;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto& down = scripts[i].down_revision;
    if (!down) {
      if (base) {
        throw MigrationError("revisions " + scripts[*base].revision + " and " +
                             scripts[i].revision + " both follow none");
      }
      base = i;
      continue;
    }
    if (by_id.count(*down) == 0) {
      throw MigrationError("revision " + scripts[i].revision + " follows " + *down +
                           ", which is not shipped");
    }
    auto [it, inserted] = child_of.emplace(*down, i);
    if (!inserted) {
      throw MigrationError("revisions " + scripts[it->second].revision + " and " +
                           scripts[i].revision + " both follow " + *down);
    }
  }
  if (!base) throw MigrationError("no revision follows none: the chain has no start");
  std::vector<RevisionScript> ordered;
  std::optional<std::size_t> current = base;
  // Walks from the base through child_of until a revision has no child; that last one becomes
  // head().
  while (current) {
    ordered.push_back(scripts[*current]);
    auto next = child_of.find(scripts[*current].revision);
    current = next == child_of.end() ? std::nullopt : std::optional<std::size_t>(next->second);
  }
  // All links passed the checks above, so scripts the walk did not reach form a cycle apart from
  // the base. Example: r1 follows none, r2 follows r3 and r3 follows r2. The walk stops after r1,
  // reaching 1 of 3 scripts.
  if (ordered.size() != scripts.size()) {
    throw MigrationError("the revisions do not form one chain (a cycle is not reachable from " +
                         scripts[*base].revision + ")");
  }
  return MigrationChain(std::move(ordered));
}

// Builds a new set on every call. contains() calls this, so each lookup copies all the ids.
std::set<std::string> MigrationChain::revision_ids() const {
  std::set<std::string> ids;
  for (const auto& script : ordered_) ids.insert(script.revision);
  return ids;
}

// ---------------------------------------------------------------------------
// Guard and upgrade

std::optional<std::string> read_recorded_revision(SqliteConnection& connection) {
  // The table's existence is checked first, so a database that was never migrated yields nullopt
  // instead of a "no such table" error.
  auto tables = connection.query_text(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
      "'ordwyn_schema_revision'");
  if (!tables || *tables == "0") return std::nullopt;
  // Reads the singleton row; the table's CHECK allows only the key 1.
  return connection.query_text("SELECT revision FROM ordwyn_schema_revision WHERE singleton = 1");
}

void ensure_current_revision_is_known(const DatabaseEngine& engine,
                                      const std::set<std::string>& shipped) {
  std::optional<std::string> recorded;
  try {
    // Always a plain connection, refused every write: the guard must not
    // touch a database it may be about to refuse (not even its journal mode).
    auto connection = DatabaseEngine::plain(engine.database_path(), engine.options())->connect();
    // query_only makes SQLite refuse every write on this connection.
    connection.exec("PRAGMA query_only = ON");
    recorded = read_recorded_revision(connection);
  } catch (const SqliteError& error) {
    // Any SQLite failure here, including a database file that cannot be opened, is reported as
    // unavailable, never as a mismatch.
    throw DatabaseUnavailableError(error.what());
  }
  // A database with no recorded revision passes; the upgrade will start it from the first
  // revision.
  if (!recorded || shipped.count(*recorded) > 0) return;
  throw SchemaVersionMismatchError(mismatch_message(*recorded));
}

std::vector<std::string> upgrade_to_head(const DatabaseEngine& engine,
                                         const MigrationChain& chain, std::ostream* log) {
  std::vector<std::string> applied;
  const auto& revisions = chain.revisions();
  std::optional<SqliteConnection> connection;
  std::optional<std::string> recorded;
  try {
    // This first read runs outside any transaction and takes no write lock.
    connection.emplace(engine.connect());
    recorded = read_recorded_revision(*connection);
  } catch (const SqliteError& error) {
    throw DatabaseUnavailableError(error.what());
  }
  // At the head, or at a revision this build does not know: nothing to do,
  // decided without taking the write lock.
  if (recorded && !chain.contains(*recorded)) {
    throw SchemaVersionMismatchError(mismatch_message(*recorded));
  }
  if (recorded && *recorded == chain.head()) return applied;
  for (;;) {
    const RevisionScript* next = nullptr;
    std::optional<std::string> current;
    try {
      // The recorded revision is read again inside each revision's write
      // transaction, so a second upgrader that got there first is seen.
      WriteTransaction transaction(*connection);
      current = read_recorded_revision(*connection);
      if (!current) {
        // With no revision recorded, the chain's first revision is applied.
        next = &revisions.front();
      } else {
        auto at = std::find_if(revisions.begin(), revisions.end(),
                               [&](const RevisionScript& s) { return s.revision == *current; });
        // An unknown revision that another process recorded since the first read is refused here
        // as well.
        if (at == revisions.end()) throw SchemaVersionMismatchError(mismatch_message(*current));
        // Returns without calling commit; nothing has been written in this transaction.
        if (std::next(at) == revisions.end()) return applied;  // at the head
        next = &*std::next(at);
      }
      run_script(*connection, *next);
      // Catches a script that left the transaction by a route the keyword list does not cover.
      // Without this check, the revision row would be written outside the transaction.
      if (!connection->in_transaction()) {
        throw MigrationError("revision " + next->revision + " ended its transaction");
      }
      // The table is created inside the first revision's transaction, so a failed first revision
      // leaves no revision table behind.
      connection->exec(
          "CREATE TABLE IF NOT EXISTS ordwyn_schema_revision ("
          "singleton INTEGER NOT NULL PRIMARY KEY CHECK (singleton = 1), "
          "revision VARCHAR(64) NOT NULL)");
      // The upsert keeps exactly one row: the first commit inserts singleton 1, and later commits
      // overwrite its revision.
      SqliteStatement record(*connection,
                             "INSERT INTO ordwyn_schema_revision (singleton, revision) VALUES "
                             "(1, ?1) ON CONFLICT (singleton) DO UPDATE SET revision = "
                             "excluded.revision");
      record.bind(1, next->revision);
      record.run();
      transaction.commit();
    } catch (const SqliteError& error) {
      // next is still null when the failure came before a script was chosen, hence "?".
      if (is_operational(error)) throw DatabaseUnavailableError(error.what());
      throw MigrationError("revision " + (next ? next->revision : std::string("?")) +
                           " failed and was rolled back: " + error.what());
    }
    // These lines run only after a commit, so the list returned and the log name only committed
    // revisions.
    applied.push_back(next->revision);
    if (log != nullptr) {
      *log << "INFO  [ordwyn.persistence.migrations] Running upgrade "
           << (current ? *current : std::string("<base>")) << " -> " << next->revision
           << std::endl;
    }
  }
}

std::vector<std::string> guard_and_upgrade_to_head(const Path& config_file,
                                                   const Path& database_path, std::ostream* log,
                                                   EngineOptions options) {
  // The given database_path replaces whatever the ini names.
  MigrationConfig config = load_migration_config(config_file);
  config.database_path = database_path;
  MigrationChain chain = MigrationChain::load(config.script_location);
  // The guard's engine is a temporary released at the end of this statement. The upgrade then gets
  // its own plain engine, built from the same path and options.
  ensure_current_revision_is_known(*DatabaseEngine::plain(*config.database_path, options),
                                   chain.revision_ids());
  return upgrade_to_head(*DatabaseEngine::plain(*config.database_path, options), chain, log);
}

}  // namespace ordwyn
