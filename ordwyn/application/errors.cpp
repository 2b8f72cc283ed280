/*
 * Builds each application error's message once, in its constructor, so what() is fixed from the
 * moment the object exists. It also provides the up-front check for repeated policy decision ids.
 * Private helpers render id lists, the text of an exception_ptr, and the record type and status of
 * a terminal result; TerminalPersistenceError joins the last two into its message. Registration
 * errors hand a reason string to the shared base, which adds the path in front of it.
 */
#include "ordwyn/application/errors.h"

#include <unordered_set>

namespace ordwyn {
namespace {

// Renders ids as "[a, b]" in the given order, with ", " only between items; an empty vector gives
// "[]".
std::string id_list(const std::vector<Uuid>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ", ";
    text += ids[i].str();
  }
  return text + "]";
}

// Rethrows the stored exception only to read its what(); a null pointer and a thrown value not
// derived from std::exception both give "unknown error".
std::string cause_text(const std::exception_ptr& cause) {
  if (!cause) return "unknown error";
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

struct TerminalDescription {
  std::string record_type;
  std::string status;
};

// The visitor picks the name by the held type, and any type that is neither ApplyResult nor
// UndoResult falls to "RestoreResult"; each alternative needs a status that to_string accepts.
TerminalDescription describe(const TerminalPersistenceError::Result& result) {
  return std::visit(
      [](const auto& record) -> TerminalDescription {
        using T = std::decay_t<decltype(record)>;
        std::string type = std::is_same_v<T, ApplyResult>  ? "ApplyResult"
                           : std::is_same_v<T, UndoResult> ? "UndoResult"
                                                           : "RestoreResult";
        return {type, to_string(record.status)};
      },
      result);
}

}  // namespace

TerminalPersistenceError::TerminalPersistenceError(Result result, std::exception_ptr cause)
    : result_(std::move(result)), cause_(std::move(cause)) {
  // Reads the members rather than the parameters, because the initializer list has already moved
  // the parameters into them.
  const TerminalDescription description = describe(result_);
  message_ = "terminal event persistence failed after " + description.record_type +
             " completed with status=" + description.status + ": " + cause_text(cause_);
}

// The base is initialized before the member, so the message reads the vector before it is moved
// into duplicate_ids_.
DuplicatePolicyDecisionIdError::DuplicatePolicyDecisionIdError(std::vector<Uuid> duplicate_ids)
    : std::invalid_argument("duplicate policy_decision_id(s) in input: " + id_list(duplicate_ids)),
      duplicate_ids_(std::move(duplicate_ids)) {}

EmptyBatchSelectionError::EmptyBatchSelectionError()
    : std::invalid_argument("apply_items() requires at least one policy_decision_id") {}

// roots_seen is a std::set, so the count is its size and the ids come out in the set's sorted
// order, not in the order the roots were met.
MixedManagedRootsError::MixedManagedRootsError(std::vector<Uuid> policy_decision_ids,
                                               std::set<Uuid> roots_seen)
    : std::invalid_argument("policy_decision_ids resolve to " + std::to_string(roots_seen.size()) +
                            " distinct managed roots " +
                            id_list(std::vector<Uuid>(roots_seen.begin(), roots_seen.end())) +
                            "; a single plan/batch must be scoped to exactly one managed root"),
      policy_decision_ids_(std::move(policy_decision_ids)),
      roots_seen_(std::move(roots_seen)) {}

ManagedRootRegistrationError::ManagedRootRegistrationError(Path path, std::string reason)
    : std::invalid_argument("cannot register managed root " + path.native() + ": " + reason),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

// The reason text is built as an argument before the base takes path; the id is taken by value, so
// it is still intact for the member initializer.
DuplicateManagedRootError::DuplicateManagedRootError(Path path, Uuid existing_managed_root_id)
    : ManagedRootRegistrationError(
          std::move(path), "already registered as managed root " + existing_managed_root_id.str()),
      existing_managed_root_id_(existing_managed_root_id) {}

OverlappingManagedRootError::OverlappingManagedRootError(Path path, Uuid existing_managed_root_id,
                                                         Path existing_path)
    : ManagedRootRegistrationError(std::move(path),
                                   "overlaps already-registered managed root " +
                                       existing_managed_root_id.str() + " at " +
                                       existing_path.native()),
      existing_managed_root_id_(existing_managed_root_id),
      existing_path_(std::move(existing_path)) {}

// Set insertion returns false for an id already met, so the first occurrence is never listed and
// every later one is: {A, B, A, A} yields [A, A]. Empty or repeat-free input returns without
// throwing.
void reject_duplicate_policy_decision_ids(const std::vector<Uuid>& ids) {
  std::unordered_set<Uuid> seen;
  std::vector<Uuid> duplicates;
  for (const Uuid& id : ids) {
    if (!seen.insert(id).second) duplicates.push_back(id);
  }
  if (!duplicates.empty()) throw DuplicatePolicyDecisionIdError(std::move(duplicates));
}

}  // namespace ordwyn
