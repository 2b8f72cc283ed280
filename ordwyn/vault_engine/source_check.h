// Re-verification of a managed file against the facts recorded for it.
//
// The vault capture and the reverse move both ask the hasher whether the
// file at a path is still the one they expect (same size and times, read
// without change, inside the root, not a link) and compare the digest
// themselves. This is that question, asked one way for both.
#ifndef ORDWYN_VAULT_ENGINE_SOURCE_CHECK_H_
#define ORDWYN_VAULT_ENGINE_SOURCE_CHECK_H_

#include <cstdint>
#include <string>
#include <variant>

#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/hasher/file_hasher.h"
#include "ordwyn/scanner/sandbox_root.h"

namespace ordwyn {

struct ExpectedFileFacts {
  Path path;
  std::int64_t size = 0;
  UtcTime created_at;
  UtcTime modified_at;
};

// The freshly computed SHA-256, or the hasher's issue type. Never throws
// for anything the disk does. The hasher reads the system clock for its own
// (discarded) timestamps, so the caller's clock is read only where the
// caller reads it.
std::variant<std::string, HashIssueType> rehash_managed_file(const SandboxRoot& sandbox,
                                                             const ExpectedFileFacts& facts);

}  // namespace ordwyn

#endif  // ORDWYN_VAULT_ENGINE_SOURCE_CHECK_H_
