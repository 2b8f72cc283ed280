// Helpers every operation of the application service shares: turning a
// persisted managed root back into a live sandbox root, and mapping lookup
// failures and structural refusals to reason codes and diagnostic texts.
#ifndef ORDWYN_APPLICATION_SERVICE_SUPPORT_H_
#define ORDWYN_APPLICATION_SERVICE_SUPPORT_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ordwyn/application/queries.h"
#include "ordwyn/application/results.h"
#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/scanner/sandbox_root.h"
#include "ordwyn/structural_safety/structural_protection.h"

namespace ordwyn {

// The sandbox root of an active managed root, re-derived live:
//   missing or removed root -> ManagedRootUnavailable{not_found,
//                              "no active managed root with id=<id>"}
//   live resolution fails   -> ManagedRootUnavailable{unavailable, <its detail>}
// Used by analysis, the batch's pre-check and every single apply.
std::variant<SandboxRoot, ManagedRootUnavailable> resolve_active_managed_root(
    const ServiceContext& ctx, const Uuid& managed_root_id);

// The only lineage undo and restore trust: file id -> stored observation ->
// its managed_root_id -> the root row -> live resolution. Nothing when any
// link is missing or the live resolution fails. A removed root resolves like
// an active one; paths are never matched against current registrations.
std::optional<SandboxRoot> resolve_historical_root(const ServiceContext& ctx, const Uuid& file_id);
// Its last link: the live resolution of a root row (removed or not).
std::optional<SandboxRoot> resolve_recorded_root(const ServiceContext& ctx, const ManagedRoot& root);

// For a failed proposal or policy-decision lookup: (not_found_reason,
// detail) for "not_found", ("malformed_event_payload", detail) for any other
// status (never an ambiguity code). Returns (code, reason).
std::pair<std::string, std::string> not_found_or_malformed(const LookupFailure& failure,
                                                           std::string_view not_found_reason);

// not_found -> "transaction_not_found", malformed -> "malformed_event_payload",
// ambiguous -> "ambiguous_transaction_history",
// incomplete -> "requested_without_terminal".
std::string transaction_lookup_reason(LookupStatus status);

// not_found -> "capture_not_found", malformed -> "malformed_event_payload",
// ambiguous -> "ambiguous_capture_history",
// incomplete -> "requested_without_terminal".
std::string capture_lookup_reason(LookupStatus status);

// The diagnostic reason of a structural refusal (code "structurally_protected"):
//   inspection failure -> its own detail
//   hard exclusion     -> "path is beneath a hard-excluded directory: <name>"
//   protected tree     -> "path is inside a protected project tree rooted at <root>"
// An eligible result (not a refusal) gives empty text.
std::string structural_detail(const StructuralCheckResult& outcome);

// Makes an operation's deferred commits durable before it answers, on
// every way out. finish() flushes and lets a failure pass to the caller;
// when the operation ends by an exception instead, the destructor flushes
// and only reports a failure on standard error (the operation's own error
// is the one that passes).
class DeferredCommitsFlush {
 public:
  explicit DeferredCommitsFlush(const OrdwynStore& store) : store_(store) {}
  ~DeferredCommitsFlush();
  DeferredCommitsFlush(const DeferredCommitsFlush&) = delete;
  DeferredCommitsFlush& operator=(const DeferredCommitsFlush&) = delete;

  // Throws DatabaseUnavailableError when the flush fails.
  void finish();

 private:
  const OrdwynStore& store_;
  bool finished_ = false;
};

// The text of an application reason code.
inline std::string reason_text(ApplicationRejectionReason reason) { return to_string(reason); }

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_SERVICE_SUPPORT_H_
