/*
 * Exercises VaultEngine::capture end to end on real temporary folders. The VaultEngineTest fixture
 * sets up a managed folder and an app root, writes source files, and builds requests from the
 * files' current on-disk facts. Each test then checks the result's status, times and paths, and
 * what is left in the vault's objects and tmp folders. Disk changes in the middle of a capture are
 * injected through ScriptedClock callbacks tied to a numbered clock reading. Failed durability
 * comes from a failing SyncFd. The event helpers are checked for payload key order and for a round
 * trip back to an equal result.
 */
#include "ordwyn/vault_engine/vault_engine.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "ordwyn/platform/fs.h"
#include "ordwyn/vault_engine/vault_layout.h"
#include "ordwyn/vault_engine/vault_test_support.h"

namespace ordwyn {
namespace {

using testing_support::names_in;
using testing_support::read_file;
using testing_support::ScriptedClock;
using testing_support::sha256_hex;
using testing_support::TempDir;
using testing_support::write_file;

// Each test gets a fresh TempDir holding "managed" (the sandbox) and "app" (the app root). They
// are siblings, so ensure_disjoint_roots accepts them and every engine built here constructs.
class VaultEngineTest : public ::testing::Test {
 protected:
  VaultEngineTest() {
    std::filesystem::create_directories(managed());
    paths_.emplace(AppPaths::from_root(dir_.path() / "app"));
  }

  Path managed() const { return dir_.path() / "managed"; }
  const AppPaths& paths() const { return *paths_; }

  // Each call builds a new engine, which runs ensure_vault_layout again; tests that ignore times
  // get a default ScriptedClock.
  VaultEngine engine(Clock clock = ScriptedClock().clock(), VaultCaptureHook hook = nullptr) {
    return VaultEngine(SandboxRoot::from_path(managed()), paths(), std::move(clock), std::move(hook));
  }

  // A request whose expectations are the file's current facts.
  VaultCaptureRequest request_for(const Path& path, std::optional<std::string> sha = std::nullopt) {
    // The stat does not follow links, so the expectations describe the entry itself. Passing `sha`
    // lets a test expect a digest the bytes do not have, which the engine refuses as
    // source_hash_mismatch.
    platform::FileStatus status = platform::stat_no_follow(path);
    return VaultCaptureRequest::create({
        .file_id = Uuid::new_v4(),
        .source_path = path,
        .expected_size = static_cast<std::int64_t>(status.size),
        .expected_created_at = status.created,
        .expected_modified_at = status.modified,
        .expected_sha256 = sha ? *sha : sha256_hex(read_file(path)),
    });
  }

  // The file is written under the managed folder, so the returned path lies inside the sandbox.
  Path make_source(const std::string& name, const std::string& bytes) {
    write_file(managed() / name, bytes);
    return managed() / name;
  }

  TempDir dir_;
  std::optional<AppPaths> paths_;
};

TEST_F(VaultEngineTest, FirstCapturePublishesTheObjectAndASecondFindsIt) {
  const std::string bytes = "quarterly report\n";
  const Path source = make_source("report.txt", bytes);
  const std::string digest = sha256_hex(bytes);

  // The first capture finds no object, so it stages, verifies and publishes; on an unexpected
  // status the failure reason is printed.
  VaultCaptureResult first = engine().capture(request_for(source));
  ASSERT_EQ(first.status(), VaultCaptureStatus::captured) << first.failure_reason().value_or("");
  EXPECT_EQ(first.verified_sha256(), digest);
  EXPECT_EQ(first.verified_size(), static_cast<std::int64_t>(bytes.size()));
  // The object path is relative and uses '/', with the digest's first two characters as the prefix
  // folder.
  EXPECT_EQ(first.vault_object_path(), "objects/" + digest.substr(0, 2) + "/" + digest);
  EXPECT_TRUE(first.started_at() && first.completed_at());
  EXPECT_EQ(first.vault_engine_id(), "v1");
  EXPECT_EQ(read_file(object_abs_path(paths(), digest)), bytes);
  EXPECT_EQ(read_file(source), bytes);  // the managed file is only read
  // No staging file survives a successful publish.
  EXPECT_TRUE(names_in(tmp_dir(paths())).empty());

  // Same bytes from another file: nothing new is published.
  const Path copy = make_source("copy.txt", bytes);
  // A new engine over the same vault keeps nothing in memory, so already_present comes from the
  // object found on disk.
  VaultCaptureResult second = engine().capture(request_for(copy));
  EXPECT_EQ(second.status(), VaultCaptureStatus::already_present);
  EXPECT_EQ(second.verified_size(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(second.vault_object_path(), first.vault_object_path());
  EXPECT_TRUE(names_in(tmp_dir(paths())).empty());
  // A single entry in the prefix folder shows the second capture published nothing beside the
  // first object.
  EXPECT_EQ(names_in(object_prefix_dir(paths(), digest)), std::vector<std::string>{digest});
}

// Each refusal decided before the staging copy leaves started_at and completed_at empty and
// publishes nothing.
TEST_F(VaultEngineTest, SourceRefusalsCarryNoTimes) {
  const Path source = make_source("a.txt", "alpha");
  struct Case {
    const char* name;
    std::function<VaultCaptureRequest()> request;
    VaultRejectionCode code;
  };
  const Case cases[] = {
      {"missing", [&] {
         auto r = request_for(source);
         // The expectations of the real file, but a path that does not exist under the sandbox.
         return VaultCaptureRequest::create({.file_id = r.file_id(), .source_path = managed() / "gone.txt",
                                             .expected_size = r.expected_size(),
                                             .expected_created_at = r.expected_created_at(),
                                             .expected_modified_at = r.expected_modified_at(),
                                             .expected_sha256 = r.expected_sha256()});
       },
       VaultRejectionCode::source_not_found},
      {"outside", [&] {
         // Written beside the managed folder, so the request points outside the sandbox even
         // though its facts match the file.
         write_file(dir_.path() / "outside.txt", "alpha");
         return request_for(dir_.path() / "outside.txt");
       },
       VaultRejectionCode::source_outside_sandbox},
      {"size differs", [&] {
         auto r = request_for(source);
         // One byte more than the file holds, with the real digest: reported as
         // source_identity_changed, not as a hash mismatch.
         return VaultCaptureRequest::create({.file_id = r.file_id(), .source_path = source,
                                             .expected_size = r.expected_size() + 1,
                                             .expected_created_at = r.expected_created_at(),
                                             .expected_modified_at = r.expected_modified_at(),
                                             .expected_sha256 = r.expected_sha256()});
       },
       VaultRejectionCode::source_identity_changed},
      {"digest differs", [&] { return request_for(source, sha256_hex("other")); },
       VaultRejectionCode::source_hash_mismatch},
  };
  // A fresh engine is built per case; the objects root is checked once, after all four refusals.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultCaptureResult result = engine().capture(c.request());
    EXPECT_EQ(result.status(), VaultCaptureStatus::rejected);
    EXPECT_EQ(result.rejection_code(), c.code);
    EXPECT_FALSE(result.started_at() || result.completed_at());
  }
  EXPECT_TRUE(names_in(objects_root(paths())).empty());
}

// The change happens at the started_at reading, after the source was verified but before the copy,
// so the copied bytes or the entry no longer match the request.
TEST_F(VaultEngineTest, SourceChangedWhileCapturingIsRefusedAndLeavesNoStagingFile) {
  const std::string bytes = "original bytes";
  struct Case {
    const char* name;
    std::function<void(const Path&)> change;
  };
  const Case cases[] = {
      {"rewritten", [](const Path& p) { write_file(p, "changed bytes!"); }},
      {"grown", [](const Path& p) { write_file(p, "original bytes and more"); }},
      {"replaced by a link", [&](const Path& p) {
         // The link leads to identical bytes, so only the change from a regular file to a link can
         // trigger the refusal.
         write_file(dir_.path() / "decoy", bytes);
         std::filesystem::remove(p);
         std::filesystem::create_symlink(dir_.path() / "decoy", p);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A distinct source per case, so one case's change cannot leak into the next.
    const Path source = make_source("s" + std::to_string(n++) + ".txt", bytes);
    VaultCaptureRequest request = request_for(source);
    ScriptedClock clock;
    clock.at_reading(2, [&] { c.change(source); });  // reading 2 is started_at
    VaultCaptureResult result = engine(clock.clock()).capture(request);
    EXPECT_EQ(result.status(), VaultCaptureStatus::rejected);
    EXPECT_EQ(result.rejection_code(), VaultRejectionCode::source_changed_during_capture);
    // Both times are set because this refusal comes after started_at was read.
    EXPECT_TRUE(result.started_at() && result.completed_at());
    // The staging file written before the mismatch was found has been removed.
    EXPECT_TRUE(names_in(tmp_dir(paths())).empty());
    EXPECT_FALSE(std::filesystem::exists(object_abs_path(paths(), sha256_hex(bytes))));
  }
}

// Moving the source away at the started_at reading makes opening it for the copy fail with an
// operating-system error. That gives a FAILED result with the "copy failed: " prefix rather than a
// rejection.
TEST_F(VaultEngineTest, SourceVanishingBeforeTheCopyIsACopyFailure) {
  const Path source = make_source("v.txt", "vanishing");
  VaultCaptureRequest request = request_for(source);
  ScriptedClock clock;
  clock.at_reading(2, [&] { std::filesystem::rename(source, dir_.path() / "moved-away"); });
  VaultCaptureResult result = engine(clock.clock()).capture(request);
  EXPECT_EQ(result.status(), VaultCaptureStatus::failed);
  // rfind from position 0 returns 0 only when the reason begins with the given prefix.
  EXPECT_EQ(result.failure_reason()->rfind("copy failed: [Errno 2] ", 0), 0u) << *result.failure_reason();
  EXPECT_TRUE(result.started_at() && result.completed_at());
  EXPECT_EQ(result.vault_object_path(), std::nullopt);
  EXPECT_TRUE(names_in(tmp_dir(paths())).empty());
}

TEST_F(VaultEngineTest, AnErrorOutsideTheHandledStepsIsAnInternalFailure) {
  const std::string bytes = "blocked prefix";
  const std::string digest = sha256_hex(bytes);
  const Path source = make_source("b.txt", bytes);
  VaultCaptureRequest request = request_for(source);
  // A plain file where the prefix folder belongs: the lookup finds no
  // object, and opening the prefix folder for the copy fails.
  ScriptedClock clock;
  // Building the engine first creates the objects folder that the blocking file is then written
  // into.
  VaultEngine vault = engine(clock.clock());
  write_file(object_prefix_dir(paths(), digest), "not a folder");

  VaultCaptureResult result = vault.capture(request);
  EXPECT_EQ(result.status(), VaultCaptureStatus::failed);
  EXPECT_EQ(result.failure_reason()->rfind("internal error: ", 0), 0u) << *result.failure_reason();
  EXPECT_EQ(result.rejection_code(), std::nullopt);
  // A fresh reading stands for all three times.
  EXPECT_EQ(result.evaluated_at(), UtcTime::from_unix_micros((1'700'000'000 + clock.readings()) * 1'000'000LL));
  EXPECT_EQ(result.started_at(), result.evaluated_at());
  EXPECT_EQ(result.completed_at(), result.evaluated_at());
  EXPECT_EQ(result.vault_object_path(), std::nullopt);
  // The blocking file is left exactly as it was.
  EXPECT_EQ(read_file(object_prefix_dir(paths(), digest)), "not a folder");
}

// A failed flush of the staging file stops before publishing. A failed flush of the prefix folder
// after the rename turns the result into a publish failure.
TEST_F(VaultEngineTest, CaptureIsReportedOnlyForBytesOnDisk) {
  const std::string bytes = "durable";
  const std::string digest = sha256_hex(bytes);
  const Path source = make_source("d.txt", bytes);
  VaultCaptureRequest request = request_for(source);

  // The staging file cannot be flushed: nothing is published.
  VaultEngine staging_fails(SandboxRoot::from_path(managed()), paths(), ScriptedClock().clock(), nullptr,
                            testing_support::failing_sync(
                                [](const Path& p) { return p.extension() == ".partial"; }));
  // The failing sync matches the ".partial" staging file, so the copy step fails and its staging
  // file is removed.
  VaultCaptureResult result = staging_fails.capture(request);
  EXPECT_EQ(result.status(), VaultCaptureStatus::failed);
  EXPECT_EQ(result.failure_reason()->rfind("copy failed: [Errno 5] ", 0), 0u) << *result.failure_reason();
  EXPECT_FALSE(std::filesystem::exists(object_abs_path(paths(), digest)));
  EXPECT_TRUE(names_in(tmp_dir(paths())).empty());

  // The new name cannot be flushed: not reported as captured, and the object
  // (already in place) is kept and found intact next time.
  const Path prefix = object_prefix_dir(paths(), digest);
  // This engine flushes the staging file but fails when syncing the prefix folder after the
  // rename, when the object is already in place.
  VaultEngine folder_fails(SandboxRoot::from_path(managed()), paths(), ScriptedClock().clock(), nullptr,
                           testing_support::failing_sync([&](const Path& p) { return p == prefix; }));
  result = folder_fails.capture(request);
  EXPECT_EQ(result.status(), VaultCaptureStatus::failed);
  EXPECT_EQ(result.failure_reason()->rfind("publish failed: [Errno 5] ", 0), 0u) << *result.failure_reason();
  EXPECT_EQ(result.vault_object_path(), std::nullopt);
  EXPECT_EQ(read_file(object_abs_path(paths(), digest)), bytes);
  // A default engine finds the kept object intact and reports it as already_present.
  EXPECT_EQ(engine().capture(request).status(), VaultCaptureStatus::already_present);
}

// A planted object whose bytes do not match its name is reported, never overwritten.
TEST_F(VaultEngineTest, ExistingObjectIsNeverReplaced) {
  const std::string bytes = "keep me";
  const std::string digest = sha256_hex(bytes);
  const Path source = make_source("k.txt", bytes);
  VaultEngine vault = engine();  // lays the vault out
  // The prefix folder is made by hand, since ensure_vault_layout creates only the vault root,
  // objects and tmp.
  std::filesystem::create_directories(object_prefix_dir(paths(), digest));
  write_file(object_abs_path(paths(), digest), "rotten!");

  VaultCaptureResult result = vault.capture(request_for(source));
  EXPECT_EQ(result.status(), VaultCaptureStatus::rejected);
  EXPECT_EQ(result.rejection_code(), VaultRejectionCode::existing_vault_object_corrupted);
  // Unlike the source refusals, this refusal carries both times.
  EXPECT_TRUE(result.started_at() && result.completed_at());
  EXPECT_EQ(read_file(object_abs_path(paths(), digest)), "rotten!");
}

// An object appears after the lookup but before the publish. The rename will not replace it, and
// the engine re-hashes what is there: matching bytes give already_present, other bytes
// existing_vault_object_corrupted.
TEST_F(VaultEngineTest, ObjectPublishedByAnotherCaptureMeanwhileIsReHashedNotReplaced) {
  const std::string bytes = "raced bytes";
  const std::string digest = sha256_hex(bytes);
  struct Case {
    std::string planted;
    VaultCaptureStatus status;
  };
  for (const Case& c : {Case{bytes, VaultCaptureStatus::already_present},
                        Case{"tampered!!!", VaultCaptureStatus::rejected}}) {
    SCOPED_TRACE(c.planted);
    // Each case has its own TempDir, managed folder and vault, so one planted object cannot affect
    // the other case.
    TempDir fresh;
    std::filesystem::create_directories(fresh.path() / "m");
    write_file(fresh.path() / "m" / "f", bytes);
    AppPaths paths = AppPaths::from_root(fresh.path() / "app");
    ScriptedClock clock;
    clock.at_reading(2, [&] {  // after the lookup found nothing, before the copy
      write_file(object_abs_path(paths, digest), c.planted);
    });
    VaultEngine vault(SandboxRoot::from_path(fresh.path() / "m"), paths, clock.clock());
    VaultCaptureResult result = vault.capture(request_for(fresh.path() / "m" / "f"));
    EXPECT_EQ(result.status(), c.status);
    if (c.status == VaultCaptureStatus::rejected) {
      EXPECT_EQ(result.rejection_code(), VaultRejectionCode::existing_vault_object_corrupted);
    } else {
      EXPECT_EQ(result.verified_size(), static_cast<std::int64_t>(bytes.size()));
    }
    // The planted bytes survive in both cases.
    EXPECT_EQ(read_file(object_abs_path(paths, digest)), c.planted);
    // The staging file of the refused publish is removed.
    EXPECT_TRUE(names_in(tmp_dir(paths)).empty());
  }
}

// A prefix folder that is a directory symlink is refused as vault_storage_unsafe before any copy.
// No times are set and nothing reaches the link's target.
TEST_F(VaultEngineTest, LinkedPrefixFolderIsUnsafeStorage) {
  const std::string bytes = "x";
  const std::string digest = sha256_hex(bytes);
  const Path source = make_source("x.txt", bytes);
  VaultEngine vault = engine();
  std::filesystem::create_directories(dir_.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir_.path() / "elsewhere", object_prefix_dir(paths(), digest));
  VaultCaptureResult result = vault.capture(request_for(source));
  EXPECT_EQ(result.status(), VaultCaptureStatus::rejected);
  EXPECT_EQ(result.rejection_code(), VaultRejectionCode::vault_storage_unsafe);
  EXPECT_FALSE(result.started_at() || result.completed_at());
  EXPECT_TRUE(names_in(dir_.path() / "elsewhere").empty());
}

// The readings run backwards. started_at keeps its own reading, and completed_at is raised to
// equal it rather than falling before it.
TEST_F(VaultEngineTest, ClockSteppingBackDoesNotBreakTheResult) {
  const Path source = make_source("t.txt", "time");
  ScriptedClock clock;
  clock.script({1'700'000'100, 1'700'000'050, 1'700'000'010});  // evaluated, started, completed
  VaultCaptureResult result = engine(clock.clock()).capture(request_for(source));
  ASSERT_EQ(result.status(), VaultCaptureStatus::captured);
  EXPECT_EQ(result.started_at(), UtcTime::from_unix_micros(1'700'000'050LL * 1'000'000));
  EXPECT_EQ(result.completed_at(), result.started_at());
}

// An app root inside the managed root fails the disjointness check before any folder is created,
// so "app" never appears.
TEST_F(VaultEngineTest, MisconfiguredRootsFailConstruction) {
  EXPECT_THROW(VaultEngine(SandboxRoot::from_path(managed()), AppPaths::from_root(managed() / "app")),
               InvalidVaultConfigurationError);
  EXPECT_FALSE(std::filesystem::exists(managed() / "app"));
}

// Comparing dump() text checks the key order as well as the values; expected_size 5 is the length
// of "event".
TEST_F(VaultEngineTest, EventsCarryEveryFieldInOrder) {
  const Path source = make_source("e.txt", "event");
  VaultCaptureRequest request = request_for(source);
  DomainEvent requested = VaultEngine::vault_capture_requested_event(request);
  EXPECT_EQ(requested.event_type(), EventType::vault_capture_requested);
  EXPECT_EQ(requested.entity_type(), EntityType::vault_capture);
  EXPECT_EQ(requested.entity_id(), request.id());
  EXPECT_EQ(requested.timestamp(), request.requested_at());
  EXPECT_EQ(requested.payload().dump(),
            Json({{"request_id", request.id().str()},
                  {"file_id", request.file_id().str()},
                  {"source_path", source.native()},
                  {"expected_sha256", request.expected_sha256()},
                  {"expected_size", 5}})
                .dump());

  VaultCaptureResult result = engine().capture(request);
  DomainEvent terminal = VaultEngine::vault_capture_result_event(result);
  // A captured result becomes vault_capture_succeeded, stamped with completed_at.
  EXPECT_EQ(terminal.event_type(), EventType::vault_capture_succeeded);
  EXPECT_EQ(terminal.timestamp(), *result.completed_at());
  std::vector<std::string> keys;
  for (const auto& item : terminal.payload().items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "file_id", "source_path", "expected_sha256",
                                            "expected_size", "status", "rejection_code", "failure_reason",
                                            "verified_sha256", "verified_size", "vault_object_path",
                                            "evaluated_at", "started_at", "completed_at", "vault_engine_id"}));
  // The payload alone rebuilds the result.
  EXPECT_EQ(VaultCaptureResult::from_json(terminal.payload()), result);

  // A hash-mismatch rejection has no completed_at, so its vault_capture_failed event is stamped
  // with evaluated_at. started_at stays in the payload as null.
  VaultCaptureResult rejected = engine().capture(request_for(source, sha256_hex("nope")));
  DomainEvent refused = VaultEngine::vault_capture_result_event(rejected);
  EXPECT_EQ(refused.event_type(), EventType::vault_capture_failed);
  EXPECT_EQ(refused.timestamp(), rejected.evaluated_at());
  EXPECT_EQ(refused.payload()["status"], "rejected");
  EXPECT_TRUE(refused.payload()["started_at"].is_null());
}

// Both kinds of terminal event, succeeded and failed, must read back to a result equal to the one
// they were built from.
TEST_F(VaultEngineTest, TerminalEventsReadBackAsTheirResult) {
  const Path source = make_source("r.txt", "read back");
  const VaultCaptureResult results[] = {
      engine().capture(request_for(source)),
      engine().capture(request_for(source, sha256_hex("nope"))),
  };
  for (const VaultCaptureResult& result : results) {
    EXPECT_EQ(capture_result_from_event(VaultEngine::vault_capture_result_event(result)), result);
  }
}

}  // namespace
}  // namespace ordwyn
