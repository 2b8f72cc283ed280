/*
 * Walks a candidate's ancestors from its parent up to the root and stops at the first one that is
 * a link, is protected or could not be inspected. check_candidate takes the chain from
 * prepare_candidate and asks ancestor_fact about each member in turn. ancestor_fact reads the
 * reference state fresh every time, then answers from cache_ (keyed by device and inode), from the
 * name rule or from a listing. Settled folders are listed directly and cached; recent ones are
 * answered through markers_, and their cache entry is erased.
 */
#include "ordwyn/structural_safety/scan_structural_context.h"

#include <cerrno>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/structural_safety/candidate_steps.h"

namespace ordwyn {

ScanStructuralContext::ScanStructuralContext(Path root_path, Clock wall_clock, StructuralFs fs)
    : root_path_(std::move(root_path)), wall_clock_(std::move(wall_clock)), fs_(std::move(fs)) {}

StructuralCheckResult ScanStructuralContext::check_candidate(const Path& candidate,
                                                             bool inspect_candidate_reference) {
  using namespace structural_detail;
  // The chain runs nearest first, so the protection reported is the one closest to the candidate.
  auto prepared = prepare_candidate(candidate, root_path_, inspect_candidate_reference, fs_);
  if (auto* failure = std::get_if<StructuralInspectionFailure>(&prepared)) return std::move(*failure);
  for (const Ancestor& ancestor : std::get<AncestorChain>(prepared)) {
    StructuralCheckResult outcome = ancestor_fact(ancestor.path, ancestor.name);
    if (!is_eligible(outcome)) return outcome;
  }
  return std::monostate{};
}

StructuralCheckResult ScanStructuralContext::ancestor_fact(const Path& path, const std::string& name) {
  using namespace structural_detail;
  auto state = inspect_reference_state(path, fs_);
  if (auto* failure = std::get_if<StructuralInspectionFailure>(&state)) return std::move(*failure);
  const ReferenceInspection& reference = std::get<ReferenceInspection>(state);
  if (reference.is_reparse) return StructuralInspectionFailure(path, std::string(kAncestorIsReparse));
  // A path with no identity and no link flag does not exist; it has no key to cache under and is
  // treated as clear.
  if (!reference.stat_identity) return std::monostate{};

  const StatIdentity& identity = *reference.stat_identity;
  Key key{identity.st_dev, identity.st_ino};
  // A renamed folder keeps its inode, so the name has to match as well; otherwise "sub" renamed to
  // "Vendor" would still be answered as clear.
  if (auto it = cache_.find(key);
      it != cache_.end() && it->second.name == name && it->second.mtime == identity.mtime) {
    if (it->second.fact) return *it->second.fact;
    return std::monostate{};
  }

  if (is_hard_excluded_directory_name(name)) {
    auto protection = StructuralProtection::hard_exclusion(path, name);
    // A name exclusion depends on no listing, so it is cached whether the folder is settled or
    // not.
    cache_.insert_or_assign(key, CachedAncestorFact{.name = name, .mtime = identity.mtime, .fact = protection});
    return protection;
  }

  // Read before listing: a change after this moment gets a later time.
  UtcTime listed_at = wall_clock_();
  // Example: mtime 1,800,000,000 s and clock 1,800,000,001 s give 1,800,000,002,000,000 µs, which
  // is not below 1,800,000,001,000,000 µs, so the folder is not settled.
  const bool settled = identity.mtime.unix_micros() + kRacyWindow.count() < listed_at.unix_micros();
  std::optional<StructuralProtection> fact;
  try {
    // A settled folder is listed once and then answered by its time, so
    // watching it too would only cost a watch and system calls.
    fact = settled ? classify_directory(path, fs_.list_directory(path))
                   : markers_.marker_answer(path, identity, fs_);
  } catch (const platform::OsError& e) {
    // The folder vanished between the status read and the listing, so it counts as clear and
    // nothing is cached.
    if (e.error_number() == ENOENT) return std::monostate{};
    return StructuralInspectionFailure(path, e.what());
  } catch (const std::exception& e) {
    return StructuralInspectionFailure(path, e.what());
  }
  if (settled) {
    cache_.insert_or_assign(key, CachedAncestorFact{.name = name, .mtime = identity.mtime, .fact = fact});
  } else {
    // Too recent to trust its time; a stale entry under this identity must
    // not answer later either.
    cache_.erase(key);
  }
  if (fact) return std::move(*fact);
  return std::monostate{};
}

}  // namespace ordwyn
