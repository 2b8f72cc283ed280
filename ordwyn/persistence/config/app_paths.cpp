#include "ordwyn/persistence/config/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "ordwyn/platform/fs.h"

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

const std::string* non_empty(const std::optional<std::string>& value) {
  return value && !value->empty() ? &*value : nullptr;
}

std::optional<std::string> process_getenv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> passwd_home() {
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  while (true) {
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::string(result->pw_dir);
  }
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
  environment.home = non_empty(home) ? home : home_lookup();
  return environment;
}

AppDataEnvironment read_app_data_environment() {
  return read_app_data_environment(process_getenv, passwd_home);
}

AppPaths default_app_paths() {
  return AppPaths::from_root(default_app_data_root(read_app_data_environment()));
}

void create_app_data_root(const AppPaths& paths) { platform::create_directories(paths.root()); }

}  // namespace ordwyn
