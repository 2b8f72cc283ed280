/*
 * Exercises OrdwynStore against a migrated database from the test support code, through the
 * store's public calls only. The StoreTest fixture builds domain records (roots, scans, hashed
 * files, analysis events) at instants relative to one fixed base. Each test writes through the
 * store, then reads back through the store. It also inspects the real rows through a raw
 * connection, either by counting them or by comparing a full dump taken before and after. The
 * cases cover identical retries and conflicting event ids, row order, many-id and visiting reads,
 * scans, analyses, managed roots, failure mapping and deferred commits.
 */
#include "ordwyn/persistence/ordwyn_store.h"

#include <future>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/persistence/persistence_test_support.h"

namespace ordwyn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using std::chrono::milliseconds;

// Builds an instant as an offset from one fixed base, in seconds plus microseconds: at(5, 1) is
// 5'000'001 µs after at(0), and negative seconds (at(-10)) give earlier instants. The tests only
// ever compare these instants with each other.
UtcTime at(std::int64_t seconds, std::int64_t micros = 0) {
  return UtcTime::from_unix_micros(1'770'000'000'000'000 + seconds * 1'000'000 + micros);
}

// Defaults to an empty object payload and to at(0), and passes a null id so DomainEvent::create
// decides the id; a test passes an id only when it needs one, such as to force a tie order or a
// conflict.
DomainEvent event_of(EventType type, EntityType entity_type, const Uuid& entity_id,
                     Json payload = Json::object(), UtcTime timestamp = at(0),
                     std::optional<Uuid> id = std::nullopt) {
  return DomainEvent::create({.id = id,
                              .event_type = type,
                              .timestamp = timestamp,
                              .entity_type = entity_type,
                              .entity_id = entity_id,
                              .payload = std::move(payload)});
}

// Every test gets its own freshly migrated database, so counts and dumps start from empty rows.
class StoreTest : public ::testing::Test {
 protected:
  // The options exist so BusyStoreTest can shorten the busy time-out. db_ is declared before
  // store_, so it is built first and its session factory exists by the time store_ copies it.
  explicit StoreTest(EngineOptions options = {}) : db_(options), store_(db_.session_factory()) {}

  ManagedRoot root(const std::string& path, UtcTime created = at(0)) {
    // Only the path and creation time are given; the creation time decides the order of
    // list_managed_roots, which the root test depends on.
    return ManagedRoot::create({.path = path, .created_at = created});
  }

  // A completed scan of `root` with one file per name, each with its
  // file_discovered event.
  ScanResult scan_of(const ManagedRoot& root, const std::vector<std::string>& names) {
    // The run starts at at(1) and completes at at(2), and its files_discovered equals the number
    // of names, so the run is consistent with the files built below.
    ScanRun run = ScanRun::create({.root_path = root.path(),
                                   .started_at = at(1),
                                   .completed_at = at(2),
                                   .files_discovered = static_cast<std::int64_t>(names.size()),
                                   .status = ScanStatus::completed});
    std::vector<DiscoveredFile> files;
    std::vector<DomainEvent> events;
    for (const auto& name : names) {
      // Each file points at this run and this root. Those links are the foreign keys that the
      // failing-scan cases break by using an unregistered root or an unknown scan.
      files.push_back(DiscoveredFile::create({.path = root.path() / name,
                                              .size_bytes = 10,
                                              .created_at = at(-10),
                                              .modified_at = at(-5),
                                              .discovered_at = at(1, 500),
                                              .discovered_by_scan_id = run.id(),
                                              .managed_root_id = root.id()}));
      // Timed at(1, 600), after the file's discovery at(1, 500). The payload names the scan and
      // the path the way a scanner would.
      events.push_back(event_of(EventType::file_discovered, EntityType::file, files.back().id(),
                                {{"scan_id", run.id().str()}, {"path", files.back().path().native()}},
                                at(1, 600)));
    }
    return ScanResult(run, files, events, {}, {});
  }

  HashSuccess hashed(const DiscoveredFile& file, char digit) {
    // The digest is 64 copies of one character, so each analysis ('a', 'b', 'c', 'd') leaves a
    // digest that a test can tell apart by its value alone.
    DiscoveredFile with_digest = file.with_sha256(std::string(64, digit));
    // Pairs the file as scanned with its digest-bearing copy, plus a file_hashed event at at(3),
    // which sorts before the analysis events at at(4) to at(6).
    return HashSuccess(file, with_digest, build_file_hashed_event(with_digest, at(3)));
  }

  // The three events that follow a file's hash in one analysis.
  std::vector<DomainEvent> analysis_events(const DiscoveredFile& file) {
    // One proposal id links two events: it is the proposal_created event's entity, and it appears
    // in the policy_evaluated payload.
    Uuid proposal = Uuid::new_v4();
    return {event_of(EventType::file_classified, EntityType::file, file.id(), {{"category", "document"}}, at(4)),
            event_of(EventType::proposal_created, EntityType::proposal, proposal, {{"file_id", file.id().str()}}, at(5)),
            event_of(EventType::policy_evaluated, EntityType::policy_decision, Uuid::new_v4(),
                     {{"proposal_id", proposal.str()}}, at(6))};
  }

  void record_analysis(const HashSuccess& success, const std::vector<DomainEvent>& events) {
    // Passes the three events in the order record_analyzed_file takes them: classified,
    // proposal_created, policy_evaluated.
    store_.record_analyzed_file(success, events[0], events[1], events[2]);
  }

  std::string count(const std::string& table) {
    // A raw connection bypasses the store, so the count reflects the rows actually present in the
    // table.
    auto connection = testing::raw_connection(db_.database());
    // "?" stands in when the query yields no value, so a failed count can never equal an expected
    // number.
    return connection.query_text("SELECT count(*) FROM " + table).value_or("?");
  }

  testing::MigratedDatabase db_;
  OrdwynStore store_;
};

// --- events ---------------------------------------------------------------

TEST_F(StoreTest, RecordingTheSameEventTwiceStoresOneRow) {
  // The payload mixes a string, an integer and an array, so the content comparison covers several
  // JSON kinds at once.
  DomainEvent event = event_of(EventType::human_review_recorded, EntityType::human_review,
                               Uuid::new_v4(), {{"outcome", "approved"}, {"n", 1}, {"list", {1, 2}}});
  EXPECT_TRUE(store_.record_event(event));
  // The second call is an identical retry: it returns false and does not fail.
  EXPECT_FALSE(store_.record_event(event));

  // The same content written differently is still the same event: members in
  // another order, a number as 1.0, the instant given in another zone.
  DomainEvent same = DomainEvent::create({.id = event.id(),
                                          .event_type = event.event_type(),
                                          .timestamp = UtcTime::parse("2026-02-02T04:40:00+02:00"),
                                          .entity_type = event.entity_type(),
                                          .entity_id = event.entity_id(),
                                          .payload = {{"list", {1, 2}}, {"n", 1.0}, {"outcome", "approved"}}});
  // Establishes that the text with another UTC offset parses to the very same instant. That makes
  // the next record_event test only the payload's member order and the 1 versus 1.0 difference.
  ASSERT_EQ(same.timestamp(), event.timestamp());
  EXPECT_FALSE(store_.record_event(same));
  // All three calls left a single row.
  EXPECT_EQ(count("domain_events"), "1");
  // The row that stayed is the first one recorded.
  EXPECT_THAT(store_.list_events(event.entity_type(), event.entity_id()), ElementsAre(event));
}

TEST_F(StoreTest, AnEventIdStoredWithOtherContentIsRefusedAndNothingChanges) {
  const Uuid entity = Uuid::new_v4();
  // A transaction_requested event, so the refused writes below go through a checkpoint type as
  // well.
  DomainEvent stored = event_of(EventType::transaction_requested, EntityType::transaction, entity,
                                {{"source", "/a"}}, at(10, 5));
  ASSERT_TRUE(store_.record_event(stored));
  // A full dump of the database, compared at the end to prove that none of the refused writes
  // changed anything.
  const std::string before = db_.dump();

  struct Case {
    const char* name;
    DomainEventFields fields;
  };
  // Copies every field of the stored event and lets one lambda change exactly one of them, so each
  // case differs from the stored row in a single respect.
  auto changed = [&](auto change) {
    DomainEventFields f{.id = stored.id(),
                        .event_type = stored.event_type(),
                        .timestamp = stored.timestamp(),
                        .entity_type = stored.entity_type(),
                        .entity_id = stored.entity_id(),
                        .payload = stored.payload()};
    change(f);
    return f;
  };
  // Even a one-microsecond shift of the timestamp, or an added member whose value is null, counts
  // as different content.
  const Case cases[] = {
      {"payload", changed([](auto& f) { f.payload = {{"source", "/b"}}; })},
      {"extra payload member", changed([](auto& f) { f.payload["more"] = nullptr; })},
      {"timestamp one microsecond later", changed([](auto& f) { f.timestamp = at(10, 6); })},
      {"type", changed([](auto& f) { f.event_type = EventType::transaction_succeeded; })},
      {"entity type", changed([](auto& f) { f.entity_type = EntityType::recovery; })},
      {"entity id", changed([](auto& f) { f.entity_id = Uuid::new_v4(); })},
  };
  for (const auto& c : cases) {
    try {
      store_.record_event(DomainEvent::create(c.fields));
      // ADD_FAILURE, not FAIL, so a wrongly accepted case is reported and the loop still runs the
      // remaining cases.
      ADD_FAILURE() << c.name;
    } catch (const IntegrityConstraintError& error) {
      EXPECT_EQ(std::string(error.what()),
                "event id=" + stored.id().str() + " already exists with different content")
          << c.name;
    }
  }
  // Six refusals in a row left the database exactly as it was dumped.
  EXPECT_EQ(db_.dump(), before);
}

TEST_F(StoreTest, EventTimesAreStoredAsUtcTextAndListedInTimeThenIdOrder) {
  const Uuid entity = Uuid::new_v4();
  // The two ids differ only in their leading digits, so the id tie-break between them is
  // predictable: low sorts before high.
  const Uuid low = Uuid::from_text("00000000-0000-4000-8000-000000000001");
  const Uuid high = Uuid::from_text("ffffffff-0000-4000-8000-000000000001");
  // Recorded out of order: a fraction, then a whole second, then two with
  // equal timestamps, the higher id first.
  std::vector<DomainEvent> events = {
      event_of(EventType::batch_item_recorded, EntityType::batch, entity, Json::object(), at(5, 1)),
      event_of(EventType::batch_apply_started, EntityType::batch, entity, Json::object(), at(5)),
      event_of(EventType::batch_apply_completed, EntityType::batch, entity, Json::object(), at(9), high),
      event_of(EventType::batch_item_recorded, EntityType::batch, entity, Json::object(), at(9), low),
      event_of(EventType::batch_item_recorded, EntityType::batch, Uuid::new_v4(), Json::object(), at(7)),
  };
  // Recorded in this order, not in time order, so the ordering of the listings must come from the
  // query and not from insertion.
  for (const auto& e : events) store_.record_event(e);

  // Worked order: at(5) (events[1]), then at(5, 1) (events[0]), then the at(9) tie broken by id,
  // low (events[3]) before high (events[2]). events[4] belongs to another entity and is left out.
  EXPECT_THAT(store_.list_events(EntityType::batch, entity),
              ElementsAre(events[1], events[0], events[3], events[2]));
  // Across entities, by time: at(5, 1), then at(7), then at(9) with the low id. The high-id event
  // at(9) has another type and is left out.
  EXPECT_THAT(store_.list_events_by_type(EventType::batch_item_recorded),
              ElementsAre(events[0], events[4], events[3]));
  // The same id under another entity type matches nothing.
  EXPECT_TRUE(store_.list_events(EntityType::scan, entity).empty());

  auto connection = testing::raw_connection(db_.database());
  // The text form matters because rows are ordered as text. A whole second carries no fraction,
  // and in ASCII "+" sorts before ".", so "…05+00:00" comes before "…05.000001+00:00", which is
  // the right time order.
  EXPECT_EQ(connection.query_text("SELECT group_concat(timestamp, ' ') FROM (SELECT timestamp "
                                  "FROM domain_events ORDER BY timestamp LIMIT 2)"),
            "2026-02-02T02:40:05+00:00 2026-02-02T02:40:05.000001+00:00");
}

TEST_F(StoreTest, EventsOfEveryEntityTypeReadBackWhole) {
  // Walks every EntityType value by index, so a value that fails to store or to map back breaks
  // the test.
  for (std::size_t i = 0; i < enum_size<EntityType>(); ++i) {
    auto entity_type = static_cast<EntityType>(i);
    DomainEvent event = event_of(EventType::destination_setup_item_result, entity_type,
                                 Uuid::new_v4(), {{"k", to_string(entity_type)}});
    store_.record_event(event);
    EXPECT_THAT(store_.list_events(entity_type, event.entity_id()), ElementsAre(event));
  }
}

// Only requested events whose entity has nothing else: a terminal of any
// type answers one, another entity's events or a second requested event
// do not.
TEST_F(StoreTest, EventsByTypeAloneAreTheRequestsStillWithoutAnotherEvent) {
  const Uuid waiting = Uuid::new_v4();
  const Uuid answered = Uuid::new_v4();
  const Uuid twice = Uuid::new_v4();
  // waiting has only its request. answered has a transaction_failed outcome. twice has two
  // requests and no outcome. The two recovery events reuse the same ids under another entity type.
  std::vector<DomainEvent> events = {
      event_of(EventType::transaction_requested, EntityType::transaction, waiting, Json::object(), at(3)),
      event_of(EventType::transaction_requested, EntityType::transaction, answered, Json::object(), at(1)),
      event_of(EventType::transaction_failed, EntityType::transaction, answered, Json::object(), at(2)),
      event_of(EventType::transaction_requested, EntityType::transaction, twice, Json::object(), at(2)),
      event_of(EventType::transaction_requested, EntityType::transaction, twice, Json::object(), at(4)),
      // The same id under another entity type answers nothing.
      event_of(EventType::recovery_succeeded, EntityType::recovery, waiting, Json::object(), at(5)),
      event_of(EventType::recovery_requested, EntityType::recovery, answered, Json::object(), at(6)),
  };
  for (const auto& e : events) store_.record_event(e);

  // Time order: twice at at(2), waiting at at(3), twice again at at(4). Both of twice's events
  // stay, since a second event of the asked type is not an event of another type. waiting's
  // recovery_succeeded is under the recovery entity type, so it does not count as an answer.
  EXPECT_THAT(store_.list_events_by_type_alone(EventType::transaction_requested),
              ElementsAre(events[3], events[0], events[4]));
  // As a recovery entity, answered holds only this request; its transaction events belong to
  // another entity type.
  EXPECT_THAT(store_.list_events_by_type_alone(EventType::recovery_requested),
              ElementsAre(events[6]));
  // The one transaction_failed event shares its entity with a transaction_requested event, so it
  // is never alone.
  EXPECT_TRUE(store_.list_events_by_type_alone(EventType::transaction_failed).empty());
}

// Element i of a read of many ids is what the single-id read gives for
// ids[i]: entities in the order asked (a repeat answered twice, an unknown
// id with nothing), each entity's events in store order.
TEST_F(StoreTest, ReadsOfManyIdsAnswerEachIdAsTheSingleReadDoes) {
  const Uuid first = Uuid::new_v4();
  const Uuid second = Uuid::new_v4();
  const Uuid unknown = Uuid::new_v4();
  // first's events are recorded later-first (at(4) before at(3)), so the per-entity order has to
  // come from the read.
  const std::vector<DomainEvent> events = {
      event_of(EventType::transaction_succeeded, EntityType::transaction, first, {{"n", 1}}, at(4)),
      event_of(EventType::transaction_requested, EntityType::transaction, first, {{"n", 0}}, at(3)),
      event_of(EventType::transaction_rejected, EntityType::transaction, second, {{"n", 2}}, at(1)),
      // Another entity type under the same id is not the entity asked for.
      event_of(EventType::recovery_requested, EntityType::recovery, second, Json::object(), at(2)),
  };
  for (const auto& e : events) store_.record_event(e);

  // The ids include a repeat (second at positions 0 and 3) and an unknown id at position 1, which
  // covers duplicates and misses in one call.
  const std::vector<Uuid> ids = {second, unknown, first, second};
  const auto listed = store_.list_events_for_entities(EntityType::transaction, ids);
  // The result has one element per id asked, repeats included.
  ASSERT_EQ(listed.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Each element equals what the single-id read returns for the same id.
    EXPECT_EQ(listed[i], store_.list_events(EntityType::transaction, ids[i])) << i;
  }
  // Position 2 is first: its at(3) request comes before its at(4) success.
  EXPECT_THAT(listed[2], ElementsAre(events[1], events[0]));
  EXPECT_TRUE(listed[1].empty());
  // An empty id list yields an empty result, not an error.
  EXPECT_TRUE(store_.list_events_for_entities(EntityType::transaction, {}).empty());

  ManagedRoot r = root("/data");
  store_.record_managed_root(r);
  ScanResult scan = scan_of(r, {"a.txt", "b.txt"});
  store_.record_scan(scan);
  const std::vector<Uuid> file_ids = {scan.files()[1].id(), unknown, scan.files()[0].id()};
  // Answers follow the order asked, with nullopt in place of the unknown file.
  EXPECT_THAT(store_.get_discovered_files(file_ids),
              ElementsAre(scan.files()[1], std::nullopt, scan.files()[0]));
  EXPECT_TRUE(store_.get_discovered_files({}).empty());

  // A row that does not map back fails the whole read, as it fails the
  // single one.
  auto connection = testing::raw_connection(db_.database());
  // Corrupts first's request row so that the many-id read has to convert a row that cannot map
  // back.
  connection.exec("UPDATE domain_events SET payload = '{not json' WHERE entity_id = '" +
                  first.str() + "' AND event_type = 'transaction_requested'");
  // Even though second's rows are fine, the single bad row fails the whole call.
  EXPECT_THROW(store_.list_events_for_entities(EntityType::transaction, ids), MappingError);
  // The session that failed is not reused half-way through its read: the
  // next read sees the store as it is.
  EXPECT_THAT(store_.list_events_for_entities(EntityType::transaction, std::vector<Uuid>{second}),
              ElementsAre(ElementsAre(events[2])));
}

// The visiting reads hand over exactly what the listings return, in the
// same order: per entity, per type (a type the type index holds whole and
// one it leaves out, whose rows come through two statements), and nothing
// for an unknown entity. A row that does not map back fails the visit as it
// fails the listing.
TEST_F(StoreTest, VisitingReadsYieldTheListingsSequence) {
  const Uuid batch = Uuid::new_v4();
  const Uuid file = Uuid::new_v4();
  const std::vector<DomainEvent> events = {
      event_of(EventType::batch_item_recorded, EntityType::batch, batch, {{"n", 2}}, at(5, 1)),
      event_of(EventType::batch_apply_started, EntityType::batch, batch, {{"n", 1}}, at(5)),
      event_of(EventType::batch_item_recorded, EntityType::batch, batch, {{"n", 3}}, at(9),
               Uuid::from_text("ffffffff-0000-4000-8000-000000000001")),
      event_of(EventType::batch_apply_completed, EntityType::batch, batch, {{"n", 4}}, at(9),
               Uuid::from_text("00000000-0000-4000-8000-000000000001")),
      event_of(EventType::batch_item_recorded, EntityType::batch, Uuid::new_v4(), {{"n", 0}}, at(7)),
      event_of(EventType::file_discovered, EntityType::file, file, {{"n", 5}}, at(2)),
      // A left-out type under another entity type comes through the type index.
      event_of(EventType::file_discovered, EntityType::scan, file, {{"n", 6}}, at(1)),
  };
  for (const auto& e : events) store_.record_event(e);

  // Collects each event handed to the visitor, so a visiting read can be compared as a list with a
  // listing.
  auto visited = [](auto&& visit) {
    std::vector<DomainEvent> out;
    visit([&](DomainEvent event) { out.push_back(std::move(event)); });
    return out;
  };
  struct EntityCase {
    EntityType type;
    Uuid id;
  };
  // Two entities that have events, plus an unknown id that must be visited with nothing.
  for (const EntityCase& c : {EntityCase{EntityType::batch, batch}, EntityCase{EntityType::file, file},
                              EntityCase{EntityType::batch, Uuid::new_v4()}}) {
    EXPECT_EQ(visited([&](auto take) { store_.visit_events(c.type, c.id, take); }),
              store_.list_events(c.type, c.id))
        << c.id.str();
  }
  EXPECT_THAT(visited([&](auto take) { store_.visit_events(EntityType::batch, batch, take); }),
              ElementsAre(events[1], events[0], events[3], events[2]));
  // recovery_succeeded has no stored events, so both its listing and its visit come back empty.
  for (EventType type : {EventType::batch_item_recorded, EventType::file_discovered,
                         EventType::recovery_succeeded}) {
    EXPECT_EQ(visited([&](auto take) { store_.visit_events_by_type(type, take); }),
              store_.list_events_by_type(type))
        << to_string(type);
  }
  // The scan-typed event at at(1) comes before the file-typed one at at(2): the by-type read
  // ignores the entity type and orders by time.
  EXPECT_THAT(visited([&](auto take) { store_.visit_events_by_type(EventType::file_discovered, take); }),
              ElementsAre(events[6], events[5]));

  auto connection = testing::raw_connection(db_.database());
  // Corrupts one batch_item_recorded row, which belongs to both the batch entity and that type, so
  // both kinds of visit run into it.
  connection.exec("UPDATE domain_events SET payload = '{not json' WHERE id = '" +
                  events[0].id().str() + "'");
  EXPECT_THROW(store_.visit_events(EntityType::batch, batch, [](DomainEvent) {}), MappingError);
  EXPECT_THROW(store_.visit_events_by_type(EventType::batch_item_recorded, [](DomainEvent) {}),
               MappingError);
  // An exception from the visitor ends the read; the store stays usable.
  EXPECT_THROW(store_.visit_events(EntityType::file, file,
                                   [](DomainEvent) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  // After a visitor threw, the next read works. The file entity holds only events[5]; events[6]
  // has the same id but is a scan entity.
  EXPECT_THAT(store_.list_events(EntityType::file, file), ElementsAre(events[5]));
}

// --- scans and analysed files ---------------------------------------------

TEST_F(StoreTest, RecordScanStoresTheRunItsFilesAndItsEvents) {
  ManagedRoot r = root("/data");
  store_.record_managed_root(r);
  ScanResult scan = scan_of(r, {"a.txt", "b.pdf"});
  // The managed root was recorded first, because discovered files reference it.
  store_.record_scan(scan);

  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(store_.get_discovered_file(scan.files()[i].id()), scan.files()[i]);
    EXPECT_THAT(store_.list_events(EntityType::file, scan.files()[i].id()),
                ElementsAre(scan.events()[i]));
  }
  // One run means one row in scans.
  EXPECT_EQ(count("scans"), "1");

  // A scan that found nothing stores its run and events only.
  ScanResult empty = scan_of(r, {});
  // Attached to the scan run itself, since a scan that found no files still has an entity to hang
  // this event on.
  DomainEvent protected_tree = event_of(EventType::protected_tree_detected, EntityType::scan,
                                        empty.scan_run().id(), {{"marker", "git"}});
  store_.record_scan(ScanResult(empty.scan_run(), {}, {protected_tree}, {}, {}));
  // A second run row, stored even though it has no files.
  EXPECT_EQ(count("scans"), "2");
  // The empty scan added no observations; the two rows are the first scan's files.
  EXPECT_EQ(count("file_observations"), "2");
  EXPECT_THAT(store_.list_events(EntityType::scan, empty.scan_run().id()), ElementsAre(protected_tree));
}

TEST_F(StoreTest, AScanThatBreaksAnyRuleStoresNothing) {
  ManagedRoot r = root("/data");
  store_.record_managed_root(r);
  ScanResult stored = scan_of(r, {"a.txt"});
  store_.record_scan(stored);
  // The baseline that every failing case must leave untouched.
  const std::string before = db_.dump();

  // Never recorded, so a scan under it breaks the root foreign key.
  ManagedRoot unregistered = root("/elsewhere");
  ScanResult fresh = scan_of(r, {"b.txt", "c.txt"});
  // Reuses the stored event's id and timestamp but carries a different payload, so the write is a
  // conflict rather than an identical retry.
  DomainEvent conflicting = event_of(EventType::file_discovered, EntityType::file,
                                     stored.files()[0].id(), {{"other", true}},
                                     stored.events()[0].timestamp(), stored.events()[0].id());
  struct Case {
    const char* name;
    ScanResult result;
    const char* message;
  };
  // Each case fails at a different point in the transaction, from the run row to the last event,
  // so the rollback is checked at every depth.
  const Case cases[] = {
      {"unknown managed root", scan_of(unregistered, {"x"}), "FOREIGN KEY constraint failed"},
      {"file of an unknown scan",
       ScanResult(fresh.scan_run(),
                  {DiscoveredFile::create({.path = "/data/d", .size_bytes = 1, .created_at = at(0),
                                           .modified_at = at(0), .discovered_by_scan_id = Uuid::new_v4(),
                                           .managed_root_id = r.id()})},
                  {}, {}, {}),
       "FOREIGN KEY constraint failed"},
      {"repeated scan id", ScanResult(stored.scan_run(), {}, {}, {}, {}), "UNIQUE constraint failed: scans.id"},
      {"repeated file id", ScanResult(fresh.scan_run(), {fresh.files()[0], stored.files()[0]}, {}, {}, {}),
       "UNIQUE constraint failed: file_observations.id"},
      {"conflicting event after good rows",
       ScanResult(fresh.scan_run(), fresh.files(), {fresh.events()[0], conflicting}, {}, {}),
       "already exists with different content"},
  };
  for (const auto& c : cases) {
    try {
      store_.record_scan(c.result);
      ADD_FAILURE() << c.name;
    } catch (const IntegrityConstraintError& error) {
      // HasSubstr, because SQLite's constraint messages may be wrapped in more text.
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.name;
    }
    // Checked after every case, so a partial write left by any single case shows up.
    EXPECT_EQ(db_.dump(), before) << c.name;
  }
}

TEST_F(StoreTest, RecordAnalyzedFileStoresTheDigestAndFourEventsInOrder) {
  ManagedRoot r = root("/data");
  store_.record_managed_root(r);
  ScanResult scan = scan_of(r, {"a.txt"});
  store_.record_scan(scan);
  const DiscoveredFile& file = scan.files()[0];

  HashSuccess first = hashed(file, 'a');
  auto first_events = analysis_events(file);
  record_analysis(first, first_events);
  // The stored observation now equals the record with its digest.
  EXPECT_EQ(store_.get_discovered_file(file.id()), first.hashed());
  // The file's own events in time order: discovered at(1, 600), hashed at(3), classified at(4).
  // The other two events belong to the proposal and policy-decision entities.
  EXPECT_THAT(store_.list_events(EntityType::file, file.id()),
              ElementsAre(scan.events()[0], first.event(), first_events[0]));
  EXPECT_THAT(store_.list_events(EntityType::proposal, first_events[1].entity_id()),
              ElementsAre(first_events[1]));
  EXPECT_THAT(store_.list_events(EntityType::policy_decision, first_events[2].entity_id()),
              ElementsAre(first_events[2]));

  // Analysed again: the digest is replaced and the new events appended.
  HashSuccess second = hashed(file, 'b');
  // A fresh analysis_events call creates a new proposal and decision id, so the second analysis
  // adds new events instead of repeating the first ones.
  record_analysis(second, analysis_events(file));
  EXPECT_EQ(store_.get_discovered_file(file.id())->sha256(), std::string(64, 'b'));
  // 5 = the discovery event, plus hashed and classified from each of the two analyses.
  EXPECT_EQ(store_.list_events(EntityType::file, file.id()).size(), 5u);
  // 9 = the discovery event, plus four events from each analysis.
  EXPECT_EQ(count("domain_events"), "9");
}

TEST_F(StoreTest, RecordAnalyzedFileIsAllOrNothing) {
  ManagedRoot r = root("/data");
  store_.record_managed_root(r);
  ScanResult scan = scan_of(r, {"a.txt"});
  store_.record_scan(scan);
  const DiscoveredFile& file = scan.files()[0];
  // Records one analysis's policy event on its own, so that a later event can reuse its id with
  // other content.
  DomainEvent policy_stored = analysis_events(file)[2];
  store_.record_event(policy_stored);
  const std::string before = db_.dump();

  // The fourth event's id is taken by other content: neither the digest nor
  // any of the four events stays.
  auto events = analysis_events(file);
  // Same id and type, but another entity and payload, so the fourth event of the analysis below
  // conflicts.
  DomainEvent clash = DomainEvent::create({.id = policy_stored.id(),
                                           .event_type = EventType::policy_evaluated,
                                           .timestamp = at(6),
                                           .entity_type = EntityType::policy_decision,
                                           .entity_id = Uuid::new_v4(),
                                           .payload = {{"different", true}}});
  try {
    // Fails on the last event, after the digest and the first three events were written inside the
    // same transaction.
    store_.record_analyzed_file(hashed(file, 'c'), events[0], events[1], clash);
    FAIL() << "a conflicting event was accepted";
  } catch (const IntegrityConstraintError& error) {
    EXPECT_EQ(std::string(error.what()),
              "event id=" + policy_stored.id().str() + " already exists with different content");
  }
  EXPECT_EQ(db_.dump(), before);
  // The digest written before the conflict was rolled back along with everything else.
  EXPECT_EQ(store_.get_discovered_file(file.id())->sha256(), std::nullopt);

  // A file record_scan never stored.
  DiscoveredFile stranger = DiscoveredFile::create(
      {.path = "/data/z", .size_bytes = 1, .created_at = at(0), .modified_at = at(0)});
  try {
    // Refused at the first step, because no observation row exists for this id.
    record_analysis(hashed(stranger, 'd'), analysis_events(stranger));
    FAIL() << "analysed a file that was never scanned";
  } catch (const IntegrityConstraintError& error) {
    EXPECT_EQ(std::string(error.what()), "no persisted observation with id=" + stranger.id().str() +
                                             "; record_scan must run before record_analyzed_file");
  }
  // The refusal left nothing behind either.
  EXPECT_EQ(db_.dump(), before);
}

// --- managed roots -------------------------------------------------------

TEST_F(StoreTest, OneActiveRootPerPathAndRemovalFreesThePath) {
  ManagedRoot first = root("/data", at(1));
  store_.record_managed_root(first);
  // A second active root for the same path.
  EXPECT_THROW(store_.record_managed_root(root("/data", at(2))), IntegrityConstraintError);
  // The same record again, which reuses its id.
  EXPECT_THROW(store_.record_managed_root(first), IntegrityConstraintError);  // reused id
  // Paths compare exactly as stored.
  store_.record_managed_root(root("/Data", at(2)));

  // Removal frees /data, so another root for that path can be recorded next.
  EXPECT_TRUE(store_.remove_managed_root(first.id(), at(3)));
  ManagedRoot again = root("/data", at(4));
  store_.record_managed_root(again);
  EXPECT_TRUE(store_.remove_managed_root(again.id(), at(5)));
  // Two removed rows may share the path.
  ManagedRoot third = root("/data", at(6));
  // By now two removed rows share /data beside this active one.
  store_.record_managed_root(third);

  // Removing twice moves the time; an unknown id changes nothing.
  EXPECT_TRUE(store_.remove_managed_root(first.id(), at(7, 1)));
  EXPECT_EQ(store_.get_managed_root(first.id())->removed_at(), at(7, 1));
  EXPECT_FALSE(store_.remove_managed_root(Uuid::new_v4(), at(8)));

  std::vector<std::string> listed;
  for (const auto& r : store_.list_managed_roots()) {
    listed.push_back(r.path().native() + (r.is_active() ? " active" : " removed"));
  }
  // Oldest created_at first: first at(1) (removed), /Data at(2), again at(4) (removed), third
  // at(6).
  EXPECT_THAT(listed, ElementsAre("/data removed", "/Data active", "/data removed", "/data active"));
  EXPECT_EQ(store_.get_managed_root(third.id()), third);
  EXPECT_EQ(store_.get_managed_root(Uuid::new_v4()), std::nullopt);
  EXPECT_EQ(store_.get_discovered_file(Uuid::new_v4()), std::nullopt);
}

TEST_F(StoreTest, PathsAreStoredByteForByte) {
  // A backslash is an ordinary name byte here, and a name need not be UTF-8.
  for (const std::string path : {"/data/a\\b", "/data/caf\xc3\xa9", "/data/\xff\xfe", "/data/ x "}) {
    // reparse_target is set as well, so it too must come back byte for byte.
    ManagedRoot r = ManagedRoot::create({.path = path, .created_at = at(0), .reparse_target = path + "/t"});
    store_.record_managed_root(r);
    EXPECT_EQ(store_.get_managed_root(r.id()), r) << repr_text(path);
  }
  // All four are active at the same time, so no two of the paths were treated as equal.
  EXPECT_EQ(store_.list_managed_roots().size(), 4u);
}

// --- failures ------------------------------------------------------------

class BusyStoreTest : public StoreTest {
 protected:
  // A short busy time-out makes a locked write fail quickly instead of waiting.
  BusyStoreTest() : StoreTest({.busy_timeout = milliseconds(100)}) {}
};

TEST_F(BusyStoreTest, AWriteLockHeldPastTheBusyTimeoutMakesWritesUnavailable) {
  ManagedRoot r = root("/data");
  store_.record_managed_root(r);
  DomainEvent event = event_of(EventType::file_hashed, EntityType::file, Uuid::new_v4());
  {
    // Holds a write transaction on a separate connection for as long as this scope lasts, which
    // stands in for another process writing.
    testing::LockHolder other_process(db_.database(), "BEGIN IMMEDIATE");
    try {
      store_.record_event(event);
      FAIL() << "wrote past another process's write lock";
    } catch (const DatabaseUnavailableError& error) {
      // The message comes from SQLite unchanged.
      EXPECT_STREQ(error.what(), "database is locked");
    }
    EXPECT_THROW(store_.remove_managed_root(r.id(), at(1)), DatabaseUnavailableError);
    // Readers are not blocked by a writer.
    EXPECT_EQ(store_.list_managed_roots().size(), 1u);
  }
  // After the lock is released, nothing from the failed write is there, and the refused removal
  // changed nothing.
  EXPECT_TRUE(store_.list_events(EntityType::file, event.entity_id()).empty());
  EXPECT_TRUE(store_.get_managed_root(r.id())->is_active());
  // The same event, written now without the lock in the way, is stored fresh.
  EXPECT_TRUE(store_.record_event(event));
}

TEST_F(StoreTest, WritersInSeveralThreadsEachGetTheirOwnConnection) {
  const Uuid entity = Uuid::new_v4();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // Four threads, ten writes each, interleaved with reads. The timestamp at(t, i) and the
    // payload make all 40 events distinct, so none of them is skipped as a retry.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        try {
          store_.record_event(event_of(EventType::batch_item_recorded, EntityType::batch, entity,
                                       {{"thread", t}, {"i", i}}, at(t, i)));
          store_.list_events(EntityType::batch, entity);
        } catch (const std::exception&) {
          // Any exception is counted, since a lock or connection error in any thread would show up
          // here.
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Every write from every thread was stored: 4 × 10.
  EXPECT_EQ(store_.list_events(EntityType::batch, entity).size(), 40u);
}

TEST_F(StoreTest, RowsThatDoNotMapBackAreMappingErrorsOnRead) {
  ManagedRoot r = root("/data");
  store_.record_managed_root(r);
  DomainEvent event = event_of(EventType::file_hashed, EntityType::file, Uuid::new_v4());
  store_.record_event(event);
  auto connection = testing::raw_connection(db_.database());

  // Renames every event to a type name the enum does not know, so reading the row back has to
  // fail.
  connection.exec("UPDATE domain_events SET event_type = 'file_renamed'");
  try {
    store_.list_events(EntityType::file, event.entity_id());
    FAIL();
  } catch (const MappingError& error) {
    EXPECT_THAT(error.what(), StartsWith("failed to reconstruct DomainEvent from row id=" +
                                         event.id().str() + ": "));
    EXPECT_THAT(error.what(), HasSubstr("'file_renamed' is not a valid EventType"));
  }

  // A value of the wrong storage class is refused, not converted.
  connection.exec("UPDATE managed_roots SET created_at = x'00'");
  try {
    store_.get_managed_root(r.id());
    FAIL();
  } catch (const MappingError& error) {
    EXPECT_EQ(std::string(error.what()),
              "failed to reconstruct ManagedRoot from row id=" + r.id().str() +
                  ": column created_at holds a blob, expected text");
  }
  // A listing fails on the same bad row as the single-row read does.
  EXPECT_THROW(store_.list_managed_roots(), MappingError);
}

TEST(StoreWithoutSchemaTest, ADatabaseThatWasNeverMigratedIsUnavailable) {
  // A fresh directory, with the engine created but the schema never migrated.
  platform::TempDir temp;
  auto created = create_engine_and_session_factory(AppPaths::from_root(temp.path()));
  OrdwynStore store(created.session_factory);
  try {
    // Missing tables surface as DatabaseUnavailableError, not MappingError.
    store.list_managed_roots();
    FAIL();
  } catch (const DatabaseUnavailableError& error) {
    EXPECT_THAT(error.what(), HasSubstr("no such table: managed_roots"));
  }
  // Writes fail the same way.
  EXPECT_THROW(store.record_event(event_of(EventType::file_hashed, EntityType::file, Uuid::new_v4())),
               DatabaseUnavailableError);
}

// --- commit durability ------------------------------------------------------

TEST_F(StoreTest, DeferredCommitsReachTheDiskWithTheNextWritingSyncedCommitOrAFlush) {
  const Uuid entity = Uuid::new_v4();
  auto event = [&](int second) {
    return event_of(EventType::batch_item_recorded, EntityType::batch, entity, {{"n", second}},
                    at(second));
  };
  // Outside any scope, writes are synced.
  EXPECT_EQ(store_.next_commit_durability(), CommitDurability::synced);
  {
    OrdwynStore::DeferredCommits deferred(store_);
    EXPECT_EQ(store_.next_commit_durability(), CommitDurability::deferred);
    // This commit goes to the OS only.
    store_.record_event(event(1));
  }
  EXPECT_EQ(store_.next_commit_durability(), CommitDurability::synced);
  // The deferral is over, but its commit may still not be on disk.
  EXPECT_TRUE(store_.has_unsynced_commits());
  // A deferred commit is still committed, so other sessions see it at once.
  EXPECT_EQ(store_.list_events(EntityType::batch, entity).size(), 1u);  // visible at once
  store_.sync_deferred_commits();
  EXPECT_FALSE(store_.has_unsynced_commits());
  // A second flush with nothing pending is allowed and does nothing.
  store_.sync_deferred_commits();  // nothing left: nothing to do

  const DomainEvent second = event(2);
  {
    OrdwynStore::DeferredCommits deferred(store_);
    store_.record_event(second);
  }
  // A synced call that writes nothing (an identical retry) flushes nothing.
  EXPECT_FALSE(store_.record_event(second));
  EXPECT_TRUE(store_.has_unsynced_commits());
  // One that writes flushes the log, and every deferred commit before it.
  store_.record_event(event(3));
  EXPECT_FALSE(store_.has_unsynced_commits());
}

TEST_F(StoreTest, ADeferredCommitRunsAtSynchronousNormalAndASyncedOneAtFull) {
  // Reads the synchronous setting of the pooled connection that the last store call returned.
  auto synchronous_of_last_connection = [&] {
    // The pool hands back the connection the last call returned.
    auto pooled = db_.engine().check_out();
    std::string mode = pooled->connection.query_text("PRAGMA synchronous").value_or("?");
    db_.engine().check_in(std::move(pooled));
    return mode;
  };
  const Uuid entity = Uuid::new_v4();
  store_.record_event(event_of(EventType::batch_item_recorded, EntityType::batch, entity, Json::object(), at(1)));
  EXPECT_EQ(synchronous_of_last_connection(), "2");
  {
    OrdwynStore::DeferredCommits deferred(store_);
    store_.record_event(event_of(EventType::batch_item_recorded, EntityType::batch, entity, Json::object(), at(2)));
  }
  // 1 is NORMAL, the mode used inside the deferred scope.
  EXPECT_EQ(synchronous_of_last_connection(), "1");
  store_.record_event(event_of(EventType::batch_item_recorded, EntityType::batch, entity, Json::object(), at(3)));
  // The connection is back to FULL once a synced write runs on it.
  EXPECT_EQ(synchronous_of_last_connection(), "2");
}

// A requested checkpoint comes before the change on disk it announces: a
// caller deferring its outcomes cannot defer it, and its synced commit
// carries the deferred commits before it to the disk.
TEST_F(StoreTest, ARequestedCheckpointIsSyncedInsideADeferredScope) {
  // Three requested checkpoints, which must be synced, and three outcome types, which defer.
  const struct {
    EventType type;
    EntityType entity;
    CommitDurability durability;
  } cases[] = {
      {EventType::transaction_requested, EntityType::transaction, CommitDurability::synced},
      {EventType::recovery_requested, EntityType::recovery, CommitDurability::synced},
      {EventType::vault_capture_requested, EntityType::vault_capture, CommitDurability::synced},
      {EventType::transaction_succeeded, EntityType::transaction, CommitDurability::deferred},
      {EventType::recovery_succeeded, EntityType::recovery, CommitDurability::deferred},
      {EventType::recovery_rejected, EntityType::recovery, CommitDurability::deferred},
  };
  const Uuid batch = Uuid::new_v4();
  int second = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.type));
    // A new scope every iteration, ended at the close of the loop body.
    OrdwynStore::DeferredCommits deferred(store_);
    // A deferred write first, so that something is pending before the event under test.
    store_.record_event(
        event_of(EventType::batch_item_recorded, EntityType::batch, batch, Json::object(), at(++second)));
    ASSERT_TRUE(store_.has_unsynced_commits());
    const DomainEvent event = event_of(c.type, c.entity, Uuid::new_v4(), Json::object(), at(++second));
    // The predicted durability matches the case.
    EXPECT_EQ(store_.commit_durability_of(event), c.durability);
    store_.record_event(event);
    // A synced checkpoint also flushed the pending write. A deferred outcome leaves both the write
    // and itself unsynced.
    EXPECT_EQ(store_.has_unsynced_commits(), c.durability == CommitDurability::deferred);
    // Flushes between cases, so each case starts with nothing pending.
    store_.sync_deferred_commits();
  }
}

TEST_F(StoreTest, AThreadThatDefersLeavesOtherThreadsWritesSynced) {
  const Uuid entity = Uuid::new_v4();
  std::promise<void> holding;
  std::promise<void> release;
  // This thread holds its scope until it is released, so the main thread's scope is made while
  // deferral is already taken.
  std::thread deferring([&] {
    OrdwynStore::DeferredCommits deferred(store_);
    holding.set_value();
    release.get_future().wait();
  });
  // Waits until the other thread holds its scope before making the second one.
  holding.get_future().wait();
  {
    // A second scope meanwhile defers nothing.
    OrdwynStore::DeferredCommits mine(store_);
    // The second scope gets no deferral, because another thread already defers.
    EXPECT_EQ(store_.next_commit_durability(), CommitDurability::synced);
    store_.record_event(event_of(EventType::batch_item_recorded, EntityType::batch, entity));
  }
  // Nothing is pending: this thread's write was synced, and the deferring thread wrote nothing.
  EXPECT_FALSE(store_.has_unsynced_commits());
  // Releases the other thread so its scope ends before the join.
  release.set_value();
  deferring.join();
}

}  // namespace
}  // namespace ordwyn
