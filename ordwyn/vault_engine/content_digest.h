// Digest of a file the agent owns (a vault object, a restore's staging
// file), read through a descriptor in 1 MiB blocks.
//
// Managed files are verified through the hasher instead, which is bound to a
// managed root and checks the file's identity; these files are checked by
// their content alone.
#ifndef ORDWYN_VAULT_ENGINE_CONTENT_DIGEST_H_
#define ORDWYN_VAULT_ENGINE_CONTENT_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace ordwyn {

// Every read and copy of file content in the vault and in restores.
inline constexpr std::size_t VAULT_BLOCK_SIZE = 1024 * 1024;

struct FdDigest {
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
};

// Reads `fd` from its current position to its end. Operating-system errors
// are thrown as platform::OsError.
FdDigest digest_fd(int fd);

}  // namespace ordwyn

#endif  // ORDWYN_VAULT_ENGINE_CONTENT_DIGEST_H_
