/*
 * Runs TransactionEngine against a real temporary tree. SetUp gives each test a root holding
 * in/a.jpg and an empty category folder, plus a sibling outside folder. Each test builds a request
 * whose expected facts are read from the source at that moment, authorizes it with matching
 * lineage, then calls prepare and commit. The engine reads the clock once in prepare and twice in
 * commit, so ScriptedClock also serves as a step hook: an action bound to a reading changes the
 * disk at a known point between the checks and the rename. Replaced TransactionEngineIo members
 * reach OS failures and races a real disk cannot time. The event tests pin payload keys, key order
 * and nulls.
 */
#include "ordwyn/transaction_engine/transaction_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/hasher/sha256_stream.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

namespace fs = std::filesystem;

// Folder names under the root. kImages is the images category's folder that SetUp creates, and
// destinations in it are accepted. kDocuments exists only in the case where another category's
// folder must be refused.
const std::string kImages = "Im\xC3\xA1genes";
const std::string kDocuments = "Documentos";
// The source's bytes. Their digest and length become the request's expected_sha256 and
// expected_size, and tests read them back to find which name holds the file after a move.
const std::string kContent = "original bytes of a photo";

// Truncates and writes in binary mode, so the file's size is exactly content.size(). A failing
// ASSERT inside this void helper returns only from the helper, not from the calling test.
void write_file(const Path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// A missing or unreadable file yields an empty string rather than an exception, so comparing it
// with kContent fails the expectation instead of aborting the test.
std::string read_file(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// symlink_status does not follow links, so a dangling link counts as an existing entry. This is
// how tests notice a leftover link or file at a path.
bool entry_exists(const Path& path) {
  return fs::symlink_status(path).type() != fs::file_type::not_found;
}

// Reference digest computed in memory. The char span is reinterpreted as bytes without a copy and
// compared against expected_sha256 and verified_sha256.
std::string sha256_of(const std::string& text) {
  Sha256Stream digest;
  digest.update(std::as_bytes(std::span<const char>(text.data(), text.size())));
  return digest.finish_hex();
}

// Overwrites the bytes in place (same size, same inode, same birth time)
// and puts the modification time back, so only the content differs.
void change_bytes_keep_times(const Path& path, const std::string& content) {
  // Taken before the write so both of the original timestamps can be written back afterwards.
  struct stat before {};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);
  // Opened without O_TRUNC, and pwrite at offset 0 overwrites in place. This keeps the size only
  // when `content` has the original length, which every caller ensures.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0),
            static_cast<ssize_t>(content.size()));
  ::close(fd);
  // In utimensat, times[0] is the access time and times[1] the modification time. Restoring both
  // leaves the digest as the only fact that reveals the write.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Sets both access and modification time to `seconds` after the epoch. For example, 1'000'000 is
// far from the fixture file's fresh times, so the expected_modified_at already captured no longer
// matches.
void set_mtime(const Path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Everything under `dir`, links not followed: relative path -> kind and
// content (file bytes or link target).
std::map<std::string, std::string> snapshot(const Path& dir) {
  // std::map keeps its keys sorted, so two snapshots are equal only when the same relative paths
  // exist with the same kind and content. Tests compare snapshots to prove that a call changed
  // nothing.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const Path rel = fs::relative(it->path(), dir);
    const auto type = it->symlink_status().type();
    // A link is recorded by its target, and the default iterator does not descend into directory
    // links. A folder swapped for a link therefore shows up as a changed value rather than as the
    // folder's contents.
    if (type == fs::file_type::symlink) {
      out[rel.native()] = "link:" + fs::read_symlink(it->path()).native();
    } else if (type == fs::file_type::directory) {
      out[rel.native()] = "dir";
    } else {
      out[rel.native()] = "file:" + read_file(it->path());
    }
  }
  return out;
}

// A clock whose n-th reading (1-based) can run an action first and can be
// given a value; other readings tick one second from a fixed start.
// Readings by the engine: 1 evaluated_at (prepare), 2 started_at,
// 3 completed_at (commit).
class ScriptedClock {
 public:
  // Fixed base plus n whole seconds, counted in microseconds. tick(1), tick(2) and tick(3) are the
  // values the engine should report as evaluated_at, started_at and completed_at. tick(-3600) lies
  // one hour before the base.
  static UtcTime tick(int n) {
    return UtcTime::from_unix_micros(1'770'000'000'000'000 + n * 1'000'000LL);
  }

  // Keyed by reading number; registering a second action for the same n replaces the first.
  void on_read(int n, std::function<void()> action) { state_->actions[n] = std::move(action); }
  void value_at(int n, UtcTime value) { state_->values[n] = value; }
  int reads() const { return state_->reads; }

  // Every Clock returned here shares state_, so reads() on the test's object counts the readings
  // made through the engine's copy. The action runs before the returned value is chosen, so its
  // disk change lands exactly at that step of prepare or commit.
  Clock clock() const {
    auto state = state_;
    return [state] {
      // Numbering starts at 1 because the counter is incremented from 0 before use.
      const int n = ++state->reads;
      if (auto it = state->actions.find(n); it != state->actions.end()) it->second();
      if (auto it = state->values.find(n); it != state->values.end()) return it->second;
      return tick(n);
    };
  }

 private:
  struct State {
    int reads = 0;
    std::map<int, std::function<void()>> actions;
    std::map<int, UtcTime> values;
  };
  // Shared rather than held by value, because the Clock is copied into the engine while the test
  // keeps this object to script and inspect it.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The move a request will describe, before its expected facts are read. Cases edit it in their
// arrange step. The category defaults to images, matching the folder SetUp creates.
struct MoveSpec {
  Path source;
  Path destination;
  DestinationCategory category = DestinationCategory::images;
  std::optional<std::string> expected_sha256;  // default: digest of the content
  // Left empty for a move outside a batch; the requested event then writes batch_id as null.
  std::optional<Uuid> batch_id;
};

class TransactionEngineTest : public ::testing::Test {
 protected:
  // Looped tests call this again after removing root_ and outside_, so every case starts from the
  // same fresh tree. tmp_ itself persists, and the member paths are recomputed to the same values.
  void SetUp() override {
    root_ = tmp_.path() / "root";
    outside_ = tmp_.path() / "outside";
    fs::create_directory(root_);
    fs::create_directory(outside_);
    fs::create_directory(root_ / "in");
    fs::create_directory(root_ / kImages);
    source_ = root_ / "in" / "a.jpg";
    destination_ = root_ / kImages / "a.jpg";
    write_file(source_, kContent);
  }

  // A fresh SandboxRoot per call, so an engine built after a rebuilt tree resolves the current
  // root.
  SandboxRoot sandbox() const { return SandboxRoot::from_path(root_); }

  MoveSpec default_spec() const { return MoveSpec{.source = source_, .destination = destination_}; }

  // Expected values are the source's facts right now.
  TransactionRequest request_for(const MoveSpec& spec) const {
    // Reads the entry without following links; for a link this would be the link's own facts. This
    // is why the precondition test passes the link's target here.
    const platform::FileStatus status = platform::stat_no_follow(spec.source);
    // requested_at is a fixed literal rather than a ScriptedClock reading, so the clock's read
    // count reflects only the engine's own readings.
    return TransactionRequest::create(TransactionRequestFields{
        .file_id = file_id_,
        .proposal_id = proposal_id_,
        .policy_decision_id = policy_decision_id_,
        .source_path = spec.source,
        .destination_path = spec.destination,
        .destination_category = spec.category,
        .expected_size = static_cast<std::int64_t>(status.size),
        .expected_created_at = status.created,
        .expected_modified_at = status.modified,
        .expected_sha256 = spec.expected_sha256.value_or(sha256_of(read_file(spec.source))),
        .requested_at = UtcTime::parse("2026-03-01T09:00:00+00:00"),
        .batch_id = spec.batch_id,
    });
  }

  // Copies the request's lineage and category, so with an untouched request prepare's first two
  // checks pass.
  ExecutionAuthorization authorization_for(const TransactionRequest& request) const {
    return ExecutionAuthorization::create(ExecutionAuthorizationFields{
        .policy_decision_id = request.policy_decision_id(),
        .proposal_id = request.proposal_id(),
        .file_id = request.file_id(),
        .destination_category = request.destination_category(),
        .authorization_kind = ExecutionAuthorizationKind::policy_auto,
    });
  }

  // Owns the temporary folder; root_ and outside_ are created inside it by SetUp.
  platform::TempDir tmp_;
  Path root_;
  Path outside_;
  Path source_;
  Path destination_;
  // New ids for each test; the iterations of a looped test all reuse the same three ids.
  Uuid file_id_ = Uuid::new_v4();
  Uuid proposal_id_ = Uuid::new_v4();
  Uuid policy_decision_id_ = Uuid::new_v4();
};

TEST_F(TransactionEngineTest, PrepareChangesNothingAndCommitMovesTheFile) {
  ScriptedClock clock;
  TransactionEngine engine(sandbox(), clock.clock());
  // A batch id is set so the result can be checked to carry it through unchanged.
  const Uuid batch = Uuid::new_v4();
  MoveSpec spec = default_spec();
  spec.batch_id = batch;
  const TransactionRequest request = request_for(spec);

  // Equality with this snapshot after prepare shows that opening folders and hashing left every
  // entry as it was.
  const auto before = snapshot(root_);
  MovePreparation prepared = engine.prepare(request, authorization_for(request));
  ASSERT_TRUE(std::holds_alternative<PreparedMove>(prepared));
  EXPECT_EQ(snapshot(root_), before);
  // Prepare reads the clock exactly once, for evaluated_at.
  EXPECT_EQ(clock.reads(), 1);

  TransactionResult result = engine.commit(std::get<PreparedMove>(prepared));
  EXPECT_EQ(result.status(), TransactionStatus::succeeded);
  EXPECT_EQ(result.request_id(), request.id());
  EXPECT_EQ(result.file_id(), request.file_id());
  EXPECT_EQ(result.source_path(), source_);
  EXPECT_EQ(result.destination_path(), destination_);
  EXPECT_EQ(result.destination_category(), DestinationCategory::images);
  EXPECT_EQ(result.verified_sha256(), sha256_of(kContent));
  EXPECT_EQ(result.expected_size(), static_cast<std::int64_t>(kContent.size()));
  EXPECT_EQ(result.evaluated_at(), ScriptedClock::tick(1));
  EXPECT_EQ(result.started_at(), ScriptedClock::tick(2));
  EXPECT_EQ(result.completed_at(), ScriptedClock::tick(3));
  EXPECT_EQ(result.transaction_engine_id(), "v1");
  EXPECT_EQ(result.batch_id(), batch);
  EXPECT_FALSE(result.rejection_code());
  EXPECT_FALSE(result.failure_reason());

  // The file was renamed, not copied: the source name no longer exists.
  EXPECT_FALSE(entry_exists(source_));
  EXPECT_EQ(read_file(destination_), kContent);
}

TEST_F(TransactionEngineTest, PreconditionsRejectInOrderAndChangeNothing) {
  // Each case breaks one precondition, and some also break a later one, to show that the earliest
  // failing check decides the code.
  struct Case {
    const char* name;
    // Before the request is built: may change the disk and the move it describes.
    std::function<void(MoveSpec&)> arrange;
    // After the request is built (the source's expected facts are taken).
    std::function<void()> after_request;
    // Changes to the authorization.
    bool other_proposal = false;
    // Overrides the authorized category; nullopt keeps the request's own category.
    std::optional<DestinationCategory> authorized_category;
    std::optional<RejectionCode> expected;  // nullopt: prepared
  };
  // Local copies captured by the case lambdas. SetUp in the loop reassigns the members, but to the
  // same values.
  const Path root = root_;
  const Path outside = outside_;
  const Path source = source_;
  const Path destination = destination_;
  auto nothing = [](MoveSpec&) {};
  // The combined cases pin the check order. "another proposal, wrong folder too" gives the lineage
  // code because that check comes first. "destination taken, source changed too" gives the
  // conflict code rather than source_identity_changed because destination inspection precedes
  // source verification.
  const std::vector<Case> cases = {
      {"another proposal, wrong folder too",
       [&](MoveSpec& s) { s.destination = root / "in" / "b" / "a.jpg"; }, nullptr, true,
       std::nullopt, RejectionCode::authorization_linkage_mismatch},
      {"authorized for another category", nothing, nullptr, false, DestinationCategory::documents,
       RejectionCode::destination_category_mismatch},
      {"subfolder of the canonical folder",
       [&](MoveSpec& s) {
         // A subfolder of the category folder is refused, because the parent must be the category
         // folder directly under the root.
         fs::create_directory(root / kImages / "sub");
         s.destination = root / kImages / "sub" / "a.jpg";
       },
       nullptr, false, std::nullopt, RejectionCode::destination_category_path_mismatch},
      {"folder of another category",
       [&](MoveSpec& s) {
         // A folder of another category is refused for an images request, even though it sits
         // directly under the root.
         fs::create_directory(root / kDocuments);
         s.destination = root / kDocuments / "a.jpg";
       },
       nullptr, false, std::nullopt, RejectionCode::destination_category_path_mismatch},
      {"the root itself",
       [&](MoveSpec& s) { s.destination = root / "a.jpg"; }, nullptr, false, std::nullopt,
       RejectionCode::destination_category_path_mismatch},
      {"legacy folder name",
       [&](MoveSpec& s) {
         // The legacy folder name resolves as the images category's folder: prepare accepts it and
         // the move commits, so expected is nullopt.
         fs::create_directory(root / "Images");
         s.destination = root / "Images" / "a.jpg";
       },
       nullptr, false, std::nullopt, std::nullopt},
      {"already at its destination",
       [&](MoveSpec& s) {
         // The file is written at the destination and named as the source, so source and
         // destination are the same path.
         write_file(destination, kContent);
         s.source = destination;
       },
       nullptr, false, std::nullopt, RejectionCode::source_equals_destination},
      {"name differs in letter case",
       [&](MoveSpec& s) { s.destination = root / kImages / "A.jpg"; }, nullptr, false,
       std::nullopt, RejectionCode::basename_mismatch},
      {"category folder is a link out of the root",
       [&](MoveSpec&) {
         // The category folder is replaced by a link that leads out of the root.
         fs::remove(root / kImages);
         fs::create_directory_symlink(outside, root / kImages);
       },
       nullptr, false, std::nullopt, RejectionCode::destination_outside_sandbox},
      {"category folder is a link inside the root",
       [&](MoveSpec&) {
         // A link that stays inside the root is still refused, with a code distinct from the code
         // for a link that leaves the root.
         fs::remove(root / kImages);
         fs::create_directory(root / "other");
         fs::create_directory_symlink(root / "other", root / kImages);
       },
       nullptr, false, std::nullopt, RejectionCode::destination_unsafe_reparse_point},
      {"legacy name is a link to the canonical folder",
       [&](MoveSpec& s) {
         // The legacy name is a link to the real category folder, and is refused as a link even
         // though its target is valid.
         fs::create_directory_symlink(root / kImages, root / "Images");
         s.destination = root / "Images" / "a.jpg";
       },
       nullptr, false, std::nullopt, RejectionCode::destination_unsafe_reparse_point},
      {"category folder not created yet", [&](MoveSpec&) { fs::remove(root / kImages); },
       nullptr, false, std::nullopt, RejectionCode::destination_parent_missing},
      {"destination taken, source changed too",
       [&](MoveSpec&) { write_file(destination, "someone else's"); },
       [&] { set_mtime(source, 1'000'000); }, false, std::nullopt,
       RejectionCode::destination_already_exists},
      {"dangling link at the destination",
       [&](MoveSpec&) { fs::create_symlink(root / "nowhere", destination); }, nullptr, false,
       std::nullopt, RejectionCode::destination_already_exists},
      {"source removed", nothing, [&] { fs::remove(source); }, false, std::nullopt,
       RejectionCode::source_not_found},
      {"source modification time changed", nothing, [&] { set_mtime(source, 1'000'000); },
       false, std::nullopt, RejectionCode::source_identity_changed},
      {"source bytes changed, size and times kept", nothing,
       [&] {
         // One byte is changed at the same length, so size and times still match and only the
         // digest differs.
         std::string changed = kContent;
         changed[0] = 'X';
         change_bytes_keep_times(source, changed);
       },
       false, std::nullopt, RejectionCode::source_hash_mismatch},
      {"another digest expected",
       [&](MoveSpec& s) { s.expected_sha256 = std::string(64, '0'); }, nullptr, false,
       std::nullopt, RejectionCode::source_hash_mismatch},
      {"source is a link to a file inside the root",
       [&](MoveSpec& s) {
         // The real file sits beside a link to it. The request names the link as its source but
         // carries the target's facts, and prepare still refuses the link.
         write_file(root / "in" / "real.jpg", kContent);
         fs::create_symlink(root / "in" / "real.jpg", root / "in" / "link.jpg");
         s.source = root / "in" / "link.jpg";
         s.destination = root / kImages / "link.jpg";
       },
       nullptr, false, std::nullopt, RejectionCode::source_identity_changed},
  };

  // Each case gets its own tree, request, clock and engine, so no state from one case reaches the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree per case.
    fs::remove_all(root_);
    // Links and files created by the previous case's arrange step are removed before SetUp
    // rebuilds the tree.
    fs::remove_all(outside_);
    SetUp();

    MoveSpec spec = default_spec();
    c.arrange(spec);
    // The request of a link source takes the facts of the link's target.
    MoveSpec facts = spec;
    // The link was created with an absolute target, so read_symlink yields the real file's path
    // for request_for to stat.
    if (fs::is_symlink(spec.source)) facts.source = fs::read_symlink(spec.source);
    TransactionRequest request = request_for(facts);
    // Rebuilt with the same id and expected facts, but with the link path as source_path. batch_id
    // is not carried over, and no case here sets it.
    request = TransactionRequest::create(TransactionRequestFields{
        .id = request.id(),
        .file_id = request.file_id(),
        .proposal_id = request.proposal_id(),
        .policy_decision_id = request.policy_decision_id(),
        .source_path = spec.source,
        .destination_path = request.destination_path(),
        .destination_category = request.destination_category(),
        .expected_size = request.expected_size(),
        .expected_created_at = request.expected_created_at(),
        .expected_modified_at = request.expected_modified_at(),
        .expected_sha256 = request.expected_sha256(),
        .requested_at = request.requested_at(),
    });
    // Runs after the expected facts were captured, so a change here makes the disk disagree with
    // the request.
    if (c.after_request) c.after_request();

    // Built inline rather than through authorization_for, so a case can break the lineage or the
    // authorized category.
    ExecutionAuthorization authorization = ExecutionAuthorization::create({
        .policy_decision_id = request.policy_decision_id(),
        .proposal_id = c.other_proposal ? Uuid::new_v4() : request.proposal_id(),
        .file_id = request.file_id(),
        .destination_category = c.authorized_category.value_or(request.destination_category()),
        .authorization_kind = ExecutionAuthorizationKind::policy_auto,
    });

    ScriptedClock clock;
    TransactionEngine engine(sandbox(), clock.clock());
    // The snapshot covers the whole temporary folder, so a change made outside the root would also
    // be caught.
    const auto before = snapshot(tmp_.path());
    MovePreparation outcome = engine.prepare(request, authorization);
    EXPECT_EQ(snapshot(tmp_.path()), before);
    // A rejection still costs one clock reading, which becomes evaluated_at.
    EXPECT_EQ(clock.reads(), 1);

    // The one accepted case must also complete the move.
    if (!c.expected) {
      ASSERT_TRUE(std::holds_alternative<PreparedMove>(outcome));
      TransactionResult result = engine.commit(std::get<PreparedMove>(outcome));
      EXPECT_EQ(result.status(), TransactionStatus::succeeded);
      EXPECT_EQ(read_file(spec.destination), kContent);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<TransactionResult>(outcome));
    const TransactionResult& result = std::get<TransactionResult>(outcome);
    EXPECT_EQ(result.status(), TransactionStatus::rejected);
    EXPECT_EQ(result.rejection_code(), c.expected);
    // A rejected result carries none of the commit-time fields.
    EXPECT_FALSE(result.started_at());
    EXPECT_FALSE(result.completed_at());
    EXPECT_FALSE(result.verified_sha256());
    EXPECT_FALSE(result.failure_reason());
    EXPECT_EQ(result.evaluated_at(), ScriptedClock::tick(1));
    EXPECT_EQ(result.request_id(), request.id());
  }
}

// Two engines over the same root: a token from one means nothing to the other.
TEST_F(TransactionEngineTest, TokenCommitsOnceAndOnlyInItsOwnEngine) {
  const TransactionRequest request = request_for(default_spec());
  TransactionEngine engine(sandbox(), ScriptedClock().clock());
  TransactionEngine other(sandbox(), ScriptedClock().clock());
  PreparedMove token = std::get<PreparedMove>(engine.prepare(request, authorization_for(request)));

  const auto before = snapshot(root_);
  // A foreign or newly made token throws before anything on disk changes.
  EXPECT_THROW(other.commit(token), InvalidPreparedMoveError);
  EXPECT_THROW(engine.commit(PreparedMove(Uuid::new_v4())), InvalidPreparedMoveError);
  EXPECT_EQ(snapshot(root_), before);

  // The copy holds the same token value, but after the first commit the engine's registry no
  // longer holds it.
  const PreparedMove copy = token;
  EXPECT_EQ(engine.commit(token).status(), TransactionStatus::succeeded);
  const auto after = snapshot(root_);
  try {
    engine.commit(copy);
    FAIL();
  } catch (const InvalidPreparedMoveError& e) {
    EXPECT_STREQ(e.what(),
                 "prepared move is forged, belongs to a different TransactionEngine instance, or "
                 "was already committed");
  }
  EXPECT_EQ(snapshot(root_), after);
  EXPECT_EQ(read_file(destination_), kContent);
}

// Shows that the kernel's no-replace rename is the only guard against a destination created after
// prepare.
TEST_F(TransactionEngineTest, DestinationCreatedBeforeTheRenameFailsWithoutOverwriting) {
  const TransactionRequest request = request_for(default_spec());
  ScriptedClock clock;
  // At reading 2 (started_at), after all of prepare's checks and before the rename, another file
  // takes the destination name.
  clock.on_read(2, [&] { write_file(destination_, "arrived first"); });
  TransactionEngine engine(sandbox(), clock.clock());
  PreparedMove token = std::get<PreparedMove>(engine.prepare(request, authorization_for(request)));

  TransactionResult result = engine.commit(token);
  EXPECT_EQ(result.status(), TransactionStatus::failed);
  // failure_reason is the OS error's text, including both full paths.
  EXPECT_EQ(result.failure_reason(), "[Errno 17] File exists: '" + source_.native() + "' -> '" +
                                         destination_.native() + "'");
  EXPECT_EQ(result.verified_sha256(), sha256_of(kContent));
  EXPECT_EQ(result.started_at(), ScriptedClock::tick(2));
  EXPECT_EQ(result.completed_at(), ScriptedClock::tick(3));
  EXPECT_FALSE(result.rejection_code());
  EXPECT_EQ(read_file(source_), kContent);
  EXPECT_EQ(read_file(destination_), "arrived first");

  // The caller's check after a failure: the source is still the verified one.
  SourceVerification check = TransactionEngine::verify_source_identity(request, sandbox());
  // After the failed commit the source still hashes to the digest verified in prepare.
  ASSERT_TRUE(std::holds_alternative<std::string>(check));
  EXPECT_EQ(std::get<std::string>(check), sha256_of(kContent));
}

TEST_F(TransactionEngineTest, SourceChangedAfterPrepareIsMovedWithTheVerifiedDigestReported) {
  const TransactionRequest request = request_for(default_spec());
  std::string changed = kContent;
  changed.back() = '!';
  ScriptedClock clock;
  // The bytes change after prepare verified them. Nothing re-hashes before the rename, so the
  // changed file moves while the result reports the digest from prepare.
  clock.on_read(2, [&] { change_bytes_keep_times(source_, changed); });
  TransactionEngine engine(sandbox(), clock.clock());
  PreparedMove token = std::get<PreparedMove>(engine.prepare(request, authorization_for(request)));

  TransactionResult result = engine.commit(token);
  EXPECT_EQ(result.status(), TransactionStatus::succeeded);
  EXPECT_EQ(result.verified_sha256(), sha256_of(kContent));
  EXPECT_EQ(read_file(destination_), changed);
  EXPECT_FALSE(entry_exists(source_));
}

TEST_F(TransactionEngineTest, ClockSteppingBackAfterTheRenameStillGivesAValidResult) {
  const TransactionRequest request = request_for(default_spec());
  ScriptedClock clock;
  clock.value_at(3, ScriptedClock::tick(-3600));  // NTP stepped the wall clock back
  TransactionEngine engine(sandbox(), clock.clock());
  PreparedMove token = std::get<PreparedMove>(engine.prepare(request, authorization_for(request)));

  TransactionResult result = engine.commit(token);
  EXPECT_EQ(result.status(), TransactionStatus::succeeded);
  EXPECT_EQ(result.started_at(), ScriptedClock::tick(2));
  // A completed_at earlier than started_at (tick(-3600) versus tick(2)) is raised to started_at,
  // so both fields equal tick(2).
  EXPECT_EQ(result.completed_at(), result.started_at());
  EXPECT_EQ(read_file(destination_), kContent);

  // The failure path clamps the same way.
  fs::remove_all(root_);
  fs::remove_all(outside_);
  SetUp();
  const TransactionRequest again = request_for(default_spec());
  ScriptedClock back;
  // The destination is taken at started_at so the rename fails, and the next reading steps back in
  // time.
  back.on_read(2, [&] { write_file(destination_, "taken"); });
  back.value_at(3, ScriptedClock::tick(-3600));
  TransactionEngine engine2(sandbox(), back.clock());
  PreparedMove token2 = std::get<PreparedMove>(engine2.prepare(again, authorization_for(again)));
  TransactionResult failed = engine2.commit(token2);
  EXPECT_EQ(failed.status(), TransactionStatus::failed);
  EXPECT_EQ(failed.completed_at(), failed.started_at());
}

TEST_F(TransactionEngineTest, FolderSwappedForALinkAfterPrepareCannotRedirectTheMove) {
  const TransactionRequest request = request_for(default_spec());
  // A file in the outside folder that a redirected move would land beside; none of its neighbours
  // may appear.
  write_file(outside_ / "a.jpg.decoy", "decoy");
  ScriptedClock clock;
  // At started_at both folders are moved aside and replaced by links of the same names that lead
  // out of the root.
  clock.on_read(2, [&] {
    // Destination folder moved aside and replaced by a link out of the root.
    fs::rename(root_ / kImages, root_ / "held");
    fs::create_directory_symlink(outside_, root_ / kImages);
    // Source folder likewise, pointing at an outside folder holding a file
    // of the same name.
    fs::create_directory(outside_ / "src");
    write_file(outside_ / "src" / "a.jpg", "outside file");
    fs::rename(root_ / "in", root_ / "in_held");
    fs::create_directory_symlink(outside_ / "src", root_ / "in");
  });
  TransactionEngine engine(sandbox(), clock.clock());
  PreparedMove token = std::get<PreparedMove>(engine.prepare(request, authorization_for(request)));

  TransactionResult result = engine.commit(token);
  // The folders prepare checked are no longer at their paths: nothing moves,
  // neither into the folder moved aside nor through the links.
  EXPECT_EQ(result.status(), TransactionStatus::failed);
  // Re-opening by path from the root refuses to follow a link, and the failure names the source
  // folder's path.
  EXPECT_EQ(result.failure_reason(), "[Errno 40] Too many levels of symbolic links: '" +
                                         (root_ / "in").native() + "'");
  // The file is untouched in the original source folder, which is now reached by its moved-aside
  // name.
  EXPECT_EQ(read_file(root_ / "in_held" / "a.jpg"), kContent);
  EXPECT_FALSE(entry_exists(root_ / "held" / "a.jpg"));
  EXPECT_FALSE(entry_exists(outside_ / "a.jpg"));
  EXPECT_EQ(read_file(outside_ / "src" / "a.jpg"), "outside file");
}

// A folder renamed between prepare and commit, inside the root or out of it
// on the same filesystem: the prepared descriptor still reaches it, but the
// move must not land where the result's path does not lead.
TEST_F(TransactionEngineTest, FolderMovedAfterPrepareFailsTheMoveAndMovesNothing) {
  // Each case says which folder is moved after prepare and whether its new location stays inside
  // the root.
  struct Case {
    const char* name;
    std::string folder;  // relative to the root
    bool out_of_root;
  };
  const Case cases[] = {
      {"destination renamed inside the root", kImages, false},
      {"destination moved out of the root", kImages, true},
      {"source renamed inside the root", "in", false},
      {"source moved out of the root", "in", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::remove_all(outside_);
    SetUp();
    const TransactionRequest request = request_for(default_spec());
    // The new location: inside the root in some cases, beside it in others.
    const Path moved_to = c.out_of_root ? outside_ / "moved" : root_ / "moved";
    ScriptedClock clock;
    // At started_at the folder is renamed. Its descriptor from prepare still reaches it, but its
    // path from the root no longer exists, hence the error text shown below.
    clock.on_read(2, [&] { fs::rename(root_ / c.folder, moved_to); });
    TransactionEngine engine(sandbox(), clock.clock());
    PreparedMove token =
        std::get<PreparedMove>(engine.prepare(request, authorization_for(request)));

    TransactionResult result = engine.commit(token);
    EXPECT_EQ(result.status(), TransactionStatus::failed);
    EXPECT_EQ(result.failure_reason(), "[Errno 2] No such file or directory: '" +
                                           (root_ / c.folder).native() + "'");
    // On failure, destination_path stays the requested path.
    EXPECT_EQ(result.destination_path(), destination_);
    // If the source folder moved, the file now lives inside the moved folder; otherwise it is
    // still at source_.
    const Path file_now = c.folder == "in" ? moved_to / "a.jpg" : source_;
    EXPECT_EQ(read_file(file_now), kContent);
    EXPECT_FALSE(entry_exists(c.folder == "in" ? destination_ : moved_to / "a.jpg"));
  }
}

TEST_F(TransactionEngineTest, FolderReplacedByAnotherAfterPrepareFailsTheMove) {
  const TransactionRequest request = request_for(default_spec());
  ScriptedClock clock;
  // The old folder moves out of the root and a new empty folder takes its name. The path opens,
  // but its device and inode differ from those of the descriptor prepare opened.
  clock.on_read(2, [&] {
    fs::rename(root_ / kImages, outside_ / "old");
    fs::create_directory(root_ / kImages);
  });
  TransactionEngine engine(sandbox(), clock.clock());
  TransactionResult result =
      engine.commit(std::get<PreparedMove>(engine.prepare(request, authorization_for(request))));
  EXPECT_EQ(result.status(), TransactionStatus::failed);
  EXPECT_EQ(result.failure_reason(), "folder was moved or replaced since prepare: '" +
                                         (root_ / kImages).native() + "'");
  EXPECT_EQ(read_file(source_), kContent);
  EXPECT_FALSE(entry_exists(outside_ / "old" / "a.jpg"));
  EXPECT_FALSE(entry_exists(destination_));
}

// The folder moves in the instant between the last check and the rename:
// the move happened, and the result names where the file really is.
TEST_F(TransactionEngineTest, FolderMovedDuringTheRenameIsNamedInTheResult) {
  // Run once with the folder moved inside the root and once with it moved out of the root.
  for (bool out_of_root : {false, true}) {
    SCOPED_TRACE(out_of_root);
    fs::remove_all(root_);
    fs::remove_all(outside_);
    SetUp();
    const TransactionRequest request = request_for(default_spec());
    const Path moved_to = out_of_root ? outside_ / "moved" : root_ / "moved";
    TransactionEngineIo io = TransactionEngineIo::system();
    auto real = io.rename_no_replace;
    // The wrapped rename moves the destination folder just before the real rename. This happens
    // after commit's folder checks, so the move goes through into the relocated folder.
    io.rename_no_replace = [&, real](int from_dir, const std::string& from, int to_dir,
                                     const std::string& to) {
      fs::rename(root_ / kImages, moved_to);
      real(from_dir, from, to_dir, to);
    };
    TransactionEngine engine(sandbox(), ScriptedClock().clock(), io);
    TransactionResult result =
        engine.commit(std::get<PreparedMove>(engine.prepare(request, authorization_for(request))));
    EXPECT_EQ(result.status(), TransactionStatus::succeeded);
    // destination_path names the file's actual location, not the requested one.
    EXPECT_EQ(result.destination_path(), moved_to / "a.jpg");
    EXPECT_EQ(read_file(moved_to / "a.jpg"), kContent);
    EXPECT_FALSE(entry_exists(source_));
  }
}

// A child process runs prepare and commit and ends itself abruptly at one
// step; whatever the step, the file exists in exactly one place with its
// original bytes.
TEST_F(TransactionEngineTest, CrashAtAnyStepLeavesTheFileInExactlyOnePlace) {
  // The values are clock reading numbers. at_started_at exits on reading 2, before the rename, and
  // after_rename exits on reading 3, which follows it. after_prepare exits without any scripted
  // reading.
  enum Step { after_prepare = 0, at_started_at = 2, after_rename = 3 };
  for (Step step : {after_prepare, at_started_at, after_rename}) {
    SCOPED_TRACE(step);
    fs::remove_all(root_);
    fs::remove_all(outside_);
    SetUp();
    const TransactionRequest request = request_for(default_spec());

    // The child inherits the fixture's tree and paths. Its _exit calls skip destructors and atexit
    // handlers, so it ends as abruptly as a crash.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ScriptedClock clock;
      if (step != after_prepare) clock.on_read(step, [] { ::_exit(0); });
      TransactionEngine engine(sandbox(), clock.clock());
      MovePreparation prepared = engine.prepare(request, authorization_for(request));
      // Exit codes 2 and 3 mark a rejected prepare or a scripted exit that never ran; the parent
      // accepts only 0.
      if (!std::holds_alternative<PreparedMove>(prepared)) ::_exit(2);
      if (step == after_prepare) ::_exit(0);
      engine.commit(std::get<PreparedMove>(prepared));
      ::_exit(3);  // the scripted exit did not happen
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const bool at_source = entry_exists(source_);
    const bool at_destination = entry_exists(destination_);
    // Exactly one of the two names exists, whichever step the child stopped at.
    EXPECT_NE(at_source, at_destination);
    EXPECT_EQ(read_file(at_source ? source_ : destination_), kContent);
    // Only a stop after the rename finds the file at its destination.
    EXPECT_EQ(at_destination, step == after_rename);
  }
}

// Folder opens fail on a chosen call (1: the destination's folder, 2: the
// source's): the races between the inspection and the open that a test
// cannot time on a real disk.
TEST_F(TransactionEngineTest, FolderThatCannotBeOpenedSafelyRejectsTheMove) {
  // failing_call picks which open_folder call throws, and error_number is the errno it throws
  // with.
  struct Case {
    int failing_call;
    int error_number;
    RejectionCode expected;
  };
  const Case cases[] = {
      {1, ELOOP, RejectionCode::destination_unsafe_reparse_point},
      {1, ENOENT, RejectionCode::destination_parent_missing},
      {1, ENOTDIR, RejectionCode::destination_parent_missing},
      {1, EACCES, RejectionCode::destination_observation_failed},
      {2, ENOENT, RejectionCode::source_not_found},
      {2, ELOOP, RejectionCode::source_identity_changed},
      {2, EIO, RejectionCode::source_identity_changed},
  };
  // Unlike the other looped tests, this one reuses the same tree, because a rejected prepare
  // leaves the disk as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failing_call) + "/" + std::to_string(c.error_number));
    const TransactionRequest request = request_for(default_spec());
    TransactionEngineIo io = TransactionEngineIo::system();
    // Held through a shared_ptr so that every copy of the lambda the std::function makes counts
    // into the same integer the test reads afterwards.
    auto calls = std::make_shared<int>(0);
    auto real = io.open_folder;
    // Throws the chosen errno on the selected call, and passes every other call to the real
    // opener.
    io.open_folder = [=](const Path& root, const Path& folder) {
      if (++*calls == c.failing_call) {
        throw platform::OsError(c.error_number, "open_directory", folder);
      }
      return real(root, folder);
    };
    TransactionEngine engine(sandbox(), ScriptedClock().clock(), io);
    MovePreparation outcome = engine.prepare(request, authorization_for(request));
    ASSERT_TRUE(std::holds_alternative<TransactionResult>(outcome));
    EXPECT_EQ(std::get<TransactionResult>(outcome).rejection_code(), c.expected);
    // No further folder is opened once one open has failed.
    EXPECT_EQ(*calls, c.failing_call);
    EXPECT_EQ(read_file(source_), kContent);
  }
}

TEST_F(TransactionEngineTest, SourceSwappedJustBeforeItsFolderIsOpenedIsRefused) {
  const TransactionRequest request = request_for(default_spec());
  TransactionEngineIo io = TransactionEngineIo::system();
  auto calls = std::make_shared<int>(0);
  auto real = io.open_folder;
  // On the second open, after the hasher has verified the source, the verified file is renamed
  // aside and a new file with the same bytes, but another modification time, takes its name.
  io.open_folder = [=, this](const Path& root, const Path& folder) {
    if (++*calls == 2) {  // after the hasher verified the source
      fs::rename(source_, root_ / "in" / "kept.jpg");
      write_file(source_, kContent);
      set_mtime(source_, 1'000'000);
    }
    return real(root, folder);
  };
  TransactionEngine engine(sandbox(), ScriptedClock().clock(), io);
  MovePreparation outcome = engine.prepare(request, authorization_for(request));
  ASSERT_TRUE(std::holds_alternative<TransactionResult>(outcome));
  // The new file has the verified bytes but a different identity, and prepare refuses it.
  EXPECT_EQ(std::get<TransactionResult>(outcome).rejection_code(),
            RejectionCode::source_identity_changed);
}

TEST_F(TransactionEngineTest, RenameRefusedByTheSystemIsFailedWithItsText) {
  const TransactionRequest request = request_for(default_spec());
  TransactionEngineIo io = TransactionEngineIo::system();
  // Every rename throws EXDEV; the OS error's text, including both paths, becomes the
  // failure_reason.
  io.rename_no_replace = [](int, const std::string& from, int, const std::string& to) {
    throw platform::OsError(EXDEV, "rename", Path(from), Path(to));
  };
  TransactionEngine engine(sandbox(), ScriptedClock().clock(), io);
  TransactionResult result =
      engine.commit(std::get<PreparedMove>(engine.prepare(request, authorization_for(request))));
  EXPECT_EQ(result.status(), TransactionStatus::failed);
  EXPECT_EQ(result.failure_reason(), "[Errno 18] Invalid cross-device link: '" + source_.native() +
                                         "' -> '" + destination_.native() + "'");
  // A refused rename leaves the source in place and creates no destination entry.
  EXPECT_EQ(read_file(source_), kContent);
  EXPECT_FALSE(entry_exists(destination_));
}

// Once the file has its new name the move happened: a folder that cannot
// be flushed is reported on standard error, the result stays SUCCEEDED.
TEST_F(TransactionEngineTest, FolderFlushFailingAfterTheRenameIsReportedNotFailed) {
  const TransactionRequest request = request_for(default_spec());
  TransactionEngineIo io = TransactionEngineIo::system();
  // Every folder sync throws, so both attempts after the rename fail.
  io.sync_folder = [](int) { throw platform::OsError(EIO, "fsync"); };
  TransactionEngine engine(sandbox(), ScriptedClock().clock(), io);
  ::testing::internal::CaptureStderr();
  TransactionResult result =
      engine.commit(std::get<PreparedMove>(engine.prepare(request, authorization_for(request))));
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.status(), TransactionStatus::succeeded);
  EXPECT_EQ(result.destination_path(), destination_);
  EXPECT_EQ(read_file(destination_), kContent);
  // Both folders get a sync attempt even after the first one fails: the destination folder's line
  // comes first, then the source folder's.
  EXPECT_EQ(diagnostics,
            "transaction engine: folder flush failed after a completed rename: [Errno 5] "
            "Input/output error: '" + (root_ / kImages).native() + "'\n"
            "transaction engine: folder flush failed after a completed rename: [Errno 5] "
            "Input/output error: '" + (root_ / "in").native() + "'\n");
}

// Collects keys in the order items() yields them, so comparing with a list also checks the order
// of the keys.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(TransactionEngineTest, RequestedEventCarriesTheRequestWithoutTimes) {
  const TransactionRequest request = request_for(default_spec());
  const DomainEvent event = TransactionEngine::transaction_requested_event(request);
  EXPECT_EQ(event.event_type(), EventType::transaction_requested);
  EXPECT_EQ(event.entity_type(), EntityType::transaction);
  EXPECT_EQ(event.entity_id(), request.id());
  EXPECT_EQ(event.timestamp(), request.requested_at());
  // The event has its own id, and the request's id appears as the entity id.
  EXPECT_NE(event.id(), request.id());
  const Json& p = event.payload();
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{
                            "transaction_id", "file_id", "proposal_id", "policy_decision_id",
                            "operation", "source_path", "destination_path",
                            "destination_category", "expected_sha256", "expected_size",
                            "transaction_engine_id", "batch_id"}));
  EXPECT_EQ(p["transaction_id"], request.id().str());
  EXPECT_EQ(p["operation"], "move");
  EXPECT_EQ(p["source_path"], source_.native());
  EXPECT_EQ(p["destination_path"], destination_.native());
  EXPECT_EQ(p["destination_category"], "images");
  EXPECT_EQ(p["expected_size"], static_cast<std::int64_t>(kContent.size()));
  EXPECT_EQ(p["transaction_engine_id"], "v1");
  // Outside a batch, batch_id is present in the payload as null, not omitted.
  EXPECT_TRUE(p["batch_id"].is_null());
}

TEST_F(TransactionEngineTest, TerminalEventsHoldEveryFieldOfTheResult) {
  // Every field of a result, listed in the payload's order.
  const std::vector<std::string> keys{
      "transaction_id", "file_id",          "proposal_id",     "policy_decision_id",
      "operation",      "source_path",      "destination_path", "destination_category",
      "expected_sha256", "expected_size",   "status",          "rejection_code",
      "failure_reason", "verified_sha256",  "evaluated_at",    "started_at",
      "completed_at",   "transaction_engine_id", "batch_id"};

  // Rejected: timestamp is evaluated_at, times and digest null.
  {
    const TransactionRequest request = request_for(default_spec());
    // Removing the source after the request is built makes prepare reject it with
    // source_not_found.
    fs::remove(source_);
    TransactionEngine engine(sandbox(), ScriptedClock().clock());
    const TransactionResult result =
        std::get<TransactionResult>(engine.prepare(request, authorization_for(request)));
    const DomainEvent event = TransactionEngine::transaction_result_event(result);
    EXPECT_EQ(event.event_type(), EventType::transaction_rejected);
    EXPECT_EQ(event.timestamp(), ScriptedClock::tick(1));
    EXPECT_EQ(event.entity_id(), request.id());
    const Json& p = event.payload();
    EXPECT_EQ(keys_of(p), keys);
    EXPECT_EQ(p["status"], "rejected");
    EXPECT_EQ(p["rejection_code"], "source_not_found");
    EXPECT_TRUE(p["failure_reason"].is_null());
    EXPECT_TRUE(p["verified_sha256"].is_null());
    EXPECT_TRUE(p["started_at"].is_null());
    EXPECT_TRUE(p["completed_at"].is_null());
    EXPECT_TRUE(p["batch_id"].is_null());
    // Times appear in the payload in UtcTime's payload_text form.
    EXPECT_EQ(p["evaluated_at"], ScriptedClock::tick(1).payload_text());
  }
  // Succeeded and failed: timestamp is completed_at.
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    fs::remove_all(root_);
    fs::remove_all(outside_);
    SetUp();
    MoveSpec spec = default_spec();
    spec.batch_id = Uuid::new_v4();
    const TransactionRequest request = request_for(spec);
    ScriptedClock clock;
    // The failing variant takes the destination at started_at, so the rename is refused.
    if (fail) clock.on_read(2, [&] { write_file(destination_, "x"); });
    TransactionEngine engine(sandbox(), clock.clock());
    const TransactionResult result = engine.commit(
        std::get<PreparedMove>(engine.prepare(request, authorization_for(request))));
    const DomainEvent event = TransactionEngine::transaction_result_event(result);
    EXPECT_EQ(event.event_type(),
              fail ? EventType::transaction_failed : EventType::transaction_succeeded);
    EXPECT_EQ(event.timestamp(), ScriptedClock::tick(3));
    const Json& p = event.payload();
    EXPECT_EQ(keys_of(p), keys);
    EXPECT_EQ(p["status"], fail ? "failed" : "succeeded");
    EXPECT_TRUE(p["rejection_code"].is_null());
    EXPECT_EQ(p["failure_reason"].is_null(), !fail);
    EXPECT_EQ(p["verified_sha256"], sha256_of(kContent));
    EXPECT_EQ(p["started_at"], ScriptedClock::tick(2).payload_text());
    EXPECT_EQ(p["completed_at"], ScriptedClock::tick(3).payload_text());
    EXPECT_EQ(p["batch_id"], spec.batch_id->str());

    // The result can be rebuilt from the payload alone.
    Json fields = p;
    // The payload names the id transaction_id; renaming it back to request_id makes the payload
    // valid from_json input.
    fields.erase("transaction_id");
    fields["request_id"] = p["transaction_id"];
    // The rebuilt result equals the original, so no field is lost in the payload.
    EXPECT_EQ(TransactionResult::from_json(fields), result);
  }
}

TEST_F(TransactionEngineTest, VerifySourceIdentityMapsHasherFailures) {
  const TransactionRequest request = request_for(default_spec());
  EXPECT_EQ(std::get<std::string>(TransactionEngine::verify_source_identity(request, sandbox())),
            sha256_of(kContent));
  // A link pointing out of the root is not trusted either.
  write_file(outside_ / "a.jpg", kContent);
  // The source's name becomes a link to an outside file with the same bytes; verification still
  // refuses it.
  fs::rename(source_, root_ / "in" / "moved.jpg");
  fs::create_symlink(outside_ / "a.jpg", source_);
  EXPECT_EQ(std::get<RejectionCode>(TransactionEngine::verify_source_identity(request, sandbox())),
            RejectionCode::source_identity_changed);
  // With the name gone entirely, verification reports source_not_found.
  fs::remove(source_);
  EXPECT_EQ(std::get<RejectionCode>(TransactionEngine::verify_source_identity(request, sandbox())),
            RejectionCode::source_not_found);
}

}  // namespace
}  // namespace ordwyn
