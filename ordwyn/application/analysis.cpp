#include "ordwyn/application/analysis.h"

#include <cstdio>
#include <deque>
#include <iterator>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "ordwyn/application/service_support.h"
#include "ordwyn/classifier/file_classifier.h"
#include "ordwyn/domain/enum_text.h"
#include "ordwyn/hasher/file_hasher.h"
#include "ordwyn/hasher/hash_issue.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/policy_engine/policy_engine.h"
#include "ordwyn/proposal_engine/proposal_engine.h"
#include "ordwyn/scanner/directory_scanner.h"

namespace ordwyn {

namespace {

AnalysisFailure failure_of(const DiscoveredFile& file, std::string reason_code) {
  return AnalysisFailure{file.id(), file.path(), std::move(reason_code)};
}

// Classify, propose, evaluate and record one hashed file.
AnalyzedItem decide_and_record(const ServiceContext& ctx, const DiscoveredFile& file,
                               const HashSuccess& hashed) {
  const ClassificationResult classification = FileClassifier(ctx.clock()).classify(hashed.hashed());
  const FileProposal proposal = ProposalEngine(ctx.clock()).propose(classification);
  const PolicyDecision decision = PolicyEngine(ctx.clock()).evaluate(proposal);

  ctx.store().record_analyzed_file(hashed, classification_event(classification),
                                   proposal_event(proposal), policy_decision_event(decision));

  AnalyzedItem item;
  item.file_id = file.id();
  item.path = file.path();
  item.filename = file.filename();
  item.category = classification.category();
  item.proposed_destination_category = proposal.proposed_destination_category();
  item.proposal_id = proposal.id();
  item.policy_decision_id = decision.id();
  item.policy_outcome = decision.decision();
  item.requires_review = decision.decision() == PolicyOutcome::review;
  item.confidence = proposal.confidence();
  item.reason = decision.reasons().empty() ? std::string() : decision.reasons().front();
  return item;
}

}  // namespace

Json AnalysisProgress::to_json() const {
  Json data = Json::object();
  data["managedRootId"] = managed_root_id.str();
  data["filesDiscovered"] = files_discovered;
  if (files_processed) data["filesProcessed"] = *files_processed;
  return data;
}

AnalyzeFileResult analyze_discovered(const ServiceContext& ctx, const DiscoveredFile& file,
                                     const SandboxRoot& root, ScanStructuralContext& structural,
                                     FileHasher& hasher) {
  (void)root;  // the hasher and the structural context are built for it
  try {
    if (!is_eligible(structural.check_candidate(file.path(), true))) {
      return failure_of(file, reason_text(ApplicationRejectionReason::structurally_protected));
    }
    HashOutcome outcome = hasher.hash_file(file);
    if (const auto* failure = std::get_if<HashFailure>(&outcome)) {
      return failure_of(file, to_string(failure->issue().issue_type()));
    }
    return decide_and_record(ctx, file, std::get<HashSuccess>(outcome));
  } catch (const PersistenceError&) {
    throw;  // the store's failure ends the analysis, as documented
  } catch (const std::exception& error) {
    // A record or event this file's facts cannot make (engines refuse
    // rather than guess): that file alone is a failure, the others go on.
    const std::string line =
        "analysis: file " + file.id().str() + " not analysed: " + repr_text(error.what()) + "\n";
    std::fputs(line.c_str(), stderr);
    return failure_of(file, to_string(HashIssueType::internal_error));
  }
}

AnalyzeRootResult analyze_managed_root(const ServiceContext& ctx, const Uuid& managed_root_id,
                                       const AnalysisProgressCallback& on_progress) {
  auto resolved = resolve_active_managed_root(ctx, managed_root_id);
  if (auto* unavailable = std::get_if<ManagedRootUnavailable>(&resolved)) {
    return std::move(*unavailable);
  }
  const SandboxRoot root = std::get<SandboxRoot>(std::move(resolved));

  AnalyzedScanResult result;
  std::vector<DiscoveredFile> files;
  {
    // Once stored, the scan's events are not needed: they go before the
    // per-file work builds up its items (memory stays flat per file).
    ScanResult scan = DirectoryScanner(root, managed_root_id, ctx.clock()).run();
    ctx.store().record_scan(scan);
    result.scan_id = scan.scan_run().id();
    result.protected_trees = scan.protected_trees();
    files = std::move(scan).release_files();
  }
  const auto files_discovered = static_cast<std::int64_t>(files.size());
  result.files_discovered = files_discovered;
  result.items.reserve(files.size());
  // Each file is dropped once analysed, so the files still to do and the
  // items done together stay about the size of one of them.
  std::deque<DiscoveredFile> pending(std::make_move_iterator(files.begin()),
                                     std::make_move_iterator(files.end()));
  std::vector<DiscoveredFile>().swap(files);
  if (on_progress) on_progress(AnalysisProgress{managed_root_id, files_discovered, std::nullopt});

  // One context and one hasher serve every file of this analysis: shared
  // ancestor folders are listed once, the root is opened once.
  ScanStructuralContext structural(root.path());
  FileHasher hasher(root, ctx.clock());

  // Each file's transaction commits without waiting for the disk; one
  // flush when the analysis ends makes them all durable together.
  DeferredCommitsFlush flush(ctx.store());
  OrdwynStore::DeferredCommits deferred(ctx.store());
  std::int64_t processed = 0;
  while (!pending.empty()) {
    const DiscoveredFile file = std::move(pending.front());
    pending.pop_front();
    AnalyzeFileResult one = analyze_discovered(ctx, file, root, structural, hasher);
    if (auto* item = std::get_if<AnalyzedItem>(&one)) {
      result.items.push_back(std::move(*item));
    } else {
      result.failures.push_back(std::get<AnalysisFailure>(std::move(one)));
    }
    ++processed;
    if (on_progress && (processed % kAnalysisProgressCoalesceInterval == 0 ||
                        processed == files_discovered)) {
      on_progress(AnalysisProgress{managed_root_id, files_discovered, processed});
    }
  }
  flush.finish();
  return result;
}

AnalyzeFileResult analyze_file(const ServiceContext& ctx, const Uuid& file_id) {
  const std::optional<DiscoveredFile> stored = ctx.store().get_discovered_file(file_id);
  if (!stored) return AnalysisFailure{file_id, std::nullopt, std::string(kFileNotFoundCode)};
  const std::string not_active = reason_text(ApplicationRejectionReason::managed_root_not_active);
  if (!stored->managed_root_id()) return failure_of(*stored, not_active);

  auto resolved = resolve_active_managed_root(ctx, *stored->managed_root_id());
  if (std::holds_alternative<ManagedRootUnavailable>(resolved)) {
    return failure_of(*stored, not_active);
  }
  const SandboxRoot root = std::get<SandboxRoot>(std::move(resolved));

  ScanStructuralContext structural(root.path());
  if (!is_eligible(structural.check_candidate(stored->path(), true))) {
    return failure_of(*stored, reason_text(ApplicationRejectionReason::structurally_protected));
  }

  platform::FileStatus status;
  try {
    status = platform::stat_follow(stored->path());
  } catch (const platform::OsError&) {
    return failure_of(*stored, std::string(kNotFoundCode));
  }

  // The file as it is now: the hash is checked against these values and
  // they are stored with the new digest.
  DiscoveredFileFields fields = stored->fields();
  fields.size_bytes = static_cast<std::int64_t>(status.size);
  fields.created_at = status.created;
  fields.modified_at = status.modified;
  const DiscoveredFile current = DiscoveredFile::create(std::move(fields));

  FileHasher hasher(root, ctx.clock());
  return analyze_discovered(ctx, current, root, structural, hasher);
}

}  // namespace ordwyn
