/*
 * Builds a two-entry table whose data is compressed at test time with the same Brotli library. It
 * then checks typed serving, the index fallback with its policy, and the 500 answer for
 * undecodable data.
 */
#include "desktop/src/lib/asset_server.h"

#include <brotli/encode.h>

#include <vector>

#include <gtest/gtest.h>

namespace ordwyn::desktop {
namespace {

// `size` passes the buffer's capacity in and receives the compressed length, which the resize then
// trims to. The 16 extra bytes are only slack above the library's bound.
std::vector<unsigned char> compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Member order matters here. The compressed vectors are built from the strings declared above
// them, table_ points into those vectors, and server_ comes last so its span sees a finished
// table_.
class AssetServerTest : public ::testing::Test {
 protected:
  std::string page_ = "<!doctype html><title>VORLEN</title>";
  std::string script_ = "console.log('x')";
  std::vector<unsigned char> page_data_ = compress(page_);
  std::vector<unsigned char> script_data_ = compress(script_);
  std::vector<EmbeddedAsset> table_ = {
      {"/index.html", page_data_.data(), page_data_.size(), page_.size(), "text/html; charset=utf-8"},
      {"/assets/index-1.js", script_data_.data(), script_data_.size(), script_.size(),
       "text/javascript; charset=utf-8"},
  };
  // This hash source reappears inside the exact policy text that the fallback test expects.
  AssetServer server_{table_, "'sha256-abc'"};
};

TEST_F(AssetServerTest, ServesFilesWithTheirType) {
  // The "?v=2" query is stripped before lookup, so this still finds "/assets/index-1.js".
  auto js = server_.serve("/assets/index-1.js?v=2");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, script_);
  EXPECT_EQ(js.content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(js.content_security_policy.has_value());
}

TEST_F(AssetServerTest, UnknownPathsGetThePageWithItsPolicy) {
  // "/index.html" matches directly, while the other three are absent from the table and fall back
  // to it, so all four must carry the HTML policy.
  for (const char* path : {"/", "/history", "/index.html", "/assets/missing.js"}) {
    auto page = server_.serve(path);
    EXPECT_EQ(page.body, page_) << path;
    ASSERT_TRUE(page.content_security_policy.has_value());
    EXPECT_EQ(*page.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "script-src 'self' 'sha256-abc'; connect-src 'self'");
  }
}

TEST_F(AssetServerTest, ADamagedFileIsAnErrorNotATruncatedBody) {
  std::vector<unsigned char> junk = {1, 2, 3};
  // Three junk bytes with a declared size of 10 cannot decode to exactly 10 bytes. The request "/"
  // falls back to this entry, so the answer must be 500.
  std::vector<EmbeddedAsset> bad = {{"/index.html", junk.data(), junk.size(), 10, "text/html"}};
  AssetServer server(bad, "");
  EXPECT_EQ(server.serve("/").status, 500);
}

}  // namespace
}  // namespace ordwyn::desktop
