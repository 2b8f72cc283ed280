#include "ordwyn/persistence/ordwyn_store.h"

#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/persistence/record_mapping.h"
#include "ordwyn/persistence/repositories.h"
#include "ordwyn/persistence/sqlite.h"

namespace ordwyn {

namespace {

// The persistence error for `error`; a damaged file is noted on the engine
// first, so that nothing more is written into it.
[[noreturn]] void fail(const SessionFactory& factory, const SqliteError& error) {
  if (error.is_damage()) factory.engine().note_damage(error.what());
  translate_sqlite_error(error);
}

// Runs `work` in one write transaction of a new session. The session and
// the transaction end (rolling back unless committed) before a translated
// error is thrown.
// The commit waits for the disk unless this thread defers its commits
// (or `durability_override` says otherwise).
template <class Work>
auto in_write_transaction(const SessionFactory& factory, Work&& work,
                          std::optional<CommitDurability> durability_override = std::nullopt) {
  const DatabaseEngine& engine = factory.engine();
  // Damage this process already knows of: not even a transaction.
  if (engine.damaged()) engine.refuse_writes_if_damaged();
  const CommitDurability durability =
      durability_override.value_or(engine.durability_for_this_thread());
  // Every deferred commit counted now ended before this one can begin.
  const std::uint64_t deferred_before = engine.deferred_commit_count();
  try {
    DatabaseSession session = factory.open_session();
    session.set_commit_durability(durability);
    // Only a commit that changed rows writes (and flushes) the log.
    const std::int64_t changes_before = session.connection().total_changes();
    auto committed = [&] {
      if (session.connection().total_changes() == changes_before) return;
      if (durability == CommitDurability::deferred) {
        engine.note_deferred_commit();
      } else {
        engine.note_synced_through(deferred_before);
      }
    };
    WriteTransaction transaction(session.connection());
    // Looked for while holding the write lock, under which an agent that
    // meets damage writes its marker: no commit follows a marker unseen.
    engine.refuse_writes_if_damaged();
    if constexpr (std::is_void_v<decltype(work(session))>) {
      work(session);
      transaction.commit();
      committed();
    } else {
      auto result = work(session);
      transaction.commit();
      committed();
      return result;
    }
  } catch (const SqliteError& error) {
    fail(factory, error);
  }
}

// Runs `work` on a new session without an explicit transaction.
template <class Work>
auto in_read_session(const SessionFactory& factory, Work&& work) {
  try {
    DatabaseSession session = factory.open_session();
    return work(session);
  } catch (const SqliteError& error) {
    fail(factory, error);
  }
}

// Runs `work` on a new session inside one read transaction (BEGIN ...
// COMMIT), so its queries share one snapshot and one read lock. A session
// left by an error is closed, never reused, so nothing stays open.
template <class Work>
auto in_read_transaction(const SessionFactory& factory, Work&& work) {
  try {
    DatabaseSession session = factory.open_session();
    session.connection().exec("BEGIN");
    auto result = work(session);
    session.connection().exec("COMMIT");
    return result;
  } catch (const SqliteError& error) {
    fail(factory, error);
  }
}

// Inserts an event; a conflicting duplicate fails the caller's transaction.
EventInsertOutcome store_event(DatabaseSession& session, const DomainEvent& event) {
  EventInsertOutcome outcome = insert_event(session, event);
  if (outcome == EventInsertOutcome::DUPLICATE_CONFLICTING) {
    throw IntegrityConstraintError("event id=" + event.id().str() +
                                   " already exists with different content");
  }
  return outcome;
}

// The events that announce a change on disk made right after them: the
// change may only happen once they are durable.
bool is_requested_checkpoint(EventType type) {
  return type == EventType::transaction_requested || type == EventType::recovery_requested ||
         type == EventType::vault_capture_requested;
}

template <class Row, class Record>
std::vector<Record> map_rows(const std::vector<Row>& rows, Record (*to_record)(const Row&)) {
  std::vector<Record> records;
  records.reserve(rows.size());
  for (const auto& row : rows) records.push_back(to_record(row));
  return records;
}

// The scan's row and its files' rows, the first writes of a recorded scan.
void insert_scan_and_files(DatabaseSession& session, const ScanRun& scan_run,
                           std::span<const DiscoveredFile> files) {
  insert_scan(session, scan_to_row(scan_run));
  for (const auto& file : files) insert_file_observation(session, discovered_file_to_row(file));
}

}  // namespace

OrdwynStore::DeferredCommits::DeferredCommits(const OrdwynStore& store)
    : engine_(store.session_factory_.engine()), holding_(engine_.begin_deferral()) {}

OrdwynStore::DeferredCommits::~DeferredCommits() {
  if (holding_) engine_.end_deferral();
}

std::optional<std::string> OrdwynStore::check_whole_file() const {
  return session_factory_.engine().check_whole_file();
}

void OrdwynStore::sync_deferred_commits() const {
  session_factory_.engine().sync_deferred_commits();
}

bool OrdwynStore::has_unsynced_commits() const {
  return session_factory_.engine().has_unsynced_commits();
}

CommitDurability OrdwynStore::next_commit_durability() const {
  return session_factory_.engine().durability_for_this_thread();
}

CommitDurability OrdwynStore::commit_durability_of(const DomainEvent& event) const {
  return is_requested_checkpoint(event.event_type()) ? CommitDurability::synced
                                                     : next_commit_durability();
}

void OrdwynStore::record_scan(const ScanResult& result) {
  // Each event is made as it is stored: a whole folder's events are never
  // all held at once.
  in_write_transaction(session_factory_, [&](DatabaseSession& session) {
    insert_scan_and_files(session, result.scan_run(), result.files());
    result.visit_events([&session](const DomainEvent& event) { store_event(session, event); });
  });
}

void OrdwynStore::record_scan(const ScanRun& scan_run, std::span<const DiscoveredFile> files,
                              std::span<const DomainEvent> events) {
  in_write_transaction(session_factory_, [&](DatabaseSession& session) {
    insert_scan_and_files(session, scan_run, files);
    for (const auto& event : events) store_event(session, event);
  });
}

void OrdwynStore::record_analyzed_file(const HashSuccess& hashed, const DomainEvent& classified,
                                       const DomainEvent& proposal_created,
                                       const DomainEvent& policy_evaluated) {
  in_write_transaction(session_factory_, [&](DatabaseSession& session) {
    const std::string id = hashed.hashed().id().str();
    if (update_observation_hash(session, discovered_file_to_row(hashed.hashed())) == 0) {
      throw IntegrityConstraintError("no persisted observation with id=" + id +
                                     "; record_scan must run before record_analyzed_file");
    }
    for (const DomainEvent* event :
         {&hashed.event(), &classified, &proposal_created, &policy_evaluated}) {
      store_event(session, *event);
    }
  });
}

bool OrdwynStore::record_event(const DomainEvent& event) {
  return in_write_transaction(
      session_factory_,
      [&](DatabaseSession& session) { return store_event(session, event) == EventInsertOutcome::NEW; },
      commit_durability_of(event));
}

void OrdwynStore::record_managed_root(const ManagedRoot& root) {
  in_write_transaction(session_factory_, [&](DatabaseSession& session) {
    insert_managed_root(session, managed_root_to_row(root));
  });
}

bool OrdwynStore::remove_managed_root(const Uuid& managed_root_id, const UtcTime& removed_at) {
  return in_write_transaction(session_factory_, [&](DatabaseSession& session) {
    return update_managed_root_removed_at(session, managed_root_id.str(),
                                          removed_at.payload_text()) > 0;
  });
}

std::optional<ManagedRoot> OrdwynStore::get_managed_root(const Uuid& managed_root_id) const {
  return in_read_session(session_factory_, [&](DatabaseSession& session) {
    auto row = select_managed_root(session, managed_root_id.str());
    return row ? std::optional<ManagedRoot>(row_to_managed_root(*row)) : std::nullopt;
  });
}

std::vector<ManagedRoot> OrdwynStore::list_managed_roots() const {
  return in_read_session(session_factory_, [&](DatabaseSession& session) {
    return map_rows(select_managed_roots(session), &row_to_managed_root);
  });
}

std::optional<DiscoveredFile> OrdwynStore::get_discovered_file(const Uuid& file_id) const {
  return in_read_session(session_factory_, [&](DatabaseSession& session) {
    auto row = select_file_observation(session, file_id.str());
    return row ? std::optional<DiscoveredFile>(row_to_discovered_file(*row)) : std::nullopt;
  });
}

std::vector<DomainEvent> OrdwynStore::list_events(EntityType entity_type,
                                                  const Uuid& entity_id) const {
  return in_read_session(session_factory_, [&](DatabaseSession& session) {
    return map_rows(select_events_for_entity(session, to_string(entity_type), entity_id.str()),
                    &row_to_event);
  });
}

void OrdwynStore::visit_events(EntityType entity_type, const Uuid& entity_id,
                               const std::function<void(DomainEvent)>& visit) const {
  in_read_session(session_factory_, [&](DatabaseSession& session) {
    visit_events_for_entity(session, to_string(entity_type), entity_id.str(),
                            [&](const DomainEventRow& row) { visit(row_to_event(row)); });
  });
}

void OrdwynStore::visit_events_by_type(EventType event_type,
                                       const std::function<void(DomainEvent)>& visit) const {
  in_read_session(session_factory_, [&](DatabaseSession& session) {
    ordwyn::visit_events_by_type(session, to_string(event_type),
                                 [&](const DomainEventRow& row) { visit(row_to_event(row)); });
  });
}

std::vector<std::vector<DomainEvent>> OrdwynStore::list_events_for_entities(
    EntityType entity_type, std::span<const Uuid> entity_ids) const {
  return in_read_transaction(session_factory_, [&](DatabaseSession& session) {
    const std::string type_text = to_string(entity_type);
    std::vector<std::vector<DomainEvent>> out;
    out.reserve(entity_ids.size());
    for (const Uuid& id : entity_ids) {
      out.push_back(map_rows(select_events_for_entity(session, type_text, id.str()), &row_to_event));
    }
    return out;
  });
}

std::vector<std::optional<DiscoveredFile>> OrdwynStore::get_discovered_files(
    std::span<const Uuid> file_ids) const {
  return in_read_transaction(session_factory_, [&](DatabaseSession& session) {
    std::vector<std::optional<DiscoveredFile>> out;
    out.reserve(file_ids.size());
    for (const Uuid& id : file_ids) {
      auto row = select_file_observation(session, id.str());
      out.push_back(row ? std::optional<DiscoveredFile>(row_to_discovered_file(*row)) : std::nullopt);
    }
    return out;
  });
}

std::vector<DomainEvent> OrdwynStore::list_events_by_type(EventType event_type) const {
  return in_read_session(session_factory_, [&](DatabaseSession& session) {
    return map_rows(select_events_by_type(session, to_string(event_type)), &row_to_event);
  });
}

std::vector<DomainEvent> OrdwynStore::list_events_by_type_containing(
    EventType event_type, const std::string& text) const {
  return in_read_session(session_factory_, [&](DatabaseSession& session) {
    return map_rows(select_events_by_type_containing(session, to_string(event_type), text),
                    &row_to_event);
  });
}

std::vector<DomainEvent> OrdwynStore::list_events_by_type_alone(EventType event_type) const {
  return in_read_session(session_factory_, [&](DatabaseSession& session) {
    return map_rows(select_events_by_type_alone(session, to_string(event_type)), &row_to_event);
  });
}

}  // namespace ordwyn
