/*
 * Wraps OpenSSL's EVP digest calls for SHA-256. The constructor fetches the algorithm and
 * allocates one context. reset() re-initialises that context, update() feeds bytes, and
 * finish_hex() ends the digest and renders it as lower-case hex. Every OpenSSL failure becomes a
 * std::runtime_error through throw_openssl.
 */
#include "ordwyn/hasher/sha256_stream.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace ordwyn {

namespace {

// Takes the oldest queued OpenSSL error for the message and then clears the queue, so a stale
// entry cannot show up in a later failure's text.
[[noreturn]] void throw_openssl(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = "no OpenSSL error queued";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error(std::string("SHA-256 ") + what + " failed: " + text);
}

}  // namespace

Sha256Stream::Sha256Stream() {
  // An explicit fetch once, instead of the implicit fetch that EVP_sha256()
  // costs on every initialisation.
  md_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md_ == nullptr) throw_openssl("fetch");
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ == nullptr) {
    // The destructor does not run when a constructor throws, so the fetched algorithm is freed
    // here before throwing.
    EVP_MD_free(md_);
    throw_openssl("context allocation");
  }
  reset();
}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(ctx_);
  EVP_MD_free(md_);
}

void Sha256Stream::reset() {
  if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) throw_openssl("initialisation");
}

void Sha256Stream::update(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) throw_openssl("update");
}

std::string Sha256Stream::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1) throw_openssl("finalisation");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(length) * 2, '\0');
  // Each byte becomes two characters, high nibble first, so 0xba gives "ba"; SHA-256's 32 bytes
  // give 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string Sha256Stream::hex_of(std::span<const std::byte> bytes) {
  Sha256Stream stream;
  stream.update(bytes);
  return stream.finish_hex();
}

}  // namespace ordwyn
