// The desktop program's fixed configuration: product identity, the one
// window, the page's content security policy, the updater settings and the
// framework operations the page may call. Nothing here changes without a
// rebuild; there is no user settings file.
#ifndef ORDWYN_DESKTOP_CONFIG_APP_CONFIG_H_
#define ORDWYN_DESKTOP_CONFIG_APP_CONFIG_H_

#include <array>
#include <string>
#include <string_view>

namespace ordwyn::desktop {

inline constexpr std::string_view kProductName = "VORLEN";
inline constexpr std::string_view kProductVersion = "0.1.1";
inline constexpr std::string_view kIdentifier = "com.tramu.vorlen";
inline constexpr std::string_view kPackageDescription = "VORLEN desktop application";
inline constexpr std::string_view kPackageName = "desktop";

struct WindowSettings {
  std::string_view label = "main";
  std::string_view content = "index.html";
  std::string_view title = "VORLEN";
  int width = 960;
  int height = 600;
  int min_width = 960;
  int min_height = 600;
  bool resizable = true;
  bool decorations = true;
};
inline constexpr WindowSettings kMainWindow{};

// The policy the page is served with, before the script's hash source is
// added to script-src.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "script-src 'self'; connect-src 'self'";

// `kContentSecurityPolicy` with `script_hash_sources` (space-separated
// 'sha256-…' sources) appended to its script-src.
std::string content_security_policy(std::string_view script_hash_sources);

// The release feed's path on the update host.
inline constexpr std::string_view kUpdateFeedPath = "/releases/stable/latest.json";

struct UpdaterSettings {
  std::string endpoint;  // https://<host>/releases/stable/latest.json
  std::string pubkey;    // base64 of a minisign public-key file
};
// The build's updater settings (host and key are build settings).
UpdaterSettings updater_settings();

// Framework operations the page may call besides nothing else. Event emit,
// devtools toggles, window mutators and menu/tray creation are left out: any
// script in the page could use them (emit would forge agent progress).
inline constexpr std::array<std::string_view, 7> kAllowedCommands = {
    "desktop_call",
    "plugin:dialog|open",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
    "plugin:resources|close",
    "plugin:process|restart",
    "plugin:event|listen",
};

bool is_allowed_command(std::string_view name);

// The origin the window loads the embedded files from.
inline constexpr std::string_view kAppScheme = "vorlen";
inline constexpr std::string_view kAppOrigin = "vorlen://app";

// The interface's development server (`npm run dev` in desktop/ui), which a
// development build loads instead of the embedded files.
inline constexpr std::string_view kDevelopmentOrigin = "http://localhost:1420";

// The address the window opens: the development server's page in a
// development build, else the embedded "index.html".
std::string start_url(bool development_build);

// The origin whose pages the window shows and lets call the bridge, for the
// same two kinds of build.
std::string_view page_origin(bool development_build);

// The program's icons, relative to the desktop folder of the source tree and
// to the installed program's folder: 32x32, 128x128 and 256x256 (the 2x
// form of 128x128) images, then the macOS and Windows icon files.
inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_CONFIG_APP_CONFIG_H_
