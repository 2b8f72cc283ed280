// The structural-safety decisions: hard-excluded folder names, project
// markers, and the live, fail-closed check of one path inside a root.
//
// Nothing here changes the filesystem, follows a symbolic link or raises for
// a disk condition: every OS error becomes a StructuralInspectionFailure.
// Containment is byte-exact (POSIX); a path holding a ".." component is
// never inside anything. Names are compared by their Unicode case fold; a
// name that is not valid UTF-8 equals no listed name, but a marker suffix
// (".sln", ".csproj") is matched on its longest valid tail (fail closed).
#ifndef ORDWYN_STRUCTURAL_SAFETY_STRUCTURAL_RULES_H_
#define ORDWYN_STRUCTURAL_SAFETY_STRUCTURAL_RULES_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/structural_safety/structural_protection.h"

namespace ordwyn {

// The disk reads of the live checks, replaceable so tests can reach OS
// failures. Both throw platform::OsError (or another std::exception) on
// failure.
struct StructuralFs {
  // Status of the path itself, nullopt when it does not exist (ENOENT,
  // ENOTDIR).
  std::function<std::optional<platform::FileStatus>(const Path&)> stat_no_follow_if_exists;
  // Entries of the folder (not following a link at the path), in the order
  // the OS gives; each entry's status need only carry its kind.
  std::function<std::vector<platform::DirEntry>(const Path&)> list_directory;

  // The real filesystem.
  static StructuralFs system();
};

// The listing the rules judge markers by: names and kinds only (readdir's
// d_type), see platform::list_directory_kinds.
using platform::list_directory_kinds;

// How a listed entry counts, from the listing's own facts: a symbolic link
// is neither directory nor file; every other entry is a directory when its
// kind says so and a file otherwise (FIFOs and devices included).
enum class ListedKind { directory, file, symbolic_link, vanished, unknown };
ListedKind listed_kind(const platform::DirEntry& entry);

// True when the case fold of `name` is one of HARD_EXCLUDED_DIRECTORY_NAMES.
// Pure text; the empty name (the last component of "/") is not excluded.
bool is_hard_excluded_directory_name(std::string_view name);

// The marker row and entry that make a listing's folder a protected tree.
struct MarkerMatch {
  ProjectMarkerType marker;
  std::size_t entry_index;  // into the listing
};

// The deciding marker among one listing's entries (the rules of
// classify_directory), without building any path: walkers call it per
// folder and build the protection only on a match.
std::optional<MarkerMatch> find_project_marker(std::span<const platform::DirEntry> entries);

// The protected-tree protection of `directory` given one listing of it, or
// nullopt. Rows of MARKER_DEFINITIONS are tried in table order and entries in
// listing order, so an earlier marker wins over an earlier entry. An entry
// whose kind could not be read may be either and is counted as such (fail
// closed). Reads nothing beyond `entries`.
std::optional<StructuralProtection> classify_directory(
    const Path& directory, std::span<const platform::DirEntry> entries);

// The reparse test of one path (links not followed). A path that does not
// exist is not a reparse point and has no identity; any other read error is
// the failure "could not determine reference status: <error>".
std::variant<ReferenceInspection, StructuralInspectionFailure> inspect_reference_state(
    const Path& path, const StructuralFs& fs = StructuralFs::system());

class FolderMarkerCache;

// Whether `candidate` may be organised within `root`, read fresh from disk.
// `inspect_candidate_reference` is true for an existing source file (a link
// there is refused) and false for a prospective destination (never
// inspected). Ancestors from the candidate's parent up to and including the
// root are checked nearest first: a link is a failure, a hard-excluded name
// (even of a missing ancestor) a hard exclusion, a marker among its entries
// a protected tree. With `markers`, an ancestor's entries are judged
// through that command's cache (same answers, see FolderMarkerCache); every
// status read stays fresh.
StructuralCheckResult find_structural_protection(const Path& candidate, const Path& root,
                                                 bool inspect_candidate_reference,
                                                 const StructuralFs& fs = StructuralFs::system(),
                                                 FolderMarkerCache* markers = nullptr);

// What sits at `path`, links never followed. A path holding a ".."
// component cannot be judged without following links and is
// "inspection_failed".
LeafState inspect_leaf(const Path& path, const StructuralFs& fs = StructuralFs::system());

}  // namespace ordwyn

#endif  // ORDWYN_STRUCTURAL_SAFETY_STRUCTURAL_RULES_H_
