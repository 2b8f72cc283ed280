// Interrupted moves: settled once, when an agent starts alone on its data.
//
// A move, a reverse move or a restore records its "requested" event, acts on
// the disk, then records its terminal event. A process that ends in between
// leaves a request without an outcome: the history cannot tell where the
// file is, and nothing offers to bring it back. Before the first request is
// served, the disk tells, for each such request (exactly one requested event
// and no other event of its entity):
//
//   moved      the destination holds a regular file (not a link; no link is
//              followed anywhere on the way) with the expected size and
//              SHA-256, and nothing at all is at the source path
//              -> the terminal event the engine writes for success
//   not moved  the source holds that content and nothing at all is at the
//              destination
//              -> the engine's failure event: "interrupted before the rename;
//                 settled at start: nothing moved"
//   otherwise  (content differs, both or neither present, a link, anything
//              unreadable, an unreadable request) -> nothing is recorded and
//              nothing is touched
//
// The disk is only read, never changed. The terminal events are built by the
// engines' own builders from the requested event's facts (a move keeps its
// batch id), with the clock at settle time as evaluation, start and
// completion time; afterwards the history, the queries and undo read them as
// any other outcome. For a restore the vault object is the source: it is
// copied, not renamed, so it stays; "moved" needs only the target, "not
// moved" a verified vault object and a free target.
//
// Store errors while listing pass to the caller; a terminal event that
// cannot be recorded leaves its request as it was and is reported, unless
// the database is damaged (DatabaseCorruptError passes to the caller).
// Before the first terminal event is recorded, `before_first_write` runs
// once (the start-up checks the whole file there); what it throws passes to
// the caller with nothing recorded.
#ifndef ORDWYN_APPLICATION_INTERRUPTED_MOVES_H_
#define ORDWYN_APPLICATION_INTERRUPTED_MOVES_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ordwyn/application/service_context.h"
#include "ordwyn/domain/domain_event.h"
#include "ordwyn/domain/uuid.h"

namespace ordwyn {

enum class InterruptedMoveOutcome {
  succeeded,   // recorded: the file is at its destination
  failed,      // recorded: nothing moved
  left_as_is,  // nothing recorded
};

struct InterruptedMoveSettlement {
  EntityType entity_type = EntityType::transaction;  // transaction or recovery
  Uuid request_id;                                   // the transaction or recovery id
  std::string operation;         // "move", "reverse_move", "restore_from_vault" (or "unknown")
  std::optional<Uuid> batch_id;  // a move of a batch
  InterruptedMoveOutcome outcome = InterruptedMoveOutcome::left_as_is;
  std::string detail;            // English: the paths and what the disk showed
  bool operator==(const InterruptedMoveSettlement&) const = default;
};

// Settles every request without outcome, moves first, then recoveries, each
// in store order. Returns one entry per request looked at (none when there
// is nothing to settle).
std::vector<InterruptedMoveSettlement> settle_interrupted_moves(
    const ServiceContext& ctx, const std::function<void()>& before_first_write = {});

// True when some request is without outcome (what settle_interrupted_moves
// would look at): one indexed read per kind of request, nothing decided.
bool any_interrupted_moves(const ServiceContext& ctx);

// One line for standard error, without line feed; names are escaped
// (repr_text), so any byte of a name is shown and none breaks the line.
std::string settlement_line(const InterruptedMoveSettlement& settlement);

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_INTERRUPTED_MOVES_H_
