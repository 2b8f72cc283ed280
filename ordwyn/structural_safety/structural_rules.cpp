/*
 * Decides whether a candidate path lies under protected structure. prepare_candidate turns the
 * candidate into its ancestor chain; each ancestor then goes through inspect_reference_state, the
 * case-folded name test and a marker search over its listing (classify_directory via
 * find_project_marker) or a FolderMarkerCache. Every filesystem read goes through a StructuralFs,
 * which lets tests substitute listings or status reads. inspect_leaf uses the same no-follow
 * status read to classify a single path.
 */
#include "ordwyn/structural_safety/structural_rules.h"

#include <cerrno>
#include <string>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/path_rules.h"
#include "ordwyn/structural_safety/candidate_steps.h"
#include "ordwyn/structural_safety/folder_marker_cache.h"
#include "ordwyn/structural_safety/name_folding.h"

namespace ordwyn {

namespace {

std::string join(const std::string& directory, std::string_view name) {
  std::string out = directory;
  // Example: "/" and "x" give "/x", not "//x"; "/r" and "x" give "/r/x".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

StructuralFs StructuralFs::system() {
  return StructuralFs{
      .stat_no_follow_if_exists = [](const Path& p) { return platform::stat_no_follow_if_exists(p); },
      .list_directory = [](const Path& p) { return platform::list_directory_kinds(p); },
  };
}

ListedKind listed_kind(const platform::DirEntry& entry) {
  // An entry whose status read failed is "vanished" only for ENOENT; any other error leaves its
  // kind unknown, and the marker search then tests it both as a file and as a directory.
  if (!entry.status) return entry.stat_error == ENOENT ? ListedKind::vanished : ListedKind::unknown;
  if (entry.status->is_symlink) return ListedKind::symbolic_link;
  if (entry.status->kind == platform::FileKind::directory) return ListedKind::directory;
  return ListedKind::file;
}

bool is_hard_excluded_directory_name(std::string_view name) {
  // Names that are not valid UTF-8 equal nothing once folded, so they never match either.
  if (name.empty()) return false;
  FoldedName folded(name);
  for (std::string_view excluded : HARD_EXCLUDED_DIRECTORY_NAMES) {
    if (folded.equals(excluded)) return true;
  }
  return false;
}

std::optional<MarkerMatch> find_project_marker(std::span<const platform::DirEntry> entries) {
  // One pass over the entries: each entry can satisfy at most one row, so the
  // lowest matched row, taken at its first entry, is what a row-by-row search
  // would find.
  constexpr std::size_t kNoRow = MARKER_DEFINITIONS.size();
  std::size_t best_row = kNoRow;
  std::size_t best_entry = 0;
  // Stopping once row 0 has matched is possible because no row can beat it.
  for (std::size_t index = 0; index < entries.size() && best_row > 0; ++index) {
    const platform::DirEntry& entry = entries[index];
    ListedKind kind = listed_kind(entry);
    // A link named like a marker does not protect its folder.
    if (kind == ListedKind::symbolic_link || kind == ListedKind::vanished) continue;
    bool may_be_directory = kind == ListedKind::directory || kind == ListedKind::unknown;
    bool may_be_file = kind == ListedKind::file || kind == ListedKind::unknown;
    // A name that is not valid UTF-8 is still tested: it cannot equal a
    // marker name, but it can end with a marker suffix.
    FoldedName folded(entry.name);
    // Only rows above the current best are tried. Example: "Gemfile" at entry 0 sets row 12;
    // "package.json" at entry 3 then lowers it to row 1, entry 3.
    for (std::size_t row = 0; row < best_row; ++row) {
      const MarkerDefinition& def = MARKER_DEFINITIONS[row];
      bool match = false;
      switch (def.match_kind) {
        case MarkerMatchKind::git_dir: match = may_be_directory && folded.equals(def.pattern); break;
        case MarkerMatchKind::exact_file: match = may_be_file && folded.equals(def.pattern); break;
        case MarkerMatchKind::suffix_file: match = may_be_file && folded.ends_with(def.pattern); break;
      }
      if (match) {
        best_row = row;
        best_entry = index;
        break;
      }
    }
  }
  if (best_row == kNoRow) return std::nullopt;
  return MarkerMatch{.marker = MARKER_DEFINITIONS[best_row].marker, .entry_index = best_entry};
}

std::optional<StructuralProtection> classify_directory(
    const Path& directory, std::span<const platform::DirEntry> entries) {
  std::optional<MarkerMatch> match = find_project_marker(entries);
  if (!match) return std::nullopt;
  // The marker path uses the name as listed, not the lower-case pattern: "/p" with "Cargo.toml"
  // gives "/p/Cargo.toml".
  return StructuralProtection::protected_tree(
      directory, match->marker, Path(join(directory.native(), entries[match->entry_index].name)));
}

std::variant<ReferenceInspection, StructuralInspectionFailure> inspect_reference_state(
    const Path& path, const StructuralFs& fs) {
  // One no-follow status read answers the link test and gives the identity;
  // on Linux there are no junctions and the reparse attribute is the link.
  std::optional<platform::FileStatus> status;
  try {
    status = fs.stat_no_follow_if_exists(path);
  } catch (const std::exception& e) {
    return StructuralInspectionFailure(path,
                                       std::string("could not determine reference status: ") + e.what());
  }
  // Absent path: not a reparse point and no identity.
  if (!status) return ReferenceInspection{};
  // A link or junction carries no identity, so no caller can cache an answer under it.
  if (status->is_symlink || status->is_junction) return ReferenceInspection{.is_reparse = true};
  return ReferenceInspection{
      .is_reparse = status->has_reparse_attribute,
      .stat_identity = StatIdentity{.st_dev = status->identity.device,
                                    .st_ino = status->identity.inode,
                                    .mtime = status->modified},
  };
}

namespace structural_detail {

std::variant<AncestorChain, StructuralInspectionFailure> prepare_candidate(
    const Path& candidate, const Path& root, bool inspect_candidate_reference,
    const StructuralFs& fs) {
  // A path outside the root is refused before anything is read.
  if (!platform::is_inside(candidate, root)) {
    return StructuralInspectionFailure(candidate, std::string(kNotStrictDescendant));
  }
  std::vector<std::string_view> inner = platform::posix_components(candidate.native());
  std::vector<std::string_view> outer = platform::posix_components(root.native());
  // Same component count as the root means the candidate is the root itself, which is not a strict
  // descendant.
  if (inner.size() == outer.size()) {
    return StructuralInspectionFailure(candidate, std::string(kNotStrictDescendant));
  }

  // Lexically clean forms: a trailing slash or "." would make a status read
  // follow a link at the end of the path.
  std::vector<std::string> prefixes;
  prefixes.reserve(inner.size() + 1);
  prefixes.push_back(platform::lexically_clean(root).native());
  for (std::size_t i = outer.size(); i < inner.size(); ++i) {
    prefixes.push_back(join(prefixes.back(), inner[i]));
  }

  // The candidate itself is checked only on request; a failure is reported under the candidate's
  // path, not the cleaned one.
  if (inspect_candidate_reference) {
    auto state = inspect_reference_state(Path(prefixes.back()), fs);
    if (auto* failure = std::get_if<StructuralInspectionFailure>(&state)) {
      return StructuralInspectionFailure(candidate, failure->detail());
    }
    if (std::get<ReferenceInspection>(state).is_reparse) {
      return StructuralInspectionFailure(candidate, std::string(kCandidateIsReparse));
    }
  }

  AncestorChain chain;
  chain.reserve(prefixes.size() - 1);
  // k runs from the candidate's parent down to the root. Example: root "/r", candidate
  // "/r/a/b.txt" give prefixes "/r", "/r/a", "/r/a/b.txt" and the chain ("/r/a", "a"), ("/r",
  // "r"). When the root has no components, its name stays empty and is never excluded.
  for (std::size_t k = prefixes.size() - 1; k-- > 0;) {
    std::string name;
    if (k > 0) {
      name = inner[outer.size() + k - 1];
    } else if (!outer.empty()) {
      name = outer.back();
    }
    chain.push_back(Ancestor{.path = Path(std::move(prefixes[k])), .name = std::move(name)});
  }
  return chain;
}

}  // namespace structural_detail

StructuralCheckResult find_structural_protection(const Path& candidate, const Path& root,
                                                 bool inspect_candidate_reference,
                                                 const StructuralFs& fs,
                                                 FolderMarkerCache* markers) {
  using namespace structural_detail;
  auto prepared = prepare_candidate(candidate, root, inspect_candidate_reference, fs);
  if (auto* failure = std::get_if<StructuralInspectionFailure>(&prepared)) return std::move(*failure);

  for (const Ancestor& ancestor : std::get<AncestorChain>(prepared)) {
    auto state = inspect_reference_state(ancestor.path, fs);
    if (auto* failure = std::get_if<StructuralInspectionFailure>(&state)) return std::move(*failure);
    const ReferenceInspection& reference = std::get<ReferenceInspection>(state);
    if (reference.is_reparse) {
      return StructuralInspectionFailure(ancestor.path, std::string(kAncestorIsReparse));
    }
    // The name test runs before the existence of the ancestor is known, so a missing folder named
    // "build" still protects.
    if (is_hard_excluded_directory_name(ancestor.name)) {
      return StructuralProtection::hard_exclusion(ancestor.path, ancestor.name);
    }
    std::optional<StructuralProtection> protection;
    try {
      // markers is used only when an identity exists; otherwise, or when markers is null, the
      // folder is listed directly.
      if (markers != nullptr && reference.stat_identity) {
        protection = markers->marker_answer(ancestor.path, *reference.stat_identity, fs);
      } else {
        protection = classify_directory(ancestor.path, fs.list_directory(ancestor.path));
      }
    } catch (const platform::OsError& e) {
      // A folder gone before its listing is skipped and the walk goes on to the next ancestor.
      if (e.error_number() == ENOENT) continue;
      return StructuralInspectionFailure(ancestor.path, e.what());
    } catch (const std::exception& e) {
      return StructuralInspectionFailure(ancestor.path, e.what());
    }
    if (protection) return std::move(*protection);
  }
  return std::monostate{};
}

LeafState inspect_leaf(const Path& path, const StructuralFs& fs) {
  // Paths containing ".." are refused before any read.
  if (platform::has_dotdot_component(path.native())) return LeafState::inspection_failed;
  Path clean = platform::lexically_clean(path);
  std::optional<platform::FileStatus> status;
  try {
    status = fs.stat_no_follow_if_exists(clean);
  } catch (const std::exception&) {
    return LeafState::inspection_failed;
  }
  if (!status) return LeafState::absent;
  if (status->is_symlink || status->is_junction || status->has_reparse_attribute) {
    return LeafState::reparse_point;
  }
  switch (status->kind) {
    case platform::FileKind::directory: return LeafState::normal_directory;
    case platform::FileKind::regular: return LeafState::normal_file;
    // Kinds other than directory and regular file count as failed inspection.
    default: return LeafState::inspection_failed;
  }
}

}  // namespace ordwyn
