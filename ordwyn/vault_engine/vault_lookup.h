// Verified lookup of one vault object.
//
// An object is trusted only at the moment it was re-hashed: the lookup
// re-reads the whole object every time and reports what it found. It never
// writes, deletes or repairs anything.
#ifndef ORDWYN_VAULT_ENGINE_VAULT_LOOKUP_H_
#define ORDWYN_VAULT_ENGINE_VAULT_LOOKUP_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/persistence/config/app_paths.h"

namespace ordwyn {

enum class VaultLookupStatus { not_found, corrupted, unsafe };

template <>
struct EnumText<VaultLookupStatus> {
  static constexpr std::string_view name = "VaultLookupStatus";
  static constexpr std::array<std::string_view, 3> values{"not_found", "corrupted", "unsafe"};
};

// An object as it was when it was verified.
struct VerifiedVaultObject {
  std::string sha256;
  Path abs_path;
  std::string relative_path;  // "objects/<prefix>/<digest>"
  std::uint64_t size_bytes = 0;
  bool operator==(const VerifiedVaultObject&) const = default;
};

struct VaultLookupFailure {
  VaultLookupStatus status;
  std::optional<Path> detail;  // the offending folder, for "unsafe" only
  bool operator==(const VaultLookupFailure&) const = default;
};

using VaultLookupOutcome = std::variant<VerifiedVaultObject, VaultLookupFailure>;

// In order, the first match deciding: a vault folder (root, "objects",
// "tmp") or the digest's prefix folder is a symbolic link: "unsafe"; no
// object file: "not_found"; its bytes do not hash to the digest, or it is not
// a regular file: "corrupted"; else the verified object with the size of the
// bytes hashed. Throws std::invalid_argument for a malformed digest and
// platform::OsError when the object cannot be read.
VaultLookupOutcome verify_vault_object(const AppPaths& paths, const std::string& digest);

// SHA-256 (64 lower-case hex digits) of the file at `object_path`, read in
// 1 MiB blocks through a descriptor that did not follow a link. Throws
// platform::OsError.
std::string rehash_vault_object(const Path& object_path);

}  // namespace ordwyn

#endif  // ORDWYN_VAULT_ENGINE_VAULT_LOOKUP_H_
