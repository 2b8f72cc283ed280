// Fixture shared by the recovery engine's tests (tests only).
#ifndef ORDWYN_RECOVERY_ENGINE_RECOVERY_TEST_SUPPORT_H_
#define ORDWYN_RECOVERY_ENGINE_RECOVERY_TEST_SUPPORT_H_

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ordwyn/platform/fs.h"
#include "ordwyn/recovery_engine/recovery_engine.h"
#include "ordwyn/vault_engine/vault_layout.h"
#include "ordwyn/vault_engine/vault_test_support.h"

namespace ordwyn::testing_support {

// Matches a whole staging name: the reserved prefix, exactly 32 lowercase hex characters, then
// ".partial". regex_match rejects any extra text before or after. The pattern is static, so it is
// compiled once.
inline bool is_restore_staging_name(const std::string& name) {
  static const std::regex pattern("\\.ordwyn_restore\\.[0-9a-f]{32}\\.partial");
  return std::regex_match(name, pattern);
}

// Each test gets its own TempDir, with the managed root at <dir>/managed and the application paths
// at <dir>/app, so tests never share files.
class RecoveryFixture : public ::testing::Test {
 protected:
  // The managed root exists and paths_ is filled before the vault layout is set up. paths() and
  // sandbox() are therefore usable from the first line of every test.
  RecoveryFixture() {
    std::filesystem::create_directories(root());
    paths_.emplace(AppPaths::from_root(dir_.path() / "app"));
    ensure_vault_layout(*paths_, sandbox());
  }

  Path root() const { return dir_.path() / "managed"; }
  const AppPaths& paths() const { return *paths_; }
  SandboxRoot sandbox() const { return SandboxRoot::from_path(root()); }

  // Builds a new engine on every call over the fixture's sandbox and paths. By default it uses a
  // ScriptedClock and no hook.
  RecoveryEngine engine(Clock clock = ScriptedClock().clock(), RecoveryHook hook = nullptr) const {
    return RecoveryEngine(sandbox(), paths(), std::move(clock), std::move(hook));
  }

  // A file as a succeeded move left it: at `current`, with its folder at
  // `original` still present. Returns the evidence of that move.
  CompletedMoveEvidence moved_file(const Path& original, const Path& current, const std::string& bytes) const {
    // Only the original's parent folder is created, with no file in it, as a move that emptied the
    // source would leave it. Each call draws fresh transaction and file ids, and the evidence's
    // digest is that of the bytes written.
    std::filesystem::create_directories(original.parent_path());
    std::filesystem::create_directories(current.parent_path());
    write_file(current, bytes);
    return CompletedMoveEvidence::create({
        .original_transaction_id = Uuid::new_v4(),
        .file_id = Uuid::new_v4(),
        .source_path = original,
        .destination_path = current,
        .verified_sha256 = sha256_hex(bytes),
    });
  }

  // The request the service builds: expectations read from the file at the
  // current path just before.
  static ReverseMoveRequest reverse_request(const CompletedMoveEvidence& evidence) {
    // The stat does not follow a link at the destination. The expectations capture the file's
    // state at this call, so a change made afterwards is one the request does not expect.
    platform::FileStatus status = platform::stat_no_follow(evidence.destination_path());
    return ReverseMoveRequest::create({
        .evidence = evidence,
        .expected_size = static_cast<std::int64_t>(status.size),
        .expected_created_at = status.created,
        .expected_modified_at = status.modified,
    });
  }

  // Puts `bytes` into the vault as an object, as a capture would have.
  std::string vault_object(const std::string& bytes) const {
    // The object's location derives from its SHA-256 digest. The prefix folder is created first,
    // and the digest is returned for use with restore_request.
    const std::string digest = sha256_hex(bytes);
    std::filesystem::create_directories(object_prefix_dir(paths(), digest));
    write_file(object_abs_path(paths(), digest), bytes);
    return digest;
  }

  // The capture evidence names `target` as its source path with a fresh file id.
  RestoreFromVaultRequest restore_request(const Path& target, const std::string& digest) const {
    return RestoreFromVaultRequest::create({
        .evidence = VaultCaptureEvidence::create({.file_id = Uuid::new_v4(), .source_path = target,
                                                  .verified_sha256 = digest}),
    });
  }

  static PreparedRecovery prepared(const RecoveryPreparation& preparation) {
    // ADD_FAILURE logs the rejection code, and the throw then ends the test body, since there is
    // no PreparedRecovery to return.
    if (const auto* result = std::get_if<RecoveryResult>(&preparation)) {
      ADD_FAILURE() << "prepare rejected: " << to_string(*result->rejection_code());
      throw std::runtime_error("prepare rejected");
    }
    return std::get<PreparedRecovery>(preparation);
  }

  static RecoveryResult rejected(const RecoveryPreparation& preparation) {
    // Mirror of prepared: fails the test when preparation was accepted.
    if (!std::holds_alternative<RecoveryResult>(preparation)) {
      ADD_FAILURE() << "prepare accepted";
      throw std::runtime_error("prepare accepted");
    }
    return std::get<RecoveryResult>(preparation);
  }

  // Regular files under the managed root, relative, sorted.
  std::vector<std::string> files_under_root() const {
    std::vector<std::string> out;
    // Links are skipped even when they point at regular files. Results are relative to root() and
    // sorted, so comparisons do not depend on directory iteration order.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root())) {
      if (e.is_symlink() || !e.is_regular_file()) continue;
      out.push_back(std::filesystem::relative(e.path(), root()).native());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // dir_ is declared before paths_, so it is constructed first and destroyed last.
  TempDir dir_;
  std::optional<AppPaths> paths_;
};

}  // namespace ordwyn::testing_support

#endif  // ORDWYN_RECOVERY_ENGINE_RECOVERY_TEST_SUPPORT_H_
