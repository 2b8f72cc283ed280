// ScanStructuralContext: the structural check of many candidates under one
// root within one operation (one analysis, one re-analysis, one plan).
//
// check_candidate makes the same decisions as find_structural_protection for
// the context's root, except that an ancestor that does not exist is passed
// over without the hard-exclusion name test. Each ancestor's reparse test is
// read fresh on every call; what its name and listing showed is cached under
// its identity (st_dev, st_ino) and reused while its name and modification
// time are unchanged, so many candidates cost one listing per folder.
//
// Linux sets directory modification times from a coarse clock, so an entry
// added within the same tick as an earlier change may leave the time
// unchanged. A listing is therefore cached only when the folder's
// modification time lies more than kRacyWindow before the wall-clock time
// read just before listing it. Only a more recent folder (one just made or
// changed) is judged through a FolderMarkerCache, which watches it, lists it
// once and again only after a change that could alter its answer (or for
// every candidate where the filesystem does not report every change); a
// settled folder is listed directly and never watched, as its time already
// answers for it.
//
// Lives for one operation on one thread; never shared or stored. Failures
// and missing ancestors never enter the cache.
#ifndef ORDWYN_STRUCTURAL_SAFETY_SCAN_STRUCTURAL_CONTEXT_H_
#define ORDWYN_STRUCTURAL_SAFETY_SCAN_STRUCTURAL_CONTEXT_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

#include "ordwyn/domain/utc_time.h"
#include "ordwyn/structural_safety/folder_marker_cache.h"
#include "ordwyn/structural_safety/structural_protection.h"
#include "ordwyn/structural_safety/structural_rules.h"

namespace ordwyn {

class ScanStructuralContext {
 public:
  // The coarsest directory timestamps of local Linux filesystems: FAT keeps
  // two-second times; ext4, XFS, Btrfs and tmpfs one clock tick.
  static constexpr std::chrono::microseconds kRacyWindow = std::chrono::seconds(2);

  // `wall_clock` must read the same clock the filesystem stamps times with;
  // tests inject it together with `fs`.
  explicit ScanStructuralContext(Path root_path, Clock wall_clock = system_clock(),
                                 StructuralFs fs = StructuralFs::system());

  const Path& root_path() const { return root_path_; }

  StructuralCheckResult check_candidate(const Path& candidate, bool inspect_candidate_reference);

  // Number of cached ancestors (for diagnostics and tests).
  std::size_t cached_ancestors() const { return cache_.size(); }
  // Number of recent folders whose answer the FolderMarkerCache keeps (for
  // diagnostics and tests).
  std::size_t watched_folders() { return markers_.cached_folders(); }

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;

  StructuralCheckResult ancestor_fact(const Path& path, const std::string& name);

  Path root_path_;
  Clock wall_clock_;
  StructuralFs fs_;
  std::map<Key, CachedAncestorFact> cache_;
  FolderMarkerCache markers_;
};

}  // namespace ordwyn

#endif  // ORDWYN_STRUCTURAL_SAFETY_SCAN_STRUCTURAL_CONTEXT_H_
