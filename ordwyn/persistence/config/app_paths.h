// AppPaths: where the agent keeps its own state.
//
// One application-data root and the two locations derived from it, the
// database file and the vault folder. Neither can be configured on its own,
// so neither can point outside the root. AppPaths knows nothing of managed
// roots; keeping them apart from this root is registration's job.
//
// Building an AppPaths is pure: it never resolves the root, changes its case,
// tests that it exists or creates anything. Choosing the root from the
// environment and creating the folder are separate steps below, so start-up
// code can run them and tests can pass in any environment.
#ifndef ORDWYN_PERSISTENCE_CONFIG_APP_PATHS_H_
#define ORDWYN_PERSISTENCE_CONFIG_APP_PATHS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ordwyn/domain/validators.h"

namespace ordwyn {

inline constexpr std::string_view DATABASE_FILENAME = "ordwyn.sqlite3";
inline constexpr std::string_view VAULT_DIRNAME = "vault";

class AppPaths {
 public:
  // The only way to build one. Throws std::invalid_argument
  // "application-data root must be absolute, got: '<root>'" for a relative
  // root; otherwise joins the two names onto the root lexically.
  static AppPaths from_root(const Path& root);

  const Path& root() const { return root_; }
  const Path& database_path() const { return database_path_; }  // root / "ordwyn.sqlite3"
  const Path& vault_root() const { return vault_root_; }        // root / "vault"

  bool operator==(const AppPaths&) const = default;

 private:
  AppPaths() = default;

  Path root_;
  Path database_path_;
  Path vault_root_;
};

// ---------------------------------------------------------------------------
// Choosing the application-data root at start-up.

// Names the application-data folder; the desktop shell passes it on.
inline constexpr std::string_view APP_DATA_ROOT_OVERRIDE_ENV = "ORDWYN_DESKTOP_APP_DATA_ROOT";
// Folder under APPDATA.
inline constexpr std::string_view APP_DIRNAME = "Ordwyn";
// Folder under the home folder when APPDATA is unset.
inline constexpr std::string_view HOME_FALLBACK_DIRNAME = ".ordwyn";

// The environment values the choice depends on; absent means unset.
struct AppDataEnvironment {
  std::optional<std::string> app_data_root_override;  // ORDWYN_DESKTOP_APP_DATA_ROOT
  std::optional<std::string> appdata;                 // APPDATA
  std::optional<std::string> home;                    // the user's home folder
};

// The application-data root, first match wins (an empty value counts as
// unset):
//   1. the override, taken as a path as it is (no variable or '~'
//      expansion; a relative one is refused later by AppPaths::from_root);
//   2. APPDATA joined with "Ordwyn";
//   3. the home folder joined with ".ordwyn".
// Throws std::runtime_error("cannot determine the home folder: HOME is unset
// and the user has no passwd entry") when step 3 is reached without a home.
Path default_app_data_root(const AppDataEnvironment& environment);

// Looks up one environment variable; nullopt when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
// Looks up the user's home folder when HOME does not give one; nullopt when
// there is none.
using HomeLookup = std::function<std::optional<std::string>()>;

// Reads the three values through the given lookups. The home folder is HOME
// when set and not empty, else what `home_lookup` gives.
AppDataEnvironment read_app_data_environment(const EnvironmentLookup& lookup,
                                             const HomeLookup& home_lookup);
// The same from the process environment, the home falling back to the
// user's passwd entry.
AppDataEnvironment read_app_data_environment();

// AppPaths of default_app_data_root(read_app_data_environment()).
AppPaths default_app_paths();

// Creates the root folder and its missing parents (an existing folder is
// fine); each new folder is made durable before this returns. Throws
// platform::OsError when the OS refuses.
void create_app_data_root(const AppPaths& paths);

}  // namespace ordwyn

#endif  // ORDWYN_PERSISTENCE_CONFIG_APP_PATHS_H_
