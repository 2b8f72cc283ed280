/*
 * Runs the per-table SQL statements through a DatabaseSession. Statement texts are function-local
 * statics built once and passed to session.statement, which keys its prepared statements by them.
 * Writes bind row fields by position and run. Reads step and convert the current row through
 * RowReader, which checks each column's storage class. Reads of events by type pick one of two
 * statement forms, depending on whether the type is one the partial type index leaves out.
 * insert_event relies on ON CONFLICT DO NOTHING and then compares the stored row with the event.
 */
#include "ordwyn/persistence/repositories.h"

#include "ordwyn/domain/json.h"
#include "ordwyn/persistence/persistence_errors.h"

namespace ordwyn {

namespace {

using ColumnType = SqliteStatement::ColumnType;

// Gives the wording for storage classes in mapping errors. The final return covers a value outside
// the listed enumerators.
const char* storage_class_name(ColumnType type) {
  switch (type) {
    case ColumnType::integer:
      return "an integer";
    case ColumnType::real:
      return "a real number";
    case ColumnType::text:
      return "text";
    case ColumnType::blob:
      return "a blob";
    case ColumnType::null:
      return "NULL";
  }
  return "an unknown value";
}

// Reads the current row of a statement whose column 0 is the row's id.
class RowReader {
 public:
  // The id is read as text before any type check so that every later error can name the row. The
  // reader keeps a reference to the statement and a view of record_type, so both must outlive it.
  RowReader(const SqliteStatement& statement, std::string_view record_type)
      : statement_(statement), record_type_(record_type), id_(statement.column_text(0)) {}

  // A NULL or non-text value throws. There is no empty-string fallback.
  std::string text(int column) const {
    expect(column, ColumnType::text, false);
    return statement_.column_text(column);
  }
  // NULL is checked first, so only non-NULL values reach the type check. The message then says "or
  // NULL".
  std::optional<std::string> optional_text(int column) const {
    if (statement_.column_type(column) == ColumnType::null) return std::nullopt;
    expect(column, ColumnType::text, true);
    return statement_.column_text(column);
  }
  std::int64_t integer(int column) const {
    expect(column, ColumnType::integer, false);
    return statement_.column_int64(column);
  }

 private:
  // Builds a message such as "column sha256 holds an integer, expected text or NULL".
  // mapping_failure_message wraps it with the record type and id.
  void expect(int column, ColumnType wanted, bool nullable) const {
    ColumnType found = statement_.column_type(column);
    if (found == wanted) return;
    throw MappingError(mapping_failure_message(
        record_type_, id_,
        std::string("column ") + statement_.column_name(column) + " holds " +
            storage_class_name(found) + ", expected " + storage_class_name(wanted) +
            (nullable ? " or NULL" : "")));
  }

  // Borrowed, not owned. The reader must not outlive the statement it reads.
  const SqliteStatement& statement_;
  std::string_view record_type_;
  std::string id_;
};

// Each list's order fixes both the ?N placeholders of the inserts and the column indexes the
// read_* functions use. Reordering a list without both would mix up fields.
constexpr std::string_view kScanColumns =
    "id, root_path, started_at, completed_at, files_discovered, status";
constexpr std::string_view kObservationColumns =
    "id, path, size_bytes, sha256, created_at, modified_at, discovered_at, "
    "discovered_by_scan_id, managed_root_id";
constexpr std::string_view kRootColumns = "id, path, created_at, removed_at, reparse_target";
constexpr std::string_view kEventColumns =
    "id, event_type, timestamp, entity_type, entity_id, payload";

// Columns 3 and 4 (removed_at, reparse_target) may be NULL. The others must be text.
ManagedRootRow read_root(const SqliteStatement& s) {
  RowReader r(s, "ManagedRoot");
  return ManagedRootRow{r.text(0), r.text(1), r.text(2), r.optional_text(3), r.optional_text(4)};
}

// size_bytes (2) must be an integer. sha256, discovered_by_scan_id and managed_root_id (3, 7, 8)
// may be NULL.
FileObservationRow read_observation(const SqliteStatement& s) {
  RowReader r(s, "DiscoveredFile");
  return FileObservationRow{r.text(0),          r.text(1),          r.integer(2),
                            r.optional_text(3), r.text(4),          r.text(5),
                            r.text(6),          r.optional_text(7), r.optional_text(8)};
}

// All six event columns must be non-NULL text.
DomainEventRow read_event(const SqliteStatement& s) {
  RowReader r(s, "DomainEvent");
  return DomainEventRow{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5)};
}

// Steps until the statement reports no more rows. An empty result gives an empty vector.
std::vector<DomainEventRow> collect_events(StatementUse& use) {
  std::vector<DomainEventRow> rows;
  while (use->step()) rows.push_back(read_event(*use));
  return rows;
}

// Unused arguments default to empty views, so one helper joins two to four pieces.
std::string sql(std::string_view a, std::string_view b = {}, std::string_view c = {},
                std::string_view d = {}) {
  std::string out;
  out.append(a).append(b).append(c).append(d);
  return out;
}

// Statement texts, built once: they are also the keys of the session's
// prepared statements.
const std::string& insert_scan_sql() {
  // A static local is initialised once, and the same text is returned each time, so every call
  // reaches the same prepared statement.
  static const std::string text = sql("INSERT INTO scans (", kScanColumns,
                                      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  return text;
}
const std::string& insert_observation_sql() {
  static const std::string text = sql("INSERT INTO file_observations (", kObservationColumns,
                                      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  return text;
}
const std::string& insert_root_sql() {
  static const std::string text =
      sql("INSERT INTO managed_roots (", kRootColumns, ") VALUES (?1, ?2, ?3, ?4, ?5)");
  return text;
}
// With ON CONFLICT DO NOTHING, a repeated id leaves the row untouched and changes() at 0 instead
// of raising a constraint error. insert_event relies on this.
const std::string& insert_event_sql() {
  static const std::string text =
      sql("INSERT INTO domain_events (", kEventColumns,
          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (id) DO NOTHING");
  return text;
}
const std::string& select_event_sql() {
  static const std::string text = sql("SELECT ", kEventColumns, " FROM domain_events WHERE id = ?1");
  return text;
}
const std::string& select_root_sql() {
  static const std::string text = sql("SELECT ", kRootColumns, " FROM managed_roots WHERE id = ?1");
  return text;
}
const std::string& select_roots_sql() {
  // Ties on created_at are broken by id, so the order is total.
  static const std::string text =
      sql("SELECT ", kRootColumns, " FROM managed_roots ORDER BY created_at, id");
  return text;
}
const std::string& select_observation_sql() {
  static const std::string text =
      sql("SELECT ", kObservationColumns, " FROM file_observations WHERE id = ?1");
  return text;
}
const std::string& select_events_for_entity_sql() {
  static const std::string text =
      sql("SELECT ", kEventColumns,
          " FROM domain_events WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY timestamp, id");
  return text;
}
// Written out rather than built from a column list. ?5 is the id, after the four columns it sets.
const std::string& update_observation_hash_sql() {
  static const std::string text =
      "UPDATE file_observations SET sha256 = ?1, size_bytes = ?2, created_at = ?3, "
      "modified_at = ?4 WHERE id = ?5";
  return text;
}
const std::string& update_removed_at_sql() {
  static const std::string text = "UPDATE managed_roots SET removed_at = ?1 WHERE id = ?2";
  return text;
}
// Reads by event type. The type index leaves out the events every scan and
// every analysed file write, when they name the entity their type is
// recorded against (see the revision that made it partial); each statement
// below repeats the index's condition word for word, which is what lets
// SQLite use a partial index. A read of one of those five types takes the
// well-formed rows through the entity index and any other row of the type
// through the type index, merged in the same order. ?1 is the event type,
// ?2 the entity type its well-formed rows name; `condition` is the caller's
// own filter on the row `r`.
constexpr std::string_view kTypeIndexCondition =
    "NOT ((r.entity_type = 'file' AND (r.event_type = 'file_discovered' OR "
    "r.event_type = 'file_hashed' OR r.event_type = 'file_classified')) "
    "OR (r.entity_type = 'proposal' AND r.event_type = 'proposal_created') "
    "OR (r.entity_type = 'policy_decision' AND r.event_type = 'policy_evaluated'))";

// Columns are qualified with alias r because the "alone" condition adds a correlated subquery over
// the same table as alias t.
constexpr std::string_view kEventColumnsOfR =
    "r.id, r.event_type, r.timestamp, r.entity_type, r.entity_id, r.payload";

// Builds "... WHERE r.event_type = ?1 AND NOT (...) [AND condition] ORDER BY r.timestamp, r.id".
// For a type outside the five, every disjunct inside NOT(...) is false, so the condition drops no
// row and only lets the partial index be used.
std::string by_type_sql(std::string_view condition) {
  std::string text = sql("SELECT ", kEventColumnsOfR, " FROM domain_events AS r WHERE ");
  text.append("r.event_type = ?1 AND ").append(kTypeIndexCondition);
  if (!condition.empty()) text.append(" AND ").append(condition);
  return text.append(" ORDER BY r.timestamp, r.id");
}

// The first branch takes rows whose entity type is ?2. The second takes rows of the type that fail
// the index's exclusion, that is, rows naming any other entity type. The branches cannot overlap,
// so UNION ALL neither loses nor repeats rows. Example: file_hashed with ?2 = 'file' sends a
// 'file' row to the first branch and a 'scan' row to the second. The caller's filter is appended
// to both branches. ORDER BY uses unqualified names because it orders the compound result.
std::string by_left_out_type_sql(std::string_view condition) {
  const std::string extra = condition.empty() ? std::string() : sql(" AND ", condition);
  std::string text = sql("SELECT ", kEventColumnsOfR, " FROM domain_events AS r WHERE ");
  text.append("r.entity_type = ?2 AND r.event_type = ?1").append(extra);
  text.append(" UNION ALL SELECT ").append(kEventColumnsOfR);
  text.append(" FROM domain_events AS r WHERE r.event_type = ?1 AND ").append(kTypeIndexCondition);
  return text.append(extra).append(" ORDER BY timestamp, id");
}

// The entity type the well-formed rows of a type the index leaves out name;
// nullopt for every type the index holds whole.
std::optional<std::string_view> left_out_type_entity(const std::string& event_type) {
  static constexpr std::pair<std::string_view, std::string_view> kLeftOut[] = {
      {"file_discovered", "file"},
      {"file_hashed", "file"},
      {"file_classified", "file"},
      {"proposal_created", "proposal"},
      {"policy_evaluated", "policy_decision"},
  };
  for (const auto& [type, entity] : kLeftOut) {
    if (type == event_type) return entity;
  }
  return std::nullopt;
}

// The two statements of one kind of read: for the types the index holds
// and for the types it leaves out.
struct ByTypeSql {
  std::string held;
  std::string left_out;
  // Any type not in the table gets the held form, which takes only ?1 and the caller's parameters.
  const std::string& for_type(const std::string& event_type) const {
    return left_out_type_entity(event_type) ? left_out : held;
  }
};

ByTypeSql make_by_type_sql(std::string_view condition) {
  return ByTypeSql{by_type_sql(condition), by_left_out_type_sql(condition)};
}

const ByTypeSql& select_events_by_type_sql() {
  // No extra condition: the plain listing by type.
  static const ByTypeSql texts = make_by_type_sql({});
  return texts;
}

// The payload test only drops rows that cannot name `text` (?3): a cheap
// substring test first, the JSON check only for the rest.
const ByTypeSql& select_events_by_type_containing_sql() {
  // The SQL '\' is one backslash, since SQL string literals do not escape it. A row is dropped
  // only if it is valid JSON with neither the text nor any backslash. Example: with ?3 =
  // "needle3", {"path":"/r/needle3"} is kept and {"a":"x"} is dropped.
  static const ByTypeSql texts = make_by_type_sql(
      "(instr(r.payload, ?3) > 0 OR instr(r.payload, '\\') > 0 OR NOT json_valid(r.payload))");
  return texts;
}

// Requested checkpoints still waiting for their outcome: each row is kept
// only when the entity index finds no event of another type for its entity.
const ByTypeSql& select_events_by_type_alone_sql() {
  // The subquery looks up the same entity (type and id) through alias t. Any row of a different
  // event type there removes r.
  static const ByTypeSql texts = make_by_type_sql(
      "NOT EXISTS (SELECT 1 FROM domain_events AS t WHERE t.entity_type = r.entity_type AND "
      "t.entity_id = r.entity_id AND t.event_type <> r.event_type)");
  return texts;
}

// Binds the type (and, for a left-out type, its entity type) and reads.
std::vector<DomainEventRow> read_by_type(DatabaseSession& session, const ByTypeSql& texts,
                                         const std::string& event_type,
                                         const std::string* text = nullptr) {
  // ?2 is bound only for the left-out form, the only one that uses it. ?3 is bound only when a
  // text is passed.
  auto use = session.statement(texts.for_type(event_type));
  use->bind(1, event_type);
  if (auto entity = left_out_type_entity(event_type)) use->bind(2, *entity);
  if (text != nullptr) use->bind(3, *text);
  return collect_events(use);
}

// Rows go to `visit` as they are stepped, so an exception from it stops reading at that row.
void visit_rows(StatementUse& use, const std::function<void(const DomainEventRow&)>& visit) {
  while (use->step()) visit(read_event(*use));
}

// Compares instants, not texts. A stored value that fails to parse counts as different instead of
// escaping as an exception.
bool same_instant(const std::string& stored, const UtcTime& time) {
  try {
    return UtcTime::parse(stored) == time;
  } catch (const std::exception&) {
    return false;
  }
}

// An unparseable stored id gives an empty optional and therefore false.
bool same_id(const std::string& stored, const Uuid& id) {
  auto parsed = Uuid::parse(stored);
  return parsed && *parsed == id;
}

// json_equal compares parsed values, so key order and spacing do not matter. Unparseable stored
// text counts as different.
bool same_payload(const std::string& stored, const Json& payload) {
  try {
    return json_equal(Json::parse(stored), payload);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Both forms of each by-type read are listed, since either can run depending on the type.
std::vector<std::string> repository_statements() {
  return {insert_scan_sql(),          insert_observation_sql(),
          insert_root_sql(),          insert_event_sql(),
          select_event_sql(),         select_root_sql(),
          select_roots_sql(),         select_observation_sql(),
          select_events_for_entity_sql(),
          select_events_by_type_sql().held, select_events_by_type_sql().left_out,
          select_events_by_type_containing_sql().held,
          select_events_by_type_containing_sql().left_out,
          select_events_by_type_alone_sql().held, select_events_by_type_alone_sql().left_out,
          update_observation_hash_sql(),  update_removed_at_sql()};
}

// Bind positions follow kScanColumns order, which matches the ?1..?6 of insert_scan_sql.
void insert_scan(DatabaseSession& session, const ScanRow& row) {
  auto use = session.statement(insert_scan_sql());
  use->bind(1, row.id);
  use->bind(2, row.root_path);
  use->bind(3, row.started_at);
  use->bind(4, row.completed_at);
  use->bind(5, row.files_discovered);
  use->bind(6, row.status);
  use->run();
}

void insert_file_observation(DatabaseSession& session, const FileObservationRow& row) {
  auto use = session.statement(insert_observation_sql());
  use->bind(1, row.id);
  use->bind(2, row.path);
  use->bind(3, row.size_bytes);
  use->bind(4, row.sha256);
  use->bind(5, row.created_at);
  use->bind(6, row.modified_at);
  use->bind(7, row.discovered_at);
  use->bind(8, row.discovered_by_scan_id);
  use->bind(9, row.managed_root_id);
  use->run();
}

void insert_managed_root(DatabaseSession& session, const ManagedRootRow& row) {
  auto use = session.statement(insert_root_sql());
  use->bind(1, row.id);
  use->bind(2, row.path);
  use->bind(3, row.created_at);
  use->bind(4, row.removed_at);
  use->bind(5, row.reparse_target);
  use->run();
}

// Returns connection().changes() after the run. This is 0 when no row has the id, and 1 when one
// row matches.
std::int64_t update_observation_hash(DatabaseSession& session, const FileObservationRow& row) {
  auto use = session.statement(update_observation_hash_sql());
  use->bind(1, row.sha256);
  use->bind(2, row.size_bytes);
  use->bind(3, row.created_at);
  use->bind(4, row.modified_at);
  use->bind(5, row.id);
  use->run();
  return session.connection().changes();
}

std::int64_t update_managed_root_removed_at(DatabaseSession& session, const std::string& id,
                                            const std::string& removed_at) {
  auto use = session.statement(update_removed_at_sql());
  use->bind(1, removed_at);
  use->bind(2, id);
  use->run();
  return session.connection().changes();
}

// The braces end the insert's StatementUse before the select's is taken from the same session.
EventInsertOutcome insert_event(DatabaseSession& session, const DomainEvent& event) {
  DomainEventRow row = event_to_row(event);
  {
    auto use = session.statement(insert_event_sql());
    use->bind(1, row.id);
    use->bind(2, row.event_type);
    use->bind(3, row.timestamp);
    use->bind(4, row.entity_type);
    use->bind(5, row.entity_id);
    use->bind(6, row.payload);
    use->run();
    // One changed row means the insert took place. Zero means an event with this id was already
    // stored.
    if (session.connection().changes() == 1) return EventInsertOutcome::NEW;
  }
  auto use = session.statement(select_event_sql());
  use->bind(1, row.id);
  // No row after a conflict on the id means it was deleted between the two statements.
  if (!use->step()) {
    throw IntegrityConstraintError("event id=" + row.id + " vanished between INSERT and SELECT");
  }
  const SqliteStatement& stored = *use;
  // Event and entity types are compared as text, both being enum names. Time, entity id and
  // payload are compared by meaning. For example, a stored "2026-03-01T10:00:00+00:00" matches an
  // event stamped 12:00 at +02:00.
  bool identical = stored.column_text(1) == row.event_type &&
                   same_instant(stored.column_text(2), event.timestamp()) &&
                   stored.column_text(3) == row.entity_type &&
                   same_id(stored.column_text(4), event.entity_id()) &&
                   same_payload(stored.column_text(5), event.payload());
  return identical ? EventInsertOutcome::DUPLICATE_IDENTICAL
                   : EventInsertOutcome::DUPLICATE_CONFLICTING;
}

// Returns nullopt when no row has the id. A malformed row throws MappingError from read_root.
std::optional<ManagedRootRow> select_managed_root(DatabaseSession& session,
                                                  const std::string& id) {
  auto use = session.statement(select_root_sql());
  use->bind(1, id);
  if (!use->step()) return std::nullopt;
  return read_root(*use);
}

std::vector<ManagedRootRow> select_managed_roots(DatabaseSession& session) {
  auto use = session.statement(select_roots_sql());
  std::vector<ManagedRootRow> rows;
  while (use->step()) rows.push_back(read_root(*use));
  return rows;
}

std::optional<FileObservationRow> select_file_observation(DatabaseSession& session,
                                                          const std::string& id) {
  auto use = session.statement(select_observation_sql());
  use->bind(1, id);
  if (!use->step()) return std::nullopt;
  return read_observation(*use);
}

// Binds entity type as ?1 and entity id as ?2, matching the statement's WHERE clause.
std::vector<DomainEventRow> select_events_for_entity(DatabaseSession& session,
                                                     const std::string& entity_type,
                                                     const std::string& entity_id) {
  auto use = session.statement(select_events_for_entity_sql());
  use->bind(1, entity_type);
  use->bind(2, entity_id);
  return collect_events(use);
}

std::vector<DomainEventRow> select_events_by_type(DatabaseSession& session,
                                                  const std::string& event_type) {
  return read_by_type(session, select_events_by_type_sql(), event_type);
}

void visit_events_for_entity(DatabaseSession& session, const std::string& entity_type,
                             const std::string& entity_id,
                             const std::function<void(const DomainEventRow&)>& visit) {
  auto use = session.statement(select_events_for_entity_sql());
  use->bind(1, entity_type);
  use->bind(2, entity_id);
  visit_rows(use, visit);
}

// Uses the same statement choice and bindings as read_by_type, but passes rows to `visit` instead
// of collecting them.
void visit_events_by_type(DatabaseSession& session, const std::string& event_type,
                          const std::function<void(const DomainEventRow&)>& visit) {
  auto use = session.statement(select_events_by_type_sql().for_type(event_type));
  use->bind(1, event_type);
  if (auto entity = left_out_type_entity(event_type)) use->bind(2, *entity);
  visit_rows(use, visit);
}

// Returns candidates only. The payload filter keeps every row that could name the text.
std::vector<DomainEventRow> select_events_by_type_containing(DatabaseSession& session,
                                                             const std::string& event_type,
                                                             const std::string& text) {
  return read_by_type(session, select_events_by_type_containing_sql(), event_type, &text);
}

// Uses the held or left-out form of the "alone" statement, chosen by the type as in the other
// reads.
std::vector<DomainEventRow> select_events_by_type_alone(DatabaseSession& session,
                                                        const std::string& event_type) {
  return read_by_type(session, select_events_by_type_alone_sql(), event_type);
}

}  // namespace ordwyn
