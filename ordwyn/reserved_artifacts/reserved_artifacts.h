// The agent's own temporary names inside managed roots.
#ifndef ORDWYN_RESERVED_ARTIFACTS_RESERVED_ARTIFACTS_H_
#define ORDWYN_RESERVED_ARTIFACTS_RESERVED_ARTIFACTS_H_

#include <string_view>

namespace ordwyn {

// Prefix of restore staging files: the only reserved name in managed roots.
inline constexpr std::string_view RESTORE_TEMP_PREFIX = ".ordwyn_restore.";

// True exactly when the bare entry name begins with RESTORE_TEMP_PREFIX
// (case-sensitive, no trimming or normalisation).
constexpr bool is_ordwyn_internal_artifact(std::string_view name) {
  return name.substr(0, RESTORE_TEMP_PREFIX.size()) == RESTORE_TEMP_PREFIX;
}

}  // namespace ordwyn

#endif  // ORDWYN_RESERVED_ARTIFACTS_RESERVED_ARTIFACTS_H_
