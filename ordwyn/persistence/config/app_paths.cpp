/*
 * Builds the agent's application-data paths in separate steps. from_root refuses a relative root
 * and joins the database file name and the vault folder name onto it. default_app_data_root picks
 * the root from an AppDataEnvironment, while read_app_data_environment fills that struct through
 * injected lookups; its no-argument form uses getenv and the passwd home. default_app_paths chains
 * these steps, and create_app_data_root is a separate call that touches the disk.
 */
#include "ordwyn/persistence/config/app_paths.h"

#include <cstdlib>
#include <stdexcept>

#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/user_home.h"

namespace ordwyn {

AppPaths AppPaths::from_root(const Path& root) {
  if (!is_absolute_path(root)) {
    throw std::invalid_argument("application-data root must be absolute, got: " + repr_path(root));
  }
  AppPaths paths;
  paths.root_ = root;
  paths.database_path_ = root / DATABASE_FILENAME;
  paths.vault_root_ = root / VAULT_DIRNAME;
  return paths;
}

namespace {

// The pointer points into `value` itself, so it is valid only while that optional lives and is
// unchanged.
const std::string* non_empty(const std::optional<std::string>& value) {
  return value && !value->empty() ? &*value : nullptr;
}

std::optional<std::string> process_getenv(const std::string& name) {
  // The result is copied into a std::string straight away, because later environment calls may
  // overwrite the buffer getenv returns.
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

Path default_app_data_root(const AppDataEnvironment& environment) {
  if (const std::string* root = non_empty(environment.app_data_root_override)) {
    return Path(*root);
  }
  if (const std::string* appdata = non_empty(environment.appdata)) {
    return Path(*appdata) / APP_DIRNAME;
  }
  if (const std::string* home = non_empty(environment.home)) {
    return Path(*home) / HOME_FALLBACK_DIRNAME;
  }
  throw std::runtime_error(
      "cannot determine the home folder: HOME is unset and the user has no passwd entry");
}

AppDataEnvironment read_app_data_environment(const EnvironmentLookup& lookup,
                                             const HomeLookup& home_lookup) {
  AppDataEnvironment environment;
  environment.app_data_root_override = lookup(std::string(APP_DATA_ROOT_OVERRIDE_ENV));
  environment.appdata = lookup("APPDATA");
  std::optional<std::string> home = lookup("HOME");
  // The ternary calls home_lookup only when HOME is unset or empty. For example, HOME="" with a
  // passwd home of "/var/lib/ana" gives home "/var/lib/ana".
  environment.home = non_empty(home) ? home : home_lookup();
  return environment;
}

AppDataEnvironment read_app_data_environment() {
  return read_app_data_environment(process_getenv, platform::passwd_home_directory);
}

AppPaths default_app_paths() {
  return AppPaths::from_root(default_app_data_root(read_app_data_environment()));
}

void create_app_data_root(const AppPaths& paths) { platform::create_directories(paths.root()); }

}  // namespace ordwyn
