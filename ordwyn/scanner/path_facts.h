// Path facts the scanner and the sandbox root rely on.
#ifndef ORDWYN_SCANNER_PATH_FACTS_H_
#define ORDWYN_SCANNER_PATH_FACTS_H_

#include <optional>
#include <string>
#include <utility>

#include "ordwyn/domain/utc_time.h"
#include "ordwyn/domain/validators.h"
#include "ordwyn/platform/fs.h"

namespace ordwyn {

// True for a path that begins with two slashes: POSIX leaves "//" to the
// implementation (network namespaces use it), so such a root is refused.
bool is_unc_path(const Path& path);

// True when the path itself, not followed, is a symbolic link (the only
// reparse point on Linux). A trailing slash or "." does not make it follow
// the link. A failed status read counts as false.
bool is_reparse_point(const Path& path);

// The target of the link at `link_path` for the containment test: the path
// resolved without requiring existence (links that exist followed, the rest
// kept as written), or nullopt when resolution fails or the result does not
// exist (links followed).
std::optional<Path> resolve_reference_target(const Path& link_path);

// Creation and modification time of a status: the creation time is the
// birth time where the filesystem keeps one, else the modification time.
std::pair<UtcTime, UtcTime> file_times_from_stat(const platform::FileStatus& status);

// A path for English diagnostics: its text when it is valid UTF-8, else a
// quoted rendering with \xNN escapes, so a message is always valid text.
std::string diagnostic_path_text(const Path& path);

}  // namespace ordwyn

#endif  // ORDWYN_SCANNER_PATH_FACTS_H_
