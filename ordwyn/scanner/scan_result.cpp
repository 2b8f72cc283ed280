/*
 * Holds one scan's output either with every event already whole or as per-file stamps plus placed
 * other events, which visit_events merges into one order on demand. events() fills the mutable
 * whole_ once from that merge, and both readers use it from then on.
 */
#include "ordwyn/scanner/scan_result.h"

#include <stdexcept>
#include <utility>

#include "ordwyn/scanner/scan_events.h"

namespace ordwyn {

ScanResult::ScanResult(ScanRun scan_run, std::vector<DiscoveredFile> files,
                       std::vector<ScanIssue> issues,
                       std::vector<StructuralProtection> protected_trees)
    : scan_run_(std::move(scan_run)),
      files_(std::move(files)),
      issues_(std::move(issues)),
      protected_trees_(std::move(protected_trees)) {}

ScanResult::ScanResult(ScanRun scan_run, std::vector<DiscoveredFile> files,
                       std::vector<DomainEvent> events, std::vector<ScanIssue> issues,
                       std::vector<StructuralProtection> protected_trees)
    : ScanResult(std::move(scan_run), std::move(files), std::move(issues), std::move(protected_trees)) {
  // Only whole_ is set here; stamps_ and others_ stay empty, so visit_events always takes its
  // first branch for such a result.
  whole_ = std::move(events);
}

ScanResult ScanResult::with_file_stamps(ScanRun scan_run, std::vector<DiscoveredFile> files,
                                        std::vector<FileEventStamp> stamps,
                                        std::vector<PlacedEvent> others, std::vector<ScanIssue> issues,
                                        std::vector<StructuralProtection> protected_trees) {
  if (stamps.size() != files.size()) {
    throw std::invalid_argument("one file event stamp per file is required");
  }
  std::size_t previous = 0;
  for (const PlacedEvent& placed : others) {
    // With four files, placements {0, 4} pass, {3, 1} fails on the step back and {5} fails as past
    // the last file; equal values pass, so several events may share one place.
    if (placed.after_files < previous || placed.after_files > files.size()) {
      throw std::invalid_argument("an event is placed outside the files' events or out of order");
    }
    previous = placed.after_files;
  }
  ScanResult result(std::move(scan_run), std::move(files), std::move(issues), std::move(protected_trees));
  result.stamps_ = std::move(stamps);
  result.others_ = std::move(others);
  return result;
}

std::vector<DiscoveredFile> ScanResult::release_files() && {
  // Events made from stamps need their files: only the others are left.
  stamps_.clear();
  // With no stamps the file loop in visit_events never runs, and zero keeps every placement within
  // the now empty file list.
  for (PlacedEvent& placed : others_) placed.after_files = 0;
  return std::move(files_);
}

void ScanResult::visit_events(const std::function<void(const DomainEvent&)>& visit) const {
  if (whole_) {
    for (const DomainEvent& event : *whole_) visit(event);
    return;
  }
  std::size_t next = 0;
  // An event placed after i files is visited just before file i's event, so after_files 2 puts the
  // project's event between the second and third file events; placements equal to the file count,
  // and all of them once the stamps are gone, come out of the final loop.
  for (std::size_t i = 0; i < stamps_.size(); ++i) {
    while (next < others_.size() && others_[next].after_files == i) visit(others_[next++].event);
    visit(file_discovered_event(files_[i], scan_run_.id(), stamps_[i].timestamp, stamps_[i].id));
  }
  while (next < others_.size()) visit(others_[next++].event);
}

const std::vector<DomainEvent>& ScanResult::events() const {
  if (!whole_) {
    std::vector<DomainEvent> made;
    made.reserve(stamps_.size() + others_.size());
    visit_events([&made](const DomainEvent& event) { made.push_back(event); });
    whole_ = std::move(made);
  }
  return *whole_;
}

bool ScanResult::operator==(const ScanResult& other) const {
  // events() is called on both sides, so comparing fills either result's cache as a side effect.
  return scan_run_ == other.scan_run_ && files_ == other.files_ && issues_ == other.issues_ &&
         protected_trees_ == other.protected_trees_ && events() == other.events();
}

}  // namespace ordwyn
