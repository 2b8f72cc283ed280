// The application service's own errors.
//
// Class names are wire error codes: keep them exactly. Every class but
// TerminalPersistenceError is a caller-input refusal (std::invalid_argument).
// `kind_name()` returns the class name for the agent's error mapping.
#ifndef ORDWYN_APPLICATION_ERRORS_H_
#define ORDWYN_APPLICATION_ERRORS_H_

#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordwyn/application/results.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

// A move, undo or restore completed (or failed) on disk, but its terminal
// event could not be stored. `result()` is the outcome actually reached;
// `cause()` the persistence error. Message:
// "terminal event persistence failed after <record type> completed with
// status=<status>: <cause>".
class TerminalPersistenceError : public std::exception {
 public:
  using Result = std::variant<ApplyResult, UndoResult, RestoreResult>;

  TerminalPersistenceError(Result result, std::exception_ptr cause);

  const char* what() const noexcept override { return message_.c_str(); }
  const Result& result() const { return result_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  Result result_;
  std::exception_ptr cause_;
  std::string message_;
};

// "duplicate policy_decision_id(s) in input: [<id>, ...]"
class DuplicatePolicyDecisionIdError : public std::invalid_argument {
 public:
  explicit DuplicatePolicyDecisionIdError(std::vector<Uuid> duplicate_ids);
  const std::vector<Uuid>& duplicate_ids() const { return duplicate_ids_; }

 private:
  std::vector<Uuid> duplicate_ids_;
};

// "apply_items() requires at least one policy_decision_id"
class EmptyBatchSelectionError : public std::invalid_argument {
 public:
  EmptyBatchSelectionError();
};

// "policy_decision_ids resolve to <n> distinct managed roots [<ids>]; a
// single plan/batch must be scoped to exactly one managed root" (ids in
// text order).
class MixedManagedRootsError : public std::invalid_argument {
 public:
  MixedManagedRootsError(std::vector<Uuid> policy_decision_ids, std::set<Uuid> roots_seen);
  const std::vector<Uuid>& policy_decision_ids() const { return policy_decision_ids_; }
  const std::set<Uuid>& roots_seen() const { return roots_seen_; }

 private:
  std::vector<Uuid> policy_decision_ids_;
  std::set<Uuid> roots_seen_;
};

// Base of the eight registration refusals:
// "cannot register managed root <path>: <reason>".
class ManagedRootRegistrationError : public std::invalid_argument {
 public:
  ManagedRootRegistrationError(Path path, std::string reason);
  const Path& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  // The concrete class name (the wire code).
  virtual std::string_view kind_name() const { return "ManagedRootRegistrationError"; }

 private:
  Path path_;
  std::string reason_;
};

#define ORDWYN_REGISTRATION_ERROR(Name)                                              \
  class Name : public ManagedRootRegistrationError {                                 \
   public:                                                                           \
    using ManagedRootRegistrationError::ManagedRootRegistrationError;                \
    std::string_view kind_name() const override { return #Name; }                    \
  };
ORDWYN_REGISTRATION_ERROR(InvalidManagedRootPathError)
ORDWYN_REGISTRATION_ERROR(ManagedRootReparsePointError)
ORDWYN_REGISTRATION_ERROR(FilesystemRootManagedRootError)
ORDWYN_REGISTRATION_ERROR(UserProfileManagedRootError)
ORDWYN_REGISTRATION_ERROR(SystemDirectoryManagedRootError)
ORDWYN_REGISTRATION_ERROR(AppDataManagedRootError)
#undef ORDWYN_REGISTRATION_ERROR

// Reason "already registered as managed root <existing id>".
class DuplicateManagedRootError : public ManagedRootRegistrationError {
 public:
  DuplicateManagedRootError(Path path, Uuid existing_managed_root_id);
  const Uuid& existing_managed_root_id() const { return existing_managed_root_id_; }
  std::string_view kind_name() const override { return "DuplicateManagedRootError"; }

 private:
  Uuid existing_managed_root_id_;
};

// Reason "overlaps already-registered managed root <existing id> at
// <existing path>".
class OverlappingManagedRootError : public ManagedRootRegistrationError {
 public:
  OverlappingManagedRootError(Path path, Uuid existing_managed_root_id, Path existing_path);
  const Uuid& existing_managed_root_id() const { return existing_managed_root_id_; }
  const Path& existing_path() const { return existing_path_; }
  std::string_view kind_name() const override { return "OverlappingManagedRootError"; }

 private:
  Uuid existing_managed_root_id_;
  Path existing_path_;
};

// Walks the ids in order; every id met again is listed (an id seen three
// times is listed twice). Throws DuplicatePolicyDecisionIdError when the
// list is not empty. Reads nothing, so it runs before any store read.
void reject_duplicate_policy_decision_ids(const std::vector<Uuid>& ids);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_ERRORS_H_
