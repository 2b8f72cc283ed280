// ScanResult: everything one scan produced, handed to the store (scan run,
// files, events) and to the analysis (files, scan id, protected trees).
//
// A scan of a whole folder finds one file per "file_discovered" event, and
// that event holds nothing but its id and time beyond the file and the
// scan. The scanner therefore keeps each as its stamp, and the event is
// made whole only when read (visit_events makes one at a time): the files
// and every event are never all held at once.
#ifndef ORDWYN_SCANNER_SCAN_RESULT_H_
#define ORDWYN_SCANNER_SCAN_RESULT_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/scanner/scan_issue.h"
#include "ordwyn/structural_safety/structural_protection.h"

namespace ordwyn {

// What a file's "file_discovered" event adds to its file and its scan.
struct FileEventStamp {
  Uuid id;
  UtcTime timestamp;
  bool operator==(const FileEventStamp&) const = default;
};

// Any other event, and how many files' events come before it.
struct PlacedEvent {
  std::size_t after_files = 0;
  DomainEvent event;
  bool operator==(const PlacedEvent&) const = default;
};

class ScanResult {
 public:
  // Every event held whole, in the order given.
  ScanResult(ScanRun scan_run, std::vector<DiscoveredFile> files, std::vector<DomainEvent> events,
             std::vector<ScanIssue> issues, std::vector<StructuralProtection> protected_trees);

  // As the scanner keeps it: files[i]'s "file_discovered" event (scan id of
  // `scan_run`) as stamps[i]; `others` in order, each after the events of
  // its first `after_files` files (non-decreasing, at most files.size()).
  // std::invalid_argument when the stamps or placements do not fit.
  static ScanResult with_file_stamps(ScanRun scan_run, std::vector<DiscoveredFile> files,
                                     std::vector<FileEventStamp> stamps, std::vector<PlacedEvent> others,
                                     std::vector<ScanIssue> issues,
                                     std::vector<StructuralProtection> protected_trees);

  // The final snapshot: "completed" or "failed".
  const ScanRun& scan_run() const { return scan_run_; }
  // Every file found, in discovery order.
  const std::vector<DiscoveredFile>& files() const { return files_; }
  // Moves the files out of a result that is done with (its events stored);
  // events the scanner kept as stamps go with them.
  std::vector<DiscoveredFile> release_files() &&;
  // "file_discovered" and "protected_tree_detected", in the order produced,
  // made whole and kept on the first call (not safe to call from two
  // threads at once).
  const std::vector<DomainEvent>& events() const;
  // The same events in the same order, each made when visited and not kept
  // (unless events() has made them already).
  void visit_events(const std::function<void(const DomainEvent&)>& visit) const;
  // Every issue, in the order met.
  const std::vector<ScanIssue>& issues() const { return issues_; }
  // Every protected tree met (kind "protected_tree" only), in order.
  const std::vector<StructuralProtection>& protected_trees() const { return protected_trees_; }

  // Equal when every member and every event (as events() gives them) are.
  bool operator==(const ScanResult& other) const;

 private:
  ScanResult(ScanRun scan_run, std::vector<DiscoveredFile> files, std::vector<ScanIssue> issues,
             std::vector<StructuralProtection> protected_trees);

  ScanRun scan_run_;
  std::vector<DiscoveredFile> files_;
  std::vector<FileEventStamp> stamps_;  // one per file, or none when `whole_` is set
  std::vector<PlacedEvent> others_;
  mutable std::optional<std::vector<DomainEvent>> whole_;  // every event, once made
  std::vector<ScanIssue> issues_;
  std::vector<StructuralProtection> protected_trees_;
};

}  // namespace ordwyn

#endif  // ORDWYN_SCANNER_SCAN_RESULT_H_
