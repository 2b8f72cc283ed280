/*
 * Tests for ProposalEngine: each test builds a hashed DiscoveredFile, classifies it with
 * FileClassifier under a fixed clock, and proposes with an engine whose clock is also fixed, so
 * every time field can be compared exactly. The tests cover the category-to-destination table, the
 * reasons text and confidence of each proposal, refusal of an unhashed record, and the
 * proposal_created event: its payload key order and its round trip through proposal_from_event.
 */
#include "ordwyn/proposal_engine/proposal_engine.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

// Fixed instants shared by all tests; kProposed carries microseconds so they survive into the
// proposal and the event.
const UtcTime kClassified = UtcTime::parse("2026-03-01T10:00:00+00:00");
const UtcTime kProposed = UtcTime::parse("2026-03-01T10:00:01.000007+00:00");
// Given at +02:00, so the event payload must show it as 06:30 UTC.
const UtcTime kCreated = UtcTime::parse("2026-01-01T08:30:00+02:00");
const UtcTime kModified = UtcTime::parse("2026-01-02T09:00:00.5+00:00");
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Every file made here has the same size, times and digest, so only the name decides the category
// the classifier picks.
DiscoveredFile hashed_file(const std::string& name) {
  return DiscoveredFile::create({
      .path = Path("/data/" + name),
      .size_bytes = 4096,
      .sha256 = kDigest,
      .created_at = kCreated,
      .modified_at = kModified,
  });
}

ClassificationResult classify(const DiscoveredFile& f) {
  return FileClassifier([] { return kClassified; }).classify(f);
}

// A fresh engine per call; its clock always returns kProposed, which the proposals' created_at
// must equal.
ProposalEngine engine() {
  return ProposalEngine([] { return kProposed; });
}

TEST(ProposalEngineTest, DestinationTableFollowsCategoryOrder) {
  for (std::size_t i = 0; i < DESTINATION_FOR_CATEGORY.size(); ++i) {
    // Each entry's category converts to its own index, so the table can be indexed directly by
    // FileCategory.
    EXPECT_EQ(static_cast<std::size_t>(DESTINATION_FOR_CATEGORY[i].first), i);
  }
  EXPECT_EQ(destination_for_category(FileCategory::archive), DestinationCategory::archives);
  EXPECT_EQ(destination_for_category(FileCategory::executable), DestinationCategory::executables);
  EXPECT_EQ(destination_for_category(FileCategory::other), std::nullopt);
  EXPECT_EQ(destination_for_category(FileCategory::unknown), std::nullopt);
}

TEST(ProposalEngineTest, ProposalPerCategory) {
  struct Case {
    std::string name;
    std::optional<DestinationCategory> destination;
    double confidence;
    double source_confidence;
    std::vector<std::string> reasons;
  };
  // ".env" shows the two confidences splitting: the classifier is sure (1.0) it is `other`, but
  // with no destination the proposal's own confidence is 0.0.
  const Case cases[] = {
      {"notes.txt", DestinationCategory::documents, 1.0, 1.0,
       {"classification: category=document, confidence=1.00, classifier=rules-v1",
        "destination mapping: document -> documents"}},
      {"setup.exe", DestinationCategory::executables, 1.0, 1.0,
       {"classification: category=executable, confidence=1.00, classifier=rules-v1",
        "destination mapping: executable -> executables"}},
      {"data.bin", std::nullopt, 0.0, 0.0,
       {"classification: category=unknown, confidence=0.00, classifier=rules-v1",
        "no destination mapping exists for category unknown"}},
      {".env", std::nullopt, 0.0, 1.0,
       {"classification: category=other, confidence=1.00, classifier=rules-v1",
        "no destination mapping exists for category other"}},
  };
  for (const auto& c : cases) {
    DiscoveredFile f = hashed_file(c.name);
    ClassificationResult cr = classify(f);
    FileProposal p = engine().propose(cr);
    EXPECT_EQ(p.proposed_destination_category(), c.destination) << c.name;
    EXPECT_EQ(p.confidence(), c.confidence) << c.name;
    EXPECT_EQ(p.source_classification_confidence(), c.source_confidence) << c.name;
    EXPECT_EQ(p.reasons(), c.reasons) << c.name;
    EXPECT_EQ(p.category(), cr.category());
    EXPECT_EQ(p.file_id(), f.id());
    // No proposal ever carries a new name or a concrete path, only a destination category.
    EXPECT_EQ(p.proposed_name(), std::nullopt);
    EXPECT_EQ(p.proposed_destination(), std::nullopt);
    EXPECT_EQ(p.source_classifier_id(), "rules-v1");
    EXPECT_EQ(p.proposal_engine_id(), "rules-v1");
    EXPECT_EQ(p.created_at(), kProposed);
    EXPECT_EQ(p.expected_size(), 4096);
    EXPECT_EQ(p.expected_created_at(), kCreated);
    EXPECT_EQ(p.expected_modified_at(), kModified);
    EXPECT_EQ(p.sha256(), kDigest);
  }
}

// The reason text rounds 0.987 up to "0.99", while the proposal keeps the unrounded 0.987 as its
// confidence.
TEST(ProposalEngineTest, ConfidenceBelowOneIsWrittenWithTwoDecimals) {
  DiscoveredFile f = hashed_file("a.png");
  ClassificationResult cr = ClassificationResult::create({.discovered_file = f,
                                                          .category = FileCategory::image,
                                                          .confidence = 0.987,
                                                          .reasons = {"r"},
                                                          .classified_at = kClassified,
                                                          .classifier_id = "custom"});
  FileProposal p = engine().propose(cr);
  EXPECT_EQ(p.reasons()[0], "classification: category=image, confidence=0.99, classifier=custom");
  EXPECT_EQ(p.confidence(), 0.987);
  EXPECT_EQ(p.source_classifier_id(), "custom");
}

// A record built without sha256; propose must throw rather than return a per-file result.
TEST(ProposalEngineTest, RefusesAnUnhashedRecord) {
  DiscoveredFile f = DiscoveredFile::create({.path = Path("/data/a.pdf"),
                                             .size_bytes = 1,
                                             .created_at = kCreated,
                                             .modified_at = kModified});
  try {
    engine().propose(classify(f));
    // Reached only if propose returned normally.
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("hash before classifying"), std::string::npos);
  }
}

// The payload is compared as dumped text, so both the values and the key order must match exactly.
TEST(ProposalEngineTest, EventPayloadKeysAndValuesInOrder) {
  FileProposal p = engine().propose(classify(hashed_file("photo.JPG")));
  DomainEvent e = proposal_event(p);
  EXPECT_EQ(e.event_type(), EventType::proposal_created);
  EXPECT_EQ(e.entity_type(), EntityType::proposal);
  EXPECT_EQ(e.entity_id(), p.id());
  EXPECT_EQ(e.timestamp(), kProposed);
  // The event gets its own new id; the proposal id appears only as entity_id.
  EXPECT_NE(e.id(), p.id());
  Json expected = Json::object();
  expected["file_id"] = p.file_id().str();
  expected["category"] = "image";
  expected["proposed_destination_category"] = "images";
  expected["proposed_name"] = nullptr;
  expected["confidence"] = 1.0;
  expected["source_classification_confidence"] = 1.0;
  expected["source_classifier_id"] = "rules-v1";
  expected["reasons"] = {"classification: category=image, confidence=1.00, classifier=rules-v1",
                         "destination mapping: image -> images"};
  expected["proposal_engine_id"] = "rules-v1";
  expected["expected_size"] = 4096;
  expected["expected_created_at"] = "2026-01-01T06:30:00+00:00";
  // Half a second is written with six fractional digits.
  expected["expected_modified_at"] = "2026-01-02T09:00:00.500000+00:00";
  expected["sha256"] = kDigest;
  EXPECT_EQ(e.payload().dump(), expected.dump());

  // "x.q" falls in a category with no mapping, so the destination is null in the payload.
  DomainEvent none = proposal_event(engine().propose(classify(hashed_file("x.q"))));
  EXPECT_TRUE(none.payload()["proposed_destination_category"].is_null());
  EXPECT_TRUE(none.payload()["proposed_name"].is_null());
  // Confidence is written as the floating value "0.0", not the integer 0.
  EXPECT_EQ(none.payload()["confidence"].dump(), "0.0");
}

// Both a mapped and an unmapped proposal must read back equal to the proposal the event came from.
TEST(ProposalEngineTest, EventReadsBackAsTheProposal) {
  for (const char* name : {"photo.JPG", "x.q"}) {
    SCOPED_TRACE(name);
    const FileProposal p = engine().propose(classify(hashed_file(name)));
    EXPECT_EQ(proposal_from_event(proposal_event(p)), p);
  }
  DomainEvent e = proposal_event(engine().propose(classify(hashed_file("photo.JPG"))));
  Json damaged = e.payload();
  damaged.erase("proposed_name");  // a key that may hold null must still be present
  // Rebuilt with the same type, time and entity so that only the missing key can cause the throw.
  EXPECT_THROW(proposal_from_event(DomainEvent::create({.event_type = e.event_type(),
                                                        .timestamp = e.timestamp(),
                                                        .entity_type = e.entity_type(),
                                                        .entity_id = e.entity_id(),
                                                        .payload = damaged})),
               std::invalid_argument);
}

}  // namespace
}  // namespace ordwyn
