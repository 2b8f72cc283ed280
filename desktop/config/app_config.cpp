/*
 * Derives the runtime configuration strings from the header's constants and the update host and
 * key build macros: the page's security policy with script hashes spliced in, the updater
 * endpoint, the command allow-list check and the window's start address.
 */
#include "desktop/config/app_config.h"

#include <algorithm>

#ifndef ORDWYN_UPDATE_HOST
#define ORDWYN_UPDATE_HOST "updates.vorlen.invalid"
#endif
#ifndef ORDWYN_UPDATE_PUBKEY
#define ORDWYN_UPDATE_PUBKEY ""
#endif

namespace ordwyn::desktop {

std::string content_security_policy(std::string_view script_hash_sources) {
  std::string policy(kContentSecurityPolicy);
  if (script_hash_sources.empty()) return policy;
  const std::string marker = "script-src 'self'";
  auto at = policy.find(marker);
  // Built by appending: GCC 12 at -O2 and above flags `" " + std::string(...)` with a false -Wrestrict.
  std::string sources(" ");
  sources.append(script_hash_sources);
  // Puts one space and the sources right after the marker, so "'sha256-abc='" turns "script-src
  // 'self';" into "script-src 'self' 'sha256-abc=';".
  policy.insert(at + marker.size(), sources);
  return policy;
}

UpdaterSettings updater_settings() {
  // The adjacent literals join the scheme and host at compile time, then the feed path is
  // appended.
  return UpdaterSettings{"https://" ORDWYN_UPDATE_HOST + std::string(kUpdateFeedPath),
                         ORDWYN_UPDATE_PUBKEY};
}

bool is_allowed_command(std::string_view name) {
  return std::find(kAllowedCommands.begin(), kAllowedCommands.end(), name) != kAllowedCommands.end();
}

std::string start_url(bool development_build) {
  return std::string(page_origin(development_build)) + (development_build ? "/" : "/index.html");
}

std::string_view page_origin(bool development_build) {
  return development_build ? kDevelopmentOrigin : kAppOrigin;
}

}  // namespace ordwyn::desktop
