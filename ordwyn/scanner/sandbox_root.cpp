/*
 * Checks a candidate sandbox root in a fixed sequence and throws SandboxRootError at the first
 * check that fails, quoting the path in diagnostic form. Lexical checks on the raw text run before
 * any disk access. The link test runs before strict resolution, because resolving would follow the
 * link. Only the resolved path is stored in the result.
 */
#include "ordwyn/scanner/sandbox_root.h"

#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/path_rules.h"
#include "ordwyn/scanner/path_facts.h"

namespace ordwyn {

SandboxRoot SandboxRoot::from_path(const Path& raw_path) {
  // Computed once at the start, so every early refusal can quote the raw path even when it is not
  // valid UTF-8.
  const std::string raw_text = diagnostic_path_text(raw_path);
  if (!platform::posix_is_absolute(raw_path.native())) {
    throw SandboxRootError("sandbox root must be an absolute path, got: " + raw_text);
  }
  if (is_unc_path(raw_path)) {
    throw SandboxRootError("UNC sandbox roots are not supported: " + raw_text);
  }
  if (platform::has_dotdot_component(raw_path.native())) {
    throw SandboxRootError("sandbox root must not contain '..' components: " + raw_text);
  }
  if (is_reparse_point(raw_path)) {
    throw SandboxRootError("sandbox root must not be a symlink, junction, or reparse point: " +
                           raw_text);
  }
  Path resolved;
  try {
    // Any platform exception is wrapped here, so callers see only SandboxRootError.
    resolved = platform::resolve_strict(raw_path);
  } catch (const std::exception& e) {
    throw SandboxRootError("sandbox root does not exist or cannot be resolved: " + raw_text + " (" +
                           e.what() + ")");
  }
  const std::string resolved_text = diagnostic_path_text(resolved);
  bool is_directory = false;
  // A failed status read after resolution counts as "not a directory"; it does not produce the
  // resolution message.
  try {
    is_directory = platform::stat_follow(resolved).kind == platform::FileKind::directory;
  } catch (const std::exception&) {
    is_directory = false;
  }
  if (!is_directory) throw SandboxRootError("sandbox root is not a directory: " + resolved_text);
  std::optional<std::string> network;
  try {
    // An exception here is reported with the same text as a resolution failure, including the raw
    // path and the error.
    network = platform::network_filesystem_type(resolved);
  } catch (const std::exception& e) {
    throw SandboxRootError("sandbox root does not exist or cannot be resolved: " + raw_text + " (" +
                           e.what() + ")");
  }
  if (network) {
    // A network filesystem gets the UNC message, followed by the detected filesystem type in
    // parentheses.
    throw SandboxRootError("UNC sandbox roots are not supported: " + raw_text + " (" + *network + ")");
  }
  // Checked last and on the resolved path, so a root reached through linked ancestors must still
  // have UTF-8 text.
  if (!is_valid_utf8(resolved.native())) {
    throw SandboxRootError("sandbox root path is not valid UTF-8: " + resolved_text);
  }
  return SandboxRoot(std::move(resolved));
}

}  // namespace ordwyn
