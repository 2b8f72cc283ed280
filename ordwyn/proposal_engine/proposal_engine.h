// ProposalEngine: turns a classification into a FileProposal.
//
// The proposal names the logical destination category for the file's
// category (never a path, never a new name) and carries the facts about the
// hashed file that a later move must find unchanged (size, times, digest).
// Pure: no filesystem access; the only outside input is the clock.
//
// Reasons, in order (numbers with two decimals):
//   "classification: category=image, confidence=1.00, classifier=rules-v1"
//   "destination mapping: image -> images"
//     or, for `other` and `unknown` (proposal confidence then 0.0):
//   "no destination mapping exists for category unknown"
#ifndef ORDWYN_PROPOSAL_ENGINE_PROPOSAL_ENGINE_H_
#define ORDWYN_PROPOSAL_ENGINE_PROPOSAL_ENGINE_H_

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "ordwyn/classifier/file_classifier.h"
#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/utc_time.h"

namespace ordwyn {

inline constexpr std::string_view PROPOSAL_ENGINE_ID = "rules-v1";

// Where a file of each category would go; `other` and `unknown` have no
// destination. Indexed in FileCategory order.
inline constexpr std::array<std::pair<FileCategory, std::optional<DestinationCategory>>, 9>
    DESTINATION_FOR_CATEGORY{{
        {FileCategory::document, DestinationCategory::documents},
        {FileCategory::image, DestinationCategory::images},
        {FileCategory::audio, DestinationCategory::audio},
        {FileCategory::video, DestinationCategory::video},
        {FileCategory::archive, DestinationCategory::archives},
        {FileCategory::code, DestinationCategory::code},
        {FileCategory::executable, DestinationCategory::executables},
        {FileCategory::other, std::nullopt},
        {FileCategory::unknown, std::nullopt},
    }};

std::optional<DestinationCategory> destination_for_category(FileCategory category);

class ProposalEngine {
 public:
  explicit ProposalEngine(Clock clock = system_clock()) : clock_(std::move(clock)) {}

  // Throws std::invalid_argument when the classified record has no sha256:
  // a proposal exists only for a hashed file, so this is a sequencing error
  // of the caller ("hash before classifying"), never a per-file result.
  FileProposal propose(const ClassificationResult& classification) const;

 private:
  Clock clock_;
};

// The "proposal_created" event: entity the proposal, timestamp created_at,
// a new event id; payload keys in order file_id, category,
// proposed_destination_category, proposed_name, confidence,
// source_classification_confidence, source_classifier_id, reasons,
// proposal_engine_id, expected_size, expected_created_at,
// expected_modified_at, sha256. Persists nothing.
DomainEvent proposal_event(const FileProposal& proposal);

// The proposal a "proposal_created" event holds: id the entity, created_at
// the timestamp, every other field from the payload key of the same name.
// Each key must be present (null where the field allows it); other keys are
// passed over. Throws std::invalid_argument (a DomainValidationError when
// the record refuses a value) on a payload that cannot be read.
FileProposal proposal_from_event(const DomainEvent& event);

}  // namespace ordwyn

#endif  // ORDWYN_PROPOSAL_ENGINE_PROPOSAL_ENGINE_H_
