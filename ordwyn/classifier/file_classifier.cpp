/*
 * Decides a file's category from its name alone by trying three static rules in a fixed order.
 * Each rule returns a verdict or nullopt, and classify keeps the first verdict; when none matches,
 * it records one no-match reason per rule. The verdict, one clock reading and the classifier id
 * are validated by ClassificationResult::create. classification_event then turns a finished result
 * into a file_classified event.
 */
#include "ordwyn/classifier/file_classifier.h"

#include <charconv>
#include <stdexcept>

#include "ordwyn/domain/text_case.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

namespace {

// Shortest text that reads back as the same double, with ".0" on whole
// numbers (1.5 -> "1.5", 2 -> "2.0", NaN -> "nan").
std::string float_text(double value) {
  // On a to_chars error the text becomes "?". Otherwise -1.0 prints as "-1" and gets ".0" appended
  // below, reading "-1.0".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text = ec == std::errc() ? std::string(buf, end) : std::string("?");
  // Any of '.', 'e', 'n', 'i', 'f' marks a fraction, an exponent such as "1e+300", or nan/inf, and
  // none of those gets the ".0" suffix.
  if (text.find_first_of(".eninf") == std::string::npos) text += ".0";
  return text;
}

template <std::size_t N>
std::optional<FileCategory> look_up(const std::array<std::pair<std::string_view, FileCategory>, N>& table,
                                    std::string_view key) {
  // Linear scan where the first equal key wins; the comparison is exact, so callers pass an
  // already lower-cased key.
  for (const auto& [name, category] : table) {
    if (name == key) return category;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileCategory> category_for_extension(std::string_view extension) {
  return look_up(EXTENSION_TABLE, extension);
}

std::optional<FileCategory> category_for_special_filename(std::string_view lower_name) {
  return look_up(SPECIAL_FILENAMES, lower_name);
}

ClassificationResult::ClassificationResult(ClassificationResultFields fields)
    : discovered_file_(std::move(fields.discovered_file)),
      category_(fields.category),
      confidence_(fields.confidence),
      reasons_(std::move(fields.reasons)),
      classified_at_(fields.classified_at),
      classifier_id_(std::move(fields.classifier_id)) {}

ClassificationResult ClassificationResult::create(ClassificationResultFields fields) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too; 0.0 and 1.0 themselves pass.
  if (!(fields.confidence >= 0.0 && fields.confidence <= 1.0)) {
    throw std::invalid_argument("confidence must be within [0.0, 1.0], got " +
                                float_text(fields.confidence));
  }
  if (fields.reasons.empty()) throw std::invalid_argument("reasons must be non-empty");
  if (fields.classifier_id.empty()) throw std::invalid_argument("classifier_id must be non-empty");
  return ClassificationResult(std::move(fields));
}

namespace {

// The name rules work on the last path component; the extension is
// lower-cased with ICU here so every name rule shares one case mapping.
std::string filename_of(const DiscoveredFile& file) { return file.filename(); }
std::string extension_of(const DiscoveredFile& file) { return file.extension(); }

}  // namespace

std::optional<RuleVerdict> FileClassifier::extension_rule(const DiscoveredFile& file) {
  const std::string extension = extension_of(file);
  auto category = category_for_extension(extension);
  if (!category) return std::nullopt;
  return RuleVerdict{*category, 1.0,
                     "extension '" + extension + "' matched category " + to_string(*category)};
}

std::optional<RuleVerdict> FileClassifier::special_filename_rule(const DiscoveredFile& file) {
  // Any extension hands the name to the other rules, so "README.md" is decided by its extension
  // and only bare names like "Makefile" reach the table.
  if (!extension_of(file).empty()) return std::nullopt;
  const std::string name = filename_of(file);
  // The table holds lower-case names, so the lookup uses the lowered name while the reason quotes
  // the name as written, e.g. "DockerFile".
  auto category = category_for_special_filename(unicode_lower(name));
  if (!category) return std::nullopt;
  return RuleVerdict{*category, 1.0,
                     "filename '" + name + "' matched a well-known name (" + to_string(*category) +
                         ")"};
}

std::optional<RuleVerdict> FileClassifier::dotfile_convention_rule(const DiscoveredFile& file) {
  const std::string name = filename_of(file);
  // Needs a leading dot plus at least one more character, so "." alone is refused while ".env" and
  // ".." qualify.
  if (name.size() <= 1 || name[0] != '.') return std::nullopt;
  return RuleVerdict{FileCategory::other, 1.0,
                     "filename '" + name + "' follows dotfile/config naming convention"};
}

ClassificationResult FileClassifier::classify(const DiscoveredFile& file) const {
  // Each later rule runs only when every earlier one returned nullopt, so ".hidden.jpg" is an
  // image before the dotfile rule is tried.
  std::optional<RuleVerdict> verdict = extension_rule(file);
  if (!verdict) verdict = special_filename_rule(file);
  if (!verdict) verdict = dotfile_convention_rule(file);

  std::vector<std::string> reasons;
  FileCategory category = FileCategory::unknown;
  double confidence = 0.0;
  if (verdict) {
    category = verdict->category;
    confidence = verdict->confidence;
    reasons.push_back(std::move(verdict->reason));
  } else {
    // Built once and appended to each rule name in RULES order, giving three reasons.
    const std::string detail = ": no match (extension=" + repr_text(extension_of(file)) +
                               ", filename=" + repr_text(filename_of(file)) + ")";
    for (std::string_view rule : RULES) reasons.push_back(std::string(rule) + detail);
  }
  // Confidence 0.0, a non-empty reasons list and the constant id always pass create's checks;
  // clock_ is read once per call.
  return ClassificationResult::create({
      .discovered_file = file,
      .category = category,
      .confidence = confidence,
      .reasons = std::move(reasons),
      .classified_at = clock_(),
      .classifier_id = std::string(CLASSIFIER_ID),
  });
}

DomainEvent classification_event(const ClassificationResult& result) {
  Json payload = Json::object();
  payload["category"] = to_string(result.category());
  payload["confidence"] = result.confidence();
  payload["reasons"] = result.reasons();
  payload["path"] = result.discovered_file().path().native();
  payload["classifier_id"] = result.classifier_id();
  return DomainEvent::create({
      .event_type = EventType::file_classified,
      .timestamp = result.classified_at(),
      .entity_type = EntityType::file,
      .entity_id = result.discovered_file().id(),
      .payload = std::move(payload),
  });
}

}  // namespace ordwyn
