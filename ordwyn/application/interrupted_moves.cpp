/*
 * Settles move and recovery requests whose terminal event was never stored, by reading the disk at
 * start and recording an outcome only when the files prove one. settle_interrupted_moves runs a
 * Settler over transaction requests first and recovery requests second. A request is skipped
 * unless its lookup shows it still waiting. DiskReader then checks each place without following
 * links and hashes candidate files, and the entries are turned into a verdict. Unclear disk states
 * and refused writes leave the request without an outcome but with a detail text, and the
 * before_first_write callback runs once, just ahead of the first write.
 */
#include "ordwyn/application/interrupted_moves.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <variant>

#include "ordwyn/application/queries.h"
#include "ordwyn/domain/recovery_records.h"
#include "ordwyn/domain/transaction_records.h"
#include "ordwyn/hasher/sha256_stream.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"
#include "ordwyn/recovery_engine/recovery_engine.h"
#include "ordwyn/recovery_engine/recovery_payloads.h"
#include "ordwyn/transaction_engine/transaction_engine.h"
#include "ordwyn/transaction_engine/transaction_payloads.h"
#include "ordwyn/vault_engine/vault_layout.h"
#include "ordwyn/vault_engine/vault_lookup.h"

namespace ordwyn {

namespace {

// These reasons are recorded when the source is still whole and the destination is absent;
// settle_recovery prefixes them with the step that failed.
constexpr std::string_view kMoveNotDone = "interrupted before the rename; settled at start: nothing moved";
constexpr std::string_view kRestoreNotDone =
    "interrupted before the publish; settled at start: nothing restored";
// Hashing reads through one buffer of this size, allocated once per DiskReader and reused for
// every file.
constexpr std::size_t kReadBlock = 1024 * 1024;

// What one path holds, read without following any link.
struct Entry {
  // absent means the name or a folder on its path was not found, and expected means type, size,
  // identity and digest all matched; everything else, read errors included, is other.
  enum Kind { absent, expected, other } kind = other;
  std::string description;
};

// The content the request expects at one of its two places.
struct Expectation {
  std::optional<std::int64_t> size;  // not checked when absent
  // Compared as text against finish_hex output, so it must use the same hex form to match.
  std::string sha256;
};

class DiskReader {
 public:
  // The buffer is left uninitialized, but only the bytes that read_some reports are hashed, so
  // stale contents do not enter the digest.
  DiskReader() : buffer_(std::make_unique_for_overwrite<std::byte[]>(kReadBlock)) {}

  Entry inspect(const Path& path, const Expectation& expected) {
    const std::string name = path.filename().native();
    // A NUL would cut the name short at the system call and name another
    // entry.
    if (!path.is_absolute() || name.empty() || name == "." || name == ".." ||
        path.native().find('\0') != std::string::npos) {
      // Relative paths, empty names, "." and ".." are refused before any system call, because the
      // lookup below opens the parent folder and stats a single name in it.
      return {Entry::other, "not a file path"};
    }
    try {
      // Every folder on the way is opened without following a link, so a
      // link anywhere makes the entry "other", never a place to look into.
      platform::UniqueFd folder;
      try {
        // A folder that is not found makes the entry absent, just like a missing file; other OS
        // errors rise to the outer catch and become other.
        folder = platform::open_directory_no_follow(path.parent_path());
      } catch (const platform::OsError& error) {
        if (error.not_found()) return {Entry::absent, "absent"};
        throw;
      }
      std::optional<platform::FileStatus> status;
      try {
        status = platform::stat_at_no_follow(folder.get(), name);
      } catch (const platform::OsError& error) {
        if (error.not_found()) return {Entry::absent, "absent"};
        throw;
      }
      // The no-follow stat reports the link itself, so a symlink at the name is classed as other
      // without looking at its target.
      if (status->is_symlink) return {Entry::other, "a symbolic link"};
      if (status->kind != platform::FileKind::regular) return {Entry::other, "not a regular file"};
      const auto size = static_cast<std::int64_t>(status->size);
      // Size is compared before opening, so a wrong-sized file is rejected without being hashed;
      // with no expected size, only the digest decides.
      if (expected.size && size != *expected.size) {
        return {Entry::other, "a file of " + std::to_string(size) + " bytes, not " +
                                  std::to_string(*expected.size)};
      }
      // O_NONBLOCK keeps the open from waiting if the name was swapped for a FIFO since the stat;
      // the kind check below then rejects it.
      platform::UniqueFd file = platform::open_beneath(folder.get(), Path(name), O_RDONLY | O_NONBLOCK);
      const platform::FileStatus opened = platform::stat_fd(file.get());
      // Comparing the identity of the opened descriptor with the earlier stat catches a file
      // replaced between the two calls, so the hash is taken of the file that was checked.
      if (opened.kind != platform::FileKind::regular || opened.identity != status->identity) {
        return {Entry::other, "replaced while it was read"};
      }
      if (digest_of(file.get()) != expected.sha256) {
        return {Entry::other, "a file with other content"};
      }
      return {Entry::expected, "the expected content"};
    } catch (const platform::OsError& error) {
      // Any OsError past the not-found cases, including one raised while hashing, becomes other
      // with its text rather than reaching the caller.
      return {Entry::other, std::string("unreadable (") + error.what() + ")"};
    }
  }

 private:
  std::string digest_of(int fd) {
    // The same hasher serves every file, so it is reset before each one.
    sha_.reset();
    const std::span<std::byte> block(buffer_.get(), kReadBlock);
    // Reads until read_some returns zero, taken as end of file; a short read simply hashes fewer
    // bytes.
    for (std::size_t got = platform::read_some(fd, block); got != 0;
         got = platform::read_some(fd, block)) {
      sha_.update(block.first(got));
    }
    return sha_.finish_hex();
  }

  std::unique_ptr<std::byte[]> buffer_;
  Sha256Stream sha_;
};

// The disk's verdict on one request: which terminal event, if any, it
// proves.
enum class Verdict { moved, not_moved, unclear };

// Only two clean pictures decide. Expected content at the destination with the source absent means
// the rename happened; expected content at the source with the destination absent means it did
// not. Anything else is unclear; for example, a missing source and a destination with other
// content gives unclear.
Verdict verdict_of(const Entry& source, const Entry& destination) {
  if (destination.kind == Entry::expected && source.kind == Entry::absent) return Verdict::moved;
  if (source.kind == Entry::expected && destination.kind == Entry::absent) return Verdict::not_moved;
  return Verdict::unclear;
}

// Error texts may span lines (validation errors list one field per line)
// or quote a name raw: a diagnostic line must stay one line.
std::string one_line(std::string_view text) {
  // Control bytes and DEL become \xNN with two lowercase hex digits, so a tab (9) becomes \x09;
  // bytes from 0x80 up pass through unchanged.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A newline becomes "; " and the spaces that indent the next line are skipped, so "a\n  b"
    // becomes "a; b".
    if (c == '\n') {
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;  // the next line's indent
      out += "; ";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string paths_text(const Path& from, const Path& to) {
  return repr_text(from.native()) + " -> " + repr_text(to.native());
}

std::string disk_text(const Entry& source, const Entry& destination) {
  return "source " + source.description + ", destination " + destination.description;
}

class Settler {
 public:
  // Both arguments are stored as references, so they must outlive the Settler;
  // settle_interrupted_moves keeps it within its own call.
  Settler(const ServiceContext& ctx, const std::function<void()>& before_first_write)
      : ctx_(ctx), before_first_write_(before_first_write) {}

  void settle_moves() {
    // Settlements are appended in store order, one per waiting entity, including those skipped or
    // left unclear.
    for (const DomainEvent& requested : waiting(EventType::transaction_requested)) {
      out_.push_back(settle_move(requested));
    }
  }

  void settle_recoveries() {
    for (const DomainEvent& requested : waiting(EventType::recovery_requested)) {
      out_.push_back(settle_recovery(requested));
    }
  }

  // Moves the list out; call it once, after both settle passes.
  std::vector<InterruptedMoveSettlement> take() { return std::move(out_); }

 private:
  // One entry per entity, in store order. A second requested event of the
  // same entity is its own kind of trouble, which the lookup reports.
  std::vector<DomainEvent> waiting(EventType requested_type) {
    std::vector<DomainEvent> once;
    std::unordered_set<Uuid> seen;
    // The range-for keeps the returned list alive, so its events can be moved into the result.
    for (DomainEvent& event : ctx_.store().list_events_by_type_alone(requested_type)) {
      if (seen.insert(event.entity_id()).second) once.push_back(std::move(event));
    }
    return once;
  }

  // The requested/terminal rule must say "requested, nothing else" for the
  // request to be settled.
  template <class Lookup>
  static std::optional<std::string> not_plainly_waiting(const Lookup& lookup) {
    // An incomplete lookup means a request with no terminal event, which is the only case settled.
    // Any other failure status is returned with its detail as the reason to skip, and a found
    // result reads as an outcome already present.
    if (const auto* failure = std::get_if<LookupFailure>(&lookup)) {
      if (failure->status == LookupStatus::incomplete) return std::nullopt;
      return to_string(failure->status) + " history: " + failure->detail;
    }
    return std::string("already has an outcome");
  }

  // Records `event`; a store that refuses it leaves the request as it was.
  // A damaged database passes out: nothing more is written into it.
  bool record(const DomainEvent& event, InterruptedMoveSettlement& settlement) {
    // The callback fires once, before the first write attempt, even if the store then refuses that
    // write; requests skipped earlier trigger nothing.
    if (!written_) {
      if (before_first_write_) before_first_write_();
      written_ = true;
    }
    try {
      ctx_.store().record_event(event);
      return true;
    } catch (const DatabaseCorruptError&) {
      throw;
    } catch (const PersistenceError& error) {
      settlement.outcome = InterruptedMoveOutcome::left_as_is;
      settlement.detail += "; its outcome could not be recorded: " + std::string(error.what());
      return false;
    }
  }

  InterruptedMoveSettlement settle_move(const DomainEvent& requested) {
    InterruptedMoveSettlement settlement{.entity_type = EntityType::transaction,
                                         .request_id = requested.entity_id(),
                                         .operation = "move"};
    // Returns before touching the disk, with the reason as the only detail.
    if (auto why = not_plainly_waiting(find_transaction_result(ctx_.store(), requested.entity_id()))) {
      settlement.detail = *why;
      return settlement;
    }
    RequestedMove move;
    try {
      // A request that cannot be parsed is reported rather than thrown, so one bad event does not
      // stop the others.
      move = requested_move_from_event(requested);
    } catch (const std::invalid_argument& error) {
      settlement.detail = std::string("its request cannot be read: ") + error.what();
      return settlement;
    }
    settlement.batch_id = move.batch_id;
    // Both places are checked against the same size and digest, because a move leaves the content
    // unchanged.
    const Expectation content{move.expected_size, move.expected_sha256};
    const Entry source = disk_.inspect(move.source_path, content);
    const Entry destination = disk_.inspect(move.destination_path, content);
    const Verdict verdict = verdict_of(source, destination);
    settlement.detail = paths_text(move.source_path, move.destination_path) + ": " +
                        disk_text(source, destination);
    // For an unclear state the findings are reported and nothing is recorded, so the request still
    // has no outcome.
    if (verdict == Verdict::unclear) return settlement;

    // One timestamp fills the evaluated, started and completed times, because the attempt's own
    // times are not read here.
    const UtcTime now = ctx_.now();
    const bool moved = verdict == Verdict::moved;
    const TransactionResult result = TransactionResult::create(TransactionResultFields{
        .request_id = requested.entity_id(),
        .file_id = move.file_id,
        .proposal_id = move.proposal_id,
        .policy_decision_id = move.policy_decision_id,
        .operation = move.operation,
        .source_path = move.source_path,
        .destination_path = move.destination_path,
        .destination_category = move.destination_category,
        .expected_sha256 = move.expected_sha256,
        .expected_size = move.expected_size,
        .status = moved ? TransactionStatus::succeeded : TransactionStatus::failed,
        .failure_reason = moved ? std::nullopt : std::optional<std::string>(kMoveNotDone),
        .verified_sha256 = move.expected_sha256,  // just read again from the disk
        .evaluated_at = now,
        .started_at = now,
        .completed_at = now,
        .transaction_engine_id = move.transaction_engine_id,
        .batch_id = move.batch_id,
    });
    // The outcome is set before record so that a refused write can overwrite it with left_as_is.
    settlement.outcome = moved ? InterruptedMoveOutcome::succeeded : InterruptedMoveOutcome::failed;
    record(TransactionEngine::transaction_result_event(result), settlement);
    return settlement;
  }

  InterruptedMoveSettlement settle_recovery(const DomainEvent& requested) {
    // The operation stays "unknown" until the request parses, so early skips report it that way.
    InterruptedMoveSettlement settlement{.entity_type = EntityType::recovery,
                                         .request_id = requested.entity_id(),
                                         .operation = "unknown"};
    if (auto why = not_plainly_waiting(find_recovery_result(ctx_.store(), requested.entity_id()))) {
      settlement.detail = *why;
      return settlement;
    }
    RequestedRecovery recovery;
    try {
      recovery = requested_recovery_from_event(requested);
    } catch (const std::invalid_argument& error) {
      settlement.detail = std::string("its request cannot be read: ") + error.what();
      return settlement;
    }
    settlement.operation = to_string(recovery.operation);
    // A reverse move is judged like a forward move, from current_path to destination_path; the
    // other operation is judged from the vault object and the target alone.
    const bool reverse = recovery.operation == RecoveryOperation::reverse_move;

    Verdict verdict = Verdict::unclear;
    if (reverse) {
      const Expectation content{recovery.expected_size, recovery.expected_sha256};
      const Entry source = disk_.inspect(*recovery.current_path, content);
      const Entry destination = disk_.inspect(recovery.destination_path, content);
      verdict = verdict_of(source, destination);
      settlement.detail = paths_text(*recovery.current_path, recovery.destination_path) + ": " +
                          disk_text(source, destination);
    } else {
      // The vault object is copied, never renamed: it is the source, and it
      // stays whatever happened.
      std::optional<std::int64_t> object_size;
      Entry object{Entry::other, "not verified"};
      try {
        // The object is verified by its digest. When that succeeds, its size becomes the expected
        // size at the target; otherwise the lookup's failure status becomes the description.
        auto lookup = verify_vault_object(ctx_.app_paths(), recovery.expected_sha256);
        if (const auto* verified = std::get_if<VerifiedVaultObject>(&lookup)) {
          object = {Entry::expected, "the expected content"};
          object_size = static_cast<std::int64_t>(verified->size_bytes);
        } else {
          object.description = to_string(std::get<VaultLookupFailure>(lookup).status);
        }
      } catch (const std::exception& error) {
        object.description = std::string("unreadable (") + error.what() + ")";
      }
      const Entry target =
          disk_.inspect(recovery.destination_path, Expectation{object_size, recovery.expected_sha256});
      // A target holding the expected content proves success on its own, since the object remains
      // either way. An absent target counts as not restored only when the object verified, so a
      // missing object with an absent target stays unclear.
      if (target.kind == Entry::expected) verdict = Verdict::moved;
      if (target.kind == Entry::absent && object.kind == Entry::expected) verdict = Verdict::not_moved;
      settlement.detail = "vault object " + object_relative_path(recovery.expected_sha256) + " -> " +
                          repr_text(recovery.destination_path.native()) + ": vault object " +
                          object.description + ", target " + target.description;
    }
    if (verdict == Verdict::unclear) return settlement;

    const UtcTime now = ctx_.now();
    const bool done = verdict == Verdict::moved;
    std::optional<std::string> failure;
    if (!done) {
      // The reason names the step that did not happen: the rename for a reverse move, the publish
      // otherwise.
      failure = reverse ? "reverse move failed: " + std::string(kMoveNotDone)
                        : "publish failed: " + std::string(kRestoreNotDone);
    }
    // vault_object_path and verified_sha256 are filled only for a succeeded result, and the object
    // path only for a restore from the vault.
    const RecoveryResult result = RecoveryResult::create(RecoveryResultFields{
        .request_id = requested.entity_id(),
        .operation = recovery.operation,
        .file_id = recovery.file_id,
        .original_transaction_id = recovery.original_transaction_id,
        .source_path = recovery.current_path,
        .destination_path = recovery.destination_path,
        .expected_sha256 = recovery.expected_sha256,
        .vault_object_path = done && !reverse
                                 ? std::optional<std::string>(object_relative_path(recovery.expected_sha256))
                                 : std::nullopt,
        .status = done ? RecoveryStatus::succeeded : RecoveryStatus::failed,
        .failure_reason = failure,
        .verified_sha256 = done ? std::optional<std::string>(recovery.expected_sha256) : std::nullopt,
        .evaluated_at = now,
        .started_at = now,
        .completed_at = now,
        .recovery_engine_id = std::string(RECOVERY_ENGINE_ID),
    });
    settlement.outcome = done ? InterruptedMoveOutcome::succeeded : InterruptedMoveOutcome::failed;
    record(RecoveryEngine::recovery_result_event(result), settlement);
    return settlement;
  }

  const ServiceContext& ctx_;
  const std::function<void()>& before_first_write_;
  bool written_ = false;
  DiskReader disk_;
  std::vector<InterruptedMoveSettlement> out_;
};

}  // namespace

// Transaction requests are settled before recovery requests, and the results come back in that
// order.
std::vector<InterruptedMoveSettlement> settle_interrupted_moves(
    const ServiceContext& ctx, const std::function<void()>& before_first_write) {
  Settler settler(ctx, before_first_write);
  settler.settle_moves();
  settler.settle_recoveries();
  return settler.take();
}

// Counts requested events of either kind, whether or not they already have an outcome, so true
// alone does not mean anything will be recorded.
bool any_interrupted_moves(const ServiceContext& ctx) {
  return !ctx.store().list_events_by_type_alone(EventType::transaction_requested).empty() ||
         !ctx.store().list_events_by_type_alone(EventType::recovery_requested).empty();
}

std::string settlement_line(const InterruptedMoveSettlement& settlement) {
  std::string line = "start: interrupted ";
  line += settlement.entity_type == EntityType::transaction ? "move " : "recovery ";
  line += settlement.request_id.str();
  // Only recoveries name their operation, because a move's operation is always "move".
  if (settlement.entity_type == EntityType::recovery) line += " (" + settlement.operation + ")";
  if (settlement.batch_id) line += " of batch " + settlement.batch_id->str();
  switch (settlement.outcome) {
    case InterruptedMoveOutcome::succeeded: line += " settled as succeeded"; break;
    case InterruptedMoveOutcome::failed: line += " settled as failed"; break;
    case InterruptedMoveOutcome::left_as_is: line += " left as it is"; break;
  }
  // The whole line, detail included, goes through one_line, because a detail may carry multi-line
  // errors or raw names.
  return one_line(line + ": " + settlement.detail);
}

}  // namespace ordwyn
