/*
 * Turns the recorded facts into a synthetic DiscoveredFile and lets a FileHasher bound to the
 * sandbox decide whether the file still matches. Any HashFailure is reduced to its issue type and
 * a HashSuccess to its digest, so callers compare digests themselves.
 */
#include "ordwyn/vault_engine/source_check.h"

#include "ordwyn/domain/file_records.h"

namespace ordwyn {

std::variant<std::string, HashIssueType> rehash_managed_file(const SandboxRoot& sandbox,
                                                             const ExpectedFileFacts& facts) {
  // A synthetic observation: only the path, size and times matter.
  DiscoveredFile expected = DiscoveredFile::create({
      .path = facts.path,
      .size_bytes = facts.size,
      .created_at = facts.created_at,
      .modified_at = facts.modified_at,
  });
  FileHasher hasher(sandbox, system_clock());
  HashOutcome outcome = hasher.hash_file(expected);
  if (const auto* failure = std::get_if<HashFailure>(&outcome)) return failure->issue().issue_type();
  return std::get<HashSuccess>(outcome).sha256();
}

}  // namespace ordwyn
