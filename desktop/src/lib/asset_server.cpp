/*
 * Serves embedded, Brotli-compressed files by exact path match, with the query and fragment
 * removed first. An unknown path falls back to "/index.html", and a missing fallback answers 404.
 * Each hit is decompressed into a fresh body, and a damaged entry answers 500. Only an HTML answer
 * carries the policy built once in the constructor.
 */
#include "desktop/src/lib/asset_server.h"

#include <brotli/decode.h>

#include "desktop/config/app_config.h"

namespace ordwyn::desktop {

AssetServer::AssetServer(std::span<const EmbeddedAsset> assets, std::string_view script_hash_sources)
    : assets_(assets), csp_(ordwyn::desktop::content_security_policy(script_hash_sources)) {}

// Linear scan over the whole table. The first entry whose path matches wins, so with duplicate
// paths the earlier entry is the one served.
const EmbeddedAsset* AssetServer::find(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

AssetResponse AssetServer::serve(std::string_view request_path) const {
  // find_first_of gives npos when neither '?' nor '#' occurs, and substr(0, npos) keeps the whole
  // path; for example "/a.js?v=1#x" becomes "/a.js".
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  const EmbeddedAsset* asset = find(path);
  if (asset == nullptr) asset = find("/index.html");
  if (asset == nullptr) return AssetResponse{404, "text/plain; charset=utf-8", "not found", {}};

  AssetResponse response;
  // The body is pre-sized to the recorded uncompressed size. `decoded` passes that capacity in and
  // gets the written length back, so a stored size that disagrees with the data also yields 500.
  response.body.resize(asset->size);
  size_t decoded = asset->size;
  if (BrotliDecoderDecompress(asset->compressed_size, asset->data, &decoded,
                              reinterpret_cast<uint8_t*>(response.body.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset->size) {
    return AssetResponse{500, "text/plain; charset=utf-8", "embedded file is damaged", {}};
  }
  response.content_type = asset->mime_type;
  // The type prefix decides the policy, so "text/html; charset=utf-8" gets it and scripts do not.
  if (response.content_type.starts_with("text/html")) response.content_security_policy = csp_;
  return response;
}

}  // namespace ordwyn::desktop
