/*
 * Runs RecoveryEngine against a real temporary managed root and vault from RecoveryFixture. Each
 * test builds the disk state, calls prepare, hands the token to commit on the same engine, then
 * checks both the result and the files left behind. Reverse-move tests cover the order of
 * prepare's refusals, one-shot tokens, and races between prepare and commit; restore tests cover
 * the same for a file rebuilt from a vault object, plus the staging file a failed publish must
 * leave. Races come from a ScriptedClock action on its second reading (marked as commit's
 * started_at) or from a RecoveryHook at a RecoveryStep.
 */
#include "ordwyn/recovery_engine/recovery_engine.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "ordwyn/recovery_engine/recovery_test_support.h"
#include "ordwyn/reserved_artifacts/reserved_artifacts.h"
#include "ordwyn/vault_engine/vault_engine.h"

namespace ordwyn {
namespace {

using testing_support::is_restore_staging_name;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::ScriptedClock;
using testing_support::sha256_hex;
using testing_support::write_file;

// Empty fixtures that only give each group its own suite name over the shared RecoveryFixture
// setup.
class ReverseMoveTest : public testing_support::RecoveryFixture {};
class RestoreTest : public testing_support::RecoveryFixture {};

// ---------------------------------------------------------------------------
// Reverse move

TEST_F(ReverseMoveTest, MovesTheFileBackWithItsBytes) {
  const Path original = root() / "Downloads" / "invoice.pdf";
  const Path current = root() / "Documentos" / "invoice.pdf";
  // From here on the bytes sit at current, as the later checks assume, and the evidence names
  // original as source and current as destination.
  CompletedMoveEvidence evidence = moved_file(original, current, "%PDF-1.7 invoice");
  ReverseMoveRequest request = reverse_request(evidence);

  RecoveryEngine recovery = engine();
  // prepare must have returned a token here, and commit consumes it on the same engine that issued
  // it.
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(request)));
  ASSERT_EQ(result.status(), RecoveryStatus::succeeded) << result.failure_reason().value_or("");
  EXPECT_EQ(read_file(original), "%PDF-1.7 invoice");
  EXPECT_FALSE(std::filesystem::exists(current));
  EXPECT_EQ(result.operation(), RecoveryOperation::reverse_move);
  EXPECT_EQ(result.original_transaction_id(), evidence.original_transaction_id());
  // The result's naming is the reverse of the evidence's: its source is where the file was found
  // (the evidence's destination) and its destination is where it went back to (the evidence's
  // source).
  EXPECT_EQ(result.source_path(), current);
  EXPECT_EQ(result.destination_path(), original);
  EXPECT_EQ(result.verified_sha256(), evidence.verified_sha256());
  EXPECT_EQ(result.vault_object_path(), std::nullopt);
  EXPECT_EQ(result.recovery_engine_id(), "v1");

  // Doing it again is refused by the ordinary preconditions.
  RecoveryResult again = rejected(engine().prepare(request));
  EXPECT_EQ(again.rejection_code(), RecoveryRejectionCode::original_path_occupied);
}

TEST_F(ReverseMoveTest, PreconditionsRefuseInTheirOrderAndChangeNothing) {
  struct Case {
    const char* name;
    // Builds the situation; returns the request.
    std::function<ReverseMoveRequest()> arrange;
    RecoveryRejectionCode code;
  };
  // Each case gets its own subtree named by tag plus a counter, e.g. name0/orig/f.txt and
  // name0/dest/f.txt, so cases share one root without touching each other's files.
  int n = 0;
  auto fresh = [&](const std::string& tag) {
    std::string base = tag + std::to_string(n++);
    return std::make_pair(root() / base / "orig" / "f.txt", root() / base / "dest" / "f.txt");
  };
  // Each case breaks one precondition; together the expected codes pin the order in which prepare
  // checks them.
  const Case cases[] = {
      {"different names, even outside the root", [&] {
         auto [o, c] = fresh("name");
         auto ev = moved_file(o, c, "x");
         // The source is both outside the root and differently named, yet basename_mismatch wins,
         // so the name comparison comes before the sandbox check.
         auto bad = CompletedMoveEvidence::create({.original_transaction_id = ev.original_transaction_id(),
                                                   .file_id = ev.file_id(), .source_path = "/etc/other.txt",
                                                   .destination_path = c, .verified_sha256 = ev.verified_sha256()});
         return reverse_request(bad);
       },
       RecoveryRejectionCode::basename_mismatch},
      {"pre-move path outside the root", [&] {
         auto [o, c] = fresh("out");
         auto ev = moved_file(o, c, "x");
         // Outside the managed root but still inside the test's temporary folder, so only the
         // sandbox check can refuse it.
         std::filesystem::create_directories(dir_.path() / "outside");
         return reverse_request(CompletedMoveEvidence::create(
             {.original_transaction_id = ev.original_transaction_id(), .file_id = ev.file_id(),
              .source_path = dir_.path() / "outside" / "f.txt", .destination_path = c,
              .verified_sha256 = ev.verified_sha256()}));
       },
       RecoveryRejectionCode::original_path_outside_sandbox},
      {"pre-move folder is now a link inside the root", [&] {
         auto [o, c] = fresh("link");
         auto ev = moved_file(o, c, "x");
         // The pre-move folder becomes a link to a real folder that is still inside the root; a
         // link is refused in its own right, not only when it leads out.
         std::filesystem::rename(o.parent_path(), o.parent_path().parent_path() / "real");
         std::filesystem::create_directory_symlink(o.parent_path().parent_path() / "real", o.parent_path());
         return reverse_request(ev);
       },
       RecoveryRejectionCode::original_path_unsafe_reparse_point},
      {"pre-move path through a link before a ..", [&] {
         auto [o, c] = fresh("dotdot");
         auto ev = moved_file(o, c, "x");
         // Lexically base/lnk/../orig is base/orig, a plain folder, but the path walks through the
         // link first, and that is refused.
         const Path base = o.parent_path().parent_path();
         std::filesystem::create_directories(base / "real");
         std::filesystem::create_directory_symlink(base / "real", base / "lnk");
         return reverse_request(CompletedMoveEvidence::create(
             {.original_transaction_id = ev.original_transaction_id(), .file_id = ev.file_id(),
              .source_path = base / "lnk" / ".." / "orig" / "f.txt", .destination_path = c,
              .verified_sha256 = ev.verified_sha256()}));
       },
       RecoveryRejectionCode::original_path_unsafe_reparse_point},
      {"pre-move path with a . component", [&] {
         auto [o, c] = fresh("dot");
         auto ev = moved_file(o, c, "x");
         // No link at all: a '.' component on its own is refused with the same code.
         return reverse_request(CompletedMoveEvidence::create(
             {.original_transaction_id = ev.original_transaction_id(), .file_id = ev.file_id(),
              .source_path = o.parent_path().parent_path() / "." / "orig" / "f.txt", .destination_path = c,
              .verified_sha256 = ev.verified_sha256()}));
       },
       RecoveryRejectionCode::original_path_unsafe_reparse_point},
      {"pre-move path taken by a dangling link", [&] {
         auto [o, c] = fresh("occ");
         auto ev = moved_file(o, c, "x");
         // The link points at nothing, yet the path counts as taken, because the check looks at
         // the entry itself without following it.
         std::filesystem::create_symlink(root() / "nothing-here", o);
         return reverse_request(ev);
       },
       RecoveryRejectionCode::original_path_occupied},
      {"pre-move folder removed", [&] {
         auto [o, c] = fresh("gone");
         auto ev = moved_file(o, c, "x");
         // remove succeeds only because the move left the folder empty; std::filesystem::remove
         // does not delete a non-empty folder.
         std::filesystem::remove(o.parent_path());
         return reverse_request(ev);
       },
       RecoveryRejectionCode::original_parent_missing},
      {"file at the current path changed size", [&] {
         auto [o, c] = fresh("size");
         auto ev = moved_file(o, c, "x");
         // The request is built before the change, so it still expects one byte; writing 'xy'
         // makes the size differ.
         auto request = reverse_request(ev);
         write_file(c, "xy");
         return request;
       },
       RecoveryRejectionCode::current_file_changed},
      {"file at the current path holds other bytes", [&] {
         auto [o, c] = fresh("bytes");
         auto ev = moved_file(o, c, "x");
         // Same size as 'x' but other bytes: only the hash comparison can catch this, and it gives
         // the same code as a size change.
         write_file(c, "y");
         return reverse_request(ev);
       },
       RecoveryRejectionCode::current_file_changed},
      {"file gone from the current path", [&] {
         auto [o, c] = fresh("missing");
         auto ev = moved_file(o, c, "x");
         // The current file is checked after all the pre-move checks, so its absence is the last
         // refusal in the list.
         auto request = reverse_request(ev);
         std::filesystem::remove(c);
         return request;
       },
       RecoveryRejectionCode::current_file_missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReverseMoveRequest request = c.arrange();
    // The snapshot is taken after arrange, so any later difference could come only from prepare.
    const auto before = files_under_root();
    // A new engine per case, so no pending token carries over from one case to the next.
    RecoveryEngine recovery = engine();
    RecoveryResult result = rejected(recovery.prepare(request));
    EXPECT_EQ(result.status(), RecoveryStatus::rejected);
    EXPECT_EQ(result.rejection_code(), c.code) << to_string(*result.rejection_code());
    // A refusal in prepare comes before any work starts, so no start or completion time and no
    // verified hash are set.
    EXPECT_FALSE(result.started_at() || result.completed_at() || result.verified_sha256());
    EXPECT_EQ(files_under_root(), before);
  }
}

TEST_F(ReverseMoveTest, TokensAreOneShotAndBelongToTheirEngine) {
  const Path original = root() / "a" / "f";
  const Path current = root() / "b" / "f";
  ReverseMoveRequest request = reverse_request(moved_file(original, current, "token"));
  RecoveryEngine issuer = engine();
  // Only a token; the recovery it stands for stays in issuer's pending map.
  PreparedRecovery token = prepared(issuer.prepare(request));

  RecoveryEngine other = engine();
  // A token from another engine and a made-up one both throw before anything moves, as the next
  // check shows.
  EXPECT_THROW(other.commit(token), InvalidPreparedRecoveryError);
  EXPECT_THROW(issuer.commit(PreparedRecovery(Uuid::new_v4())), InvalidPreparedRecoveryError);
  EXPECT_TRUE(std::filesystem::exists(current));

  // The refused attempts did not consume the real token: it commits once, and a second use throws
  // with the fixed message.
  EXPECT_EQ(issuer.commit(token).status(), RecoveryStatus::succeeded);
  try {
    issuer.commit(token);
    ADD_FAILURE() << "second commit accepted";
  } catch (const InvalidPreparedRecoveryError& e) {
    EXPECT_STREQ(e.what(),
                 "prepared recovery is forged, belongs to a different RecoveryEngine instance, or was already "
                 "committed");
  }
  EXPECT_EQ(read_file(original), "token");
}

TEST_F(ReverseMoveTest, FileCreatedAtThePreMovePathBeforeTheRenameIsKept) {
  const Path original = root() / "a" / "f.txt";
  const Path current = root() / "b" / "f.txt";
  ReverseMoveRequest request = reverse_request(moved_file(original, current, "moved"));
  // The second clock reading falls in commit after prepare's checks and before the rename, so a
  // file appears at the pre-move path inside that window.
  ScriptedClock clock;
  clock.at_reading(2, [&] { write_file(original, "someone else's"); });  // started_at
  RecoveryEngine recovery = engine(clock.clock());
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(request)));
  EXPECT_EQ(result.status(), RecoveryStatus::failed);
  // 17 is EEXIST: the no-replace rename will not overwrite the newcomer. The reason is prefixed
  // with the step and names the current path.
  EXPECT_EQ(result.failure_reason()->rfind("reverse move failed: [Errno 17] ", 0), 0u) << *result.failure_reason();
  EXPECT_NE(result.failure_reason()->find(current.native()), std::string::npos);
  // Nothing is lost: the newcomer keeps its bytes and the moved file stays where it was.
  EXPECT_EQ(read_file(original), "someone else's");
  EXPECT_EQ(read_file(current), "moved");
}

TEST_F(ReverseMoveTest, FolderSwappedForALinkAfterPrepareCannotRedirectTheMove) {
  const Path original = root() / "a" / "f.txt";
  const Path current = root() / "b" / "f.txt";
  ReverseMoveRequest request = reverse_request(moved_file(original, current, "mine"));
  std::filesystem::create_directories(dir_.path() / "outside");
  ScriptedClock clock;
  // After prepare, the pre-move folder is moved aside and its path becomes a link leading out of
  // the root.
  clock.at_reading(2, [&] {
    std::filesystem::rename(root() / "a", root() / "a-was");
    std::filesystem::create_directory_symlink(dir_.path() / "outside", root() / "a");
  });
  RecoveryEngine recovery = engine(clock.clock());
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(request)));
  // The checked folder is no longer at its path: nothing moves, neither
  // into the folder moved aside nor through the link out of the root.
  EXPECT_EQ(result.status(), RecoveryStatus::failed);
  // 40 is ELOOP, from reopening the folder by its path without following the link; this happens
  // before the rename, so nothing lands in either folder.
  EXPECT_EQ(result.failure_reason(),
            "reverse move failed: [Errno 40] Too many levels of symbolic links: '" + (root() / "a").native() + "'");
  EXPECT_EQ(read_file(current), "mine");
  EXPECT_TRUE(names_in(root() / "a-was").empty());
  EXPECT_TRUE(names_in(dir_.path() / "outside").empty());
}

// A folder renamed between prepare and commit, inside the root or out of it
// on the same filesystem: the prepared descriptor still reaches it, but the
// file must not go where the result's path does not lead.
TEST_F(ReverseMoveTest, FolderMovedAfterPrepareFailsAndMovesNothing) {
  struct Case {
    const char* name;
    const char* folder;  // "a" holds the pre-move path, "b" the moved file
    bool out_of_root;
  };
  const Case cases[] = {
      {"pre-move folder renamed inside the root", "a", false},
      {"pre-move folder moved out of the root", "a", true},
      {"folder of the moved file renamed inside the root", "b", false},
      {"folder of the moved file moved out of the root", "b", true},
  };
  // The counter gives each case its own base folder and its own place to move a folder to.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Path base = root() / ("case" + std::to_string(n));
    // Out-of-root cases move the folder next to the managed root rather than inside it.
    const Path moved_to = (c.out_of_root ? dir_.path() : root()) / ("moved" + std::to_string(n++));
    const Path original = base / "a" / "f.txt";
    const Path current = base / "b" / "f.txt";
    ReverseMoveRequest request = reverse_request(moved_file(original, current, "mine"));
    RecoveryEngine recovery = engine(ScriptedClock().clock(), [&](RecoveryStep step) {
      // The hook runs just before the rename, after prepare opened both folders. The prepared
      // descriptors still reach the moved folder, so only reopening the path and comparing device
      // and inode notices the move.
      if (step == RecoveryStep::before_publish) std::filesystem::rename(base / c.folder, moved_to);
    });
    RecoveryResult result = recovery.commit(prepared(recovery.prepare(request)));
    EXPECT_EQ(result.status(), RecoveryStatus::failed);
    EXPECT_EQ(result.failure_reason(),
              "reverse move failed: [Errno 2] No such file or directory: '" + (base / c.folder).native() + "'");
    EXPECT_EQ(result.destination_path(), original);
    // When 'a' moved, the file stays where it was; when 'b' moved, the file travelled with its
    // folder and was not renamed to the pre-move path.
    if (std::string(c.folder) == "a") {
      EXPECT_EQ(read_file(current), "mine");
      EXPECT_TRUE(names_in(moved_to).empty());
    } else {
      EXPECT_EQ(read_file(moved_to / "f.txt"), "mine");
      EXPECT_FALSE(std::filesystem::exists(original));
    }
  }
}

// The pre-move folder moves in the instant around the rename: the move
// happened, and the result names where the file really is.
TEST_F(ReverseMoveTest, FolderMovedDuringTheRenameIsNamedInTheResult) {
  for (bool out_of_root : {false, true}) {
    SCOPED_TRACE(out_of_root);
    const std::string tag = out_of_root ? "out" : "in";
    const Path original = root() / tag / "a" / "f.txt";
    const Path current = root() / tag / "b" / "f.txt";
    const Path moved_to = (out_of_root ? dir_.path() : root()) / ("moved-" + tag);
    ReverseMoveRequest request = reverse_request(moved_file(original, current, "mine"));
    RecoveryEngine recovery = engine(ScriptedClock().clock(), [&](RecoveryStep step) {
      // The hook fires after the rename and the folder syncs, yet the result's destination follows
      // the folder to its new place, so the engine works out where the file is only after this
      // step.
      if (step == RecoveryStep::published) std::filesystem::rename(original.parent_path(), moved_to);
    });
    RecoveryResult result = recovery.commit(prepared(recovery.prepare(request)));
    EXPECT_EQ(result.status(), RecoveryStatus::succeeded);
    EXPECT_EQ(result.destination_path(), moved_to / "f.txt");
    EXPECT_EQ(read_file(moved_to / "f.txt"), "mine");
  }
}

// Once the file has its old name back, the undo happened: a folder that
// cannot be flushed is reported on standard error, not as a failed undo
// (which would make the next undo answer current_file_missing).
TEST_F(ReverseMoveTest, FolderFlushFailingAfterTheRenameIsReportedNotFailed) {
  for (const char* failing : {"a", "b"}) {
    SCOPED_TRACE(failing);
    const Path base = root() / (std::string("flush-") + failing);
    const Path original = base / "a" / "f.txt";
    const Path current = base / "b" / "f.txt";
    ReverseMoveRequest request = reverse_request(moved_file(original, current, "flush"));
    const Path failing_folder = base / failing;
    // failing_sync fails only for the chosen folder, and the loop picks each of the two folders in
    // turn, so each is synced and either failure is handled alike.
    RecoveryEngine recovery(sandbox(), paths(), ScriptedClock().clock(), nullptr,
                            testing_support::failing_sync([&](const Path& p) { return p == failing_folder; }));
    ::testing::internal::CaptureStderr();
    RecoveryResult result = recovery.commit(prepared(recovery.prepare(request)));
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    // The rename happened, so the result is SUCCEEDED and carries the evidence's hash even though
    // one folder sync failed.
    EXPECT_EQ(result.status(), RecoveryStatus::succeeded) << result.failure_reason().value_or("");
    EXPECT_EQ(result.destination_path(), original);
    EXPECT_EQ(result.verified_sha256(), request.evidence().verified_sha256());
    EXPECT_EQ(read_file(original), "flush");
    EXPECT_FALSE(std::filesystem::exists(current));
    // 5 is EIO; the diagnostic also names the folder whose sync failed.
    EXPECT_NE(diagnostics.find("folder flush failed after a completed rename: [Errno 5] "), std::string::npos)
        << diagnostics;
    EXPECT_NE(diagnostics.find(failing_folder.native()), std::string::npos) << diagnostics;
  }
}

TEST_F(ReverseMoveTest, ClockSteppingBackAfterTheRenameStillGivesAResult) {
  const Path original = root() / "a" / "f";
  const Path current = root() / "b" / "f";
  ReverseMoveRequest request = reverse_request(moved_file(original, current, "t"));
  ScriptedClock clock;
  // Three readings, each earlier than the one before: one in prepare, then the start and the
  // completion in commit.
  clock.script({1'700'000'100, 1'700'000'090, 1'700'000'000});
  RecoveryEngine recovery = engine(clock.clock());
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(request)));
  EXPECT_EQ(result.status(), RecoveryStatus::succeeded);
  // The completion reading is earlier than the start, so completed_at is held at started_at
  // instead of going backwards.
  EXPECT_EQ(result.completed_at(), result.started_at());
  EXPECT_EQ(read_file(original), "t");
}

// ---------------------------------------------------------------------------
// Restore

TEST_F(RestoreTest, RebuildsTheFileFromItsObjectAndLeavesNoStagingFile) {
  const std::string bytes(1024 * 1024 + 17, 'r');  // more than one block
  // The returned digest addresses the stored object; object_abs_path and the result's
  // vault_object_path are both derived from it.
  const std::string digest = vault_object(bytes);
  const Path target = root() / "photos" / "beach.jpg";
  // Only the folder exists; the target itself must be free for a restore.
  std::filesystem::create_directories(target.parent_path());

  RecoveryEngine recovery = engine();
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(restore_request(target, digest))));
  ASSERT_EQ(result.status(), RecoveryStatus::succeeded) << result.failure_reason().value_or("");
  EXPECT_EQ(read_file(target), bytes);
  // Only the target remains: the staging file became the target by a rename, not a copy.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"beach.jpg"});
  EXPECT_EQ(result.vault_object_path(), object_relative_path(digest));
  EXPECT_EQ(result.verified_sha256(), digest);
  // A restore has no source path; its destination is the place the file was captured from.
  EXPECT_EQ(result.source_path(), std::nullopt);
  EXPECT_EQ(result.destination_path(), target);
  EXPECT_EQ(read_file(object_abs_path(paths(), digest)), bytes);  // the object stays
}

TEST_F(RestoreTest, PreconditionsRefuseInTheirOrder) {
  const std::string digest = vault_object("restorable");
  std::filesystem::create_directories(root() / "in");
  std::filesystem::create_directories(dir_.path() / "outside");
  struct Case {
    const char* name;
    std::function<RestoreFromVaultRequest()> arrange;
    RecoveryRejectionCode code;
  };
  // Cases run in order over shared state: 'alias', created by one case, is reused by the next, so
  // reordering them changes what is tested.
  const Case cases[] = {
      {"target outside the root", [&] { return restore_request(dir_.path() / "outside" / "f", digest); },
       RecoveryRejectionCode::target_path_outside_sandbox},
      {"target reached through a link to outside", [&] {
         // Followed through the link the target lands outside, so it is refused as outside the
         // root rather than as a link.
         std::filesystem::create_directory_symlink(dir_.path() / "outside", root() / "escape");
         return restore_request(root() / "escape" / "f", digest);
       },
       RecoveryRejectionCode::target_path_outside_sandbox},
      {"target folder is a link inside the root", [&] {
         std::filesystem::create_directory_symlink(root() / "in", root() / "alias");
         return restore_request(root() / "alias" / "f", digest);
       },
       RecoveryRejectionCode::target_path_unsafe_reparse_point},
      {"target through a link before a ..", [&] { return restore_request(root() / "alias" / ".." / "in" / "f", digest); },
       RecoveryRejectionCode::target_path_unsafe_reparse_point},
      {"target through .. over plain folders", [&] { return restore_request(root() / "in" / ".." / "in" / "f", digest); },
       RecoveryRejectionCode::target_path_unsafe_reparse_point},
      {"target with a . component", [&] { return restore_request(root() / "." / "in" / "f", digest); },
       RecoveryRejectionCode::target_path_unsafe_reparse_point},
      {"target occupied", [&] {
         // An existing regular file blocks the restore; the last check of the test shows it was
         // left intact.
         write_file(root() / "in" / "taken", "user data");
         return restore_request(root() / "in" / "taken", digest);
       },
       RecoveryRejectionCode::target_path_occupied},
      {"target folder missing", [&] { return restore_request(root() / "nowhere" / "f", digest); },
       RecoveryRejectionCode::target_parent_missing},
      {"object missing", [&] { return restore_request(root() / "in" / "f", sha256_hex("never stored")); },
       RecoveryRejectionCode::vault_object_not_found},
      {"object corrupted", [&] {
         const std::string d = vault_object("will rot");
         // Same length as the stored bytes, so only the hash shows the object is damaged.
         write_file(object_abs_path(paths(), d), "rotted!!");
         return restore_request(root() / "in" / "g", d);
       },
       RecoveryRejectionCode::vault_object_corrupted},
      {"prefix folder is a link", [&] {
         const std::string d = vault_object("linked prefix");
         // The object's prefix folder moves out of the vault and a link to it takes its place; the
         // bytes are still intact, so the refusal comes from the link alone.
         const Path prefix = object_prefix_dir(paths(), d);
         std::filesystem::rename(prefix, dir_.path() / "prefix-real");
         std::filesystem::create_directory_symlink(dir_.path() / "prefix-real", prefix);
         return restore_request(root() / "in" / "h", d);
       },
       RecoveryRejectionCode::vault_storage_unsafe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // arrange runs before the snapshot, so the links and files it creates are part of the
    // baseline.
    RestoreFromVaultRequest request = c.arrange();
    const auto before = files_under_root();
    RecoveryResult result = rejected(engine().prepare(request));
    EXPECT_EQ(result.rejection_code(), c.code) << to_string(*result.rejection_code());
    // A restore result carries no source path, refused or not.
    EXPECT_EQ(result.source_path(), std::nullopt);
    EXPECT_EQ(files_under_root(), before);
  }
  // Refusing the occupied target left the user's file untouched.
  EXPECT_EQ(read_file(root() / "in" / "taken"), "user data");
}

TEST_F(RestoreTest, TargetCreatedBeforePublishIsKeptAndTheStagingFileStays) {
  const std::string digest = vault_object("vault copy");
  const Path target = root() / "docs" / "note.txt";
  std::filesystem::create_directories(target.parent_path());
  ScriptedClock clock;
  // The target appears after prepare found the path free and before commit publishes.
  clock.at_reading(2, [&] { write_file(target, "user's new file"); });
  RecoveryEngine recovery = engine(clock.clock());
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(restore_request(target, digest))));
  EXPECT_EQ(result.status(), RecoveryStatus::failed);
  // 17 is EEXIST from the no-replace rename; a failed publish also reports no vault object path.
  EXPECT_EQ(result.failure_reason()->rfind("publish failed: [Errno 17] ", 0), 0u) << *result.failure_reason();
  EXPECT_EQ(result.vault_object_path(), std::nullopt);
  EXPECT_EQ(read_file(target), "user's new file");
  auto names = names_in(target.parent_path());
  ASSERT_EQ(names.size(), 2u);
  // Two names remain, the user's target and the staging file; this picks the one that is not the
  // target.
  const std::string staging = names[0] == "note.txt" ? names[1] : names[0];
  EXPECT_TRUE(is_restore_staging_name(staging)) << staging;
  EXPECT_TRUE(is_ordwyn_internal_artifact(staging));
  EXPECT_EQ(read_file(target.parent_path() / staging), "vault copy");  // complete
}

TEST_F(RestoreTest, ObjectCorruptedAfterPrepareIsCaughtByReReadingTheStagedBytes) {
  const std::string digest = vault_object("pristine");
  const Path target = root() / "t.txt";
  ScriptedClock clock;
  // The object is overwritten after prepare checked it; 'poisoned' has the same length as
  // 'pristine', so size alone would not notice.
  clock.at_reading(2, [&] { write_file(object_abs_path(paths(), digest), "poisoned"); });
  RecoveryEngine recovery = engine(clock.clock());
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(restore_request(target, digest))));
  // Caught in commit by re-reading and re-hashing the staging file, so this rejection, unlike
  // prepare's, has start and completion times but no verified hash.
  EXPECT_EQ(result.status(), RecoveryStatus::rejected);
  EXPECT_EQ(result.rejection_code(), RecoveryRejectionCode::restored_bytes_hash_mismatch);
  EXPECT_TRUE(result.started_at() && result.completed_at());
  EXPECT_EQ(result.verified_sha256(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(target));
  // The staging file stays under its reserved name; nothing else appeared.
  std::vector<std::string> names = names_in(root());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(is_restore_staging_name(names[0]));
}

TEST_F(RestoreTest, StageWriteFailureIsReportedWithItsPrefix) {
  const std::string digest = vault_object("gone soon");
  const Path target = root() / "t.txt";
  ScriptedClock clock;
  // The object file vanishes after prepare, so filling the staging file from it fails with ENOENT
  // (2).
  clock.at_reading(2, [&] { std::filesystem::remove(object_abs_path(paths(), digest)); });
  RecoveryEngine recovery = engine(clock.clock());
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(restore_request(target, digest))));
  EXPECT_EQ(result.status(), RecoveryStatus::failed);
  EXPECT_EQ(result.failure_reason()->rfind("stage write failed: [Errno 2] ", 0), 0u) << *result.failure_reason();
  EXPECT_FALSE(std::filesystem::exists(target));
  // The (empty) staging file was created first and stays.
  std::vector<std::string> names = names_in(root());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(is_restore_staging_name(names[0]));
}

TEST_F(RestoreTest, FolderSwappedForALinkAfterPrepareCannotRedirectTheRestore) {
  const std::string digest = vault_object("confined");
  const Path target = root() / "docs" / "f.txt";
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::create_directories(dir_.path() / "outside");
  ScriptedClock clock;
  // The same swap as for a reverse move: the target's folder moves aside and a link leading out of
  // the root takes its path.
  clock.at_reading(2, [&] {
    std::filesystem::rename(root() / "docs", root() / "docs-was");
    std::filesystem::create_directory_symlink(dir_.path() / "outside", root() / "docs");
  });
  RecoveryEngine recovery = engine(clock.clock());
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(restore_request(target, digest))));
  // Nothing is staged or published: neither in the folder moved aside nor
  // through the link out of the root.
  EXPECT_EQ(result.status(), RecoveryStatus::failed);
  // The folder is reopened without following links before the staging file is created, so the
  // first step fails with ELOOP (40).
  EXPECT_EQ(result.failure_reason(), "stage write failed: [Errno 40] Too many levels of symbolic links: '" +
                                         (root() / "docs").native() + "'");
  EXPECT_TRUE(names_in(root() / "docs-was").empty());
  EXPECT_TRUE(names_in(dir_.path() / "outside").empty());
}

// The target's folder renamed after prepare, inside the root or out of it:
// before staging nothing is written; before the publish the staging file
// stays where it was written and nothing takes the target's name.
TEST_F(RestoreTest, FolderMovedAfterPrepareFailsAndPublishesNothing) {
  struct Case {
    const char* name;
    bool before_staging;
    bool out_of_root;
  };
  const Case cases[] = {
      {"renamed inside the root before staging", true, false},
      {"moved out of the root before staging", true, true},
      {"renamed inside the root before the publish", false, false},
      {"moved out of the root before the publish", false, true},
  };
  const std::string digest = vault_object("confined");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Path folder = root() / ("docs" + std::to_string(n));
    const Path moved_to = (c.out_of_root ? dir_.path() : root()) / ("moved" + std::to_string(n++));
    const Path target = folder / "f.txt";
    std::filesystem::create_directories(folder);
    ScriptedClock clock;
    // The move happens either on the clock's second reading, before anything is written, or in the
    // hook just before the rename, after the staging file is written and checked.
    if (c.before_staging) clock.at_reading(2, [&] { std::filesystem::rename(folder, moved_to); });
    RecoveryEngine recovery = engine(clock.clock(), [&](RecoveryStep step) {
      if (!c.before_staging && step == RecoveryStep::before_publish) std::filesystem::rename(folder, moved_to);
    });
    RecoveryResult result = recovery.commit(prepared(recovery.prepare(restore_request(target, digest))));
    EXPECT_EQ(result.status(), RecoveryStatus::failed);
    // The prefix shows which step noticed the move; both report ENOENT for the original folder
    // path.
    EXPECT_EQ(result.failure_reason(), std::string(c.before_staging ? "stage write failed: " : "publish failed: ") +
                                           "[Errno 2] No such file or directory: '" + folder.native() + "'");
    const std::vector<std::string> names = names_in(moved_to);
    if (c.before_staging) {
      EXPECT_TRUE(names.empty());
    } else {
      // Moved before the publish, the staging file travelled with its folder and kept its reserved
      // name.
      ASSERT_EQ(names.size(), 1u);
      EXPECT_TRUE(is_restore_staging_name(names[0]));
    }
  }
}

TEST_F(RestoreTest, FolderMovedDuringThePublishIsNamedInTheResult) {
  const std::string digest = vault_object("confined");
  for (bool out_of_root : {false, true}) {
    SCOPED_TRACE(out_of_root);
    const std::string tag = out_of_root ? "out" : "in";
    const Path target = root() / ("docs-" + tag) / "f.txt";
    const Path moved_to = (out_of_root ? dir_.path() : root()) / ("moved-" + tag);
    std::filesystem::create_directories(target.parent_path());
    // The published step comes after the rename onto the target and the folder sync; the result's
    // destination still follows the folder.
    RecoveryEngine recovery = engine(ScriptedClock().clock(), [&](RecoveryStep step) {
      if (step == RecoveryStep::published) std::filesystem::rename(target.parent_path(), moved_to);
    });
    RecoveryResult result = recovery.commit(prepared(recovery.prepare(restore_request(target, digest))));
    EXPECT_EQ(result.status(), RecoveryStatus::succeeded);
    EXPECT_EQ(result.destination_path(), moved_to / "f.txt");
    EXPECT_EQ(read_file(moved_to / "f.txt"), "confined");
  }
}

// Published is done: the staging file has become the target. A folder
// that cannot be flushed is reported on standard error, not as a failed
// restore.
TEST_F(RestoreTest, FolderFlushFailingAfterThePublishIsReportedNotFailed) {
  const std::string digest = vault_object("flushed");
  const Path target = root() / "docs" / "f.txt";
  std::filesystem::create_directories(target.parent_path());
  // Only the target's folder fails to sync; the staging file sits beside the target, so the
  // publish rename stays within that one folder.
  RecoveryEngine recovery(sandbox(), paths(), ScriptedClock().clock(), nullptr,
                          testing_support::failing_sync([&](const Path& p) { return p == target.parent_path(); }));
  ::testing::internal::CaptureStderr();
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(restore_request(target, digest))));
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.status(), RecoveryStatus::succeeded) << result.failure_reason().value_or("");
  EXPECT_EQ(result.verified_sha256(), digest);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"f.txt"});  // no staging file left
  EXPECT_EQ(read_file(target), "flushed");
  // The failed sync is recorded only by this diagnostic on standard error.
  EXPECT_NE(diagnostics.find("folder flush failed after a completed rename: [Errno 5] "), std::string::npos)
      << diagnostics;
}

TEST_F(RestoreTest, CaptureThenRestoreRoundTrip) {
  const Path file = root() / "keep.bin";
  std::string bytes;
  // 5000 bytes stepping by 7 through the char values, so the content is not one repeated byte.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
  write_file(file, bytes);
  // The capture's expectations come from the file as it is now, so its checks can pass.
  platform::FileStatus status = platform::stat_no_follow(file);
  VaultEngine vault(sandbox(), paths(), ScriptedClock().clock());
  VaultCaptureResult captured = vault.capture(VaultCaptureRequest::create({
      .file_id = Uuid::new_v4(),
      .source_path = file,
      .expected_size = static_cast<std::int64_t>(status.size),
      .expected_created_at = status.created,
      .expected_modified_at = status.modified,
      .expected_sha256 = sha256_hex(bytes),
  }));
  ASSERT_EQ(captured.status(), VaultCaptureStatus::captured);
  // The user loses the file (outside the agent); the restore rebuilds it.
  std::filesystem::rename(file, dir_.path() / "lost.bin");
  RestoreFromVaultRequest request =
      RestoreFromVaultRequest::create({.evidence = VaultCaptureEvidence::from_capture_result(captured)});
  RecoveryEngine recovery = engine();
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(request)));
  ASSERT_EQ(result.status(), RecoveryStatus::succeeded);
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(result.vault_object_path(), captured.vault_object_path());
}

TEST_F(RestoreTest, StagingNamesAreReservedAndFresh) {
  const Path target = root() / "x" / "y.txt";
  // Two calls for one target must give two different names beside it, each recognised as a restore
  // staging name.
  Path a = new_restore_temp_path(target);
  Path b = new_restore_temp_path(target);
  EXPECT_EQ(a.parent_path(), target.parent_path());
  EXPECT_TRUE(is_restore_staging_name(a.filename().native()));
  EXPECT_NE(a, b);
}

// ---------------------------------------------------------------------------
// Construction and events

TEST(RecoveryEngineConstructionTest, OverlappingRootsAreRefusedBeforeAnyRequest) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "managed");
  try {
    // A temporary engine: the constructor alone must throw, because the app root lies inside the
    // managed root.
    RecoveryEngine(SandboxRoot::from_path(dir.path() / "managed"), AppPaths::from_root(dir.path() / "managed" / "app"));
    ADD_FAILURE() << "accepted";
  } catch (const InvalidRecoveryConfigurationError& e) {
    EXPECT_STREQ(e.what(), "app-owned root must not be inside the managed/sandbox root");
  }
  // Construction creates nothing under the vault folder.
  RecoveryEngine fine(SandboxRoot::from_path(dir.path() / "managed"), AppPaths::from_root(dir.path() / "app"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "app"));
}

// Lists a JSON object's keys in iteration order; the expected lists below are not alphabetical, so
// the checks rely on Json keeping insertion order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST_F(ReverseMoveTest, EventsCarryEveryFieldInOrder) {
  CompletedMoveEvidence evidence = moved_file(root() / "a" / "f", root() / "b" / "f", "ev");
  ReverseMoveRequest request = reverse_request(evidence);
  // Built from the request alone, before any prepare; the event takes its id and time from the
  // request.
  DomainEvent requested = RecoveryEngine::recovery_requested_event(request);
  EXPECT_EQ(requested.event_type(), EventType::recovery_requested);
  EXPECT_EQ(requested.entity_type(), EntityType::recovery);
  EXPECT_EQ(requested.entity_id(), request.id());
  EXPECT_EQ(requested.timestamp(), request.requested_at());
  EXPECT_EQ(keys_of(requested.payload()),
            (std::vector<std::string>{"request_id", "operation", "original_transaction_id", "file_id",
                                      "current_path", "original_path", "expected_sha256", "expected_size",
                                      "expected_created_at", "expected_modified_at"}));
  // The payload states the undo's direction: current_path is the evidence's destination and
  // original_path is its source.
  EXPECT_EQ(requested.payload()["current_path"], evidence.destination_path().native());
  EXPECT_EQ(requested.payload()["original_path"], evidence.source_path().native());
  EXPECT_EQ(requested.payload()["operation"], "reverse_move");

  RecoveryEngine recovery = engine();
  RecoveryResult result = recovery.commit(prepared(recovery.prepare(request)));
  DomainEvent terminal = RecoveryEngine::recovery_result_event(result);
  EXPECT_EQ(terminal.event_type(), EventType::recovery_succeeded);
  // A terminal event is stamped with the completion time, and its payload parses back into an
  // equal result.
  EXPECT_EQ(terminal.timestamp(), *result.completed_at());
  EXPECT_EQ(keys_of(terminal.payload()),
            (std::vector<std::string>{"request_id", "operation", "file_id", "original_transaction_id",
                                      "source_path", "destination_path", "expected_sha256", "vault_object_path",
                                      "status", "rejection_code", "failure_reason", "verified_sha256",
                                      "evaluated_at", "started_at", "completed_at", "recovery_engine_id"}));
  EXPECT_EQ(RecoveryResult::from_json(terminal.payload()), result);

  // The file is back, so a new engine refuses; a rejection from prepare has no completion time, so
  // its event is stamped with evaluated_at instead.
  RecoveryResult refused = rejected(engine().prepare(request));
  DomainEvent refused_event = RecoveryEngine::recovery_result_event(refused);
  EXPECT_EQ(refused_event.event_type(), EventType::recovery_rejected);
  EXPECT_EQ(refused_event.timestamp(), refused.evaluated_at());
}

TEST_F(RestoreTest, RequestedEventOfARestore) {
  // No object is stored and the target need not exist: the requested event is built from the
  // request alone.
  RestoreFromVaultRequest request = restore_request(root() / "t", sha256_hex("r"));
  DomainEvent requested = RecoveryEngine::recovery_requested_event(request);
  // Comparing dumps checks key order as well as values; a restore's payload has target_path and no
  // transaction id, size or times.
  EXPECT_EQ(requested.payload().dump(),
            Json({{"request_id", request.id().str()},
                  {"operation", "restore_from_vault"},
                  {"file_id", request.evidence().file_id().str()},
                  {"target_path", (root() / "t").native()},
                  {"expected_sha256", sha256_hex("r")}})
                .dump());
}

}  // namespace
}  // namespace ordwyn
