// The records that carry one file from classification to the permission to
// move it: categories, the proposal, the policy verdict, a person's review
// and the execution authorisation handed to the move engine.
//
// None of them acts on the filesystem: a proposal's confidence permits
// nothing, an "auto" verdict or an approval only makes a move eligible, and
// the move engine still verifies the file itself.
//
// Records are immutable and validated when built (`create` throws
// DomainValidationError naming every failing field; `from_json` also refuses
// undeclared, missing and mistyped fields).
#ifndef ORDWYN_DOMAIN_DECISION_RECORDS_H_
#define ORDWYN_DOMAIN_DECISION_RECORDS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

// What a file is, from its name.
enum class FileCategory { document, image, audio, video, archive, code, executable, other, unknown };

template <>
struct EnumText<FileCategory> {
  static constexpr std::string_view name = "FileCategory";
  static constexpr std::array<std::string_view, 9> values{
      "document", "image", "audio", "video", "archive", "code", "executable", "other", "unknown"};
};

// A logical destination, never a path.
enum class DestinationCategory { documents, images, audio, video, archives, code, executables };

template <>
struct EnumText<DestinationCategory> {
  static constexpr std::string_view name = "DestinationCategory";
  static constexpr std::array<std::string_view, 7> values{
      "documents", "images", "audio", "video", "archives", "code", "executables"};
};

// The policy's verdict. `auto` is a C++ keyword, so its enumerator is
// `auto_`; its text is "auto".
//   auto_:  eligible without review
//   review: a person must approve or skip
//   block:  explicit prohibition, never overridable
enum class PolicyOutcome { auto_, review, block };

template <>
struct EnumText<PolicyOutcome> {
  static constexpr std::string_view name = "PolicyOutcome";
  static constexpr std::array<std::string_view, 3> values{"auto", "review", "block"};
};

// A person's answer to a "review" verdict. Approval itself moves nothing.
enum class HumanReviewOutcome { approve, skip };

template <>
struct EnumText<HumanReviewOutcome> {
  static constexpr std::string_view name = "HumanReviewOutcome";
  static constexpr std::array<std::string_view, 2> values{"approve", "skip"};
};

// Who recorded a review.
enum class ReviewSource { user };

template <>
struct EnumText<ReviewSource> {
  static constexpr std::string_view name = "ReviewSource";
  static constexpr std::array<std::string_view, 1> values{"user"};
};

// Why one move may run. An approval never turns a "review" decision into
// "auto": the two are distinct facts.
enum class ExecutionAuthorizationKind { policy_auto, human_approved };

template <>
struct EnumText<ExecutionAuthorizationKind> {
  static constexpr std::string_view name = "ExecutionAuthorizationKind";
  static constexpr std::array<std::string_view, 2> values{"policy_auto", "human_approved"};
};

// ---------------------------------------------------------------------------
// FileProposal: the proposal for one hashed file.

struct FileProposalFields {
  std::optional<Uuid> id;                    // default: new
  Uuid file_id;                              // the DiscoveredFile
  std::optional<std::string> proposed_name;  // non-empty when present
  std::optional<Path> proposed_destination;  // absolute when present
  std::optional<DestinationCategory> proposed_destination_category;
  FileCategory category{};
  double confidence = 0.0;                        // 0.0 to 1.0
  double source_classification_confidence = 0.0;  // 0.0 to 1.0
  std::string source_classifier_id;               // non-empty
  std::vector<std::string> reasons;               // at least one
  std::optional<UtcTime> created_at;              // default: now
  std::string proposal_engine_id;                 // non-empty
  std::int64_t expected_size = 0;                 // count
  UtcTime expected_created_at;
  UtcTime expected_modified_at;
  std::string sha256;  // the verified digest
};

class FileProposal {
 public:
  static FileProposal create(FileProposalFields fields);
  // `id`, `proposed_name`, `proposed_destination`,
  // `proposed_destination_category` and `created_at` may be left out.
  static FileProposal from_json(const Json& object);
  Json to_json() const;

  const Uuid& id() const { return id_; }
  const Uuid& file_id() const { return file_id_; }
  const std::optional<std::string>& proposed_name() const { return proposed_name_; }
  const std::optional<Path>& proposed_destination() const { return proposed_destination_; }
  const std::optional<DestinationCategory>& proposed_destination_category() const {
    return proposed_destination_category_;
  }
  FileCategory category() const { return category_; }
  double confidence() const { return confidence_; }
  double source_classification_confidence() const { return source_classification_confidence_; }
  const std::string& source_classifier_id() const { return source_classifier_id_; }
  const std::vector<std::string>& reasons() const { return reasons_; }
  const UtcTime& created_at() const { return created_at_; }
  const std::string& proposal_engine_id() const { return proposal_engine_id_; }
  std::int64_t expected_size() const { return expected_size_; }
  const UtcTime& expected_created_at() const { return expected_created_at_; }
  const UtcTime& expected_modified_at() const { return expected_modified_at_; }
  const std::string& sha256() const { return sha256_; }

  FileProposalFields fields() const;

  bool operator==(const FileProposal&) const = default;

 private:
  FileProposal() = default;

  Uuid id_;
  Uuid file_id_;
  std::optional<std::string> proposed_name_;
  std::optional<Path> proposed_destination_;
  std::optional<DestinationCategory> proposed_destination_category_;
  FileCategory category_{};
  double confidence_ = 0.0;
  double source_classification_confidence_ = 0.0;
  std::string source_classifier_id_;
  std::vector<std::string> reasons_;
  UtcTime created_at_;
  std::string proposal_engine_id_;
  std::int64_t expected_size_ = 0;
  UtcTime expected_created_at_;
  UtcTime expected_modified_at_;
  std::string sha256_;
};

// ---------------------------------------------------------------------------
// PolicyDecision: the verdict for one proposal at one policy-engine version.
// A new evaluation is a new decision with a new id.

struct PolicyDecisionFields {
  std::optional<Uuid> id;  // default: new
  Uuid proposal_id;
  Uuid file_id;
  PolicyOutcome decision{};
  std::vector<std::string> reasons;   // at least one
  std::optional<UtcTime> evaluated_at;  // default: now
  std::string policy_engine_id;       // non-empty
  FileCategory source_category{};     // the proposal's category
  // Required in JSON (may be null): the proposal's destination category.
  std::optional<DestinationCategory> destination_category;
  double proposal_confidence = 0.0;  // 0.0 to 1.0
  std::string proposal_engine_id;    // non-empty
};

class PolicyDecision {
 public:
  static PolicyDecision create(PolicyDecisionFields fields);
  // `id` and `evaluated_at` may be left out; `destination_category` must be
  // present (null for absent).
  static PolicyDecision from_json(const Json& object);
  Json to_json() const;

  const Uuid& id() const { return id_; }
  const Uuid& proposal_id() const { return proposal_id_; }
  const Uuid& file_id() const { return file_id_; }
  PolicyOutcome decision() const { return decision_; }
  const std::vector<std::string>& reasons() const { return reasons_; }
  const UtcTime& evaluated_at() const { return evaluated_at_; }
  const std::string& policy_engine_id() const { return policy_engine_id_; }
  FileCategory source_category() const { return source_category_; }
  const std::optional<DestinationCategory>& destination_category() const {
    return destination_category_;
  }
  double proposal_confidence() const { return proposal_confidence_; }
  const std::string& proposal_engine_id() const { return proposal_engine_id_; }

  PolicyDecisionFields fields() const;

  bool operator==(const PolicyDecision&) const = default;

 private:
  PolicyDecision() = default;

  Uuid id_;
  Uuid proposal_id_;
  Uuid file_id_;
  PolicyOutcome decision_{};
  std::vector<std::string> reasons_;
  UtcTime evaluated_at_;
  std::string policy_engine_id_;
  FileCategory source_category_{};
  std::optional<DestinationCategory> destination_category_;
  double proposal_confidence_ = 0.0;
  std::string proposal_engine_id_;
};

// ---------------------------------------------------------------------------
// HumanReviewDecision: one recorded answer. It checks only its own fields;
// whether it fits its decision and proposal is the review engine's rule.

struct HumanReviewDecisionFields {
  std::optional<Uuid> id;  // default: new
  Uuid policy_decision_id;
  Uuid proposal_id;
  Uuid file_id;
  HumanReviewOutcome outcome{};
  // Required in JSON (may be null): the destination that was approved.
  std::optional<DestinationCategory> destination_category;
  std::optional<UtcTime> reviewed_at;  // default: now
  ReviewSource review_source = ReviewSource::user;
  std::optional<std::string> note;     // non-empty when present
  std::string policy_engine_id;        // non-empty, copied from the decision
  std::string proposal_engine_id;      // non-empty, copied from the decision
  std::string human_review_engine_id;  // non-empty
};

class HumanReviewDecision {
 public:
  static HumanReviewDecision create(HumanReviewDecisionFields fields);
  // `id`, `reviewed_at`, `review_source` and `note` may be left out;
  // `destination_category` must be present (null for absent).
  static HumanReviewDecision from_json(const Json& object);
  Json to_json() const;

  const Uuid& id() const { return id_; }
  const Uuid& policy_decision_id() const { return policy_decision_id_; }
  const Uuid& proposal_id() const { return proposal_id_; }
  const Uuid& file_id() const { return file_id_; }
  HumanReviewOutcome outcome() const { return outcome_; }
  const std::optional<DestinationCategory>& destination_category() const {
    return destination_category_;
  }
  const UtcTime& reviewed_at() const { return reviewed_at_; }
  ReviewSource review_source() const { return review_source_; }
  const std::optional<std::string>& note() const { return note_; }
  const std::string& policy_engine_id() const { return policy_engine_id_; }
  const std::string& proposal_engine_id() const { return proposal_engine_id_; }
  const std::string& human_review_engine_id() const { return human_review_engine_id_; }

  HumanReviewDecisionFields fields() const;

  bool operator==(const HumanReviewDecision&) const = default;

 private:
  HumanReviewDecision() = default;

  Uuid id_;
  Uuid policy_decision_id_;
  Uuid proposal_id_;
  Uuid file_id_;
  HumanReviewOutcome outcome_{};
  std::optional<DestinationCategory> destination_category_;
  UtcTime reviewed_at_;
  ReviewSource review_source_ = ReviewSource::user;
  std::optional<std::string> note_;
  std::string policy_engine_id_;
  std::string proposal_engine_id_;
  std::string human_review_engine_id_;
};

// ---------------------------------------------------------------------------
// ExecutionAuthorization: the permission for one move of one file. It carries
// no path, size or digest: the move engine checks its lineage against the
// move request and verifies the file itself.

struct ExecutionAuthorizationFields {
  Uuid policy_decision_id;
  Uuid proposal_id;
  Uuid file_id;
  DestinationCategory destination_category{};
  ExecutionAuthorizationKind authorization_kind{};
  std::optional<Uuid> human_review_decision_id;  // default: absent
};

// Cross-field rule (reported against "human_review_decision_id"):
//   policy_auto with a review id:
//     "POLICY_AUTO authorization must not carry a human_review_decision_id"
//   human_approved without one:
//     "HUMAN_APPROVED authorization requires a human_review_decision_id"
class ExecutionAuthorization {
 public:
  static ExecutionAuthorization create(ExecutionAuthorizationFields fields);
  // `human_review_decision_id` may be left out.
  static ExecutionAuthorization from_json(const Json& object);
  Json to_json() const;

  // From an "auto" decision. Throws std::invalid_argument, checked in order:
  //   "from_policy_auto requires policy_decision.decision == AUTO, got 'review'"
  //   "AUTO policy_decision must carry a destination_category"
  static ExecutionAuthorization from_policy_auto(const PolicyDecision& policy_decision);

  // From a "review" decision and its approving review. Throws
  // std::invalid_argument, checked in order:
  //   "from_human_approval requires policy_decision.decision == REVIEW, got 'auto'"
  //   "from_human_approval requires review.outcome == APPROVE, got 'skip'"
  //   "review.policy_decision_id does not match policy_decision.id"
  //   "review.proposal_id does not match policy_decision.proposal_id"
  //   "review.file_id does not match policy_decision.file_id"
  //   "review.destination_category does not match policy_decision.destination_category"
  //   "REVIEW policy_decision must carry a destination_category to authorize"
  static ExecutionAuthorization from_human_approval(const PolicyDecision& policy_decision,
                                                    const HumanReviewDecision& review);

  const Uuid& policy_decision_id() const { return policy_decision_id_; }
  const Uuid& proposal_id() const { return proposal_id_; }
  const Uuid& file_id() const { return file_id_; }
  DestinationCategory destination_category() const { return destination_category_; }
  ExecutionAuthorizationKind authorization_kind() const { return authorization_kind_; }
  const std::optional<Uuid>& human_review_decision_id() const { return human_review_decision_id_; }

  bool operator==(const ExecutionAuthorization&) const = default;

 private:
  ExecutionAuthorization() = default;

  Uuid policy_decision_id_;
  Uuid proposal_id_;
  Uuid file_id_;
  DestinationCategory destination_category_{};
  ExecutionAuthorizationKind authorization_kind_{};
  std::optional<Uuid> human_review_decision_id_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_DECISION_RECORDS_H_
