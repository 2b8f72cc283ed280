// Analysis: turns every file of one managed root into stored, decided facts.
//
// analyze_managed_root scans the root, records the scan and its
// observations at once, then per file: structural test, SHA-256, classify,
// propose, evaluate, and record the digest with its four events in one
// store transaction of its own. Nothing on disk changes.
//
// Per-file refusals are data (AnalysisFailure) and the analysis goes on:
// a protected or inconclusive file gives "structurally_protected", a file
// that cannot be hashed the HashIssueType value, and any other per-file
// fault that is not the store's (a record that cannot be built, a name a
// JSON payload cannot carry) gives "internal_error"; one bad file never
// stops the others. Entries the scanner could not take (a name that is not
// valid UTF-8, a link, a FIFO) are the scan's issues, never files here.
//
// A store failure (DatabaseUnavailableError, IntegrityConstraintError) at
// the scan's record passes out with nothing stored and no progress; at a
// file's record it passes out and ends the analysis at that file (what was
// recorded before stays). Whatever the progress callback throws ends the
// analysis the same way.
#ifndef ORDWYN_APPLICATION_ANALYSIS_H_
#define ORDWYN_APPLICATION_ANALYSIS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/file_records.h"
#include "ordwyn/domain/json.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/scanner/sandbox_root.h"
#include "ordwyn/structural_safety/scan_structural_context.h"

namespace ordwyn {

class FileHasher;

// Files between two progress reports.
inline constexpr std::int64_t kAnalysisProgressCoalesceInterval = 250;

// One progress report. After the scan `files_processed` is absent; after
// files it holds the number handled so far.
struct AnalysisProgress {
  Uuid managed_root_id;
  std::int64_t files_discovered = 0;
  std::optional<std::int64_t> files_processed;

  // {"managedRootId", "filesDiscovered"[, "filesProcessed"]} in that order.
  Json to_json() const;
  bool operator==(const AnalysisProgress&) const = default;
};

// Runs on the caller's thread, synchronously; what it throws passes
// through the analysis.
using AnalysisProgressCallback = std::function<void(const AnalysisProgress&)>;

using AnalyzeRootResult = std::variant<AnalyzedScanResult, ManagedRootUnavailable>;
using AnalyzeFileResult = std::variant<AnalyzedItem, AnalysisFailure>;

// Reports once after the scan (filesDiscovered), then after file n when n
// is a multiple of 250 or the last; each file at most once. An unavailable
// root is returned unchanged: nothing scanned, stored or reported. After a
// complete run items + failures == files_discovered.
AnalyzeRootResult analyze_managed_root(const ServiceContext& ctx, const Uuid& managed_root_id,
                                       const AnalysisProgressCallback& on_progress = {});

// A fresh analysis of one stored observation, without a new scan. Failures:
// "file_not_found" (no path) for an unknown id; "managed_root_not_active"
// (no lineage, root removed or unusable); "structurally_protected"; the file
// gone or unreadable now: "not_found"; then the per-file step's failures.
// A success stores the fresh digest together with the size and times just
// read, and four new events with a new proposal and decision.
AnalyzeFileResult analyze_file(const ServiceContext& ctx, const Uuid& file_id);

// The per-file step shared by both: `file` as it stands now (size and times
// are those the hash is checked against). `hasher` must be built for
// `root`.
AnalyzeFileResult analyze_discovered(const ServiceContext& ctx, const DiscoveredFile& file,
                                     const SandboxRoot& root, ScanStructuralContext& structural,
                                     FileHasher& hasher);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_ANALYSIS_H_
