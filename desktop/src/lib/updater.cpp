#include "desktop/src/lib/updater.h"

#include <filesystem>

#include "desktop/config/app_config.h"

namespace ordwyn::desktop {

UpdaterOptions UpdaterOptions::for_build(const std::string& executable) {
  UpdaterSettings settings = updater_settings();
  UpdaterOptions options;
  options.endpoint = settings.endpoint;
  options.pubkey = settings.pubkey;
  options.current_version = std::string(kProductVersion);
  options.install_dir = std::filesystem::path(executable).parent_path().string();
  options.target = "linux-x86_64";
  return options;
}

std::unique_ptr<UpdaterService> make_updater(UpdaterOptions) { return nullptr; }

}  // namespace ordwyn::desktop
