// Build step: turns the interface build folder into a C++ table of
// Brotli-compressed files plus the CSP hash source of its script(s).
//
// Usage: desktop-embed-assets <dist folder> <output .cpp>
// Fails (non-zero, one clear line) when the folder has no index.html.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string mime_for(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".json") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string hash_source(const std::string& content) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: desktop-embed-assets <dist folder> <output .cpp>\n";
    return 2;
  }
  fs::path dist = argv[1];
  if (!fs::is_regular_file(dist / "index.html")) {
    std::cerr << "error: the interface build " << dist
              << " has no index.html; build it first (cd desktop/ui && npm ci && npm run build)\n";
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated from the interface build; do not edit.\n"
      << "#include \"desktop/src/lib/embedded_assets.h\"\n\n"
      << "namespace ordwyn::desktop {\nnamespace {\n";
  std::string hashes;
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Strings here are built by appending: GCC 12 at -O2 and above flags a literal + std::string
    // with a false -Wrestrict.
    std::string key("/");
    key.append(fs::relative(files[i], dist).generic_string());
    std::string content = read_all(files[i]);
    std::vector<uint8_t> compressed(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    size_t compressed_size = compressed.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               content.size(), reinterpret_cast<const uint8_t*>(content.data()),
                               &compressed_size, compressed.data())) {
      std::cerr << "error: cannot compress " << files[i] << "\n";
      return 1;
    }
    out << "const unsigned char kData" << i << "[] = {";
    for (size_t k = 0; k < compressed_size; ++k) {
      if (k % 24 == 0) out << "\n";
      out << static_cast<unsigned>(compressed[k]) << ",";
    }
    out << "};\n";
    if (key.starts_with("/assets/") && key.ends_with(".js")) {
      if (!hashes.empty()) hashes += " ";
      hashes += hash_source(content);
    }
    std::string row("{");
    row.append(c_string(key)).append(", kData").append(std::to_string(i)).append(", ");
    row.append(std::to_string(compressed_size)).append(", ").append(std::to_string(content.size())).append(", ");
    row.append(c_string(mime_for(key))).append("}");
    rows.push_back(std::move(row));
  }
  out << "const EmbeddedAsset kAssets[] = {\n";
  for (const auto& row : rows) out << "  " << row << ",\n";
  out << "};\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n"
      << "std::string_view embedded_script_hash_sources() { return " << c_string(hashes) << "; }\n"
      << "}  // namespace ordwyn::desktop\n";

  std::string text = out.str();
  fs::path output = argv[2];
  if (fs::exists(output) && read_all(output) == text) return 0;  // keep the timestamp
  std::ofstream(output, std::ios::binary | std::ios::trunc) << text;
  return 0;
}
