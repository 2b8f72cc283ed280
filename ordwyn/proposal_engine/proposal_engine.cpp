/*
 * Turns a classification of a hashed file into a file proposal, and converts proposals to stored
 * domain events and back. propose looks up the destination category for the file's category,
 * records its reasoning as text lines, and takes its confidence from the classification only when
 * a destination exists; the file's size, times and hash are copied in as expected state.
 * proposal_event writes every proposal field except the id and creation time into the payload, and
 * proposal_from_event restores those two from the event's entity id and timestamp before
 * rebuilding the proposal.
 */
#include "ordwyn/proposal_engine/proposal_engine.h"

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "ordwyn/domain/payload_mapper.h"
#include "ordwyn/domain/record_reader.h"

namespace ordwyn {

namespace {

// Gives two digits after the point for the reasons line, e.g. 0.8 gives "0.80"; snprintf truncates
// instead of writing past buf if the text is longer.
std::string two_decimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

}  // namespace

// The pair's second member is the mapped destination; when it is empty the category has no folder.
std::optional<DestinationCategory> destination_for_category(FileCategory category) {
  // The table is in FileCategory order (checked by the tests).
  return DESTINATION_FOR_CATEGORY[static_cast<std::size_t>(category)].second;
}

FileProposal ProposalEngine::propose(const ClassificationResult& classification) const {
  const DiscoveredFile& file = classification.discovered_file();
  // The proposal stores the file's hash as expected state, so a file with no hash is refused
  // instead of getting a proposal with no hash.
  if (!file.sha256()) {
    throw std::invalid_argument(
        "a proposal needs a hashed file: the classified DiscoveredFile has no sha256 "
        "(hash before classifying)");
  }
  const FileCategory category = classification.category();
  const std::optional<DestinationCategory> destination = destination_for_category(category);

  std::vector<std::string> reasons;
  reasons.push_back("classification: category=" + to_string(category) +
                    ", confidence=" + two_decimals(classification.confidence()) +
                    ", classifier=" + classification.classifier_id());
  // Without a destination the proposal's confidence stays 0.0, while the classifier's own value is
  // still kept as source_classification_confidence: a 0.9 classification with no mapping gives
  // confidence 0 and source 0.9.
  double confidence = 0.0;
  if (destination) {
    reasons.push_back("destination mapping: " + to_string(category) + " -> " +
                      to_string(*destination));
    confidence = classification.confidence();
  } else {
    reasons.push_back("no destination mapping exists for category " + to_string(category));
  }

  // proposed_name and proposed_destination are always left unset, so only the destination category
  // is proposed; created_at is read from clock_.
  return FileProposal::create({
      .file_id = file.id(),
      .proposed_name = std::nullopt,
      .proposed_destination = std::nullopt,
      .proposed_destination_category = destination,
      .category = category,
      .confidence = confidence,
      .source_classification_confidence = classification.confidence(),
      .source_classifier_id = classification.classifier_id(),
      .reasons = std::move(reasons),
      .created_at = clock_(),
      .proposal_engine_id = std::string(PROPOSAL_ENGINE_ID),
      .expected_size = file.size_bytes(),
      .expected_created_at = file.created_at(),
      .expected_modified_at = file.modified_at(),
      .sha256 = *file.sha256(),
  });
}

DomainEvent proposal_event(const FileProposal& proposal) {
  Json payload = Json::object();
  payload["file_id"] = proposal.file_id().str();
  payload["category"] = to_string(proposal.category());
  payload["proposed_destination_category"] = enum_or_null(proposal.proposed_destination_category());
  // The engine never proposes a new name; the key is written from the record
  // all the same so a stored payload always mirrors its proposal.
  payload["proposed_name"] = text_or_null(proposal.proposed_name());
  payload["confidence"] = proposal.confidence();
  payload["source_classification_confidence"] = proposal.source_classification_confidence();
  payload["source_classifier_id"] = proposal.source_classifier_id();
  payload["reasons"] = proposal.reasons();
  payload["proposal_engine_id"] = proposal.proposal_engine_id();
  payload["expected_size"] = proposal.expected_size();
  // Times are written as payload text, which proposal_from_event passes back unchanged to
  // from_json.
  payload["expected_created_at"] = proposal.expected_created_at().payload_text();
  payload["expected_modified_at"] = proposal.expected_modified_at().payload_text();
  payload["sha256"] = proposal.sha256();
  return DomainEvent::create({
      .event_type = EventType::proposal_created,
      .timestamp = proposal.created_at(),
      .entity_type = EntityType::proposal,
      .entity_id = proposal.id(),
      .payload = std::move(payload),
  });
}

FileProposal proposal_from_event(const DomainEvent& event) {
  // The payload holds neither the id nor created_at, so they are taken from the event's entity id
  // and timestamp, where proposal_event placed them.
  PayloadMapper m(event.payload());
  m.set("id", event.entity_id().str())
      .take({"file_id", "proposed_name", "proposed_destination_category", "category", "confidence",
             "source_classification_confidence", "source_classifier_id", "reasons",
             "proposal_engine_id", "expected_size", "expected_created_at", "expected_modified_at",
             "sha256"})
      .set("created_at", event.timestamp().payload_text());
  return FileProposal::from_json(m.finish());
}

}  // namespace ordwyn
