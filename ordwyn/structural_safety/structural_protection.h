// What keeps a folder out of organisation, and the fixed tables behind it.
//
// Two independent rules protect software and tool trees:
//  - hard exclusion: a directory whose name (case-folded) is one of
//    HARD_EXCLUDED_DIRECTORY_NAMES is never listed or read;
//  - protected tree: a directory whose own entries include a project marker
//    (MARKER_DEFINITIONS) is protected with everything below it.
// A StructuralInspectionFailure (something could not be proven safe) counts
// exactly like a protection at every caller.
#ifndef ORDWYN_STRUCTURAL_SAFETY_STRUCTURAL_PROTECTION_H_
#define ORDWYN_STRUCTURAL_SAFETY_STRUCTURAL_PROTECTION_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

// Held in lower case; compared with the case-folded directory name.
inline constexpr std::array<std::string_view, 11> HARD_EXCLUDED_DIRECTORY_NAMES{
    "dist", "venv", "build", "target", "vendor", "node_modules",
    ".git", ".idea", ".venv", ".gradle", ".vscode",
};

enum class ProjectMarkerType {
  git,
  package_json,
  pyproject_toml,
  cargo_toml,
  go_mod,
  pom_xml,
  build_gradle,
  settings_gradle,
  dotnet_solution,
  dotnet_project,
  cmake_lists,
  composer_json,
  gemfile,
};

template <>
struct EnumText<ProjectMarkerType> {
  static constexpr std::string_view name = "ProjectMarkerType";
  static constexpr std::array<std::string_view, 13> values{
      "git",          "package_json",    "pyproject_toml",  "cargo_toml",     "go_mod",
      "pom_xml",      "build_gradle",    "settings_gradle", "dotnet_solution", "dotnet_project",
      "cmake_lists",  "composer_json",   "gemfile",
  };
};

enum class MarkerMatchKind {
  git_dir,      // a directory of exactly that name
  exact_file,   // a file of exactly that name
  suffix_file,  // a file whose name ends with the pattern
};

template <>
struct EnumText<MarkerMatchKind> {
  static constexpr std::string_view name = "MarkerMatchKind";
  static constexpr std::array<std::string_view, 3> values{"git_dir", "exact_file", "suffix_file"};
};

struct MarkerDefinition {
  ProjectMarkerType marker;
  MarkerMatchKind match_kind;
  std::string_view pattern;  // lower case
};

// Table order decides which marker is reported when several are present.
inline constexpr std::array<MarkerDefinition, 13> MARKER_DEFINITIONS{{
    {ProjectMarkerType::git, MarkerMatchKind::git_dir, ".git"},
    {ProjectMarkerType::package_json, MarkerMatchKind::exact_file, "package.json"},
    {ProjectMarkerType::pyproject_toml, MarkerMatchKind::exact_file, "pyproject.toml"},
    {ProjectMarkerType::cargo_toml, MarkerMatchKind::exact_file, "cargo.toml"},
    {ProjectMarkerType::go_mod, MarkerMatchKind::exact_file, "go.mod"},
    {ProjectMarkerType::pom_xml, MarkerMatchKind::exact_file, "pom.xml"},
    {ProjectMarkerType::build_gradle, MarkerMatchKind::exact_file, "build.gradle"},
    {ProjectMarkerType::settings_gradle, MarkerMatchKind::exact_file, "settings.gradle"},
    {ProjectMarkerType::dotnet_solution, MarkerMatchKind::suffix_file, ".sln"},
    {ProjectMarkerType::dotnet_project, MarkerMatchKind::suffix_file, ".csproj"},
    {ProjectMarkerType::cmake_lists, MarkerMatchKind::exact_file, "cmakelists.txt"},
    {ProjectMarkerType::composer_json, MarkerMatchKind::exact_file, "composer.json"},
    {ProjectMarkerType::gemfile, MarkerMatchKind::exact_file, "gemfile"},
}};

enum class StructuralProtectionKind { protected_tree, hard_exclusion };

template <>
struct EnumText<StructuralProtectionKind> {
  static constexpr std::string_view name = "StructuralProtectionKind";
  static constexpr std::array<std::string_view, 2> values{"protected_tree", "hard_exclusion"};
};

// One shape for both kinds. A protected tree carries `marker` and
// `marker_path` (the directory joined with the marker entry's listed name);
// a hard exclusion carries `excluded_name` (the directory's last component
// as the path writes it).
class StructuralProtection {
 public:
  static StructuralProtection protected_tree(Path root_path, ProjectMarkerType marker,
                                             Path marker_path);
  static StructuralProtection hard_exclusion(Path root_path, std::string excluded_name);

  StructuralProtectionKind kind() const { return kind_; }
  const Path& root_path() const { return root_path_; }
  const std::optional<ProjectMarkerType>& marker() const { return marker_; }
  const std::optional<Path>& marker_path() const { return marker_path_; }
  const std::optional<std::string>& excluded_name() const { return excluded_name_; }

  bool operator==(const StructuralProtection&) const = default;

 private:
  StructuralProtection() = default;

  StructuralProtectionKind kind_ = StructuralProtectionKind::protected_tree;
  Path root_path_;
  std::optional<ProjectMarkerType> marker_;
  std::optional<Path> marker_path_;
  std::optional<std::string> excluded_name_;
};

// A check that could not be completed: the path concerned and an English
// technical detail for audit records. Callers treat it like a protection.
class StructuralInspectionFailure {
 public:
  StructuralInspectionFailure(Path path, std::string detail)
      : path_(std::move(path)), detail_(std::move(detail)) {}

  const Path& path() const { return path_; }
  const std::string& detail() const { return detail_; }

  bool operator==(const StructuralInspectionFailure&) const = default;

 private:
  Path path_;
  std::string detail_;
};

// Outcome of a structural check of one path: eligible (monostate), a
// protection, or a failure to prove safety.
using StructuralCheckResult =
    std::variant<std::monostate, StructuralProtection, StructuralInspectionFailure>;

inline bool is_eligible(const StructuralCheckResult& result) {
  return std::holds_alternative<std::monostate>(result);
}

// Three facts of one status read of a directory, links not followed; known
// together or not at all. Times carry microseconds.
struct StatIdentity {
  std::uint64_t st_dev = 0;
  std::uint64_t st_ino = 0;
  UtcTime mtime;
  bool operator==(const StatIdentity&) const = default;
};

// The reparse test of one path: a symbolic link (the only reparse point on
// Linux) has no identity; neither has a path that does not exist.
struct ReferenceInspection {
  bool is_reparse = false;
  std::optional<StatIdentity> stat_identity;
  bool operator==(const ReferenceInspection&) const = default;
};

// One entry of the ancestor cache of ScanStructuralContext; an absent fact
// means the ancestor was clear.
struct CachedAncestorFact {
  std::string name;
  UtcTime mtime;
  std::optional<StructuralProtection> fact;
};

// What sits at one path, links never followed.
enum class LeafState { absent, normal_directory, normal_file, reparse_point, inspection_failed };

template <>
struct EnumText<LeafState> {
  static constexpr std::string_view name = "LeafState";
  static constexpr std::array<std::string_view, 5> values{
      "absent", "normal_directory", "normal_file", "reparse_point", "inspection_failed"};
};

}  // namespace ordwyn

#endif  // ORDWYN_STRUCTURAL_SAFETY_STRUCTURAL_PROTECTION_H_
