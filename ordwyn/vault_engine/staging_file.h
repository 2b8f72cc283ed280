// The vault's own staging files in "tmp".
#ifndef ORDWYN_VAULT_ENGINE_STAGING_FILE_H_
#define ORDWYN_VAULT_ENGINE_STAGING_FILE_H_

#include <cstddef>
#include <string>

#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/unique_fd.h"

namespace ordwyn {

// Creates `name` in the folder `dir_fd` for writing, exclusively
// (O_CREAT|O_EXCL|O_NOFOLLOW): an existing entry, a dangling link included,
// is refused (EEXIST) and left as it is, never truncated or followed.
// `shown_as` names the file in the thrown platform::OsError.
platform::UniqueFd create_staging_file(int dir_fd, const std::string& name, const Path& shown_as);

// Writes all `size` bytes; retries short writes and EINTR. Throws
// platform::OsError naming `shown_as`.
void write_all(int fd, const std::byte* data, std::size_t size, const Path& shown_as);

}  // namespace ordwyn

#endif  // ORDWYN_VAULT_ENGINE_STAGING_FILE_H_
