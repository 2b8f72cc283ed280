// ScanResult: everything one scan produced, handed to the store (scan run,
// files, events) and to the analysis (files, scan id, protected trees).
#ifndef ORDWYN_SCANNER_SCAN_RESULT_H_
#define ORDWYN_SCANNER_SCAN_RESULT_H_

#include <vector>

#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/scanner/scan_issue.h"
#include "ordwyn/structural_safety/structural_protection.h"

namespace ordwyn {

class ScanResult {
 public:
  ScanResult(ScanRun scan_run, std::vector<DiscoveredFile> files, std::vector<DomainEvent> events,
             std::vector<ScanIssue> issues, std::vector<StructuralProtection> protected_trees)
      : scan_run_(std::move(scan_run)),
        files_(std::move(files)),
        events_(std::move(events)),
        issues_(std::move(issues)),
        protected_trees_(std::move(protected_trees)) {}

  // The final snapshot: "completed" or "failed".
  const ScanRun& scan_run() const { return scan_run_; }
  // Every file found, in discovery order.
  const std::vector<DiscoveredFile>& files() const { return files_; }
  // Moves the files out of a result that is done with (its events stored),
  // so a caller can drop the events while it works through the files.
  std::vector<DiscoveredFile> release_files() && { return std::move(files_); }
  // "file_discovered" and "protected_tree_detected", in the order produced.
  const std::vector<DomainEvent>& events() const { return events_; }
  // Every issue, in the order met.
  const std::vector<ScanIssue>& issues() const { return issues_; }
  // Every protected tree met (kind "protected_tree" only), in order.
  const std::vector<StructuralProtection>& protected_trees() const { return protected_trees_; }

  bool operator==(const ScanResult&) const = default;

 private:
  ScanRun scan_run_;
  std::vector<DiscoveredFile> files_;
  std::vector<DomainEvent> events_;
  std::vector<ScanIssue> issues_;
  std::vector<StructuralProtection> protected_trees_;
};

}  // namespace ordwyn

#endif  // ORDWYN_SCANNER_SCAN_RESULT_H_
