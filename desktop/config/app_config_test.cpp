#include "desktop/config/app_config.h"

#include <gtest/gtest.h>

namespace ordwyn::desktop {
namespace {

TEST(AppConfig, PolicyCarriesTheScriptHashInScriptSrc) {
  EXPECT_EQ(content_security_policy("'sha256-abc='"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "script-src 'self' 'sha256-abc='; connect-src 'self'");
  EXPECT_EQ(content_security_policy(""), kContentSecurityPolicy);
}

TEST(AppConfig, OnlyTheOperationsThePageUsesAreAllowed) {
  for (auto name : kAllowedCommands) EXPECT_TRUE(is_allowed_command(name)) << name;
  for (const char* name : {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|unlisten",
                           "plugin:webview|internal_toggle_devtools", "plugin:window|set_title",
                           "plugin:menu|new", "plugin:tray|new", "plugin:updater|install",
                           "plugin:updater|download", "Desktop_call", "desktop_call ", ""}) {
    EXPECT_FALSE(is_allowed_command(name)) << name;
  }
}

TEST(AppConfig, FeedUrlIsHttpsWithTheFixedPath) {
  auto settings = updater_settings();
  EXPECT_TRUE(settings.endpoint.starts_with("https://"));
  EXPECT_TRUE(settings.endpoint.ends_with("/releases/stable/latest.json"));
}

}  // namespace
}  // namespace ordwyn::desktop
