/*
 * Path predicates and conversions used by the scanner and the sandbox checks. Each helper that
 * reads file status turns a thrown exception into a negative answer (false or nullopt) instead of
 * passing it on.
 */
#include "ordwyn/scanner/path_facts.h"

#include "ordwyn/platform/path_rules.h"

namespace ordwyn {

bool is_unc_path(const Path& path) {
  const std::string& text = path.native();
  // Only the first two characters are tested, so "///x" counts as UNC and "/x//y" does not.
  return text.size() >= 2 && text[0] == '/' && text[1] == '/';
}

bool is_reparse_point(const Path& path) {
  try {
    auto status = platform::stat_no_follow_if_exists(platform::lexically_clean(path));
    return status && (status->is_symlink || status->is_junction || status->has_reparse_attribute);
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<Path> resolve_reference_target(const Path& link_path) {
  try {
    Path target = platform::resolve_non_strict(link_path);
    // The status result is discarded: the call is there to throw when the target is missing or
    // cannot be reached, which makes the function return nullopt.
    platform::stat_follow(target);
    return target;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::pair<UtcTime, UtcTime> file_times_from_stat(const platform::FileStatus& status) {
  return {status.created, status.modified};
}

std::string diagnostic_path_text(const Path& path) {
  if (is_valid_utf8(path.native())) return path.native();
  return repr_path(path);
}

}  // namespace ordwyn
