/*
 * Checks the fixed configuration against exact expected strings, then opens the icon files listed
 * for bundling and decodes them with gdk-pixbuf. The PNG icons are compared to the sizes in their
 * names. For the Windows and macOS icon files, the tests walk each container's directory by hand
 * with the byte readers below, decode every embedded image and require a set of edge lengths to be
 * present. Icons are read from DESKTOP_SOURCE_DIR, so the tests depend on the source tree being
 * present.
 */
#include "desktop/config/app_config.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace ordwyn::desktop {
namespace {

std::string read_icon(std::string_view name) {
  std::ifstream in(std::string(DESKTOP_SOURCE_DIR) + "/" + std::string(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The width and height gdk-pixbuf decodes `bytes` to (as `type` when
// given), or nullopt when they do not decode.
std::optional<std::pair<int, int>> decoded_size(std::string_view bytes, const char* type = nullptr) {
  // A given type forces that format; without one the loader guesses it from the bytes.
  GdkPixbufLoader* loader =
      type != nullptr ? gdk_pixbuf_loader_new_with_type(type, nullptr) : gdk_pixbuf_loader_new();
  if (loader == nullptr) return std::nullopt;
  // Both the write and the close must succeed; close finishes the decode, so a truncated image
  // fails here rather than giving a partial pixbuf.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  std::optional<std::pair<int, int>> size;
  // The pixbuf belongs to the loader, so only the loader is released.
  if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    size = std::pair(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  }
  g_object_unref(loader);
  return size;
}

// Reads n bytes at `at` as little-endian, starting from the highest byte: bytes 10 00 give 16.
std::uint32_t le(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Reads four bytes at `at` as big-endian, the byte order of the macOS icon file's lengths.
std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST(AppConfig, PolicyCarriesTheScriptHashInScriptSrc) {
  EXPECT_EQ(content_security_policy("'sha256-abc='"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "script-src 'self' 'sha256-abc='; connect-src 'self'");
  // An empty source list leaves the base policy unchanged.
  EXPECT_EQ(content_security_policy(""), kContentSecurityPolicy);
}

TEST(AppConfig, OnlyTheOperationsThePageUsesAreAllowed) {
  for (auto name : kAllowedCommands) EXPECT_TRUE(is_allowed_command(name)) << name;
  // Near misses must fail: other event operations, an updater step split in two, a changed letter
  // case, a trailing space and the empty name.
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

TEST(AppConfig, StartUrlIsTheDevelopmentServerOnlyInADevelopmentBuild) {
  EXPECT_EQ(start_url(false), "vorlen://app/index.html");
  EXPECT_EQ(page_origin(false), "vorlen://app");
  // The port and path of the interface's `npm run dev`.
  EXPECT_EQ(start_url(true), "http://localhost:1420/");
  EXPECT_EQ(page_origin(true), "http://localhost:1420");
}

TEST(AppConfig, ThePngIconsDecodeToTheSizesTheirNamesGive) {
  // The 2x form of 128x128 must decode at double size, 256.
  const std::map<std::string_view, int> sizes = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  for (const auto& [name, size] : sizes) {
    EXPECT_NE(std::find(kBundleIcons.begin(), kBundleIcons.end(), name), kBundleIcons.end()) << name;
    EXPECT_EQ(decoded_size(read_icon(name), "png"), std::pair(size, size)) << name;
  }
}

TEST(AppConfig, EveryImageOfTheWindowsIconFileDecodesToItsListedSize) {
  ASSERT_NE(std::find(kBundleIcons.begin(), kBundleIcons.end(), "icons/icon.ico"), kBundleIcons.end());
  std::string ico = read_icon("icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  // The directory opens with a zero reserved word, the type and the image count, each two bytes,
  // then 16-byte entries.
  ASSERT_EQ(le(ico, 0, 2), 0u);
  ASSERT_EQ(le(ico, 2, 2), 1u);  // an icon, not a cursor
  std::uint32_t count = le(ico, 4, 2);
  ASSERT_GE(ico.size(), 6u + 16u * count);
  std::set<int> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view entry(ico.data() + 6 + 16 * i, 16);
    // A width or height byte of 0 stands for 256.
    int width = le(entry, 0, 1) == 0 ? 256 : static_cast<int>(le(entry, 0, 1));
    int height = le(entry, 1, 1) == 0 ? 256 : static_cast<int>(le(entry, 1, 1));
    // Bytes 8 to 11 of the entry give the image's length and bytes 12 to 15 its offset in the
    // file.
    std::uint32_t length = le(entry, 8, 4);
    std::uint32_t offset = le(entry, 12, 4);
    ASSERT_LE(std::uint64_t{offset} + length, ico.size()) << "image " << i;
    // An image is a whole PNG file or a bitmap; a bitmap is decoded as a
    // one-image icon file.
    std::string image = ico.substr(offset, length);
    std::optional<std::pair<int, int>> size;
    if (image.starts_with("\x89PNG")) {
      size = decoded_size(image, "png");
    } else {
      // Builds a one-image directory: the first four header bytes, a count of 1, the entry's first
      // 12 bytes, then a new offset.
      std::string single = ico.substr(0, 4) + std::string("\x01\x00", 2) + std::string(entry.substr(0, 12));
      std::uint32_t at = 6 + 16;
      // The offset is 6 + 16 = 22, the size of the header plus one entry, so the image follows at
      // once; it is written little-endian as 16 00 00 00.
      for (int b = 0; b < 4; ++b) single += static_cast<char>(at >> (8 * b) & 0xff);
      size = decoded_size(single + image, "ico");
    }
    EXPECT_EQ(size, std::pair(width, height)) << "image " << i;
    EXPECT_EQ(width, height);
    seen.insert(width);
  }
  // These sizes must each appear at least once, whatever else the file holds.
  for (int size : {16, 32, 48, 256}) EXPECT_TRUE(seen.count(size)) << size;
}

TEST(AppConfig, EveryImageOfTheMacIconFileDecodesToItsTypesSize) {
  ASSERT_NE(std::find(kBundleIcons.begin(), kBundleIcons.end(), "icons/icon.icns"), kBundleIcons.end());
  const std::map<std::string, int> type_sizes = {
      {"icp4", 16}, {"icp5", 32}, {"icp6", 64},  {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
      {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
  std::string icns = read_icon("icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  ASSERT_EQ(icns.substr(0, 4), "icns");
  // The big-endian length in the header must equal the whole file's size.
  ASSERT_EQ(be32(icns, 4), icns.size());
  std::set<int> seen;
  // Each entry is a 4-byte type and a 4-byte length that counts those 8 header bytes, then PNG
  // data; requiring length of at least 8 keeps `at` moving forward.
  for (std::size_t at = 8; at < icns.size();) {
    ASSERT_LE(at + 8, icns.size());
    std::string type = icns.substr(at, 4);
    std::uint32_t length = be32(icns, at + 4);
    ASSERT_GE(length, 8u) << type;
    ASSERT_LE(at + length, icns.size()) << type;
    auto size = type_sizes.find(type);
    // Any type missing from the table fails the test, so a new image kind must be added there.
    ASSERT_NE(size, type_sizes.end()) << "unexpected entry " << type;
    EXPECT_EQ(decoded_size(std::string_view(icns).substr(at + 8, length - 8), "png"),
              std::pair(size->second, size->second))
        << type;
    seen.insert(size->second);
    at += length;
  }
  for (int size : {16, 32, 128, 256, 512}) EXPECT_TRUE(seen.count(size)) << size;
}

}  // namespace
}  // namespace ordwyn::desktop
