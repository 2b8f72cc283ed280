/*
 * Turns stored managed-root rows back into live sandbox roots, and maps lookup failures and
 * structural refusals to reason texts. resolve_active_managed_root refuses rows that are missing
 * or inactive before it resolves anything. resolve_historical_root follows file, observation and
 * root row, then hands over to resolve_recorded_root, which resolves the row whether or not it is
 * active. DeferredCommitsFlush syncs the store's deferred commits exactly once, through finish()
 * or else in its destructor.
 */
#include "ordwyn/application/service_support.h"

#include "ordwyn/application/registration.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/platform/diagnostics.h"
#include "ordwyn/scanner/path_facts.h"

namespace ordwyn {

std::variant<SandboxRoot, ManagedRootUnavailable> resolve_active_managed_root(
    const ServiceContext& ctx, const Uuid& managed_root_id) {
  std::optional<ManagedRoot> root = ctx.store().get_managed_root(managed_root_id);
  // An inactive row gets the same not_found status and text as a missing one, so callers cannot
  // tell the two apart.
  if (!root || !root->is_active()) {
    return ManagedRootUnavailable{managed_root_id, ManagedRootLookupStatus::not_found,
                                  "no active managed root with id=" + managed_root_id.str()};
  }
  ManagedRootResolution resolution =
      resolve_safe_managed_root(root->path(), ctx.app_paths(), root->reparse_target(), false);
  if (const auto* refused = std::get_if<ManagedRootPathFailure>(&resolution)) {
    return ManagedRootUnavailable{managed_root_id, ManagedRootLookupStatus::unavailable,
                                  refused->detail};
  }
  // Any result other than a path failure is taken to be a ResolvedManagedRoot, and its sandbox
  // root is moved out.
  return std::get<ResolvedManagedRoot>(std::move(resolution)).sandbox_root;
}

std::optional<SandboxRoot> resolve_historical_root(const ServiceContext& ctx, const Uuid& file_id) {
  std::optional<DiscoveredFile> observation = ctx.store().get_discovered_file(file_id);
  // An observation with no recorded managed_root_id has no lineage, so it yields nothing.
  if (!observation || !observation->managed_root_id()) return std::nullopt;
  std::optional<ManagedRoot> root = ctx.store().get_managed_root(*observation->managed_root_id());
  if (!root) return std::nullopt;
  return resolve_recorded_root(ctx, *root);
}

std::optional<SandboxRoot> resolve_recorded_root(const ServiceContext& ctx, const ManagedRoot& root) {
  // Removed roots resolve like active ones: undo and restore stay possible.
  ManagedRootResolution resolution =
      resolve_safe_managed_root(root.path(), ctx.app_paths(), root.reparse_target(), false);
  // Every failure alternative collapses to nullopt, and its detail is dropped.
  if (auto* resolved = std::get_if<ResolvedManagedRoot>(&resolution)) {
    return std::move(resolved->sandbox_root);
  }
  return std::nullopt;
}

DeferredCommitsFlush::~DeferredCommitsFlush() {
  // finished_ is set before finish() syncs, so a finish() that threw is not retried here.
  if (finished_) return;
  try {
    store_.sync_deferred_commits();
  } catch (const std::exception& error) {
    platform::report_diagnostic(std::string("store: deferred commits not flushed: ") + error.what());
  }
}

void DeferredCommitsFlush::finish() {
  finished_ = true;
  store_.sync_deferred_commits();
}

std::pair<std::string, std::string> not_found_or_malformed(const LookupFailure& failure,
                                                           std::string_view not_found_reason) {
  // Ambiguous and incomplete lookups are also mapped to the malformed code, never to an ambiguity
  // code.
  if (failure.status == LookupStatus::not_found) {
    return {std::string(not_found_reason), failure.detail};
  }
  return {reason_text(ApplicationRejectionReason::malformed_event_payload), failure.detail};
}

std::string transaction_lookup_reason(LookupStatus status) {
  switch (status) {
    case LookupStatus::not_found:
      return reason_text(ApplicationRejectionReason::transaction_not_found);
    case LookupStatus::malformed:
      return reason_text(ApplicationRejectionReason::malformed_event_payload);
    case LookupStatus::ambiguous:
      return reason_text(ApplicationRejectionReason::ambiguous_transaction_history);
    case LookupStatus::incomplete:
      return reason_text(ApplicationRejectionReason::requested_without_terminal);
  }
  // Reached only for a status value outside the four enumerators handled above.
  return reason_text(ApplicationRejectionReason::malformed_event_payload);
}

std::string capture_lookup_reason(LookupStatus status) {
  switch (status) {
    case LookupStatus::not_found:
      return reason_text(ApplicationRejectionReason::capture_not_found);
    case LookupStatus::malformed:
      return reason_text(ApplicationRejectionReason::malformed_event_payload);
    case LookupStatus::ambiguous:
      return reason_text(ApplicationRejectionReason::ambiguous_capture_history);
    case LookupStatus::incomplete:
      return reason_text(ApplicationRejectionReason::requested_without_terminal);
  }
  return reason_text(ApplicationRejectionReason::malformed_event_payload);
}

std::string structural_detail(const StructuralCheckResult& outcome) {
  if (const auto* failure = std::get_if<StructuralInspectionFailure>(&outcome)) {
    return failure->detail();
  }
  if (const auto* protection = std::get_if<StructuralProtection>(&outcome)) {
    // A hard exclusion names the excluded directory, falling back to the last component of the
    // protection's root path.
    if (protection->kind() == StructuralProtectionKind::hard_exclusion) {
      return "path is beneath a hard-excluded directory: " +
             protection->excluded_name().value_or(protection->root_path().filename().native());
    }
    return "path is inside a protected project tree rooted at " +
           diagnostic_path_text(protection->root_path());
  }
  // An eligible result has neither alternative, so its text is empty.
  return std::string();
}

}  // namespace ordwyn
