// TransactionEngine: the only way a managed file is moved.
//
// One move, inside one managed root, from where the scan found the file to a
// folder of its destination category directly under the root. It works in
// two calls:
//
//   prepare  checks every precondition in this order, the first failure
//            deciding a REJECTED result, and changes nothing on disk:
//              1. the authorization's lineage is the request's
//                                            -> authorization_linkage_mismatch
//              2. the authorization's category is the request's
//                                            -> destination_category_mismatch
//              3. the destination's parent resolves to a folder of that
//                 category directly under the root
//                                            -> destination_category_path_mismatch
//              4. inspect_destination finds no conflict
//                                            -> the conflict's code
//              5. the source is the analysed file with the expected digest
//                 (verify_source_identity)   -> source_not_found,
//                                               source_identity_changed,
//                                               source_hash_mismatch
//            and on success returns a one-shot PreparedMove;
//   commit   consumes the PreparedMove and renames without replacing.
//
// Between the two the caller records transaction_requested_event, so an
// attempted move always has a durable checkpoint before the disk changes.
// The engine stores nothing and never touches the database.
//
// prepare opens the source's folder and the destination's folder without
// following any link (component by component from the sandbox root), and
// commit renames relative to those descriptors: a folder swapped for a link
// between prepare and commit cannot send the file outside the managed root.
// Right before the rename commit opens both folders again by their paths
// from the root (no link followed) and compares device and inode with the
// descriptors: a folder renamed or moved away in between (a descriptor
// follows its folder anywhere, out of the root too) makes the result FAILED
// and nothing moves. A folder moved in the instant between that check and
// the rename is seen afterwards, and the SUCCEEDED result's
// destination_path then names where the file really is (reported on
// standard error too). Nothing else is re-tested before the rename; the
// kernel's refusal to overwrite (RENAME_NOREPLACE) guards against a
// destination created in between. The renamed entry's folders are synced
// before commit returns; once the rename happened the result is SUCCEEDED,
// and a sync that fails is reported on standard error only.
//
// A token is valid only in the engine instance that issued it and only
// once: commit takes it out of the registry before the rename, whatever the
// outcome. One engine serves one move on one thread; nothing is locked.
#ifndef ORDWYN_TRANSACTION_ENGINE_TRANSACTION_ENGINE_H_
#define ORDWYN_TRANSACTION_ENGINE_TRANSACTION_ENGINE_H_

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/transaction_records.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/platform/unique_fd.h"
#include "ordwyn/scanner/sandbox_root.h"

namespace ordwyn {

// Written into every result and event as transaction_engine_id.
inline constexpr std::string_view TRANSACTION_ENGINE_ID = "v1";

// A caller error: commit of a token this instance does not hold.
class InvalidPreparedMoveError : public std::invalid_argument {
 public:
  InvalidPreparedMoveError()
      : std::invalid_argument(
            "prepared move is forged, belongs to a different TransactionEngine instance, or was "
            "already committed") {}
};

// Only a token: what a move does is held by the engine that issued it, so a
// copied or hand-built value cannot change what is moved.
class PreparedMove {
 public:
  explicit PreparedMove(Uuid token) : token_(token) {}
  const Uuid& token() const { return token_; }
  bool operator==(const PreparedMove&) const = default;

 private:
  Uuid token_;
};

// What prepare returns: the token, or a REJECTED result.
using MovePreparation = std::variant<PreparedMove, TransactionResult>;

// The freshly verified SHA-256 of the source, or why it cannot be trusted
// (source_not_found, source_identity_changed or source_hash_mismatch).
using SourceVerification = std::variant<std::string, RejectionCode>;

// The operating-system calls the engine makes itself (the hasher and the
// destination inspection make their own); tests replace them to reach
// failures and races. Each throws platform::OsError.
struct TransactionEngineIo {
  // Opens `folder`, a resolved path inside `root`, component by component
  // from `root` without following any link.
  std::function<platform::UniqueFd(const Path& root, const Path& folder)> open_folder;
  // renameat2(RENAME_NOREPLACE) between two open folders.
  std::function<void(int source_folder, const std::string& source_name, int destination_folder,
                     const std::string& destination_name)>
      rename_no_replace;
  // fsync of an open folder, after a completed rename.
  std::function<void(int folder)> sync_folder;

  // The real calls.
  static TransactionEngineIo system();
};

class TransactionEngine {
 public:
  // `clock` supplies evaluated_at, started_at and completed_at.
  explicit TransactionEngine(SandboxRoot sandbox_root, Clock clock = system_clock(),
                             TransactionEngineIo io = TransactionEngineIo::system());
  ~TransactionEngine();
  // A token belongs to one instance: an engine is neither copied nor moved.
  TransactionEngine(const TransactionEngine&) = delete;
  TransactionEngine& operator=(const TransactionEngine&) = delete;

  const SandboxRoot& sandbox_root() const { return sandbox_root_; }

  // Reads the clock once (evaluated_at). Never throws for a well-formed
  // request and never changes the disk.
  MovePreparation prepare(const TransactionRequest& request,
                          const ExecutionAuthorization& authorization);

  // SUCCEEDED or FAILED (the OS refused the rename, or a folder was moved
  // or replaced since prepare; the error text is the failure_reason, with
  // full paths). Both carry the digest verified by prepare. Throws
  // InvalidPreparedMoveError, touching nothing, for a token it does not hold.
  TransactionResult commit(const PreparedMove& prepared);

  // The last precondition of prepare, also offered alone: after a FAILED
  // commit the caller learns from it whether the source is still intact.
  // Hashes the source through a new FileHasher over `sandbox_root`.
  static SourceVerification verify_source_identity(const TransactionRequest& request,
                                                   const SandboxRoot& sandbox_root);

  // "transaction_requested", entity "transaction" = the request's id,
  // timestamp = requested_at, payload (in order): transaction_id, file_id,
  // proposal_id, policy_decision_id, operation, source_path,
  // destination_path, destination_category, expected_sha256, expected_size,
  // transaction_engine_id, batch_id (null outside a batch).
  static DomainEvent transaction_requested_event(const TransactionRequest& request);

  // "transaction_succeeded" / "_rejected" / "_failed" by status, entity
  // "transaction" = request_id, timestamp = completed_at, else evaluated_at.
  // The payload holds every field of the result (request_id as
  // "transaction_id"), null where the result has no value, so the result can
  // be rebuilt from the event alone.
  static DomainEvent transaction_result_event(const TransactionResult& result);

 private:
  struct Pending {
    TransactionRequest request;
    std::string verified_sha256;
    UtcTime evaluated_at;
    Path source_folder_path;                // resolved, inside the root
    platform::UniqueFd source_folder;       // holds the source entry
    Path destination_folder_path;           // resolved, inside the root
    platform::UniqueFd destination_folder;  // receives it
  };

  // Why `folder` (opened in prepare as `prepared_fd`) is no longer the
  // folder at that path, reached from the root without links; nullopt while
  // it still is.
  std::optional<std::string> folder_moved_since_prepare(const Path& folder, int prepared_fd) const;
  // Syncs a folder after the rename; a failure goes to standard error only.
  void flush_after_rename(int folder_fd, const Path& folder) const;
  // Where a file renamed into `folder_fd` under the requested name is now.
  Path landed_at(const Path& folder, int folder_fd, const Path& requested) const;

  SandboxRoot sandbox_root_;
  Clock clock_;
  TransactionEngineIo io_;
  std::unordered_map<Uuid, Pending> pending_;
};

}  // namespace ordwyn

#endif  // ORDWYN_TRANSACTION_ENGINE_TRANSACTION_ENGINE_H_
