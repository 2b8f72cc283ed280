// Per-table statements of the store. Each operation takes an open session,
// never commits or rolls back and translates no SQLite error (SqliteError
// passes to the store). Statements are prepared once per session.
//
// Reads check each column's storage class: a row holding, say, a number
// where text belongs throws MappingError like any other row that does not
// make a valid record.
#ifndef ORDWYN_PERSISTENCE_REPOSITORIES_H_
#define ORDWYN_PERSISTENCE_REPOSITORIES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/persistence/database_engine.h"
#include "ordwyn/persistence/record_mapping.h"

namespace ordwyn {

enum class EventInsertOutcome { NEW, DUPLICATE_IDENTICAL, DUPLICATE_CONFLICTING };

// Inserts at once, so a constraint failure surfaces at this statement.
void insert_scan(DatabaseSession& session, const ScanRow& row);
void insert_file_observation(DatabaseSession& session, const FileObservationRow& row);
void insert_managed_root(DatabaseSession& session, const ManagedRootRow& row);

// Set the columns whatever they held; return the number of rows changed.
// The digest is stored with the size and times it was checked against.
std::int64_t update_observation_hash(DatabaseSession& session, const FileObservationRow& row);
std::int64_t update_managed_root_removed_at(DatabaseSession& session, const std::string& id,
                                            const std::string& removed_at);

// Inserts the event unless its id is stored (one statement, so no writer
// can slip in between a check and the insert); then compares the stored row,
// read afresh, with the event: type, instant, entity type, entity id, and
// payload as parsed JSON (member order and spacing not significant, numbers
// by value). A stored value that does not parse counts as a difference.
// Throws IntegrityConstraintError when the row vanished in between.
EventInsertOutcome insert_event(DatabaseSession& session, const DomainEvent& event);

std::optional<ManagedRootRow> select_managed_root(DatabaseSession& session, const std::string& id);
// created_at ascending, then id.
std::vector<ManagedRootRow> select_managed_roots(DatabaseSession& session);
std::optional<FileObservationRow> select_file_observation(DatabaseSession& session,
                                                          const std::string& id);
// timestamp ascending, then id ascending (texts compared as stored).
std::vector<DomainEventRow> select_events_for_entity(DatabaseSession& session,
                                                     const std::string& entity_type,
                                                     const std::string& entity_id);
std::vector<DomainEventRow> select_events_by_type(DatabaseSession& session,
                                                  const std::string& event_type);
// The events of the type whose stored payload could name `text`: it holds
// `text` literally, or holds a JSON escape (so it could spell it another
// way), or is not valid JSON (so mapping it fails as in a full listing).
// Callers apply their exact rule to what comes back. Same order.
std::vector<DomainEventRow> select_events_by_type_containing(DatabaseSession& session,
                                                             const std::string& event_type,
                                                             const std::string& text);
// select_events_for_entity and select_events_by_type, one row at a time:
// `visit` gets each row as it is read, in the same order, and nothing is
// collected. The statement stays in use until the last row, so `visit`
// must not run another statement of the session.
void visit_events_for_entity(DatabaseSession& session, const std::string& entity_type,
                             const std::string& entity_id,
                             const std::function<void(const DomainEventRow&)>& visit);
void visit_events_by_type(DatabaseSession& session, const std::string& event_type,
                          const std::function<void(const DomainEventRow&)>& visit);
// The events of the type whose entity (same entity type and id) holds no
// event of another type. Same order.
std::vector<DomainEventRow> select_events_by_type_alone(DatabaseSession& session,
                                                        const std::string& event_type);

// Every statement text the operations above run, for checks of their query
// plans (a lookup must never scan a whole table).
std::vector<std::string> repository_statements();

}  // namespace ordwyn

#endif  // ORDWYN_PERSISTENCE_REPOSITORIES_H_
