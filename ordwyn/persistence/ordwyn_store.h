// OrdwynStore: the only way into or out of the database.
//
// Use-case operations on domain records and events; no rows or sessions
// leave it. Every call opens its own session (a pooled connection no other
// call uses meanwhile) and ends it on every path; every write call runs in
// one BEGIN IMMEDIATE transaction that commits when the call's work is done
// and is rolled back when anything escapes, so a failed write leaves nothing
// of itself behind. Reads run one query without an explicit transaction.
//
// Errors: writes throw IntegrityConstraintError (a constraint, a conflicting
// event id, a missing observation) or DatabaseUnavailableError (cannot open,
// locked past the busy time-out, I/O, not a database); reads throw
// DatabaseUnavailableError or MappingError. The store does not retry.
//
// Events are inserted insert-first, then compared: a stored event with the
// same id and the same type, instant, entity and payload (as JSON values) is
// an identical retry and skipped; any difference is a conflict that fails
// the whole call ("event id=<id> already exists with different content").
//
// Durability: a write call's commit is on disk when the call returns,
// except the calls a thread makes while it holds a DeferredCommits scope:
// those commit to the OS only (nothing is lost when the process is killed)
// and reach the disk with the next synced commit or sync_deferred_commits().
// An operation that defers a write must end with one of the two. A
// requested checkpoint (transaction_requested, recovery_requested,
// vault_capture_requested) is never deferred: the change on disk it
// announces follows it, so it is on disk when record_event returns, with
// every deferred commit before it.
//
// No lock and no state of its own (the engine's pool and the deferral
// aside): calls from several threads use separate connections, and between
// processes SQLite's locking and the busy time-out apply.
#ifndef ORDWYN_PERSISTENCE_ORDWYN_STORE_H_
#define ORDWYN_PERSISTENCE_ORDWYN_STORE_H_

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/hasher/hash_outcome.h"
#include "ordwyn/persistence/database_engine.h"
#include "ordwyn/scanner/scan_result.h"

namespace ordwyn {

class OrdwynStore {
 public:
  // While alive, the write calls of the thread that made it commit without
  // waiting for the disk. For writes that a later synced write or a
  // sync_deferred_commits() of the same operation makes durable. Only one
  // thread defers at a time: a scope made on another thread meanwhile
  // defers nothing (its writes stay synced).
  class DeferredCommits {
   public:
    explicit DeferredCommits(const OrdwynStore& store);
    ~DeferredCommits();
    DeferredCommits(const DeferredCommits&) = delete;
    DeferredCommits& operator=(const DeferredCommits&) = delete;

   private:
    const DatabaseEngine& engine_;
    bool holding_;
  };

  explicit OrdwynStore(SessionFactory session_factory)
      : session_factory_(std::move(session_factory)) {}
  // Virtual so tests can put a failing store in front of a real one.
  virtual ~OrdwynStore() = default;
  OrdwynStore(const OrdwynStore&) = default;
  OrdwynStore& operator=(const OrdwynStore&) = default;

  // One transaction: the scan run, every discovered file in order, every
  // event of the result in order. Issues and protected-tree records are not
  // stored (protected trees survive as their events).
  virtual void record_scan(const ScanResult& result);
  virtual void record_scan(const ScanRun& scan_run, std::span<const DiscoveredFile> files,
                   std::span<const DomainEvent> events);

  // One transaction per analysed file: the observation's digest with the
  // size and times the hash was checked against (earlier values are
  // overwritten: a re-analysis stores the file as it is now), then the file_hashed event of `hashed` and the
  // three given events in this order. No observation with the hashed
  // record's id: IntegrityConstraintError "no persisted observation with
  // id=<id>; record_scan must run before record_analyzed_file".
  virtual void record_analyzed_file(const HashSuccess& hashed, const DomainEvent& classified,
                            const DomainEvent& proposal_created,
                            const DomainEvent& policy_evaluated);

  // True when stored now, false when an identical event was already stored.
  virtual bool record_event(const DomainEvent& event);

  // A second active root for the same path, or a reused id, is refused.
  virtual void record_managed_root(const ManagedRoot& root);
  // Sets removed_at whether or not it was set; false when no such root.
  virtual bool remove_managed_root(const Uuid& managed_root_id, const UtcTime& removed_at);

  // Removed roots included.
  virtual std::optional<ManagedRoot> get_managed_root(const Uuid& managed_root_id) const;
  // Every root, removed ones included, oldest created_at first (then id).
  virtual std::vector<ManagedRoot> list_managed_roots() const;
  virtual std::optional<DiscoveredFile> get_discovered_file(const Uuid& file_id) const;
  // The entity's events, timestamp ascending, then id ascending.
  virtual std::vector<DomainEvent> list_events(EntityType entity_type, const Uuid& entity_id) const;
  // Every event of the type across all entities, in the same order.
  virtual std::vector<DomainEvent> list_events_by_type(EventType event_type) const;
  // list_events and list_events_by_type, one event at a time: each row is
  // converted as it is read and handed to `visit`, in the same order, so
  // only one is held at once. Same errors; an exception from `visit` ends
  // the read and passes unchanged. `visit` may use the store (another
  // session), but should not write while a read is in progress.
  virtual void visit_events(EntityType entity_type, const Uuid& entity_id,
                            const std::function<void(DomainEvent)>& visit) const;
  virtual void visit_events_by_type(EventType event_type,
                                    const std::function<void(DomainEvent)>& visit) const;
  // Reads of many rows at once, for an operation that looks up many ids:
  // one session and one read transaction (a single snapshot, the database's
  // read lock taken once) instead of one of each per id. Element i answers
  // for ids[i] exactly as the single-id read would.
  virtual std::vector<std::vector<DomainEvent>> list_events_for_entities(
      EntityType entity_type, std::span<const Uuid> entity_ids) const;
  virtual std::vector<std::optional<DiscoveredFile>> get_discovered_files(
      std::span<const Uuid> file_ids) const;
  // A narrowed list_events_by_type for payload lookups: the events of the
  // type whose payload could name `text` (it holds the text literally, or a
  // JSON escape that could spell it, or is not valid JSON). Every event of
  // the type whose parsed payload holds `text` as a value is included; the
  // caller applies its exact rule to the rest. Same order.
  virtual std::vector<DomainEvent> list_events_by_type_containing(EventType event_type,
                                                                  const std::string& text) const;

  // PRAGMA quick_check over the whole file: nullopt when it passes, else
  // what it found (DatabaseEngine::check_whole_file). Throws
  // DatabaseUnavailableError when the check cannot run.
  std::optional<std::string> check_whole_file() const;

  // Makes every deferred commit durable (nothing to do when there is none).
  // Throws DatabaseUnavailableError when the flush fails.
  void sync_deferred_commits() const;
  // True when a deferred commit may not be on disk yet.
  bool has_unsynced_commits() const;
  // How the calling thread's next write call commits.
  CommitDurability next_commit_durability() const;
  // How the calling thread's record_event(event) commits: synced for a
  // requested checkpoint, else as the next write call.
  CommitDurability commit_durability_of(const DomainEvent& event) const;
  // The events of the type whose entity (same entity type and id) holds no
  // event of any other type: requested checkpoints still waiting for their
  // outcome. Same order; one query reads only those rows.
  virtual std::vector<DomainEvent> list_events_by_type_alone(EventType event_type) const;

 private:
  SessionFactory session_factory_;
};

}  // namespace ordwyn

#endif  // ORDWYN_PERSISTENCE_ORDWYN_STORE_H_
