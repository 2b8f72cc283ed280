/*
 * Builds the read-only organisation plan. The caller's ids are copied and checked for duplicates.
 * Their lineage is then rebuilt from the store one slice at a time by resolve_lineage; the ids
 * that cannot be rebuilt become PlanIssues. Once the resolved ids are shown to share a single
 * managed root, that root is resolved live. A PlanBuilder then classifies each resolved id in the
 * caller's order, caching for the whole plan each category's destination folder, each folder's
 * resolved form and a single review read. summarize_plan and missing_destination_categories derive
 * their answers from the finished items.
 */
#include "ordwyn/application/organization_plan.h"

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "ordwyn/application/destination_resolution.h"
#include "ordwyn/application/errors.h"
#include "ordwyn/application/queries.h"
#include "ordwyn/application/service_support.h"
#include "ordwyn/destination/destination_inspection.h"
#include "ordwyn/destination/folder_resolution_cache.h"
#include "ordwyn/structural_safety/scan_structural_context.h"

namespace ordwyn {

namespace {

// What the later phases need of one id whose decision, proposal and
// observation were all rebuilt (the records themselves are dropped: a plan
// over a whole folder holds one of these per file until the folder check).
struct ResolvedSelection {
  Uuid policy_decision_id;
  Uuid proposal_id;
  Uuid file_id;
  Uuid managed_root_id;
  std::string source_path;  // text, like the item's
  FileCategory category = FileCategory::unknown;
  std::optional<DestinationCategory> destination_category;
  // Every field is overwritten when resolve_lineage builds the value, so these defaults are never
  // what a plan reports.
  PolicyOutcome policy_outcome = PolicyOutcome::review;
};

using Lineage = std::variant<ResolvedSelection, PlanIssue>;

// The code and detail come from not_found_or_malformed, given the failure and the text of that
// stage's not-found reason, so all three lookup stages share one mapping and differ only in that
// reason.
PlanIssue lookup_issue(const Uuid& policy_decision_id, const LookupFailure& failure,
                       ApplicationRejectionReason not_found) {
  auto [code, detail] = not_found_or_malformed(failure, to_text(not_found));
  return PlanIssue{policy_decision_id, std::move(code), std::move(detail)};
}

// The lineage of each id of a slice, from the store only: the resolved
// facts or the issue that keeps it out of the items. Three reads serve the
// slice: the decisions, then the proposals of the decisions found, then the
// files of the proposals found (what a lookup one id at a time would read).
std::vector<Lineage> resolve_lineage(const OrdwynStore& store, std::span<const Uuid> ids) {
  // `out` has one slot per id, by position. Each slot is filled by exactly one branch of the three
  // loops: a missing decision, a missing proposal, or the file stage (file missing, no root, or
  // resolved).
  std::vector<std::optional<Lineage>> out(ids.size());
  const std::vector<LookupResult<PolicyDecision>> decisions = find_policy_decisions(store, ids);
  // `decided` holds positions in `ids`, and `proposal_ids` runs parallel to it, so `proposals[k]`
  // belongs to `ids[decided[k]]`.
  std::vector<std::size_t> decided;
  std::vector<Uuid> proposal_ids;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (const auto* failure = std::get_if<LookupFailure>(&decisions[i])) {
      out[i] = lookup_issue(ids[i], *failure, ApplicationRejectionReason::policy_decision_not_found);
      continue;
    }
    decided.push_back(i);
    proposal_ids.push_back(std::get<PolicyDecision>(decisions[i]).proposal_id());
  }
  const std::vector<LookupResult<FileProposal>> proposals = find_proposals(store, proposal_ids);
  // `file_ids` runs parallel to `proposed`, so `files[f]` belongs to `ids[decided[proposed[f]]]`.
  // For example, with ids [a, b, c] where b has no decision: decided=[0, 2]. If c's proposal is
  // also missing, proposed=[0], and files[0] fills out[0].
  std::vector<std::size_t> proposed;  // positions in `decided`
  std::vector<Uuid> file_ids;
  for (std::size_t k = 0; k < decided.size(); ++k) {
    const std::size_t i = decided[k];
    if (const auto* failure = std::get_if<LookupFailure>(&proposals[k])) {
      out[i] = lookup_issue(ids[i], *failure, ApplicationRejectionReason::proposal_not_found);
      continue;
    }
    proposed.push_back(k);
    // The file id is taken from the decision, not from the proposal.
    file_ids.push_back(std::get<PolicyDecision>(decisions[i]).file_id());
  }
  const std::vector<std::optional<DiscoveredFile>> files = store.get_discovered_files(file_ids);
  for (std::size_t f = 0; f < proposed.size(); ++f) {
    const std::size_t k = proposed[f];
    const std::size_t i = decided[k];
    const PolicyDecision& decision = std::get<PolicyDecision>(decisions[i]);
    const std::optional<DiscoveredFile>& file = files[f];
    if (!file) {
      out[i] = PlanIssue{ids[i], to_string(ApplicationRejectionReason::discovered_file_not_found),
                         "no DiscoveredFile with id=" + decision.file_id().str()};
      continue;
    }
    // A file with no managed root cannot be placed in any plan, so it is reported as
    // managed_root_not_active.
    if (!file->managed_root_id()) {
      out[i] = PlanIssue{ids[i], to_string(ApplicationRejectionReason::managed_root_not_active),
                         "file has no managed root lineage (pre-OW-015 legacy data)"};
      continue;
    }
    const FileProposal& proposal = std::get<FileProposal>(proposals[k]);
    out[i] = ResolvedSelection{
        .policy_decision_id = decision.id(),
        .proposal_id = decision.proposal_id(),
        .file_id = decision.file_id(),
        .managed_root_id = *file->managed_root_id(),
        .source_path = file->path().native(),
        .category = proposal.category(),
        .destination_category = proposal.proposed_destination_category(),
        .policy_outcome = decision.decision(),
    };
  }
  std::vector<Lineage> lineage;
  lineage.reserve(ids.size());
  // Every slot was filled above, so the dereference holds, and the output keeps the slice's order.
  for (auto& entry : out) lineage.push_back(std::move(*entry));
  return lineage;
}

// `none` and `source_equals_destination` map to no code; build_item handles both before it calls
// here.
std::optional<PlanReasonCode> plan_reason_for_conflict(DestinationConflict conflict) {
  switch (conflict) {
    case DestinationConflict::outside_sandbox:
    case DestinationConflict::unsafe_reparse_point:
    case DestinationConflict::basename_mismatch:
      return PlanReasonCode::destination_unsafe;
    case DestinationConflict::parent_missing:
      return PlanReasonCode::destination_parent_missing;
    case DestinationConflict::already_occupied:
      return PlanReasonCode::destination_occupied;
    case DestinationConflict::observation_failed:
      return PlanReasonCode::filesystem_state_uncertain;
    case DestinationConflict::none:
    case DestinationConflict::source_equals_destination:
      break;
  }
  return std::nullopt;
}

// Produces text such as "more than one valid physical destination directory exists for <category>:
// [<path 1>, <path 2>]", with each candidate shown through repr_path.
std::string ambiguous_destination_reason(DestinationCategory category,
                                         const std::vector<Path>& candidates) {
  std::string out = "more than one valid physical destination directory exists for ";
  out += to_text(category);
  out += ": [";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) out += ", ";
    out += repr_path(candidates[i]);
  }
  out += "]";
  return out;
}

// Sets all three fields together, so a ready item gets an empty code and reason.
void finish(OrganizationPlanItem& item, PlanStatus status, std::optional<PlanReasonCode> code,
            std::optional<std::string> reason) {
  item.status = status;
  item.reason_code = code;
  item.reason = std::move(reason);
}

// Everything one plan shares across its items: the live root, its one
// structural context, the destination folder of each category (resolved
// once per plan through that context), the resolved form of each folder the
// destination inspections pass (kept by folder identity, so no path is
// walked from "/" once its folder is known) and the reviews, read once when
// the first item with verdict review needs them.
class PlanBuilder {
 public:
  // The members are built in declaration order, so `root_` is already set when `structural_` reads
  // its path. The lambda captures `this`, which is why copying is deleted: a copy's
  // `inspection_fs_` would still call into the original's `folders_`.
  PlanBuilder(const OrdwynStore& store, SandboxRoot root)
      : store_(store), root_(std::move(root)), structural_(root_.path()),
        inspection_fs_(DestinationFs::system()) {
    inspection_fs_.resolve_non_strict = [this](const Path& path) {
      return folders_.resolve(path);
    };
  }
  PlanBuilder(const PlanBuilder&) = delete;
  PlanBuilder& operator=(const PlanBuilder&) = delete;

  // Takes the selection's path text into the item.
  OrganizationPlanItem build_item(ResolvedSelection&& selection) {
    // The Path is built from the text before the text is moved into the item; the filename comes
    // from that Path.
    const Path source(selection.source_path);
    OrganizationPlanItem item;
    item.file_id = selection.file_id;
    item.proposal_id = selection.proposal_id;
    item.policy_decision_id = selection.policy_decision_id;
    item.source_path = std::move(selection.source_path);
    item.filename = source.filename().string();
    item.category = selection.category;
    item.destination_category = selection.destination_category;
    item.policy_outcome = selection.policy_outcome;

    // The source first: a protected file is "protected" whatever its verdict.
    const StructuralCheckResult source_check =
        structural_.check_candidate(source, /*inspect_candidate_reference=*/true);
    if (!is_eligible(source_check)) {
      finish(item, PlanStatus::protected_, PlanReasonCode::structurally_protected,
             structural_detail(source_check));
      return item;
    }
    // The order of the checks sets the status: protected beats block, block beats a missing
    // destination, and all three come before any destination lookup.
    if (item.policy_outcome == PolicyOutcome::block) {
      finish(item, PlanStatus::blocked, PlanReasonCode::policy_block,
             "BLOCK cannot be overridden");
      return item;
    }
    if (!item.destination_category) {
      finish(item, PlanStatus::no_action, PlanReasonCode::no_destination_proposed,
             "no destination proposed for this file");
      return item;
    }
    const DestinationCategory category = *item.destination_category;
    // Returns a reference into `resolutions_`. std::map nodes do not move when other categories
    // are added later, so the reference stays valid.
    const DestinationDirectoryResolution& resolution = resolve(category);
    if (resolution.status == DestinationDirectoryResolutionStatus::ambiguous) {
      finish(item, PlanStatus::conflict, PlanReasonCode::ambiguous_destination_directory,
             ambiguous_destination_reason(category, resolution.ambiguous_candidates));
      return item;
    }
    // Any status other than ambiguous is used as carrying a path. The destination is that folder
    // plus the source's filename, for example <folder>/report.pdf.
    const Path destination = *resolution.path / source.filename();
    item.destination_path = destination.native();

    const StructuralCheckResult destination_check =
        structural_.check_candidate(destination, /*inspect_candidate_reference=*/false);
    // A protected destination leaves `destination_path` set on the item, unlike the earlier early
    // returns.
    if (!is_eligible(destination_check)) {
      finish(item, PlanStatus::protected_, PlanReasonCode::structurally_protected,
             structural_detail(destination_check));
      return item;
    }

    // Only a review verdict consults the reviews. An allow outcome falls through to the inspection
    // with `human_review_outcome` recorded.
    if (item.policy_outcome == PolicyOutcome::review) {
      const ReviewLookup review = reviews().find(item.policy_decision_id);
      if (const auto* failure = std::get_if<LookupFailure>(&review)) {
        // An ambiguous history maps to ambiguous_review_history; every other lookup failure maps
        // to malformed_event_payload.
        finish(item, PlanStatus::invalid,
               failure->status == LookupStatus::ambiguous
                   ? PlanReasonCode::ambiguous_review_history
                   : PlanReasonCode::malformed_event_payload,
               failure->detail);
        return item;
      }
      const auto& effective = std::get<std::optional<HumanReviewDecision>>(review);
      if (!effective) {
        finish(item, PlanStatus::review_required, PlanReasonCode::review_required,
               "no effective review recorded for this policy decision");
        return item;
      }
      item.human_review_outcome = effective->outcome();
      if (effective->outcome() == HumanReviewOutcome::skip) {
        finish(item, PlanStatus::skipped, PlanReasonCode::human_skipped,
               "effective review outcome is SKIP");
        return item;
      }
    }

    // The inspection runs last and goes through `inspection_fs_`, whose non-strict resolution is
    // served from the plan's folder cache.
    const DestinationInspection inspection =
        inspect_destination(root_, source, destination, inspection_fs_);
    if (inspection.conflict == DestinationConflict::none) {
      finish(item, PlanStatus::ready, std::nullopt, std::nullopt);
    } else if (inspection.conflict == DestinationConflict::source_equals_destination) {
      finish(item, PlanStatus::no_action, PlanReasonCode::source_already_at_destination,
             "source is already at the proposed destination");
    } else {
      finish(item, PlanStatus::conflict, plan_reason_for_conflict(inspection.conflict),
             "destination inspection: " + to_string(inspection.conflict));
    }
    return item;
  }

 private:
  // Resolved at most once per category per plan, through the plan's own structural context.
  const DestinationDirectoryResolution& resolve(DestinationCategory category) {
    auto it = resolutions_.find(category);
    if (it == resolutions_.end()) {
      it = resolutions_
               .emplace(category,
                        resolve_effective_destination_directory(root_, category, &structural_))
               .first;
    }
    return it->second;
  }

  // Loaded on first use, so a plan with no review verdict never reads the reviews at all.
  const ReviewPrefetch& reviews() {
    if (!reviews_) reviews_.emplace(ReviewPrefetch::load(store_));
    return *reviews_;
  }

  const OrdwynStore& store_;
  SandboxRoot root_;
  ScanStructuralContext structural_;
  FolderResolutionCache folders_;
  DestinationFs inspection_fs_;
  std::map<DestinationCategory, DestinationDirectoryResolution> resolutions_;
  std::optional<ReviewPrefetch> reviews_;
};

}  // namespace

// Issues are counted only in `issues`, not in `files_total`. For example, items [ready, conflict,
// ready] with 2 issues give files_total 3, ready 2, conflicts 1, issues 2.
OrganizationPlanSummary summarize_plan(const std::vector<OrganizationPlanItem>& items,
                                       std::size_t issue_count) {
  OrganizationPlanSummary summary;
  summary.files_total = static_cast<std::int64_t>(items.size());
  summary.issues = static_cast<std::int64_t>(issue_count);
  for (const OrganizationPlanItem& item : items) {
    switch (item.status) {
      case PlanStatus::ready: ++summary.ready; break;
      case PlanStatus::review_required: ++summary.review_required; break;
      case PlanStatus::skipped: ++summary.skipped; break;
      case PlanStatus::blocked: ++summary.blocked; break;
      case PlanStatus::conflict: ++summary.conflicts; break;
      case PlanStatus::invalid: ++summary.invalid; break;
      case PlanStatus::no_action: ++summary.no_action; break;
      case PlanStatus::protected_: ++summary.protected_; break;
    }
  }
  return summary;
}

// Two items sharing a missing category give one entry, since the result is a set; an item without
// a destination category never counts.
std::set<DestinationCategory> missing_destination_categories(
    const std::vector<OrganizationPlanItem>& items) {
  std::set<DestinationCategory> out;
  for (const OrganizationPlanItem& item : items) {
    if (item.status == PlanStatus::conflict &&
        item.reason_code == PlanReasonCode::destination_parent_missing &&
        item.destination_category) {
      out.insert(*item.destination_category);
    }
  }
  return out;
}

OrganizationPlanResult build_organization_plan(const ServiceContext& ctx,
                                               const std::vector<Uuid>& policy_decision_ids) {
  // Phase 1: the selection, frozen, with duplicates refused before any read.
  const std::vector<Uuid> selection = policy_decision_ids;
  reject_duplicate_policy_decision_ids(selection);

  // Phase 2: lineage from the store only.
  std::vector<ResolvedSelection> resolved;
  // Reserves once for the largest possible count, so the vector never reallocates while it grows.
  resolved.reserve(selection.size());  // no doubling of a whole folder's lineage
  std::vector<PlanIssue> issues;
  std::set<Uuid> roots_seen;
  // Each slice costs three store reads. Issues and resolved ids are appended slice by slice, so
  // both keep the caller's order.
  for (std::size_t begin = 0; begin < selection.size(); begin += kLookupSlice) {
    const std::span<const Uuid> slice = lookup_slice(selection, begin);
    for (Lineage& lineage : resolve_lineage(ctx.store(), slice)) {
      if (auto* issue = std::get_if<PlanIssue>(&lineage)) {
        issues.push_back(std::move(*issue));
        continue;
      }
      ResolvedSelection& found = std::get<ResolvedSelection>(lineage);
      roots_seen.insert(found.managed_root_id);
      resolved.push_back(std::move(found));
    }
  }

  OrganizationPlan plan;
  plan.source_policy_decision_ids = selection;

  // Phase 3: exactly one folder, decided before any filesystem access.
  if (roots_seen.size() > 1) throw MixedManagedRootsError(selection, roots_seen);
  // An empty selection, or one where no id resolved, returns a plan with only its issues and no
  // root, rather than throwing.
  if (roots_seen.empty()) {
    plan.id = Uuid::new_v4();
    plan.created_at = ctx.now();
    plan.summary = summarize_plan(plan.items, issues.size());
    plan.issues = std::move(issues);
    return plan;
  }
  const Uuid managed_root_id = *roots_seen.begin();

  // Phase 4: the folder, live, once for the whole plan.
  auto live = resolve_active_managed_root(ctx, managed_root_id);
  if (auto* unavailable = std::get_if<ManagedRootUnavailable>(&live)) {
    return std::move(*unavailable);
  }
  const SandboxRoot& root = std::get<SandboxRoot>(live);

  // Phases 5 and 6, per resolved id in the caller's order.
  PlanBuilder builder(ctx.store(), root);
  plan.items.reserve(resolved.size());
  for (ResolvedSelection& selected : resolved) plan.items.push_back(builder.build_item(std::move(selected)));

  // The id and timestamp are taken after the items are built, from the context's clock.
  plan.id = Uuid::new_v4();
  plan.created_at = ctx.now();
  plan.root_path = root.path();
  plan.managed_root_id = managed_root_id;
  plan.summary = summarize_plan(plan.items, issues.size());
  plan.issues = std::move(issues);
  return plan;
}

OrganizationPlanResult create_organization_plan(const ServiceContext& ctx,
                                                const std::vector<Uuid>& policy_decision_ids) {
  // The service operation adds nothing, so both names keep the same contract.
  return build_organization_plan(ctx, policy_decision_ids);
}

}  // namespace ordwyn
