// The self-updater behind the page's update card.
//
// check: fetches the release manifest (HTTPS only; plain HTTP only to a
// loopback address in test builds) and offers its version when it is newer
// than the running one. download_and_install: downloads the package, checks
// its minisign signature against the build's public key and that the
// signed trusted comment names the offered version, then extracts it beside
// the install folder and swaps the two folders atomically. Nothing touches
// the install folder before the signature has been verified. cancel (the
// program is closing) ends transfers in flight within about a second, even
// stalled ones, and no swap begins after it.
#ifndef ORDWYN_DESKTOP_LIB_UPDATER_H_
#define ORDWYN_DESKTOP_LIB_UPDATER_H_

#include <memory>
#include <optional>
#include <string_view>
#include <string>

#include "desktop/src/lib/bridge_router.h"

namespace ordwyn::desktop {

struct UpdaterOptions {
  std::string endpoint;         // manifest URL
  std::string pubkey;           // base64 of a minisign public-key file
  std::string current_version;  // "0.1.1"
  std::string install_dir;      // the folder swapped by an install
  std::string target;           // manifest platform key, e.g. "linux-x86_64"
  bool allow_loopback_http = false;

  // The build's settings for a program installed at `executable`.
  static UpdaterOptions for_build(const std::string& executable);
};

std::unique_ptr<UpdaterService> make_updater(UpdaterOptions options);

// Compares two semantic versions ("1.2.3", optionally "-pre" and "+build");
// nullopt when either is not one. A pre-release sorts before its release.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The value of "version:<v>" in a signed trusted comment, if present.
std::optional<std::string> trusted_comment_version(std::string_view comment);

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_LIB_UPDATER_H_
