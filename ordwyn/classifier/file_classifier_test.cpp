/*
 * Tests the classifier end to end through classify, using a clock that always returns one fixed
 * instant so results compare exactly. Files are built from a name only, and the tests check
 * categories, confidences and exact reason texts for matches, misses and awkward names. They also
 * check the constant tables, the event built from a result, and the order in which
 * ClassificationResult::create rejects bad fields.
 */
#include "ordwyn/classifier/file_classifier.h"

#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

const UtcTime kNow = UtcTime::parse("2026-03-01T10:15:00.250000+00:00");

// Only the name varies between test files; the rules read nothing but the last path component, so
// the other fields need only be valid.
DiscoveredFile file_named(const std::string& name) {
  return DiscoveredFile::create({
      .path = Path("/home/ana/Descargas/" + name),
      .size_bytes = 12,
      .sha256 = std::string(64, 'a'),
      .created_at = UtcTime::parse("2026-01-01T00:00:00+00:00"),
      .modified_at = UtcTime::parse("2026-01-02T00:00:00+00:00"),
  });
}

// Every result from this classifier has classified_at equal to kNow, which the verdict test
// asserts.
FileClassifier fixed_classifier() {
  return FileClassifier([] { return kNow; });
}

// Rebuilds the no-match format with caller-supplied quoted literals, so each case states exactly
// how repr_text should quote its values.
std::string no_match(std::string_view rule, const std::string& ext_literal,
                     const std::string& name_literal) {
  return std::string(rule) + ": no match (extension=" + ext_literal + ", filename=" + name_literal +
         ")";
}

TEST(FileClassifierTest, TablesHoldEveryEntryOnce) {
  std::set<std::string_view> extensions;
  for (const auto& [ext, category] : EXTENSION_TABLE) {
    // insert().second is false for a repeated key, so a duplicate extension fails here and prints
    // the offender.
    EXPECT_TRUE(extensions.insert(ext).second) << ext;
    EXPECT_NE(category, FileCategory::other);
    EXPECT_NE(category, FileCategory::unknown);
  }
  EXPECT_EQ(extensions.size(), 82u);
  // Indexed by the enum's integer value, so this relies on every category value being below 9. The
  // seven counts 15+11+7+8+8+25+8 add up to the 82 table entries.
  int per_category[9] = {};
  for (const auto& entry : EXTENSION_TABLE) ++per_category[static_cast<int>(entry.second)];
  EXPECT_EQ(per_category[static_cast<int>(FileCategory::document)], 15);
  EXPECT_EQ(per_category[static_cast<int>(FileCategory::image)], 11);
  EXPECT_EQ(per_category[static_cast<int>(FileCategory::audio)], 7);
  EXPECT_EQ(per_category[static_cast<int>(FileCategory::video)], 8);
  EXPECT_EQ(per_category[static_cast<int>(FileCategory::archive)], 8);
  EXPECT_EQ(per_category[static_cast<int>(FileCategory::code)], 25);
  EXPECT_EQ(per_category[static_cast<int>(FileCategory::executable)], 8);
}

TEST(FileClassifierTest, VerdictsByRule) {
  struct Case {
    std::string name;
    FileCategory category;
    std::string reason;
  };
  // Each case must end with exactly one reason and confidence 1.0, whichever rule decided it.
  const Case cases[] = {
      // extension, any letter case, only the last suffix
      {"report.pdf", FileCategory::document, "extension 'pdf' matched category document"},
      {"photo.JPG", FileCategory::image, "extension 'jpg' matched category image"},
      {"Song.Mp3", FileCategory::audio, "extension 'mp3' matched category audio"},
      {"archive.tar.gz", FileCategory::archive, "extension 'gz' matched category archive"},
      {"backup.7Z", FileCategory::archive, "extension '7z' matched category archive"},
      {"setup.exe", FileCategory::executable, "extension 'exe' matched category executable"},
      {"run.bat", FileCategory::executable, "extension 'bat' matched category executable"},
      {"main.c", FileCategory::code, "extension 'c' matched category code"},
      {"README.md", FileCategory::document, "extension 'md' matched category document"},
      {"a.b.c.d.json", FileCategory::code, "extension 'json' matched category code"},
      // KELVIN SIGN lower-cases to an ASCII k: Unicode lower case, not ASCII.
      {"clip.M\xe2\x84\xaaV", FileCategory::video, "extension 'mkv' matched category video"},
      // a dotted name with a known extension is still decided by the extension
      {".hidden.jpg", FileCategory::image, "extension 'jpg' matched category image"},
      // special names: only without extension; the reason quotes the name as written
      {"README", FileCategory::document, "filename 'README' matched a well-known name (document)"},
      {"Makefile", FileCategory::code, "filename 'Makefile' matched a well-known name (code)"},
      {"DockerFile", FileCategory::code, "filename 'DockerFile' matched a well-known name (code)"},
      {"LICENSE", FileCategory::document,
       "filename 'LICENSE' matched a well-known name (document)"},
      {"MA\xe2\x84\xaa" "EFILE", FileCategory::code,
       "filename 'MA\xe2\x84\xaa" "EFILE' matched a well-known name (code)"},
      // dotfiles
      {".gitignore", FileCategory::other, "filename '.gitignore' follows dotfile/config naming convention"},
      {".env", FileCategory::other, "filename '.env' follows dotfile/config naming convention"},
      {".env.local", FileCategory::other, "filename '.env.local' follows dotfile/config naming convention"},
      {".readme", FileCategory::other, "filename '.readme' follows dotfile/config naming convention"},
      {"..", FileCategory::other, "filename '..' follows dotfile/config naming convention"},
  };
  const FileClassifier classifier = fixed_classifier();
  for (const auto& c : cases) {
    ClassificationResult r = classifier.classify(file_named(c.name));
    EXPECT_EQ(r.category(), c.category) << c.name;
    EXPECT_EQ(r.confidence(), 1.0) << c.name;
    // A matching rule contributes a single reason; the later rules add nothing.
    EXPECT_EQ(r.reasons(), std::vector<std::string>{c.reason}) << c.name;
    EXPECT_EQ(r.classifier_id(), "rules-v1");
    EXPECT_EQ(r.classified_at(), kNow);
  }
}

TEST(FileClassifierTest, NoMatchGivesUnknownWithOneQuotedReasonPerRule) {
  struct Case {
    std::string name;
    std::string ext_literal;
    std::string name_literal;
  };
  // Every name here falls through all three rules, for example a dotless name, an unknown
  // extension, or a trailing dot that leaves the extension empty.
  const Case cases[] = {
      {"data.bin", "'bin'", "'data.bin'"},
      {"notes.xyz", "'xyz'", "'notes.xyz'"},
      {"README.", "''", "'README.'"},  // a trailing dot: no extension, not a special name
      {"plainname", "''", "'plainname'"},
      {"Caf\xc3\x89.\xc3\x91", "'\xc3\xb1'", "'Caf\xc3\x89.\xc3\x91'"},  // non-ASCII lower-cased
      {"tab\tname.Q", "'q'", "'tab\\tname.Q'"},
      {"new\nline", "''", "'new\\nline'"},
      {"cr\rname.DAT\x01", "'dat\\x01'", "'cr\\rname.DAT\\x01'"},
      {"it's.odd", "'odd'", "\"it's.odd\""},
      {"back\\slash.zz", "'zz'", "'back\\\\slash.zz'"},
      {"nbsp\xc2\xa0name.\xe2\x80\x8bpdf", "'\\u200bpdf'", "'nbsp\\xa0name.\\u200bpdf'"},
  };
  const FileClassifier classifier = fixed_classifier();
  for (const auto& c : cases) {
    ClassificationResult r = classifier.classify(file_named(c.name));
    EXPECT_EQ(r.category(), FileCategory::unknown) << c.name;
    EXPECT_EQ(r.confidence(), 0.0) << c.name;
    // The three reasons come in RULES order and share one detail string.
    EXPECT_EQ(r.reasons(), (std::vector<std::string>{
                               no_match("extension", c.ext_literal, c.name_literal),
                               no_match("special_filename", c.ext_literal, c.name_literal),
                               no_match("dotfile_convention", c.ext_literal, c.name_literal),
                           }))
        << c.name;
  }
}

TEST(FileClassifierTest, ExampleNoMatchTextReadsExactly) {
  // Pins one no-match text character for character, independent of the no_match helper above.
  ClassificationResult r = fixed_classifier().classify(file_named("data.bin"));
  EXPECT_EQ(r.reasons()[0], "extension: no match (extension='bin', filename='data.bin')");
}

TEST(FileClassifierTest, NameThatIsNotUtf8DoesNotCrash) {
  // The invalid byte blocks ICU lowering, but ASCII letters are still lowered, so ".PDF" still
  // reaches "pdf" and a document.
  ClassificationResult r = fixed_classifier().classify(file_named("bad\xff.PDF"));
  EXPECT_EQ(r.category(), FileCategory::document);
  ClassificationResult miss = fixed_classifier().classify(file_named("bad\xff"));
  EXPECT_EQ(miss.category(), FileCategory::unknown);
  // The third reason belongs to the dotfile rule, and the invalid byte appears escaped as \xff.
  EXPECT_EQ(miss.reasons()[2],
            "dotfile_convention: no match (extension='', filename='bad\\xff')");
}

TEST(FileClassifierTest, SameRecordSameVerdictOnlyTimeDiffers) {
  DiscoveredFile f = file_named("notes.xyz");
  UtcTime t = kNow;
  // Each call advances the clock by one microsecond, so two classifications of one record differ
  // only in time.
  FileClassifier classifier([&] {
    t = UtcTime::from_unix_micros(t.unix_micros() + 1);
    return t;
  });
  ClassificationResult a = classifier.classify(f);
  ClassificationResult b = classifier.classify(f);
  EXPECT_EQ(a.category(), b.category());
  EXPECT_EQ(a.confidence(), b.confidence());
  EXPECT_EQ(a.reasons(), b.reasons());
  EXPECT_NE(a.classified_at(), b.classified_at());
  DomainEvent ea = classification_event(a);
  DomainEvent eb = classification_event(b);
  // Each event gets a new id, while the payloads match because classified_at is not a payload key.
  EXPECT_NE(ea.id(), eb.id());
  EXPECT_EQ(ea.payload(), eb.payload());
}

TEST(FileClassifierTest, EventPayloadKeysInOrder) {
  DiscoveredFile f = file_named("photo.JPG");
  ClassificationResult r = fixed_classifier().classify(f);
  DomainEvent e = classification_event(r);
  EXPECT_EQ(e.event_type(), EventType::file_classified);
  EXPECT_EQ(e.entity_type(), EntityType::file);
  EXPECT_EQ(e.entity_id(), f.id());
  EXPECT_EQ(e.timestamp(), kNow);
  EXPECT_EQ(e.id().version(), 4);
  // Exact serialisation pins key order and shows confidence 1.0 written as "1.0".
  EXPECT_EQ(e.payload().dump(),
            "{\"category\":\"image\",\"confidence\":1.0,"
            "\"reasons\":[\"extension 'jpg' matched category image\"],"
            "\"path\":\"/home/ana/Descargas/photo.JPG\",\"classifier_id\":\"rules-v1\"}");

  DomainEvent miss = classification_event(fixed_classifier().classify(file_named("x.q")));
  // A miss still serialises confidence with a fraction, "0.0", and carries all three reasons.
  EXPECT_EQ(miss.payload()["confidence"].dump(), "0.0");
  EXPECT_EQ(miss.payload()["category"], "unknown");
  EXPECT_EQ(miss.payload()["reasons"].size(), 3u);
}

TEST(ClassificationResultTest, RefusesMalformedResultsInCheckOrder) {
  DiscoveredFile f = file_named("a.pdf");
  auto build = [&](double confidence, std::vector<std::string> reasons, std::string id) {
    return ClassificationResult::create({.discovered_file = f,
                                         .category = FileCategory::document,
                                         .confidence = confidence,
                                         .reasons = std::move(reasons),
                                         .classified_at = kNow,
                                         .classifier_id = std::move(id)});
  };
  struct Case {
    double confidence;
    std::vector<std::string> reasons;
    std::string id;
    std::string message;
  };
  // The first case breaks all three checks but reports confidence, proving that check runs first.
  // The second shows -1.0 printed with its ".0".
  const Case cases[] = {
      {1.5, {}, "", "confidence must be within [0.0, 1.0], got 1.5"},
      {-1.0, {"r"}, "x", "confidence must be within [0.0, 1.0], got -1.0"},
      {0.5, {}, "", "reasons must be non-empty"},
      {0.5, {"r"}, "", "classifier_id must be non-empty"},
  };
  for (const auto& c : cases) {
    try {
      build(c.confidence, c.reasons, c.id);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Both bounds of the confidence range are accepted.
  EXPECT_NO_THROW(build(0.0, {"r"}, "rules-v1"));
  EXPECT_NO_THROW(build(1.0, {"r"}, "rules-v1"));
}

}  // namespace
}  // namespace ordwyn
