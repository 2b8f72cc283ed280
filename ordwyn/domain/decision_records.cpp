/*
 * Builds, validates, serializes and reads back four linked records: a FileProposal, the
 * PolicyDecision on it, a HumanReviewDecision of that decision, and the ExecutionAuthorization
 * derived from them. Each create checks its fields and fills a fresh id and the current time where
 * none are given. from_json reads every key through RecordReader and passes the values to create,
 * so stored records meet the same checks as new ones. to_json writes the same keys, with null for
 * each absent optional. The two ExecutionAuthorization factories build an authorization only from
 * a decision chain whose outcomes and ids agree.
 */
#include "ordwyn/domain/decision_records.h"

#include <stdexcept>

#include "ordwyn/domain/record_reader.h"
#include "ordwyn/domain/validation_error.h"

namespace ordwyn {

namespace {

// Used for the reasons of FileProposal and PolicyDecision; it runs under errors.check for the
// "reasons" field, so an empty list is reported under that field name.
void ensure_reasons(const std::vector<std::string>& reasons) {
  if (reasons.empty()) throw std::invalid_argument("reasons must contain at least one entry");
}

// Keeps the reasons in their given order, one JSON string per entry.
Json reasons_json(const std::vector<std::string>& reasons) {
  Json out = Json::array();
  for (const auto& reason : reasons) out.push_back(reason);
  return out;
}

// Message text for an enum value, built from to_text and then repr_text, used when a factory
// rejects an outcome.
template <class E>
std::string rendering(E value) {
  return repr_text(to_text(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// FileProposal

FileProposal FileProposal::create(FileProposalFields fields) {
  // Every check below runs before throw_if_any, and nothing is stored into the record until all
  // checks have passed.
  FieldErrors errors("FileProposal");
  // proposed_name and proposed_destination are optional; when absent nothing is checked and they
  // stay nullopt. When present, the name must be non-empty text and the destination an absolute
  // path.
  if (fields.proposed_name) {
    errors.check("proposed_name", [&] { ensure_non_empty_text(*fields.proposed_name); });
  }
  if (fields.proposed_destination) {
    errors.check("proposed_destination", [&] { ensure_absolute_path(*fields.proposed_destination); });
  }
  errors.check("confidence", [&] { ensure_confidence(fields.confidence); });
  errors.check("source_classification_confidence",
               [&] { ensure_confidence(fields.source_classification_confidence); });
  errors.check("source_classifier_id", [&] { ensure_non_empty_text(fields.source_classifier_id); });
  errors.check("reasons", [&] { ensure_reasons(fields.reasons); });
  errors.check("proposal_engine_id", [&] { ensure_non_empty_text(fields.proposal_engine_id); });
  // Of the expected_ fields, only the size (ensure_count) and the hash (ensure_sha256) are
  // checked; the two expected times are taken as given.
  errors.check("expected_size", [&] { ensure_count(fields.expected_size); });
  errors.check("sha256", [&] { ensure_sha256(fields.sha256); });
  errors.throw_if_any();

  FileProposal p;
  // A given id is kept, so rebuilding from fields() or from stored JSON keeps the same id. Without
  // one, a new v4 UUID is drawn, so two creates from id-less fields give different ids.
  p.id_ = fields.id ? *fields.id : Uuid::new_v4();
  p.file_id_ = fields.file_id;
  p.proposed_name_ = std::move(fields.proposed_name);
  p.proposed_destination_ = std::move(fields.proposed_destination);
  p.proposed_destination_category_ = fields.proposed_destination_category;
  p.category_ = fields.category;
  p.confidence_ = fields.confidence;
  p.source_classification_confidence_ = fields.source_classification_confidence;
  p.source_classifier_id_ = std::move(fields.source_classifier_id);
  p.reasons_ = std::move(fields.reasons);
  // created_at falls back to the moment of creation; from_json passes only what with_default read,
  // so a stored proposal without the key gets the time it was loaded.
  p.created_at_ = fields.created_at ? *fields.created_at : UtcTime::now();
  p.proposal_engine_id_ = std::move(fields.proposal_engine_id);
  p.expected_size_ = fields.expected_size;
  p.expected_created_at_ = fields.expected_created_at;
  p.expected_modified_at_ = fields.expected_modified_at;
  p.sha256_ = std::move(fields.sha256);
  return p;
}

// The key list matches the sixteen keys that to_json writes, one for one.
FileProposal FileProposal::from_json(const Json& object) {
  RecordReader r(object, "FileProposal",
                 {"id", "file_id", "proposed_name", "proposed_destination",
                  "proposed_destination_category", "category", "confidence",
                  "source_classification_confidence", "source_classifier_id", "reasons",
                  "created_at", "proposal_engine_id", "expected_size", "expected_created_at",
                  "expected_modified_at", "sha256"});
  // Values read with required are dereferenced when the fields are built; with_default and
  // absent_by_default results stay optional, so create can supply the id and time or leave the
  // optional field empty.
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  auto proposed_name = r.absent_by_default<std::string>("proposed_name", read_non_empty_text);
  auto proposed_destination = r.absent_by_default<Path>("proposed_destination", read_absolute_path);
  auto proposed_destination_category = r.absent_by_default<DestinationCategory>("proposed_destination_category", read_enum<DestinationCategory>);
  auto category = r.required<FileCategory>("category", read_enum<FileCategory>);
  auto confidence = r.required<double>("confidence", read_confidence);
  auto source_confidence = r.required<double>("source_classification_confidence", read_confidence);
  auto classifier_id = r.required<std::string>("source_classifier_id", read_non_empty_text);
  auto reasons = r.required<std::vector<std::string>>("reasons", read_text_list);
  auto created_at = r.with_default<UtcTime>("created_at", read_time);
  auto engine_id = r.required<std::string>("proposal_engine_id", read_non_empty_text);
  auto expected_size = r.required<std::int64_t>("expected_size", read_count);
  auto expected_created_at = r.required<UtcTime>("expected_created_at", read_time);
  auto expected_modified_at = r.required<UtcTime>("expected_modified_at", read_time);
  auto sha256 = r.required<std::string>("sha256", read_sha256);
  // finish runs after every key has been read and before create, so a stored record passes the
  // reader's own checks first and then create's ensure_ checks.
  r.finish();
  // C++20 designated initializers must follow the declaration order of FileProposalFields;
  // reordering them breaks compilation.
  return create(FileProposalFields{
      .id = id,
      .file_id = *file_id,
      .proposed_name = proposed_name,
      .proposed_destination = proposed_destination,
      .proposed_destination_category = proposed_destination_category,
      .category = *category,
      .confidence = *confidence,
      .source_classification_confidence = *source_confidence,
      .source_classifier_id = *classifier_id,
      .reasons = *reasons,
      .created_at = created_at,
      .proposal_engine_id = *engine_id,
      .expected_size = *expected_size,
      .expected_created_at = *expected_created_at,
      .expected_modified_at = *expected_modified_at,
      .sha256 = *sha256,
  });
}

// Optional members are written as JSON null, times as payload_text and enums through to_string;
// each key written here is one that from_json lists.
Json FileProposal::to_json() const {
  Json out = Json::object();
  out["id"] = id_.str();
  out["file_id"] = file_id_.str();
  out["proposed_name"] = text_or_null(proposed_name_);
  out["proposed_destination"] =
      optional_to_json(proposed_destination_, [](const Path& p) { return p.native(); });
  out["proposed_destination_category"] = enum_or_null(proposed_destination_category_);
  out["category"] = to_string(category_);
  out["confidence"] = confidence_;
  out["source_classification_confidence"] = source_classification_confidence_;
  out["source_classifier_id"] = source_classifier_id_;
  out["reasons"] = reasons_json(reasons_);
  out["created_at"] = created_at_.payload_text();
  out["proposal_engine_id"] = proposal_engine_id_;
  out["expected_size"] = expected_size_;
  out["expected_created_at"] = expected_created_at_.payload_text();
  out["expected_modified_at"] = expected_modified_at_.payload_text();
  out["sha256"] = sha256_;
  return out;
}

// Returns every member, including the id and created_at already filled in, so create(fields())
// passes validation again and keeps the same id and time; a caller can change one field and
// rebuild.
FileProposalFields FileProposal::fields() const {
  return FileProposalFields{
      .id = id_,
      .file_id = file_id_,
      .proposed_name = proposed_name_,
      .proposed_destination = proposed_destination_,
      .proposed_destination_category = proposed_destination_category_,
      .category = category_,
      .confidence = confidence_,
      .source_classification_confidence = source_classification_confidence_,
      .source_classifier_id = source_classifier_id_,
      .reasons = reasons_,
      .created_at = created_at_,
      .proposal_engine_id = proposal_engine_id_,
      .expected_size = expected_size_,
      .expected_created_at = expected_created_at_,
      .expected_modified_at = expected_modified_at_,
      .sha256 = sha256_,
  };
}

// ---------------------------------------------------------------------------
// PolicyDecision

PolicyDecision PolicyDecision::create(PolicyDecisionFields fields) {
  // Only the reasons, the two engine ids and the proposal confidence are checked; the ids, the
  // outcome and both categories are taken as given, and destination_category may be empty.
  FieldErrors errors("PolicyDecision");
  errors.check("reasons", [&] { ensure_reasons(fields.reasons); });
  errors.check("policy_engine_id", [&] { ensure_non_empty_text(fields.policy_engine_id); });
  errors.check("proposal_confidence", [&] { ensure_confidence(fields.proposal_confidence); });
  errors.check("proposal_engine_id", [&] { ensure_non_empty_text(fields.proposal_engine_id); });
  errors.throw_if_any();

  PolicyDecision d;
  d.id_ = fields.id ? *fields.id : Uuid::new_v4();
  d.proposal_id_ = fields.proposal_id;
  d.file_id_ = fields.file_id;
  d.decision_ = fields.decision;
  d.reasons_ = std::move(fields.reasons);
  // evaluated_at falls back to the current time, just as created_at does on a proposal.
  d.evaluated_at_ = fields.evaluated_at ? *fields.evaluated_at : UtcTime::now();
  d.policy_engine_id_ = std::move(fields.policy_engine_id);
  d.source_category_ = fields.source_category;
  d.destination_category_ = fields.destination_category;
  d.proposal_confidence_ = fields.proposal_confidence;
  d.proposal_engine_id_ = std::move(fields.proposal_engine_id);
  return d;
}

PolicyDecision PolicyDecision::from_json(const Json& object) {
  RecordReader r(object, "PolicyDecision",
                 {"id", "proposal_id", "file_id", "decision", "reasons", "evaluated_at",
                  "policy_engine_id", "source_category", "destination_category",
                  "proposal_confidence", "proposal_engine_id"});
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto proposal_id = r.required<Uuid>("proposal_id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  auto decision = r.required<PolicyOutcome>("decision", read_enum<PolicyOutcome>);
  auto reasons = r.required<std::vector<std::string>>("reasons", read_text_list);
  auto evaluated_at = r.with_default<UtcTime>("evaluated_at", read_time);
  auto policy_engine_id = r.required<std::string>("policy_engine_id", read_non_empty_text);
  auto source_category = r.required<FileCategory>("source_category", read_enum<FileCategory>);
  // Read with nullable, so null is a valid stored value; an AUTO or REVIEW decision without a
  // category still loads, but the factories below refuse to authorize it.
  auto destination_category =
      r.nullable<DestinationCategory>("destination_category", read_enum<DestinationCategory>);
  auto confidence = r.required<double>("proposal_confidence", read_confidence);
  auto proposal_engine_id = r.required<std::string>("proposal_engine_id", read_non_empty_text);
  r.finish();
  return create(PolicyDecisionFields{
      .id = id,
      .proposal_id = *proposal_id,
      .file_id = *file_id,
      .decision = *decision,
      .reasons = *reasons,
      .evaluated_at = evaluated_at,
      .policy_engine_id = *policy_engine_id,
      .source_category = *source_category,
      .destination_category = *destination_category,
      .proposal_confidence = *confidence,
      .proposal_engine_id = *proposal_engine_id,
  });
}

// destination_category is written through enum_or_null, so an empty category becomes null; every
// other key is written with a value.
Json PolicyDecision::to_json() const {
  Json out = Json::object();
  out["id"] = id_.str();
  out["proposal_id"] = proposal_id_.str();
  out["file_id"] = file_id_.str();
  out["decision"] = to_string(decision_);
  out["reasons"] = reasons_json(reasons_);
  out["evaluated_at"] = evaluated_at_.payload_text();
  out["policy_engine_id"] = policy_engine_id_;
  out["source_category"] = to_string(source_category_);
  out["destination_category"] = enum_or_null(destination_category_);
  out["proposal_confidence"] = proposal_confidence_;
  out["proposal_engine_id"] = proposal_engine_id_;
  return out;
}

// Holds every member, with id and evaluated_at already set, so rebuilding through create keeps the
// same identity.
PolicyDecisionFields PolicyDecision::fields() const {
  return PolicyDecisionFields{
      .id = id_,
      .proposal_id = proposal_id_,
      .file_id = file_id_,
      .decision = decision_,
      .reasons = reasons_,
      .evaluated_at = evaluated_at_,
      .policy_engine_id = policy_engine_id_,
      .source_category = source_category_,
      .destination_category = destination_category_,
      .proposal_confidence = proposal_confidence_,
      .proposal_engine_id = proposal_engine_id_,
  };
}

// ---------------------------------------------------------------------------
// HumanReviewDecision

HumanReviewDecision HumanReviewDecision::create(HumanReviewDecisionFields fields) {
  // note is checked only when present, and empty text is rejected. Outcome, category and
  // review_source are not checked here; their agreement with a policy decision is tested only in
  // from_human_approval.
  FieldErrors errors("HumanReviewDecision");
  if (fields.note) errors.check("note", [&] { ensure_non_empty_text(*fields.note); });
  errors.check("policy_engine_id", [&] { ensure_non_empty_text(fields.policy_engine_id); });
  errors.check("proposal_engine_id", [&] { ensure_non_empty_text(fields.proposal_engine_id); });
  errors.check("human_review_engine_id",
               [&] { ensure_non_empty_text(fields.human_review_engine_id); });
  errors.throw_if_any();

  HumanReviewDecision d;
  d.id_ = fields.id ? *fields.id : Uuid::new_v4();
  d.policy_decision_id_ = fields.policy_decision_id;
  d.proposal_id_ = fields.proposal_id;
  d.file_id_ = fields.file_id;
  d.outcome_ = fields.outcome;
  d.destination_category_ = fields.destination_category;
  // reviewed_at falls back to the current time when the fields carry none.
  d.reviewed_at_ = fields.reviewed_at ? *fields.reviewed_at : UtcTime::now();
  d.review_source_ = fields.review_source;
  d.note_ = std::move(fields.note);
  d.policy_engine_id_ = std::move(fields.policy_engine_id);
  d.proposal_engine_id_ = std::move(fields.proposal_engine_id);
  d.human_review_engine_id_ = std::move(fields.human_review_engine_id);
  return d;
}

HumanReviewDecision HumanReviewDecision::from_json(const Json& object) {
  RecordReader r(object, "HumanReviewDecision",
                 {"id", "policy_decision_id", "proposal_id", "file_id", "outcome",
                  "destination_category", "reviewed_at", "review_source", "note",
                  "policy_engine_id", "proposal_engine_id", "human_review_engine_id"});
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto policy_decision_id = r.required<Uuid>("policy_decision_id", read_uuid);
  auto proposal_id = r.required<Uuid>("proposal_id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  auto outcome = r.required<HumanReviewOutcome>("outcome", read_enum<HumanReviewOutcome>);
  auto destination_category =
      r.nullable<DestinationCategory>("destination_category", read_enum<DestinationCategory>);
  auto reviewed_at = r.with_default<UtcTime>("reviewed_at", read_time);
  // A missing review_source is not an error: it becomes ReviewSource::user through the value_or
  // when the fields are built.
  auto review_source = r.with_default<ReviewSource>("review_source", read_enum<ReviewSource>);
  auto note = r.absent_by_default<std::string>("note", read_non_empty_text);
  auto policy_engine_id = r.required<std::string>("policy_engine_id", read_non_empty_text);
  auto proposal_engine_id = r.required<std::string>("proposal_engine_id", read_non_empty_text);
  auto review_engine_id = r.required<std::string>("human_review_engine_id", read_non_empty_text);
  r.finish();
  return create(HumanReviewDecisionFields{
      .id = id,
      .policy_decision_id = *policy_decision_id,
      .proposal_id = *proposal_id,
      .file_id = *file_id,
      .outcome = *outcome,
      .destination_category = *destination_category,
      .reviewed_at = reviewed_at,
      .review_source = review_source.value_or(ReviewSource::user),
      .note = note,
      .policy_engine_id = *policy_engine_id,
      .proposal_engine_id = *proposal_engine_id,
      .human_review_engine_id = *review_engine_id,
  });
}

// review_source is always written, so a record loaded with the user default is saved with that
// value explicit.
Json HumanReviewDecision::to_json() const {
  Json out = Json::object();
  out["id"] = id_.str();
  out["policy_decision_id"] = policy_decision_id_.str();
  out["proposal_id"] = proposal_id_.str();
  out["file_id"] = file_id_.str();
  out["outcome"] = to_string(outcome_);
  out["destination_category"] = enum_or_null(destination_category_);
  out["reviewed_at"] = reviewed_at_.payload_text();
  out["review_source"] = to_string(review_source_);
  out["note"] = text_or_null(note_);
  out["policy_engine_id"] = policy_engine_id_;
  out["proposal_engine_id"] = proposal_engine_id_;
  out["human_review_engine_id"] = human_review_engine_id_;
  return out;
}

HumanReviewDecisionFields HumanReviewDecision::fields() const {
  return HumanReviewDecisionFields{
      .id = id_,
      .policy_decision_id = policy_decision_id_,
      .proposal_id = proposal_id_,
      .file_id = file_id_,
      .outcome = outcome_,
      .destination_category = destination_category_,
      .reviewed_at = reviewed_at_,
      .review_source = review_source_,
      .note = note_,
      .policy_engine_id = policy_engine_id_,
      .proposal_engine_id = proposal_engine_id_,
      .human_review_engine_id = human_review_engine_id_,
  };
}

// ---------------------------------------------------------------------------
// ExecutionAuthorization

ExecutionAuthorization ExecutionAuthorization::create(ExecutionAuthorizationFields fields) {
  // Only the tie to a human review is checked: POLICY_AUTO must carry no human_review_decision_id
  // and HUMAN_APPROVED must carry one, and both failures are recorded under the same field.
  FieldErrors errors("ExecutionAuthorization");
  if (fields.authorization_kind == ExecutionAuthorizationKind::policy_auto &&
      fields.human_review_decision_id) {
    errors.add("human_review_decision_id",
               "POLICY_AUTO authorization must not carry a human_review_decision_id");
  } else if (fields.authorization_kind == ExecutionAuthorizationKind::human_approved &&
             !fields.human_review_decision_id) {
    errors.add("human_review_decision_id",
               "HUMAN_APPROVED authorization requires a human_review_decision_id");
  }
  errors.throw_if_any();

  // The authorization has no id or time of its own; create stores only the fields it is given.
  ExecutionAuthorization a;
  a.policy_decision_id_ = fields.policy_decision_id;
  a.proposal_id_ = fields.proposal_id;
  a.file_id_ = fields.file_id;
  a.destination_category_ = fields.destination_category;
  a.authorization_kind_ = fields.authorization_kind;
  a.human_review_decision_id_ = fields.human_review_decision_id;
  return a;
}

ExecutionAuthorization ExecutionAuthorization::from_json(const Json& object) {
  RecordReader r(object, "ExecutionAuthorization",
                 {"policy_decision_id", "proposal_id", "file_id", "destination_category",
                  "authorization_kind", "human_review_decision_id"});
  auto policy_decision_id = r.required<Uuid>("policy_decision_id", read_uuid);
  auto proposal_id = r.required<Uuid>("proposal_id", read_uuid);
  auto file_id = r.required<Uuid>("file_id", read_uuid);
  // Required here, unlike the nullable category on PolicyDecision: an authorization read from JSON
  // must name a category.
  auto destination_category =
      r.required<DestinationCategory>("destination_category", read_enum<DestinationCategory>);
  auto kind = r.required<ExecutionAuthorizationKind>("authorization_kind",
                                                     read_enum<ExecutionAuthorizationKind>);
  // The review id may be absent from the JSON; create then checks its presence against the kind,
  // so a stored HUMAN_APPROVED record without it fails to load.
  auto review_id = r.absent_by_default<Uuid>("human_review_decision_id", read_uuid);
  r.finish();
  return create(ExecutionAuthorizationFields{
      .policy_decision_id = *policy_decision_id,
      .proposal_id = *proposal_id,
      .file_id = *file_id,
      .destination_category = *destination_category,
      .authorization_kind = *kind,
      .human_review_decision_id = review_id,
  });
}

// human_review_decision_id is written as null for a POLICY_AUTO authorization.
Json ExecutionAuthorization::to_json() const {
  Json out = Json::object();
  out["policy_decision_id"] = policy_decision_id_.str();
  out["proposal_id"] = proposal_id_.str();
  out["file_id"] = file_id_.str();
  out["destination_category"] = to_string(destination_category_);
  out["authorization_kind"] = to_string(authorization_kind_);
  out["human_review_decision_id"] = uuid_or_null(human_review_decision_id_);
  return out;
}

// Requires an AUTO decision that carries a destination category, and throws invalid_argument
// otherwise; a REVIEW decision, for example, gets a message ending in that outcome's rendering.
ExecutionAuthorization ExecutionAuthorization::from_policy_auto(
    const PolicyDecision& policy_decision) {
  if (policy_decision.decision() != PolicyOutcome::auto_) {
    throw std::invalid_argument("from_policy_auto requires policy_decision.decision == AUTO, got " +
                                rendering(policy_decision.decision()));
  }
  if (!policy_decision.destination_category()) {
    throw std::invalid_argument("AUTO policy_decision must carry a destination_category");
  }
  // Copies the decision's id as policy_decision_id, together with its proposal id, file id and
  // category, and leaves the review id empty as create requires for POLICY_AUTO.
  return create(ExecutionAuthorizationFields{
      .policy_decision_id = policy_decision.id(),
      .proposal_id = policy_decision.proposal_id(),
      .file_id = policy_decision.file_id(),
      .destination_category = *policy_decision.destination_category(),
      .authorization_kind = ExecutionAuthorizationKind::policy_auto,
      .human_review_decision_id = std::nullopt,
  });
}

// The decision and the review must form one chain: a REVIEW decision, an APPROVE review, and
// matching policy decision, proposal, file and category; each mismatch throws invalid_argument
// before anything is built.
ExecutionAuthorization ExecutionAuthorization::from_human_approval(
    const PolicyDecision& policy_decision, const HumanReviewDecision& review) {
  if (policy_decision.decision() != PolicyOutcome::review) {
    throw std::invalid_argument(
        "from_human_approval requires policy_decision.decision == REVIEW, got " +
        rendering(policy_decision.decision()));
  }
  if (review.outcome() != HumanReviewOutcome::approve) {
    throw std::invalid_argument("from_human_approval requires review.outcome == APPROVE, got " +
                                rendering(review.outcome()));
  }
  // The review must point at this exact decision, not merely share its proposal or file.
  if (review.policy_decision_id() != policy_decision.id()) {
    throw std::invalid_argument("review.policy_decision_id does not match policy_decision.id");
  }
  if (review.proposal_id() != policy_decision.proposal_id()) {
    throw std::invalid_argument("review.proposal_id does not match policy_decision.proposal_id");
  }
  if (review.file_id() != policy_decision.file_id()) {
    throw std::invalid_argument("review.file_id does not match policy_decision.file_id");
  }
  // Compares the two optional categories, so two empty ones count as equal and reach the next
  // check, which rejects them; a review that names a category the decision lacks fails here
  // instead.
  if (review.destination_category() != policy_decision.destination_category()) {
    throw std::invalid_argument(
        "review.destination_category does not match policy_decision.destination_category");
  }
  if (!policy_decision.destination_category()) {
    throw std::invalid_argument(
        "REVIEW policy_decision must carry a destination_category to authorize");
  }
  // The review's id becomes human_review_decision_id, which satisfies create's rule for
  // HUMAN_APPROVED.
  return create(ExecutionAuthorizationFields{
      .policy_decision_id = policy_decision.id(),
      .proposal_id = policy_decision.proposal_id(),
      .file_id = policy_decision.file_id(),
      .destination_category = *policy_decision.destination_category(),
      .authorization_kind = ExecutionAuthorizationKind::human_approved,
      .human_review_decision_id = review.id(),
  });
}

}  // namespace ordwyn
