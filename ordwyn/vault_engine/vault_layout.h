// The vault's folder layout, its path rules and its safety rules.
//
// The vault lives in the application-data folder, outside every managed
// root:
//
//   <vault_root>/objects/<2 hex>/<64 hex>   one object: the bytes whose
//                                           SHA-256 is its name
//   <vault_root>/tmp/<32 hex>.partial       staging file of one capture
//
// No function here takes a path from its caller for an object: every object
// path is derived from a validated digest, every staging path from a fresh
// random UUID. The path functions are pure; the safety functions read the
// disk and, for ensure_vault_layout, create the three vault folders.
#ifndef ORDWYN_VAULT_ENGINE_VAULT_LAYOUT_H_
#define ORDWYN_VAULT_ENGINE_VAULT_LAYOUT_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ordwyn/domain/validators.h"
#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/scanner/sandbox_root.h"

namespace ordwyn {

inline constexpr std::string_view OBJECTS_DIRNAME = "objects";
inline constexpr std::string_view TMP_DIRNAME = "tmp";
inline constexpr std::string_view VAULT_ENGINE_ID = "v1";

// The application-data root and a managed root overlap, or a vault folder is
// a symbolic link. Raised while an engine is built, never by a capture.
class InvalidVaultConfigurationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws std::invalid_argument "not a validated sha256 digest: '<value>'"
// unless `digest` is exactly 64 characters of 0-9 and a-f.
const std::string& ensure_vault_digest(const std::string& digest);

Path objects_root(const AppPaths& paths);
Path tmp_dir(const AppPaths& paths);
// objects/<first two digits of the digest>
Path object_prefix_dir(const AppPaths& paths, const std::string& digest);
// objects/<prefix>/<digest>
Path object_abs_path(const AppPaths& paths, const std::string& digest);
// "objects/<prefix>/<digest>", always with '/'; the vault_object_path of
// results and events.
std::string object_relative_path(const std::string& digest);
// tmp/<32 hex digits of a new v4 UUID>.partial
Path new_temp_path(const AppPaths& paths);

// Throws InvalidVaultConfigurationError when the application-data root and
// the managed root, both resolved without requiring them to exist, are
// equal or one lies inside the other. A root that cannot be resolved, or
// whose resolution still holds "..", is refused too.
void ensure_disjoint_roots(const AppPaths& paths, const SandboxRoot& sandbox);

// True when the entry at `path`, read without following it, is a symbolic
// link. A missing entry is not; any other failure to read it counts as
// unsafe (fail closed).
bool is_unsafe_reparse_point(const Path& path);

// The first of vault root, "objects" and "tmp" that is a symbolic link
// (dangling ones included), or nullopt. Prefix folders are not swept.
std::optional<Path> find_unsafe_vault_reparse_point(const AppPaths& paths);

// Construction sequence of the vault engine: disjoint roots, no linked vault
// folder, then the three folders created where missing (parents included)
// and made durable. Throws InvalidVaultConfigurationError; OS errors while
// creating a folder pass as platform::OsError.
void ensure_vault_layout(const AppPaths& paths, const SandboxRoot& sandbox);

}  // namespace ordwyn

#endif  // ORDWYN_VAULT_ENGINE_VAULT_LAYOUT_H_
