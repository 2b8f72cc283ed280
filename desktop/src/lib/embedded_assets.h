// The interface files compiled into the program (Brotli-compressed), and
// the CSP hash sources of its script. The table is generated at build time
// from the interface build folder.
#ifndef ORDWYN_DESKTOP_LIB_EMBEDDED_ASSETS_H_
#define ORDWYN_DESKTOP_LIB_EMBEDDED_ASSETS_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace ordwyn::desktop {

struct EmbeddedAsset {
  const char* path;  // absolute, e.g. "/index.html"
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;
  const char* mime_type;
};

std::span<const EmbeddedAsset> embedded_assets();
// Space-separated 'sha256-<base64>' sources of the interface's script(s).
std::string_view embedded_script_hash_sources();

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_LIB_EMBEDDED_ASSETS_H_
