// Sha256Stream: incremental SHA-256 through OpenSSL's EVP interface.
//
// One instance is meant to be reused for many inputs: the digest algorithm
// is fetched and the context allocated once, and reset() only re-initialises
// the context, so hashing many small files costs no allocation per file.
// Not thread-safe; one instance per thread.
#ifndef ORDWYN_HASHER_SHA256_STREAM_H_
#define ORDWYN_HASHER_SHA256_STREAM_H_

#include <cstddef>
#include <span>
#include <string>

// OpenSSL's types, declared here so callers need not include its headers.
struct evp_md_st;
struct evp_md_ctx_st;

namespace ordwyn {

class Sha256Stream {
 public:
  // Throws std::runtime_error when OpenSSL cannot provide SHA-256.
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  // Starts a new digest, dropping whatever was fed before.
  void reset();
  void update(std::span<const std::byte> bytes);
  // Finishes the digest and returns 64 lower-case hexadecimal characters.
  // The stream must be reset() before it is fed again.
  std::string finish_hex();

  // One-shot convenience for small inputs.
  static std::string hex_of(std::span<const std::byte> bytes);

 private:
  evp_md_st* md_ = nullptr;
  evp_md_ctx_st* ctx_ = nullptr;
};

}  // namespace ordwyn

#endif  // ORDWYN_HASHER_SHA256_STREAM_H_
