// The one read-only check of whether a proposed destination path is safe to
// move a file to right now, and the one way a destination folder is created.
//
// The preview plan and move preparation call inspect_destination with the
// same inputs, so a preview and the move after it judge a destination alike
// for the same disk state. The inspection is a snapshot: the disk may change
// afterwards, which is why the mutation primitives refuse to overwrite.
#ifndef ORDWYN_DESTINATION_DESTINATION_INSPECTION_H_
#define ORDWYN_DESTINATION_DESTINATION_INSPECTION_H_

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/scanner/sandbox_root.h"

namespace ordwyn {

// `none`, then the conflicts in the order they are tested, then
// `observation_failed` for an observation that failed.
enum class DestinationConflict {
  none,
  source_equals_destination,
  basename_mismatch,
  outside_sandbox,
  unsafe_reparse_point,
  parent_missing,
  already_occupied,
  observation_failed,
};

template <>
struct EnumText<DestinationConflict> {
  static constexpr std::string_view name = "DestinationConflict";
  static constexpr std::array<std::string_view, 8> values{
      "none",           "source_equals_destination", "basename_mismatch", "outside_sandbox",
      "unsafe_reparse_point", "parent_missing",      "already_occupied",  "observation_failed"};
};

struct DestinationInspection {
  Path destination_path;  // as passed
  DestinationConflict conflict;
  bool operator==(const DestinationInspection&) const = default;
};

// The filesystem observations the inspection makes. Production uses
// DestinationFs::system(); tests inject failures through it.
struct DestinationFs {
  // Non-strict resolution (links in the existing part followed, the missing
  // tail kept as written); throws platform::OsError.
  std::function<Path(const Path&)> resolve_non_strict;
  // Status of the entry itself, not following a link; nullopt when nothing
  // is there. Throws platform::OsError for any other failure.
  std::function<std::optional<platform::FileStatus>(const Path&)> stat_no_follow_if_exists;
  // Status following links; nullopt when nothing is there (also a dangling
  // link or a link loop). Throws platform::OsError for any other failure.
  std::function<std::optional<platform::FileStatus>(const Path&)> stat_follow_if_exists;

  static const DestinationFs& system();
};

// Checks, first that applies decides:
//   1. source and destination resolve to the same path -> source_equals_destination
//   2. last components differ (byte for byte)          -> basename_mismatch
//   3. destination unresolvable or not inside the root -> outside_sandbox
//   4. a link at the destination's parent or at one of its ancestors below
//      the root (the path as passed), or a "." or ".." component anywhere
//      in the destination path (it hides which folders the path passes)
//                                                      -> unsafe_reparse_point
//   5. the parent is not an existing folder            -> parent_missing
//   6. anything at the destination, a dangling link too -> already_occupied
//   7. an OS error escaping 1-6                        -> observation_failed
//   8.                                                 -> none
// Never throws for a filesystem condition.
DestinationInspection inspect_destination(const SandboxRoot& root, const Path& source_path,
                                          const Path& destination_path,
                                          const DestinationFs& fs = DestinationFs::system());

// Non-strict resolution; an OS error gives nullopt instead of an error.
std::optional<Path> resolve_for_containment(const Path& path,
                                            const DestinationFs& fs = DestinationFs::system());
// The entry itself (never followed) is a symbolic link. Missing: false.
bool is_unsafe_reparse_point(const Path& path, const DestinationFs& fs = DestinationFs::system());
// `path` itself is always tested; then its ancestors, nearest first,
// stopping before `boundary` (never tested as an ancestor) or at the first
// ancestor not under it. A `path` holding a "." or ".." component is unsafe
// without any test (fail closed). Throws platform::OsError when a status
// read fails.
bool has_unsafe_reparse_ancestor(const Path& path, const Path& boundary,
                                 const DestinationFs& fs = DestinationFs::system());

// Creates exactly one destination folder. The folder's parent is opened
// from "/" with no link followed anywhere on the way, and the folder is made
// with mkdirat relative to that descriptor, so a parent swapped for a link
// after the caller's checks makes the call fail instead of creating a folder
// elsewhere. The parent is fsynced before it returns.
// Throws platform::OsError unchanged: already-exists when any entry (folder,
// file, link) occupies the path, not-found when the parent is missing, a
// link anywhere on the parent's path as ELOOP/ENOTDIR, any other error as it
// comes. Throws std::invalid_argument for a path that is not absolute or
// does not end in a plain folder name. Creates no parent, removes nothing.
void prepare_destination_directory(const Path& directory);

}  // namespace ordwyn

#endif  // ORDWYN_DESTINATION_DESTINATION_INSPECTION_H_
