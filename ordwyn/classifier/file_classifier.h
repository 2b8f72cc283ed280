// FileClassifier: what kind of file a DiscoveredFile is, from its name alone.
//
// No filesystem access, no content inspection, no outside state: the same
// record always gets the same category, confidence and reasons (only
// classified_at differs). Three rules are tried in order (RULES) and the
// first verdict wins; when none matches the result is `unknown` with
// confidence 0.0 and one "no match" reason per rule, an ordinary result.
//
// Reason texts (English, for the audit trail):
//   extension         "extension 'pdf' matched category document"
//   special_filename  "filename 'README' matched a well-known name (document)"
//   dotfile           "filename '.env' follows dotfile/config naming convention"
//   no match, per rule
//     "extension: no match (extension='bin', filename='data.bin')"
// In the no-match texts both values are quoted literals (repr_text in ordwyn/domain/validators.h),
// so tabs, newlines and other non-printable characters show as escapes.
#ifndef ORDWYN_CLASSIFIER_FILE_CLASSIFIER_H_
#define ORDWYN_CLASSIFIER_FILE_CLASSIFIER_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/domain/utc_time.h"

namespace ordwyn {

inline constexpr std::string_view CLASSIFIER_ID = "rules-v1";

// Exact lower-case extensions (no dot) and their categories; 82 entries.
// Nothing maps to `other` or `unknown`.
inline constexpr std::array<std::pair<std::string_view, FileCategory>, 82> EXTENSION_TABLE{{
    // document
    {"pdf", FileCategory::document},    {"doc", FileCategory::document},
    {"docx", FileCategory::document},   {"odt", FileCategory::document},
    {"rtf", FileCategory::document},    {"txt", FileCategory::document},
    {"md", FileCategory::document},     {"csv", FileCategory::document},
    {"xls", FileCategory::document},    {"xlsx", FileCategory::document},
    {"ods", FileCategory::document},    {"ppt", FileCategory::document},
    {"pptx", FileCategory::document},   {"odp", FileCategory::document},
    {"epub", FileCategory::document},
    // image
    {"jpg", FileCategory::image},       {"jpeg", FileCategory::image},
    {"png", FileCategory::image},       {"gif", FileCategory::image},
    {"bmp", FileCategory::image},       {"svg", FileCategory::image},
    {"webp", FileCategory::image},      {"tiff", FileCategory::image},
    {"tif", FileCategory::image},       {"ico", FileCategory::image},
    {"heic", FileCategory::image},
    // audio
    {"mp3", FileCategory::audio},       {"wav", FileCategory::audio},
    {"flac", FileCategory::audio},      {"aac", FileCategory::audio},
    {"ogg", FileCategory::audio},       {"wma", FileCategory::audio},
    {"m4a", FileCategory::audio},
    // video
    {"mp4", FileCategory::video},       {"mkv", FileCategory::video},
    {"avi", FileCategory::video},       {"mov", FileCategory::video},
    {"wmv", FileCategory::video},       {"flv", FileCategory::video},
    {"webm", FileCategory::video},      {"m4v", FileCategory::video},
    // archive
    {"zip", FileCategory::archive},     {"rar", FileCategory::archive},
    {"7z", FileCategory::archive},      {"tar", FileCategory::archive},
    {"gz", FileCategory::archive},      {"bz2", FileCategory::archive},
    {"xz", FileCategory::archive},      {"iso", FileCategory::archive},
    // code
    {"py", FileCategory::code},         {"js", FileCategory::code},
    {"ts", FileCategory::code},         {"jsx", FileCategory::code},
    {"tsx", FileCategory::code},        {"java", FileCategory::code},
    {"c", FileCategory::code},          {"cpp", FileCategory::code},
    {"h", FileCategory::code},          {"hpp", FileCategory::code},
    {"cs", FileCategory::code},         {"go", FileCategory::code},
    {"rs", FileCategory::code},         {"rb", FileCategory::code},
    {"php", FileCategory::code},        {"sh", FileCategory::code},
    {"ps1", FileCategory::code},        {"sql", FileCategory::code},
    {"html", FileCategory::code},       {"css", FileCategory::code},
    {"json", FileCategory::code},       {"yaml", FileCategory::code},
    {"yml", FileCategory::code},        {"toml", FileCategory::code},
    {"xml", FileCategory::code},
    // executable
    {"exe", FileCategory::executable},  {"msi", FileCategory::executable},
    {"dll", FileCategory::executable},  {"bat", FileCategory::executable},
    {"cmd", FileCategory::executable},  {"com", FileCategory::executable},
    {"sys", FileCategory::executable},  {"scr", FileCategory::executable},
}};

// Whole file names (compared in lower case) of files without an extension.
inline constexpr std::array<std::pair<std::string_view, FileCategory>, 8> SPECIAL_FILENAMES{{
    {"dockerfile", FileCategory::code},
    {"makefile", FileCategory::code},
    {"readme", FileCategory::document},
    {"license", FileCategory::document},
    {"changelog", FileCategory::document},
    {"authors", FileCategory::document},
    {"contributing", FileCategory::document},
    {"notice", FileCategory::document},
}};

// The rules in the order they are tried.
inline constexpr std::array<std::string_view, 3> RULES{"extension", "special_filename",
                                                       "dotfile_convention"};

// Category of an exact lower-case extension, or nullopt.
std::optional<FileCategory> category_for_extension(std::string_view extension);
// Category of a lower-cased whole file name, or nullopt.
std::optional<FileCategory> category_for_special_filename(std::string_view lower_name);

// What a matching rule returns.
struct RuleVerdict {
  FileCategory category;
  double confidence;
  std::string reason;
  bool operator==(const RuleVerdict&) const = default;
};

struct ClassificationResultFields {
  DiscoveredFile discovered_file;
  FileCategory category;
  double confidence;
  std::vector<std::string> reasons;
  UtcTime classified_at;
  std::string classifier_id;
};

// The verdict on one file. Validated when built; the checks run in this
// order and the first failure throws std::invalid_argument (a caller error):
//   "confidence must be within [0.0, 1.0], got <value>"
//   "reasons must be non-empty"
//   "classifier_id must be non-empty"
// (classified_at is a UtcTime, so it always carries its zone.)
class ClassificationResult {
 public:
  static ClassificationResult create(ClassificationResultFields fields);

  const DiscoveredFile& discovered_file() const { return discovered_file_; }
  FileCategory category() const { return category_; }
  double confidence() const { return confidence_; }
  const std::vector<std::string>& reasons() const { return reasons_; }
  const UtcTime& classified_at() const { return classified_at_; }
  const std::string& classifier_id() const { return classifier_id_; }

  bool operator==(const ClassificationResult&) const = default;

 private:
  explicit ClassificationResult(ClassificationResultFields fields);

  DiscoveredFile discovered_file_;
  FileCategory category_;
  double confidence_;
  std::vector<std::string> reasons_;
  UtcTime classified_at_;
  std::string classifier_id_;
};

class FileClassifier {
 public:
  explicit FileClassifier(Clock clock = system_clock()) : clock_(std::move(clock)) {}

  // Never fails for a valid record; classified_at is one clock reading.
  ClassificationResult classify(const DiscoveredFile& file) const;

  // The individual rules, each returning its verdict or nullopt.
  static std::optional<RuleVerdict> extension_rule(const DiscoveredFile& file);
  static std::optional<RuleVerdict> special_filename_rule(const DiscoveredFile& file);
  static std::optional<RuleVerdict> dotfile_convention_rule(const DiscoveredFile& file);

 private:
  Clock clock_;
};

// The "file_classified" event of a result: entity the file's id, timestamp
// classified_at, a new event id; payload keys in order category, confidence,
// reasons, path, classifier_id. Persists nothing.
DomainEvent classification_event(const ClassificationResult& result);

}  // namespace ordwyn

#endif  // ORDWYN_CLASSIFIER_FILE_CLASSIFIER_H_
