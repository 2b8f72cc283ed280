// A process that dies at any step of a recovery or a capture loses no file:
// each file is in exactly one place with its original bytes, and what is
// left over is only ever a staging file under a reserved name.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "ordwyn/recovery_engine/recovery_engine.h"
#include "ordwyn/recovery_engine/recovery_test_support.h"
#include "ordwyn/reserved_artifacts/reserved_artifacts.h"
#include "ordwyn/scanner/directory_scanner.h"
#include "ordwyn/vault_engine/vault_engine.h"

namespace ordwyn {
namespace {

using testing_support::is_restore_staging_name;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::ScriptedClock;
using testing_support::sha256_hex;
using testing_support::write_file;

constexpr int kStopped = 42;

// Runs `body` in a forked child and returns its exit code. The child never
// returns into the test framework.
int run_in_child(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where the child ends itself: after prepare, or at a commit step.
struct StopPoint {
  const char* name;
  bool after_prepare = false;
  std::optional<RecoveryStep> step;
};

const StopPoint kStops[] = {
    {"after prepare", true, std::nullopt},
    {"staging written", false, RecoveryStep::staging_written},
    {"before publish", false, RecoveryStep::before_publish},
    {"after publish", false, RecoveryStep::published},
    {"not at all", false, std::nullopt},
};

RecoveryHook exit_at(const StopPoint& stop) {
  return [stop](RecoveryStep step) {
    if (stop.step && *stop.step == step) ::_exit(kStopped);
  };
}

class RecoveryCrashTest : public testing_support::RecoveryFixture {};

TEST_F(RecoveryCrashTest, ReverseMoveKillTheProcessAtEachStep) {
  int n = 0;
  for (const StopPoint& stop : kStops) {
    SCOPED_TRACE(stop.name);
    const Path folder = root() / ("case" + std::to_string(n++));
    const Path original = folder / "orig" / "thesis.docx";
    const Path current = folder / "Documentos" / "thesis.docx";
    const std::string bytes = "chapter one... " + std::string(stop.name);
    ReverseMoveRequest request = reverse_request(moved_file(original, current, bytes));

    int code = run_in_child([&] {
      RecoveryEngine recovery(sandbox(), paths(), ScriptedClock().clock(), exit_at(stop));
      RecoveryPreparation preparation = recovery.prepare(request);
      if (stop.after_prepare) ::_exit(kStopped);
      RecoveryResult result = recovery.commit(std::get<PreparedRecovery>(preparation));
      ::_exit(result.status() == RecoveryStatus::succeeded ? 0 : 4);
    });
    const bool stops_in_commit = stop.step && *stop.step != RecoveryStep::staging_written;
    EXPECT_EQ(code, stop.after_prepare || stops_in_commit ? kStopped : 0);

    // Exactly one place holds the file, with its bytes.
    const bool at_original = std::filesystem::exists(original);
    const bool at_current = std::filesystem::exists(current);
    EXPECT_NE(at_original, at_current);
    EXPECT_EQ(read_file(at_original ? original : current), bytes);
    // A reverse move has no staging step: stopping there means running on.
    const bool moved = !stop.after_prepare && stop.step != RecoveryStep::before_publish;
    EXPECT_EQ(at_original, moved);
    EXPECT_EQ(names_in(original.parent_path()).size() + names_in(current.parent_path()).size(), 1u);
  }
}

TEST_F(RecoveryCrashTest, RestoreKillTheProcessAtEachStep) {
  const std::string bytes = std::string(1024 * 1024, 'v') + "tail";
  const std::string digest = vault_object(bytes);
  int n = 0;
  for (const StopPoint& stop : kStops) {
    SCOPED_TRACE(stop.name);
    const Path folder = root() / ("case" + std::to_string(n++));
    std::filesystem::create_directories(folder);
    write_file(folder / "neighbour.txt", "untouched");
    const Path target = folder / "restored.bin";
    RestoreFromVaultRequest request = restore_request(target, digest);

    int code = run_in_child([&] {
      RecoveryEngine recovery(sandbox(), paths(), ScriptedClock().clock(), exit_at(stop));
      RecoveryPreparation preparation = recovery.prepare(request);
      if (stop.after_prepare) ::_exit(kStopped);
      RecoveryResult result = recovery.commit(std::get<PreparedRecovery>(preparation));
      ::_exit(result.status() == RecoveryStatus::succeeded ? 0 : 4);
    });
    EXPECT_EQ(code, stop.after_prepare || stop.step ? kStopped : 0);

    const bool published = stop.step == RecoveryStep::published || (!stop.after_prepare && !stop.step);
    EXPECT_EQ(std::filesystem::exists(target), published);
    if (published) {
      EXPECT_EQ(read_file(target), bytes);
    }
    EXPECT_EQ(read_file(folder / "neighbour.txt"), "untouched");
    EXPECT_EQ(read_file(object_abs_path(paths(), digest)), bytes);  // the vault object is only read

    // Anything else in the folder is a staging file the scanner skips, and
    // only where the process died between staging and publish.
    std::size_t staging_files = 0;
    for (const std::string& name : names_in(folder)) {
      if (name == "neighbour.txt" || name == "restored.bin") continue;
      EXPECT_TRUE(is_restore_staging_name(name)) << name;
      EXPECT_TRUE(is_ordwyn_internal_artifact(name)) << name;
      EXPECT_EQ(read_file(folder / name), bytes);  // written in full before these points
      ++staging_files;
    }
    const bool staged_only = stop.step == RecoveryStep::staging_written || stop.step == RecoveryStep::before_publish;
    EXPECT_EQ(staging_files, staged_only ? 1u : 0u);
  }

  // The scanner never takes a leftover staging file for a user file.
  ScanResult scan = scan_sandbox(sandbox(), Uuid::new_v4());
  std::vector<std::string> discovered;
  for (const DiscoveredFile& file : scan.files()) {
    discovered.push_back(std::filesystem::relative(file.path(), root()).native());
  }
  std::sort(discovered.begin(), discovered.end());
  std::vector<std::string> user_files;
  for (const std::string& name : files_under_root()) {
    if (!is_ordwyn_internal_artifact(Path(name).filename().native())) user_files.push_back(name);
  }
  EXPECT_LT(user_files.size(), files_under_root().size());  // some staging files were left
  EXPECT_EQ(discovered, user_files);
}

TEST_F(RecoveryCrashTest, CaptureKillTheProcessAtEachStep) {
  struct Stop {
    const char* name;
    std::optional<VaultCaptureStep> step;
  };
  const Stop stops[] = {{"staging written", VaultCaptureStep::staging_written},
                        {"after publish", VaultCaptureStep::published},
                        {"not at all", std::nullopt}};
  int n = 0;
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    const std::string bytes = "ledger " + std::to_string(n);
    const std::string digest = sha256_hex(bytes);
    const Path source = root() / ("ledger" + std::to_string(n++) + ".csv");
    write_file(source, bytes);
    platform::FileStatus status = platform::stat_no_follow(source);
    VaultCaptureRequest request = VaultCaptureRequest::create({
        .file_id = Uuid::new_v4(),
        .source_path = source,
        .expected_size = static_cast<std::int64_t>(status.size),
        .expected_created_at = status.created,
        .expected_modified_at = status.modified,
        .expected_sha256 = digest,
    });
    const std::size_t staging_before = names_in(tmp_dir(paths())).size();

    int code = run_in_child([&] {
      VaultEngine vault(sandbox(), paths(), ScriptedClock().clock(), [&](VaultCaptureStep step) {
        if (stop.step && *stop.step == step) ::_exit(kStopped);
      });
      ::_exit(vault.capture(request).status() == VaultCaptureStatus::captured ? 0 : 4);
    });
    EXPECT_EQ(code, stop.step ? kStopped : 0);
    EXPECT_EQ(read_file(source), bytes);  // the managed file is only read
    const bool published = stop.step != VaultCaptureStep::staging_written;
    EXPECT_EQ(std::filesystem::exists(object_abs_path(paths(), digest)), published);
    if (published) {
      EXPECT_EQ(read_file(object_abs_path(paths(), digest)), bytes);
    }
    // A capture killed before publishing leaves its staging file in the
    // vault's own "tmp", never in the managed root.
    EXPECT_EQ(names_in(tmp_dir(paths())).size(), staging_before + (published ? 0u : 1u));
  }
  for (const std::string& name : files_under_root()) EXPECT_EQ(name.rfind("ledger", 0), 0u) << name;
}

}  // namespace
}  // namespace ordwyn
