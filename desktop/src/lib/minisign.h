// Minisign signatures, checked with libsodium (Ed25519).
//
// A signature file has four lines: an untrusted comment, the signature
// (algorithm "ED": over the BLAKE2b-512 hash of the file, or the legacy
// "Ed": over the file itself; the signer's key id; 64 bytes), the trusted
// comment, and the global signature over the signature bytes followed by
// the trusted comment's text. Both signatures must hold.
#ifndef ORDWYN_DESKTOP_LIB_MINISIGN_H_
#define ORDWYN_DESKTOP_LIB_MINISIGN_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ordwyn::desktop {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the key line, as the text of a public-key file,
// or as base64 of that file. nullopt (and *error) when it is none of them.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text, std::string* error);

// Checks `signature_text` (the text of a .minisig file) over `message`.
// Returns nullopt when valid and sets *trusted_comment; else the reason.
std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                                           std::string_view signature_text,
                                           std::string* trusted_comment);

// Base64 (standard alphabet, padding required, white space ignored).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_LIB_MINISIGN_H_
