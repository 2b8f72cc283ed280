/*
 * Tests for the event queries, run against the fixture's store_, into which each test records
 * events and then reads them back. Events come from the engines' own event builders or from
 * make_event with edited payloads, and insert_raw_event stores raw payload text. Every case draws
 * fresh random ids, so the histories built in one test never add to each other's entities. The
 * tests check four things: records come back unchanged, each failure carries its exact status and
 * detail text, the many-id and prefetch paths give the same answers as the one-id lookups, and the
 * recovery map and the undone-move list agree.
 */
#include "ordwyn/application/queries.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordwyn/application/application_test_support.h"
#include "ordwyn/human_review_engine/human_review_engine.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/policy_engine/policy_engine.h"
#include "ordwyn/proposal_engine/proposal_engine.h"
#include "ordwyn/recovery_engine/recovery_engine.h"
#include "ordwyn/transaction_engine/transaction_engine.h"
#include "ordwyn/vault_engine/vault_engine.h"

namespace ordwyn {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::make_event;
using testing::test_time;

// Sixty-four characters, the length of a hex SHA-256 digest. The same value serves as every
// expected and verified digest, so a sample result's digests always agree with each other.
const std::string kSha(64, 'a');

// Only the file id and the creation time vary between calls. The confidence of 0.9 is the value
// the earliest-event test reads back to tell which event was rebuilt.
FileProposal sample_proposal(const Uuid& file_id, const UtcTime& at) {
  return FileProposal::create(FileProposalFields{
      .file_id = file_id,
      .proposed_destination_category = DestinationCategory::documents,
      .category = FileCategory::document,
      .confidence = 0.9,
      .source_classification_confidence = 0.8,
      .source_classifier_id = "rules-v1",
      .reasons = {"extension .pdf"},
      .created_at = at,
      .proposal_engine_id = "rules-v1",
      .expected_size = 12,
      .expected_created_at = test_time(-100),
      .expected_modified_at = test_time(-50),
      .sha256 = kSha,
  });
}

// Takes the proposal and file ids from the proposal, so the decision names the proposal it was
// made for.
PolicyDecision sample_decision(const FileProposal& proposal, PolicyOutcome outcome,
                               const UtcTime& at) {
  return PolicyDecision::create(PolicyDecisionFields{
      .proposal_id = proposal.id(),
      .file_id = proposal.file_id(),
      .decision = outcome,
      .reasons = {"needs a look"},
      .evaluated_at = at,
      .policy_engine_id = "rules-v1",
      .source_category = FileCategory::document,
      .destination_category = DestinationCategory::documents,
      .proposal_confidence = 0.9,
      .proposal_engine_id = "rules-v1",
  });
}

// The payload's "policy_decision_id" comes from decision.id(). That is the key the review lookups
// match on, so this review is found under that decision.
HumanReviewDecision sample_review(const PolicyDecision& decision, HumanReviewOutcome outcome,
                                  const UtcTime& at) {
  return HumanReviewDecision::create(HumanReviewDecisionFields{
      .policy_decision_id = decision.id(),
      .proposal_id = decision.proposal_id(),
      .file_id = decision.file_id(),
      .outcome = outcome,
      .destination_category = DestinationCategory::documents,
      .reviewed_at = at,
      .note = "ok",
      .policy_engine_id = "rules-v1",
      .proposal_engine_id = "rules-v1",
      .human_review_engine_id = "v1",
  });
}

// The request id is the id the caller passes, and the other ids are random. Later blocks fill in
// only the fields that belong to the given status. The payload cases below show that the record
// refuses a success that lacks its verified digest.
TransactionResult sample_move(const Uuid& id, TransactionStatus status,
                              std::optional<Uuid> batch_id = std::nullopt) {
  TransactionResultFields fields{
      .request_id = id,
      .file_id = Uuid::new_v4(),
      .proposal_id = Uuid::new_v4(),
      .policy_decision_id = Uuid::new_v4(),
      .source_path = "/data/root/a.pdf",
      .destination_path = "/data/root/Documentos/a.pdf",
      .destination_category = DestinationCategory::documents,
      .expected_sha256 = kSha,
      .expected_size = 12,
      .status = status,
      .evaluated_at = test_time(10),
      .transaction_engine_id = "v1",
      .batch_id = batch_id,
  };
  // A rejected move was refused at prepare and never ran, so it carries a rejection code and no
  // start or completion times.
  if (status == TransactionStatus::rejected) {
    fields.rejection_code = RejectionCode::source_hash_mismatch;
  } else {
    fields.started_at = test_time(11);
    fields.completed_at = test_time(12);
  }
  // Only a failed move gets a failure reason, and only a succeeded one gets a verified digest.
  if (status == TransactionStatus::failed) fields.failure_reason = "[Errno 5] I/O error";
  if (status == TransactionStatus::succeeded) fields.verified_sha256 = kSha;
  return TransactionResult::create(std::move(fields));
}

// A reverse move whose paths are the sample move's paths swapped, naming `transaction_id` as the
// move it undoes. find_successful_recoveries keys its map on that transaction id.
RecoveryResult sample_undo(const Uuid& id, const Uuid& transaction_id, RecoveryStatus status) {
  RecoveryResultFields fields{
      .request_id = id,
      .operation = RecoveryOperation::reverse_move,
      .file_id = Uuid::new_v4(),
      .original_transaction_id = transaction_id,
      .source_path = Path("/data/root/Documentos/a.pdf"),
      .destination_path = "/data/root/a.pdf",
      .expected_sha256 = kSha,
      .status = status,
      .evaluated_at = test_time(20),
      .recovery_engine_id = "v1",
  };
  // The status fields follow the same pattern as in sample_move. A rejection gets a code and no
  // times, a run gets its start and completion times, and only success adds a verified digest.
  if (status == RecoveryStatus::rejected) {
    fields.rejection_code = RecoveryRejectionCode::current_file_missing;
  } else {
    fields.started_at = test_time(21);
    fields.completed_at = test_time(22);
  }
  if (status == RecoveryStatus::succeeded) fields.verified_sha256 = kSha;
  if (status == RecoveryStatus::failed) fields.failure_reason = "[Errno 5] I/O error";
  return RecoveryResult::create(std::move(fields));
}

// A completed capture whose verified digest and size equal the expected ones. The vault object
// path ends with the digest.
VaultCaptureResult sample_capture(const Uuid& id) {
  return VaultCaptureResult::create(VaultCaptureResultFields{
      .request_id = id,
      .file_id = Uuid::new_v4(),
      .source_path = "/data/root/a.pdf",
      .expected_sha256 = kSha,
      .expected_size = 12,
      .status = VaultCaptureStatus::captured,
      .verified_sha256 = kSha,
      .verified_size = 12,
      .vault_object_path = "/appdata/vault/objects/aa/" + kSha,
      .evaluated_at = test_time(30),
      .started_at = test_time(31),
      .completed_at = test_time(32),
      .vault_engine_id = "v1",
  });
}

// An event of the entity with the given type at `seconds`, the payload of
// `base` (any event of the same entity kind).
DomainEvent retyped(const DomainEvent& base, EventType type, std::int64_t seconds) {
  // Keeps the entity type, entity id and payload of `base`, so the new event joins the same
  // entity's history. Only the event type and the time change.
  return make_event(type, base.entity_type(), base.entity_id(), base.payload(),
                    test_time(seconds));
}

// The payload is taken by value, so the caller's copy is untouched. Many variants can therefore be
// derived from one good payload.
Json without(Json payload, const std::string& key) {
  payload.erase(key);
  return payload;
}

// Sets `key` to `value`, either overwriting the key or adding it, and works on a copy in the same
// way as without().
Json with(Json payload, const std::string& key, Json value) {
  payload[key] = std::move(value);
  return payload;
}

// Reports a failure when the result holds a record but does not stop the test. It then returns a
// static default (not_found, empty detail) instead of letting std::get throw bad_variant_access,
// so the later comparisons fail normally.
template <class T>
const LookupFailure& failure_of(const LookupResult<T>& result) {
  EXPECT_TRUE(std::holds_alternative<LookupFailure>(result));
  static const LookupFailure none{};
  const auto* failure = std::get_if<LookupFailure>(&result);
  return failure ? *failure : none;
}

// store_, database_ and insert_raw_event, used throughout the tests, come from this fixture.
class QueriesTest : public testing::ApplicationFixture {};

// One round trip per record kind. Each record is written by its builder's event function and must
// equal, field by field, what the lookup rebuilds.
TEST_F(QueriesTest, RecordsWrittenByTheEventBuildersComeBackUnchanged) {
  const FileProposal proposal = sample_proposal(Uuid::new_v4(), test_time(1));
  const PolicyDecision decision = sample_decision(proposal, PolicyOutcome::review, test_time(2));
  const HumanReviewDecision review = sample_review(decision, HumanReviewOutcome::approve, test_time(3));
  store_.record_event(proposal_event(proposal));
  store_.record_event(policy_decision_event(decision));
  store_.record_event(human_review_recorded_event(review));

  EXPECT_EQ(std::get<FileProposal>(find_proposal(store_, proposal.id())), proposal);
  EXPECT_EQ(std::get<PolicyDecision>(find_policy_decision(store_, decision.id())), decision);
  EXPECT_EQ(std::get<std::optional<HumanReviewDecision>>(
                find_effective_human_review(store_, decision.id())),
            review);

  const Uuid batch = Uuid::new_v4();
  const TransactionResult moved = sample_move(Uuid::new_v4(), TransactionStatus::succeeded, batch);
  const DomainEvent moved_event = TransactionEngine::transaction_result_event(moved);
  // Without this requested event, the lone succeeded terminal would be ambiguous under rule 5.
  // Second 5 places it ahead of the result, which is evaluated at second 10.
  store_.record_event(retyped(moved_event, EventType::transaction_requested, 5));
  store_.record_event(moved_event);
  EXPECT_EQ(std::get<TransactionResult>(find_transaction_result(store_, moved.request_id())),
            moved);

  const VaultCaptureResult captured = sample_capture(Uuid::new_v4());
  const DomainEvent captured_event = VaultEngine::vault_capture_result_event(captured);
  // As for the move, the requested event comes before the capture, which is evaluated at second
  // 30. Second 29 places it there.
  store_.record_event(retyped(captured_event, EventType::vault_capture_requested, 29));
  store_.record_event(captured_event);
  EXPECT_EQ(std::get<VaultCaptureResult>(find_capture_result(store_, captured.request_id())),
            captured);

  // This undo names the move above as its original transaction. Its requested event at second 19
  // comes before its evaluation at second 20.
  const RecoveryResult undone =
      sample_undo(Uuid::new_v4(), moved.request_id(), RecoveryStatus::succeeded);
  const DomainEvent undone_event = RecoveryEngine::recovery_result_event(undone);
  store_.record_event(retyped(undone_event, EventType::recovery_requested, 19));
  store_.record_event(undone_event);
  EXPECT_EQ(std::get<RecoveryResult>(find_recovery_result(store_, undone.request_id())), undone);
}

// The single-event lookups report a missing id with their own detail text, and each one names the
// asked id.
TEST_F(QueriesTest, SingleEventLookupsReportMissingIdsAndUseTheEarliestEvent) {
  const Uuid unknown = Uuid::new_v4();
  EXPECT_EQ(failure_of(find_proposal(store_, unknown)),
            (LookupFailure{LookupStatus::not_found, "no proposal with id=" + unknown.str()}));
  EXPECT_EQ(failure_of(find_policy_decision(store_, unknown)),
            (LookupFailure{LookupStatus::not_found, "no policy decision with id=" + unknown.str()}));

  // Two events of one proposal entity: the earlier one (by time, then by
  // event id) is rebuilt, whatever the later one holds.
  const FileProposal proposal = sample_proposal(Uuid::new_v4(), test_time(5));
  const DomainEvent first = proposal_event(proposal);
  // This event is recorded first but stamped at second 6 and says 0.1. Expecting 0.9 shows that
  // store order, not insertion order, picks the event: the builder's event must sort ahead of
  // second 6.
  store_.record_event(make_event(EventType::proposal_created, EntityType::proposal, proposal.id(),
                                 with(first.payload(), "confidence", 0.1), test_time(6)));
  store_.record_event(first);
  EXPECT_DOUBLE_EQ(std::get<FileProposal>(find_proposal(store_, proposal.id())).confidence(), 0.9);

  // Two fixed ids give the tie a known order, which random ids could not. Both events are stamped
  // at second 7, so only the event id decides between them.
  const Uuid low = Uuid::from_text("00000000-0000-4000-8000-000000000001");
  const Uuid high = Uuid::from_text("ffffffff-0000-4000-8000-000000000001");
  const Uuid tied = Uuid::new_v4();
  // The high id goes in first with 0.2, and the low id follows with 0.3. The rebuild gives 0.3, so
  // the lower event id wins a time tie whatever the insertion order.
  store_.record_event(DomainEvent::create({.id = high,
                                           .event_type = EventType::proposal_created,
                                           .timestamp = test_time(7),
                                           .entity_type = EntityType::proposal,
                                           .entity_id = tied,
                                           .payload = with(first.payload(), "confidence", 0.2)}));
  store_.record_event(DomainEvent::create({.id = low,
                                           .event_type = EventType::proposal_created,
                                           .timestamp = test_time(7),
                                           .entity_type = EntityType::proposal,
                                           .entity_id = tied,
                                           .payload = with(first.payload(), "confidence", 0.3)}));
  EXPECT_DOUBLE_EQ(std::get<FileProposal>(find_proposal(store_, tied)).confidence(), 0.3);
}

// Each payload below is one edit away from a valid decision payload. Every one must come back
// malformed, with the asked id and the offending key in its detail.
TEST_F(QueriesTest, BadPayloadsAreMalformedNeverRepaired) {
  const FileProposal proposal = sample_proposal(Uuid::new_v4(), test_time(1));
  const PolicyDecision decision = sample_decision(proposal, PolicyOutcome::auto_, test_time(2));
  const Json good = policy_decision_event(decision).payload();

  struct Case {
    std::string name;
    Json payload;
    std::string error_fragment;
  };
  const std::vector<Case> cases = {
      {"missing key", without(good, "proposal_engine_id"), "proposal_engine_id"},
      // A key that may hold null must still be present.
      {"nullable key missing", without(good, "destination_category"), "destination_category"},
      {"bad enumeration", with(good, "decision", "maybe"), "decision"},
      {"bad uuid", with(good, "file_id", "not-a-uuid"), "file_id"},
      {"wrong kind", with(good, "reasons", "one reason"), "reasons"},
      {"record refuses", with(good, "proposal_confidence", 1.5), "proposal_confidence"},
  };
  for (const Case& c : cases) {
    const Uuid id = Uuid::new_v4();
    // A fresh id per case gives every case a one-event history, so no earlier case's event can be
    // picked as the earliest.
    store_.record_event(make_event(EventType::policy_evaluated, EntityType::policy_decision, id,
                                   c.payload, test_time(3)));
    const LookupFailure failure = failure_of(find_policy_decision(store_, id));
    EXPECT_EQ(failure.status, LookupStatus::malformed) << c.name;
    EXPECT_THAT(failure.detail, StartsWith("failed to reconstruct event payload for " + id.str() +
                                           ": "))
        << c.name;
    EXPECT_THAT(failure.detail, HasSubstr(c.error_fragment)) << c.name;
  }
}

// Only the terminal's payload changes between cases. The requested event always carries the
// untouched payload, so rules 1 to 5 pass and only the rebuild can fail.
TEST_F(QueriesTest, MoveTerminalPayloadRules) {
  const TransactionResult moved = sample_move(Uuid::new_v4(), TransactionStatus::succeeded);
  const DomainEvent terminal = TransactionEngine::transaction_result_event(moved);

  struct Case {
    std::string name;
    Json payload;
    bool rebuilds;
  };
  const std::vector<Case> cases = {
      {"no batch_id key", without(terminal.payload(), "batch_id"), true},
      {"no rejection_code key on a success", without(terminal.payload(), "rejection_code"), false},
      {"no started_at key", without(terminal.payload(), "started_at"), false},
      {"null destination category", with(terminal.payload(), "destination_category", nullptr),
       false},
      {"naive evaluated_at", with(terminal.payload(), "evaluated_at", "2026-01-01T10:00:00"),
       false},
      {"success without verified digest", with(terminal.payload(), "verified_sha256", nullptr),
       false},
  };
  for (const Case& c : cases) {
    const Uuid id = Uuid::new_v4();
    store_.record_event(make_event(EventType::transaction_requested, EntityType::transaction, id,
                                   terminal.payload(), test_time(1)));
    store_.record_event(make_event(EventType::transaction_succeeded, EntityType::transaction, id,
                                   c.payload, test_time(2)));
    const auto found = find_transaction_result(store_, id);
    if (c.rebuilds) {
      ASSERT_TRUE(std::holds_alternative<TransactionResult>(found)) << c.name;
      // The sample move has no batch, so an absent key and a null one both rebuild with no batch
      // id.
      EXPECT_FALSE(std::get<TransactionResult>(found).batch_id()) << c.name;
      // The payload's "request_id" is the sample's own random id. The rebuilt request id equals
      // the asked entity id, so that key is ignored and the entity id is used.
      EXPECT_EQ(std::get<TransactionResult>(found).request_id(), id) << c.name;
    } else {
      EXPECT_EQ(failure_of(found).status, LookupStatus::malformed) << c.name;
    }
  }
}

// Each case lists the entity's event types in time order, together with the status and detail it
// must give. Several cases trigger two rules at once, which shows that the earlier rule wins.
TEST_F(QueriesTest, RequestedAndTerminalRuleTakesTheFirstCheckThatApplies) {
  using E = EventType;
  const TransactionResult rejected = sample_move(Uuid::new_v4(), TransactionStatus::rejected);
  const TransactionResult succeeded = sample_move(Uuid::new_v4(), TransactionStatus::succeeded);
  const Json rejected_payload = TransactionEngine::transaction_result_event(rejected).payload();
  const Json succeeded_payload = TransactionEngine::transaction_result_event(succeeded).payload();

  struct Case {
    std::vector<E> events;
    std::optional<LookupStatus> status;  // nullopt: rebuilt
    std::string detail;                  // "{id}" stands for the asked id
  };
  const std::vector<Case> cases = {
      {{}, LookupStatus::not_found, "no events for id={id}"},
      {{E::transaction_rejected}, std::nullopt, ""},
      {{E::transaction_requested, E::transaction_succeeded}, std::nullopt, ""},
      {{E::transaction_succeeded}, LookupStatus::ambiguous,
       "terminal event without a REQUESTED event for id={id}"},
      {{E::transaction_failed}, LookupStatus::ambiguous,
       "terminal event without a REQUESTED event for id={id}"},
      {{E::transaction_requested}, LookupStatus::incomplete,
       "REQUESTED without a terminal event for id={id}"},
      // The requested count is tested before anything else.
      {{E::transaction_requested, E::transaction_requested, E::transaction_succeeded},
       LookupStatus::ambiguous, "2 REQUESTED events for id={id}"},
      {{E::transaction_requested, E::transaction_requested}, LookupStatus::ambiguous,
       "2 REQUESTED events for id={id}"},
      {{E::transaction_requested, E::transaction_succeeded, E::transaction_failed},
       LookupStatus::ambiguous, "2 conflicting terminal events for id={id}"},
      {{E::transaction_rejected, E::transaction_rejected}, LookupStatus::ambiguous,
       "2 conflicting terminal events for id={id}"},
  };
  for (const Case& c : cases) {
    const Uuid id = Uuid::new_v4();
    std::int64_t second = 0;
    for (E type : c.events) {
      // Rejected events carry the rejected payload, so a lone rejection rebuilds. Requested and
      // other terminal events carry the succeeded payload.
      const Json& payload =
          type == E::transaction_rejected ? rejected_payload : succeeded_payload;
      // Seconds 1, 2, 3 in list order make store order equal to the order listed in the case.
      store_.record_event(
          make_event(type, EntityType::transaction, id, payload, test_time(++second)));
    }
    const auto found = find_transaction_result(store_, id);
    std::string label = std::to_string(c.events.size()) + " events, first " +
                        (c.events.empty() ? "none" : to_string(c.events.front()));
    if (!c.status) {
      EXPECT_TRUE(std::holds_alternative<TransactionResult>(found)) << label;
      continue;
    }
    std::string detail = c.detail;
    // Every listed detail holds "{id}" exactly once, and it is replaced with the id used for this
    // case.
    detail.replace(detail.find("{id}"), 4, id.str());
    EXPECT_EQ(failure_of(found), (LookupFailure{*c.status, detail})) << label;
  }
}

// The lookups of many ids give, id by id, what the one-id lookups give:
// found, missing, malformed and ambiguous alike, a repeated id twice.
TEST_F(QueriesTest, LookupsOfManyIdsAnswerEachIdAsItsOwnLookup) {
  // The histories mix several outcomes: a good proposal and decision, a broken id that has a
  // malformed event of each kind, and an unknown id.
  const FileProposal proposal = sample_proposal(Uuid::new_v4(), test_time(1));
  const PolicyDecision decision = sample_decision(proposal, PolicyOutcome::auto_, test_time(2));
  store_.record_event(proposal_event(proposal));
  store_.record_event(policy_decision_event(decision));
  const Uuid broken = Uuid::new_v4();
  store_.record_event(make_event(EventType::proposal_created, EntityType::proposal, broken,
                                 without(proposal_event(proposal).payload(), "sha256"),
                                 test_time(3)));
  store_.record_event(make_event(EventType::policy_evaluated, EntityType::policy_decision, broken,
                                 with(policy_decision_event(decision).payload(), "decision", "?"),
                                 test_time(3)));
  const Uuid unknown = Uuid::new_v4();
  // The list holds the decision id among the proposals and the proposal id among the decisions, so
  // each of those is not found in the other kind. The proposal id appears again at index 4 to show
  // that a repeated id is answered twice.
  const std::vector<Uuid> ids = {proposal.id(), decision.id(), broken, unknown, proposal.id()};
  const auto proposals = find_proposals(store_, ids);
  const auto decisions = find_policy_decisions(store_, ids);
  ASSERT_EQ(proposals.size(), ids.size());
  ASSERT_EQ(decisions.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The many-id answer must equal the one-id answer exactly, detail text included, not just
    // share its status.
    EXPECT_EQ(proposals[i], find_proposal(store_, ids[i])) << i;
    EXPECT_EQ(decisions[i], find_policy_decision(store_, ids[i])) << i;
  }
  EXPECT_TRUE(std::holds_alternative<FileProposal>(proposals[4]));
  EXPECT_EQ(failure_of(decisions[2]).status, LookupStatus::malformed);

  using E = EventType;
  const Json payload =
      TransactionEngine::transaction_result_event(sample_move(Uuid::new_v4(),
                                                              TransactionStatus::succeeded))
          .payload();
  std::vector<Uuid> moves;
  // In order these shapes give: rebuilt, incomplete, a lone success that is ambiguous, two
  // terminals that are ambiguous, and no events, which is not found.
  for (const std::vector<E>& shape : std::vector<std::vector<E>>{
           {E::transaction_requested, E::transaction_succeeded},
           {E::transaction_requested},
           {E::transaction_succeeded},
           {E::transaction_requested, E::transaction_succeeded, E::transaction_failed},
           {}}) {
    moves.push_back(Uuid::new_v4());
    std::int64_t second = 0;
    for (E type : shape) {
      store_.record_event(
          make_event(type, EntityType::transaction, moves.back(), payload, test_time(++second)));
    }
  }
  const auto results = find_transaction_results(store_, moves);
  ASSERT_EQ(results.size(), moves.size());
  for (std::size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(results[i], find_transaction_result(store_, moves[i])) << i;
  }
  EXPECT_TRUE(std::holds_alternative<TransactionResult>(results[0]));
  // An empty id list gives an empty answer.
  EXPECT_TRUE(find_transaction_results(store_, {}).empty());
}

// A capture records its requested event before it starts, so a lone failed or succeeded capture is
// ambiguous. A lone recovery rejection, by contrast, rebuilds.
TEST_F(QueriesTest, CaptureTerminalsNeverStandAloneRecoveryRejectionsDo) {
  const VaultCaptureResult captured = sample_capture(Uuid::new_v4());
  const Json capture_payload = VaultEngine::vault_capture_result_event(captured).payload();
  for (EventType lone : {EventType::vault_capture_failed, EventType::vault_capture_succeeded}) {
    const Uuid id = Uuid::new_v4();
    store_.record_event(make_event(lone, EntityType::vault_capture, id, capture_payload,
                                   test_time(1)));
    EXPECT_EQ(failure_of(find_capture_result(store_, id)),
              (LookupFailure{LookupStatus::ambiguous,
                             "terminal event without a REQUESTED event for id=" + id.str()}));
  }

  const RecoveryResult refused =
      sample_undo(Uuid::new_v4(), Uuid::new_v4(), RecoveryStatus::rejected);
  // Only the rejected terminal is recorded, with no requested event before it.
  store_.record_event(RecoveryEngine::recovery_result_event(refused));
  EXPECT_EQ(std::get<RecoveryResult>(find_recovery_result(store_, refused.request_id())), refused);
}

TEST_F(QueriesTest, EffectiveReviewMatchesOnlyTheCanonicalDecisionText) {
  const FileProposal proposal = sample_proposal(Uuid::new_v4(), test_time(1));
  const PolicyDecision decision = sample_decision(proposal, PolicyOutcome::review, test_time(2));
  const Json payload =
      human_review_recorded_event(sample_review(decision, HumanReviewOutcome::approve, test_time(3)))
          .payload();

  // No review yet is a normal answer.
  EXPECT_EQ(std::get<std::optional<HumanReviewDecision>>(
                find_effective_human_review(store_, decision.id())),
            std::nullopt);

  // Another spelling of the id, or no key at all, does not match.
  std::string upper = decision.id().str();
  // Upper-casing changes the text but not the id. The lookup compares text, so this event must not
  // match.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  store_.record_event(make_event(EventType::human_review_recorded, EntityType::human_review,
                                 Uuid::new_v4(), with(payload, "policy_decision_id", upper),
                                 test_time(4)));
  store_.record_event(make_event(EventType::human_review_recorded, EntityType::human_review,
                                 Uuid::new_v4(), without(payload, "policy_decision_id"),
                                 test_time(5)));
  EXPECT_EQ(std::get<std::optional<HumanReviewDecision>>(
                find_effective_human_review(store_, decision.id())),
            std::nullopt);

  // One approve and one skip: ambiguous, no first- or later-wins.
  store_.record_event(make_event(EventType::human_review_recorded, EntityType::human_review,
                                 Uuid::new_v4(), payload, test_time(6)));
  store_.record_event(make_event(EventType::human_review_recorded, EntityType::human_review,
                                 Uuid::new_v4(), with(payload, "outcome", "skip"), test_time(7)));
  const auto found = find_effective_human_review(store_, decision.id());
  ASSERT_TRUE(std::holds_alternative<LookupFailure>(found));
  EXPECT_EQ(std::get<LookupFailure>(found),
            (LookupFailure{LookupStatus::ambiguous,
                           "2 HUMAN_REVIEW_RECORDED events found for policy_decision_id=" +
                               decision.id().str()}));
}

// The narrowed store query and the one-read prefetch must answer exactly as
// a plain scan of every review event would, for every shape of history.
TEST_F(QueriesTest, ReviewPrefetchAndNarrowedLookupAgreeWithTheFullRule) {
  const FileProposal proposal = sample_proposal(Uuid::new_v4(), test_time(1));
  std::vector<Uuid> decisions;
  // Builds a decision with the given id only so that the review's payload names that id. The
  // decision itself is never recorded.
  auto review_payload = [&](const Uuid& decision_id, HumanReviewOutcome outcome) {
    PolicyDecision decision =
        PolicyDecision::create({.id = decision_id,
                                .proposal_id = proposal.id(),
                                .file_id = proposal.file_id(),
                                .decision = PolicyOutcome::review,
                                .reasons = {"r"},
                                .evaluated_at = test_time(2),
                                .policy_engine_id = "rules-v1",
                                .source_category = FileCategory::document,
                                .destination_category = DestinationCategory::documents,
                                .proposal_confidence = 0.5,
                                .proposal_engine_id = "rules-v1"});
    return human_review_recorded_event(sample_review(decision, outcome, test_time(3))).payload();
  };
  std::int64_t second = 10;
  // Each review is stamped one second after the one before, starting at second 11.
  auto record = [&](const Json& payload) {
    store_.record_event(make_event(EventType::human_review_recorded, EntityType::human_review,
                                   Uuid::new_v4(), payload, test_time(++second)));
  };

  const Uuid none = decisions.emplace_back(Uuid::new_v4());
  const Uuid single = decisions.emplace_back(Uuid::new_v4());
  record(review_payload(single, HumanReviewOutcome::approve));
  const Uuid twice = decisions.emplace_back(Uuid::new_v4());
  record(review_payload(twice, HumanReviewOutcome::approve));
  record(review_payload(twice, HumanReviewOutcome::skip));
  const Uuid broken = decisions.emplace_back(Uuid::new_v4());
  // A single review with a required key removed. It must come back malformed, not absent.
  record(without(review_payload(broken, HumanReviewOutcome::skip), "human_review_engine_id"));
  // The id spelled with JSON escapes is the same text once parsed: it
  // matches although the stored text does not hold the id literally.
  const Uuid escaped = decisions.emplace_back(Uuid::new_v4());
  {
    Json payload = review_payload(escaped, HumanReviewOutcome::approve);
    std::string text = dump_json(payload);
    const std::string id_text = escaped.str();
    std::string spelled;
    for (char c : id_text) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
      spelled += buffer;
    }
    text.replace(text.find(id_text), id_text.size(), spelled);
    ASSERT_EQ(text.find(id_text), std::string::npos);
    // Stored raw so the escaped text reaches the database as written, without going through the
    // event builder.
    insert_raw_event(Uuid::new_v4(), EventType::human_review_recorded, test_time(++second),
                     EntityType::human_review, Uuid::new_v4(), text);
  }
  // A review of a decision in an unrelated note only: the id appears in the
  // text but not under the key.
  const Uuid mentioned = decisions.emplace_back(Uuid::new_v4());
  // The id appears in the payload only under "note", while "policy_decision_id" names an
  // unrecorded decision. A match that found the id anywhere in the text would wrongly count this
  // event.
  record(with(review_payload(Uuid::new_v4(), HumanReviewOutcome::skip), "note", mentioned.str()));

  // The full rule, written out over every review event.
  auto full_rule = [&](const Uuid& id) -> ReviewLookup {
    std::vector<DomainEvent> matches;
    for (const DomainEvent& event : store_.list_events_by_type(EventType::human_review_recorded)) {
      auto key = event.payload().find("policy_decision_id");
      if (key != event.payload().end() && key->is_string() && key->get<std::string>() == id.str()) {
        matches.push_back(event);
      }
    }
    if (matches.empty()) return std::optional<HumanReviewDecision>();
    // The "many" detail is a placeholder, which is why the loop compares only the variant index
    // against this reference.
    if (matches.size() > 1) return LookupFailure{LookupStatus::ambiguous, "many"};
    return find_effective_human_review(store_, id);
  };

  // Loaded after every event is recorded, so the snapshot holds them all.
  const ReviewPrefetch prefetch = ReviewPrefetch::load(store_);
  for (const Uuid& id : decisions) {
    const ReviewLookup expected = full_rule(id);
    const ReviewLookup narrowed = find_effective_human_review(store_, id);
    const ReviewLookup prefetched = prefetch.find(id);
    // The narrowed lookup and the prefetch must agree exactly, detail texts included.
    EXPECT_EQ(narrowed, prefetched) << id.str();
    EXPECT_EQ(narrowed.index(), expected.index()) << id.str();
  }
  EXPECT_EQ(std::get<std::optional<HumanReviewDecision>>(prefetch.find(none)), std::nullopt);
  EXPECT_TRUE(std::get<std::optional<HumanReviewDecision>>(prefetch.find(single)).has_value());
  EXPECT_TRUE(std::get<std::optional<HumanReviewDecision>>(prefetch.find(escaped)).has_value());
  EXPECT_EQ(std::get<LookupFailure>(prefetch.find(twice)).status, LookupStatus::ambiguous);
  EXPECT_EQ(std::get<LookupFailure>(prefetch.find(broken)).status, LookupStatus::malformed);
  EXPECT_EQ(std::get<std::optional<HumanReviewDecision>>(prefetch.find(mentioned)), std::nullopt);
}

// Counts the full listings of review events.
class CountingStore : public OrdwynStore {
 public:
  using OrdwynStore::OrdwynStore;
  // Counts only the listings of review events and forwards every call unchanged. The counter is
  // mutable because the override is const.
  std::vector<DomainEvent> list_events_by_type(EventType type) const override {
    if (type == EventType::human_review_recorded) ++review_listings;
    return OrdwynStore::list_events_by_type(type);
  }
  mutable int review_listings = 0;
};

TEST_F(QueriesTest, LazyPrefetchReadsTheReviewsOnceAndOnlyWhenAsked) {
  // Opens a second store over the fixture's database, so the counting wraps every read this test
  // makes.
  CountingStore counting(database_.session_factory());
  const FileProposal proposal = sample_proposal(Uuid::new_v4(), test_time(1));
  const PolicyDecision decision = sample_decision(proposal, PolicyOutcome::review, test_time(2));
  const HumanReviewDecision review =
      sample_review(decision, HumanReviewOutcome::approve, test_time(3));
  counting.record_event(human_review_recorded_event(review));

  { LazyReviewPrefetch unused(counting); }
  EXPECT_EQ(counting.review_listings, 0);

  LazyReviewPrefetch reviews(counting);
  for (int i = 0; i < 5; ++i) {
    // Ten finds and five direct lookups leave the count at 1. The lazy prefetch lists once, on its
    // first find, and the direct lookups never go through the full listing.
    EXPECT_EQ(reviews.find(decision.id()), find_effective_human_review(counting, decision.id()));
    // A decision with no review gets absent from the loaded snapshot, without a second read.
    EXPECT_EQ(reviews.find(Uuid::new_v4()), (ReviewLookup{std::optional<HumanReviewDecision>()}));
  }
  EXPECT_EQ(counting.review_listings, 1);
}

// A stored review row whose payload is not JSON cannot be read by either
// path: both report the store's mapping error rather than skipping it.
TEST_F(QueriesTest, UnreadableReviewRowFailsBothPathsAlike) {
  // The payload text is not JSON, so the store cannot map this row.
  insert_raw_event(Uuid::new_v4(), EventType::human_review_recorded, test_time(1),
                   EntityType::human_review, Uuid::new_v4(), "{not json");
  // Even a lookup for an unrelated id reaches the row and throws, rather than skipping it or
  // answering absent.
  EXPECT_THROW(find_effective_human_review(store_, Uuid::new_v4()), MappingError);
  EXPECT_THROW(ReviewPrefetch::load(store_), MappingError);
}

TEST_F(QueriesTest, SuccessfulRecoveriesMapOnlyProvenUndos) {
  // Records a requested event at `second` when asked, then the terminal at `second` + 1, so
  // with_request false yields a lone terminal.
  auto record_recovery = [&](const RecoveryResult& result, bool with_request,
                             std::int64_t second) {
    const DomainEvent terminal = RecoveryEngine::recovery_result_event(result);
    if (with_request) store_.record_event(retyped(terminal, EventType::recovery_requested, second));
    store_.record_event(retyped(terminal, terminal.event_type(), second + 1));
  };
  const Uuid undone = Uuid::new_v4();
  const RecoveryResult first = sample_undo(Uuid::new_v4(), undone, RecoveryStatus::succeeded);
  const RecoveryResult second = sample_undo(Uuid::new_v4(), undone, RecoveryStatus::succeeded);
  // Two succeeded undos of one move, at seconds 1 to 2 and 3 to 4. The later one replaces the
  // earlier in the map.
  record_recovery(first, true, 1);
  record_recovery(second, true, 3);

  // Two succeeded events of one recovery: ambiguous, so its move counts as
  // not undone.
  const Uuid doubtful = Uuid::new_v4();
  const RecoveryResult twice = sample_undo(Uuid::new_v4(), doubtful, RecoveryStatus::succeeded);
  record_recovery(twice, true, 5);
  // A second succeeded event at second 7 makes this recovery's history ambiguous. It is dropped,
  // and its move does not count as undone.
  store_.record_event(retyped(RecoveryEngine::recovery_result_event(twice),
                              EventType::recovery_succeeded, 7));
  // A success without its requested event is ambiguous too.
  const Uuid unproven = Uuid::new_v4();
  // A lone success at second 9 is ambiguous under rule 5 and is dropped too.
  record_recovery(sample_undo(Uuid::new_v4(), unproven, RecoveryStatus::succeeded), false, 8);

  const std::map<Uuid, RecoveryResult> map = find_successful_recoveries(store_);
  // Only `undone` survives the filtering.
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(undone), second);  // the later one replaces the earlier
}

// The undone move ids are the successful-recovery map's keys, whatever
// mix of recoveries the store holds: repeated undos of one move, failed,
// refused, malformed and ambiguous ones, a success whose payload says
// otherwise. An unreadable row fails both alike.
TEST_F(QueriesTest, UndoneMoveIdsAreTheSuccessfulRecoveriesKeys) {
  std::int64_t second = 0;
  auto record = [&](const DomainEvent& terminal, bool with_request) {
    // The shared counter gives every event a later time than the one before, in the order
    // recorded.
    if (with_request) store_.record_event(retyped(terminal, EventType::recovery_requested, ++second));
    store_.record_event(retyped(terminal, terminal.event_type(), ++second));
  };
  auto recovery = [](const Uuid& move, RecoveryStatus status) {
    return RecoveryEngine::recovery_result_event(sample_undo(Uuid::new_v4(), move, status));
  };
  std::vector<Uuid> undone;
  for (int i = 0; i < 3; ++i) undone.push_back(Uuid::new_v4());
  // Recorded out of order, and undone[2] twice, to check that the result is sorted and free of
  // repeats.
  record(recovery(undone[2], RecoveryStatus::succeeded), true);
  record(recovery(undone[0], RecoveryStatus::succeeded), true);
  record(recovery(undone[2], RecoveryStatus::succeeded), true);  // undone again
  record(recovery(undone[1], RecoveryStatus::succeeded), true);
  // A failed undo and a lone rejection are both valid histories, but neither one succeeded.
  record(recovery(Uuid::new_v4(), RecoveryStatus::failed), true);
  record(recovery(Uuid::new_v4(), RecoveryStatus::rejected), false);
  // A success without its request, and one whose payload lacks a key.
  record(recovery(Uuid::new_v4(), RecoveryStatus::succeeded), false);
  const DomainEvent broken = recovery(Uuid::new_v4(), RecoveryStatus::succeeded);
  // The payload lacks "original_transaction_id", so it is malformed. The time given here is
  // replaced by retyped inside record.
  record(make_event(EventType::recovery_succeeded, EntityType::recovery, broken.entity_id(),
                    without(broken.payload(), "original_transaction_id"), test_time(0)),
         true);
  // A succeeded event whose payload records a failure.
  const DomainEvent failed = recovery(Uuid::new_v4(), RecoveryStatus::failed);
  // The event type says succeeded while the payload holds a failed result, so it gives no undone
  // move.
  record(retyped(failed, EventType::recovery_succeeded, 0), true);

  const std::vector<Uuid> ids = find_undone_move_ids(store_);
  std::vector<Uuid> keys;
  for (const auto& entry : find_successful_recoveries(store_)) keys.push_back(entry.first);
  // The list must equal the map's keys exactly, and the map iterates in ascending key order.
  EXPECT_EQ(ids, keys);
  std::sort(undone.begin(), undone.end());
  // After sorting, the three distinct moves that were undone are exactly what is left.
  EXPECT_EQ(ids, undone);

  // Stamped at second 90, after all the others, so both reads reach it only after the readable
  // events.
  insert_raw_event(Uuid::new_v4(), EventType::recovery_succeeded, test_time(90),
                   EntityType::recovery, Uuid::new_v4(), "{not json");
  // Both paths raise the store's mapping error rather than skipping the unreadable row.
  EXPECT_THROW(find_undone_move_ids(store_), MappingError);
  EXPECT_THROW(find_successful_recoveries(store_), MappingError);
}

}  // namespace
}  // namespace ordwyn
