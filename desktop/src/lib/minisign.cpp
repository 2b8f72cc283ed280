/*
 * Parses minisign public keys and signature files and checks both Ed25519 signatures in a
 * signature file with libsodium. lines_of splits text into lines without line endings or trailing
 * blank lines. decode_base64 turns a line into raw bytes. parse_minisign_public_key and
 * verify_minisign then check fixed byte layouts. Every libsodium use is preceded by sodium_ready.
 */
#include "desktop/src/lib/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace ordwyn::desktop {

namespace {

// Splits on '\n' and drops one trailing '\r', so CRLF text reads the same. Looping while at <=
// size yields a last, possibly empty, piece after a final newline: "a\nb\n" gives "a", "b", "",
// and the loop below removes the "".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// sodium_init returns 0 on first success, 1 when already initialised and -1 on failure, so any
// non-negative result counts as ready.
bool sodium_ready() { return sodium_init() >= 0; }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Decoded bytes are never more than the base64 characters, so a buffer of text.size() always
  // fits; it is cut to the real length afterwards.
  std::string out(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Spaces, tabs and line endings are skipped. The end-pointer test refuses input that the decoder
  // did not consume to its last character.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string* error) {
  std::string key_line;
  std::string candidate(text);
  if (candidate.find("untrusted comment:") == std::string::npos) {
    // Either the key line itself or base64 of the whole key file.
    auto decoded = decode_base64(candidate);
    // Text without the marker is either a bare key line or base64 of a whole key file. The decoded
    // text replaces it only when it holds the marker; otherwise the text is kept as the key line.
    if (decoded && decoded->find("untrusted comment:") != std::string::npos) candidate = *decoded;
  }
  auto lines = lines_of(candidate);
  // In a key file the key is the second line. A single line is taken as the key itself. Anything
  // else is refused, including empty text, which has no lines.
  if (lines.size() >= 2 && lines[0].starts_with("untrusted comment:")) {
    key_line = lines[1];
  } else if (lines.size() == 1) {
    key_line = lines[0];
  } else {
    *error = "the public key is not in minisign form";
    return std::nullopt;
  }
  auto raw = decode_base64(key_line);
  // The raw key is 42 bytes: the algorithm bytes "Ed", an 8-byte key id at offset 2 and the
  // 32-byte Ed25519 public key at offset 10.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    *error = "the public key is not a minisign Ed25519 key";
    return std::nullopt;
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                                           std::string_view signature_text,
                                           std::string* trusted_comment) {
  // A returned string is the failure reason; only nullopt means the signature holds.
  if (!sodium_ready()) return "the signature library cannot start";
  auto lines = lines_of(signature_text);
  const std::string trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(trusted_prefix)) {
    return "the signature is not in minisign form";
  }
  auto signature = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The signature line must decode to 74 bytes: 2 algorithm bytes, an 8-byte key id and a 64-byte
  // signature. The global signature must decode to 64 bytes.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return "the signature is not in minisign form";
  }
  std::string algorithm = signature->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return "unsupported signature algorithm";
  // Comparing key ids before any signature check gives a distinct reason for a file signed with
  // another key.
  if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0) {
    return "the package was signed with another key";
  }
  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);
  int verified = -1;
  // "ED" signs the 64-byte BLAKE2b hash of the message, taken with crypto_generichash at its
  // largest output and no key; "Ed" signs the message bytes themselves.
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()),
                                           message.size(), key.key.data());
  }
  if (verified != 0) return "the package signature does not match";
  std::string comment = lines[2].substr(trusted_prefix.size());
  // The global signature covers the 64 signature bytes followed by the comment text, so a trusted
  // comment cannot be moved onto another signature.
  std::string signed_text = std::string(reinterpret_cast<const char*>(sig), 64) + comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), key.key.data()) != 0) {
    return "the trusted comment's signature does not match";
  }
  *trusted_comment = comment;
  // *trusted_comment is written only after both signatures have held.
  return std::nullopt;
}

}  // namespace ordwyn::desktop
