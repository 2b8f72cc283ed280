// What one hash_file call returns: exactly one of HashSuccess or HashFailure.
//
// A success binds the digest to the record it was computed for: `hashed` is
// `original` with its sha256 set (same id), and `event` is the "file_hashed"
// event the caller persists. A failure carries the record as passed and one
// issue, never a digest.
#ifndef ORDWYN_HASHER_HASH_OUTCOME_H_
#define ORDWYN_HASHER_HASH_OUTCOME_H_

#include <string>
#include <variant>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/hasher/hash_issue.h"

namespace ordwyn {

class HashSuccess {
 public:
  HashSuccess(DiscoveredFile original, DiscoveredFile hashed, DomainEvent event)
      : original_(std::move(original)), hashed_(std::move(hashed)), event_(std::move(event)) {}

  const DiscoveredFile& original() const { return original_; }
  const DiscoveredFile& hashed() const { return hashed_; }
  const DomainEvent& event() const { return event_; }
  // The digest: 64 lower-case hexadecimal characters.
  const std::string& sha256() const { return *hashed_.sha256(); }

  bool operator==(const HashSuccess&) const = default;

 private:
  DiscoveredFile original_;
  DiscoveredFile hashed_;
  DomainEvent event_;
};

class HashFailure {
 public:
  HashFailure(DiscoveredFile original, HashIssue issue)
      : original_(std::move(original)), issue_(std::move(issue)) {}

  const DiscoveredFile& original() const { return original_; }
  const HashIssue& issue() const { return issue_; }

  bool operator==(const HashFailure&) const = default;

 private:
  DiscoveredFile original_;
  HashIssue issue_;
};

using HashOutcome = std::variant<HashSuccess, HashFailure>;

// The "file_hashed" event of a hashed record: entity "file" with the record's
// id, a fresh event id, the given timestamp, payload {"sha256", "path"} in
// that order, the path in its native form exactly as the record holds it.
// Throws DomainValidationError when the record has no sha256 or its path
// cannot travel as JSON text.
DomainEvent build_file_hashed_event(const DiscoveredFile& hashed, const UtcTime& timestamp);

}  // namespace ordwyn

#endif  // ORDWYN_HASHER_HASH_OUTCOME_H_
