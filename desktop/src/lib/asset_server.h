// AssetServer: answers the page's requests from a table of embedded files.
//
// A path not in the table is answered with "/index.html" (the page routes
// by itself). An HTML answer carries the content security policy with the
// script's hash source. The query and fragment of a request are ignored.
#ifndef ORDWYN_DESKTOP_LIB_ASSET_SERVER_H_
#define ORDWYN_DESKTOP_LIB_ASSET_SERVER_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/src/lib/embedded_assets.h"

namespace ordwyn::desktop {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML only
};

class AssetServer {
 public:
  AssetServer(std::span<const EmbeddedAsset> assets, std::string_view script_hash_sources);

  // The answer for a request path such as "/assets/x.js?v=1". A file that
  // cannot be decompressed answers 500 rather than a truncated body.
  AssetResponse serve(std::string_view request_path) const;

  const std::string& content_security_policy() const { return csp_; }

 private:
  const EmbeddedAsset* find(std::string_view path) const;

  std::span<const EmbeddedAsset> assets_;
  std::string csp_;
};

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_LIB_ASSET_SERVER_H_
