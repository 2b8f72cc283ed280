/*
 * Streams a descriptor through SHA-256 in VAULT_BLOCK_SIZE chunks from its current offset until
 * read_some returns zero. Only the first n bytes of each read are hashed and counted.
 */
#include "ordwyn/vault_engine/content_digest.h"

#include <span>
#include <vector>

#include "ordwyn/hasher/sha256_stream.h"
#include "ordwyn/platform/fs.h"

namespace ordwyn {

FdDigest digest_fd(int fd) {
  Sha256Stream stream;
  std::vector<std::byte> buffer(VAULT_BLOCK_SIZE);
  FdDigest out;
  for (;;) {
    std::size_t n = platform::read_some(fd, buffer);
    if (n == 0) break;
    stream.update(std::span<const std::byte>(buffer.data(), n));
    out.size += n;
  }
  out.sha256 = stream.finish_hex();
  return out;
}

}  // namespace ordwyn
