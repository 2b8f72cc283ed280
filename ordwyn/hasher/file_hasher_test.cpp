/*
 * Drives FileHasher::hash_file against real files in a throwaway directory tree and checks each
 * result. A success must carry the digest and a file_hashed event. A failure must carry an issue
 * whose type, severity, path, time and message match. Faults are injected through HasherIo: tests
 * copy the system open_file and read functions and wrap them to swap files between the path checks
 * and the open, to change a file mid-read, to fail a call, or to record which buffers are used. A
 * fixed clock pins every timestamp to kNow, so events and issues compare exactly. Records come
 * from a fresh stat (discover) or from made-up metadata (record_for).
 */
#include "ordwyn/hasher/file_hasher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/os_error.h"

namespace ordwyn {
namespace {

namespace fs = std::filesystem;

// Every issue's detected_at and every event timestamp in these tests must equal this instant.
const UtcTime kNow = UtcTime::parse("2026-05-04T03:02:01.123456+00:00");
// Returns the same instant on every call, so results do not depend on when a test runs.
Clock fixed_clock() {
  return [] { return kNow; };
}

// Digests the whole string in one call, as a reference that does not share the hasher's
// block-by-block reading. Output is lowercase hex, two characters per byte.
std::string one_shot_sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: a byte 0xab adds 'a' and then 'b'.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Fills `size` bytes from a shift-xor state with a fixed seed. Two calls with the same size give
// the same bytes, and a shorter result is always a prefix of a longer one.
std::string pseudo_random_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Only the low 8 bits of the state become the byte.
    c = static_cast<char>(x);
  }
  return out;
}

// A fresh base directory holding two siblings: `root`, the sandbox given to the hasher, and
// `outside`, a real place for escape tests to point at.
class TempTree {
 public:
  TempTree() {
    char name[] = "/tmp/ordwyn-hasher-XXXXXX";
    // mkdtemp replaces the trailing Xs in `name` in place, so `name` then holds the created
    // directory.
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Expected messages are built from these paths and compared with paths the hasher resolves, so
    // the base is taken through platform::resolve_strict rather than the raw mkdtemp name.
    base_ = platform::resolve_strict(name);
    fs::create_directory(base_ / "root");
    fs::create_directory(base_ / "outside");
  }
  // Errors are swallowed so that cleanup never throws, even while a failed test is unwinding.
  ~TempTree() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  Path root() const { return base_ / "root"; }
  Path outside() const { return base_ / "outside"; }

 private:
  Path base_;
};

// Creates missing parent folders and replaces any earlier content. It throws when the stream has
// failed after the write.
void write_file(const Path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.native());
}

// Adds bytes at the end, so the size grows and the modification time moves.
void append_file(const Path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << content;
}

// Sets both access and modification time to whole seconds, on the path itself rather than on a
// link's target. Tests pin times this way so that only the change under test differs.
void set_mtime(const Path& path, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed");
  }
}

// What a scan would have recorded for the file at `path` now.
DiscoveredFile discover(const Path& path) {
  // The final component is not followed, so a record for a link describes the link. Links among
  // the parent folders are still passed through.
  platform::FileStatus status = platform::stat_no_follow(path);
  return DiscoveredFile::create({
      .path = path,
      .size_bytes = static_cast<std::int64_t>(status.size),
      .created_at = status.created,
      .modified_at = status.modified,
      .discovered_by_scan_id = Uuid::new_v4(),
      .managed_root_id = Uuid::new_v4(),
  });
}

// A record for a path that may not hold a regular file (or anything).
DiscoveredFile record_for(const Path& path, std::int64_t size = 0) {
  // Created and modified times are kNow, which matches no real file. Tests use it where the
  // refusal must come before any metadata comparison: directories, FIFOs, links and escaping
  // paths.
  return DiscoveredFile::create(
      {.path = path, .size_bytes = size, .created_at = kNow, .modified_at = kNow});
}

// With no HasherIo given, the hasher uses the real open and read.
FileHasher make_hasher(const Path& root, HasherIo io = HasherIo::system()) {
  return FileHasher(SandboxRoot::from_path(root), fixed_clock(), std::move(io));
}

// Returns a reference into `outcome`, so callers keep the outcome in a named variable for as long
// as they use the failure.
const HashFailure& expect_failure(const HashOutcome& outcome) {
  if (const auto* success = std::get_if<HashSuccess>(&outcome)) {
    ADD_FAILURE() << "unexpected success: " << success->sha256();
    // After an unexpected success, a static placeholder is returned so the caller's later checks
    // still have something to read; the gtest failure is already recorded.
    static const HashFailure none(record_for("/none"),
                                  HashIssue("/none", HashIssueType::internal_error, "", kNow));
    return none;
  }
  return std::get<HashFailure>(outcome);
}

const HashSuccess& expect_success(const HashOutcome& outcome) {
  // On an unexpected failure, the issue's type and message are logged; the std::get below then
  // throws, and the test stops there.
  if (const auto* failure = std::get_if<HashFailure>(&outcome)) {
    ADD_FAILURE() << "unexpected failure: " << to_text(failure->issue().issue_type()) << ": "
                  << failure->issue().message();
  }
  return std::get<HashSuccess>(outcome);
}

// Pins the text and severity of each HashIssueType by position, and checks that parsing the text
// gives the type back.
TEST(HashIssueTest, TypesAreFixedReasonTextsWithFixedSeverities) {
  const std::vector<std::pair<std::string, HashIssueSeverity>> expected = {
      {"not_found", HashIssueSeverity::warning},
      {"permission_denied", HashIssueSeverity::warning},
      {"path_outside_sandbox", HashIssueSeverity::critical},
      {"unresolvable_path", HashIssueSeverity::warning},
      {"reparse_point_encountered", HashIssueSeverity::warning},
      {"unsupported_entry_type", HashIssueSeverity::warning},
      {"metadata_mismatch_before_hash", HashIssueSeverity::warning},
      {"identity_mismatch_on_open", HashIssueSeverity::warning},
      {"modified_during_hash", HashIssueSeverity::warning},
      {"read_failed", HashIssueSeverity::warning},
      {"internal_error", HashIssueSeverity::critical},
  };
  // Adding a type without extending this list fails here.
  ASSERT_EQ(enum_size<HashIssueType>(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Relies on the enumerators running from 0 upward in declaration order.
    auto type = static_cast<HashIssueType>(i);
    EXPECT_EQ(to_text(type), expected[i].first);
    EXPECT_EQ(severity_of(type), expected[i].second) << expected[i].first;
    EXPECT_EQ(parse_enum<HashIssueType>(expected[i].first), type);
  }
  EXPECT_EQ(to_text(HashIssueSeverity::warning), "warning");
  EXPECT_EQ(to_text(HashIssueSeverity::critical), "critical");
}

TEST(FileHasherTest, HashesKnownContentAndBindsTheDigestToTheRecord) {
  TempTree tree;
  struct Case {
    const char* name;
    std::string content;
    std::string sha256;
  };
  // Two whole blocks plus 12345 bytes, so the last read is a partial block.
  const std::string big = pseudo_random_bytes(FileHasher::kReadBlockSize * 2 + 12345);
  // The digests for "empty" and "abc" are fixed literals; the several-block case is checked
  // against one_shot_sha256.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"several blocks", big, one_shot_sha256(big)},
  };
  FileHasher hasher = make_hasher(tree.root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "sub" folder does not exist until write_file creates it.
    Path path = tree.root() / "sub" / (std::string(c.name) + ".bin");
    write_file(path, c.content);
    DiscoveredFile original = discover(path);

    HashOutcome outcome = hasher.hash_file(original);
    const HashSuccess& success = expect_success(outcome);
    EXPECT_EQ(success.sha256(), c.sha256);
    EXPECT_EQ(success.original(), original);
    // The hashed record is the original with the digest set, and it keeps the same id.
    EXPECT_EQ(success.hashed(), original.with_sha256(c.sha256));
    EXPECT_EQ(success.hashed().id(), original.id());

    const DomainEvent& event = success.event();
    EXPECT_EQ(event.event_type(), EventType::file_hashed);
    EXPECT_EQ(event.entity_type(), EntityType::file);
    EXPECT_EQ(event.entity_id(), original.id());
    // The event is about the file but has its own id.
    EXPECT_NE(event.id(), original.id());
    EXPECT_EQ(event.timestamp(), kNow);
    // The payload is compared as serialized text, with exactly two keys. Its path is the record's
    // path as given.
    EXPECT_EQ(event.payload().dump(), Json({{"sha256", c.sha256}, {"path", path.native()}}).dump());
  }
}

TEST(FileHasherTest, HashesASyntheticRecordAndFollowsOnlyAncestorLinksInsideTheRoot) {
  TempTree tree;
  const Path root = tree.root();
  write_file(tree.root() / "real" / "a.txt", "abc");
  // `alias` is a folder link that stays inside the root.
  fs::create_directory_symlink(tree.root() / "real", tree.root() / "alias");
  FileHasher hasher = make_hasher(tree.root());

  // A re-verifying caller's record: fresh id, no scan, no managed root.
  platform::FileStatus st = platform::stat_no_follow(tree.root() / "real" / "a.txt");
  // A record with no scan id and no managed root id is still hashed when its path, size and times
  // match the file.
  DiscoveredFile synthetic = DiscoveredFile::create({.path = tree.root() / "real" / "a.txt",
                                                     .size_bytes = 3,
                                                     .created_at = st.created,
                                                     .modified_at = st.modified});
  EXPECT_EQ(expect_success(hasher.hash_file(synthetic)).sha256(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // A path written with "." and empty components names the same file.
  Path untidy(root.native() + "/./real//a.txt");
  // The record is made from the untidy path, so its stat matches the real file.
  HashOutcome untidy_outcome = hasher.hash_file(discover(untidy));
  // The event keeps the untidy text as given, not a normalized form.
  EXPECT_EQ(expect_success(untidy_outcome).event().payload()["path"], untidy.native());

  // Only the record's own path must not be a link; a folder link on the way
  // that stays inside the root leads to the same file, and the event keeps
  // the record's path, not the resolved one.
  Path via_alias = tree.root() / "alias" / "a.txt";
  HashOutcome success_outcome = hasher.hash_file(discover(via_alias));
  const HashSuccess& success = expect_success(success_outcome);
  EXPECT_EQ(success.event().payload()["path"], via_alias.native());
}

// Each case builds a record, and a change on disk if any, that the checks by path must refuse
// before any byte is read.
TEST(FileHasherTest, RefusesWhatThePathChecksFind) {
  TempTree tree;
  const Path root = tree.root();
  struct Case {
    const char* name;
    std::function<DiscoveredFile()> setup;
    HashIssueType type;
    std::string message;  // exact, or a prefix when ending in '*'
  };
  const std::vector<Case> cases = {
      {"deleted after the scan",
       [&] {
         write_file(root / "gone.txt", "x");
         DiscoveredFile f = discover(root / "gone.txt");
         // The record was taken while the file existed, so the file's absence is the only
         // difference.
         fs::remove(root / "gone.txt");
         return f;
       },
       HashIssueType::not_found, "[Errno 2] No such file or directory*"},
      {"folder on the way replaced by a file",
       [&] {
         write_file(root / "was_dir" / "f.txt", "x");
         DiscoveredFile f = discover(root / "was_dir" / "f.txt");
         fs::remove_all(root / "was_dir");
         // A parent component is now a regular file. A bare "*" accepts any message.
         write_file(root / "was_dir", "now a file");
         return f;
       },
       HashIssueType::not_found, "*"},
      {"directory",
       [&] {
         fs::create_directory(root / "dir");
         // record_for is used because a directory has no size worth recording.
         return record_for(root / "dir");
       },
       HashIssueType::unsupported_entry_type, "not a regular file"},
      {"fifo found at the path",
       [&] {
         if (::mkfifo((root / "pipe").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
         return record_for(root / "pipe");
       },
       HashIssueType::unsupported_entry_type, "not a regular file"},
      {"link to a file inside",
       [&] {
         write_file(root / "target.txt", "abc");
         fs::create_symlink(root / "target.txt", root / "link.txt");
         // A link whose target is inside the root and has the same content is still refused: the
         // final component must not be a link at all.
         return record_for(root / "link.txt", 3);
       },
       HashIssueType::reparse_point_encountered, "path is a symlink; not followed"},
      {"dangling link inside",
       [&] {
         fs::create_symlink(root / "nothing", root / "dangling");
         return record_for(root / "dangling");
       },
       HashIssueType::reparse_point_encountered, "path is a symlink; not followed"},
      {"link to a file outside",
       [&] {
         write_file(tree.outside() / "secret.txt", "abc");
         // The same kind of link pointing out of the root reports the escape, not the link, and
         // the message names the resolved target.
         fs::create_symlink(tree.outside() / "secret.txt", root / "escape.txt");
         return record_for(root / "escape.txt", 3);
       },
       HashIssueType::path_outside_sandbox,
       "path resolves outside sandbox: " + (tree.outside() / "secret.txt").native()},
      {"folder link to outside on the way",
       [&] {
         write_file(tree.outside() / "in_dir" / "f.txt", "abc");
         fs::create_directory_symlink(tree.outside() / "in_dir", root / "dirlink");
         // Only the last component is not followed, so discover stats the outside file through
         // `dirlink`.
         return discover(root / "dirlink" / "f.txt");
       },
       HashIssueType::path_outside_sandbox,
       "path resolves outside sandbox: " + (tree.outside() / "in_dir" / "f.txt").native()},
      {"sibling folder whose name starts with the root's",
       [&] {
         // `root` plus "2" shares the root's text as a prefix. It must still count as outside, so
         // containment cannot be a plain string-prefix test.
         write_file(Path(root.native() + "2") / "plain.txt", "abc");
         return discover(Path(root.native() + "2") / "plain.txt");
       },
       HashIssueType::path_outside_sandbox,
       "path resolves outside sandbox: " + root.native() + "2/plain.txt"},
      {"path outside the root",
       [&] {
         write_file(tree.outside() / "plain.txt", "abc");
         return discover(tree.outside() / "plain.txt");
       },
       HashIssueType::path_outside_sandbox,
       "path resolves outside sandbox: " + (tree.outside() / "plain.txt").native()},
      {"dot-dot past a missing folder",
       [&] { return record_for(root / "missing" / ".." / ".." / "outside" / "plain.txt"); },
       HashIssueType::path_outside_sandbox, "path resolves outside sandbox: *"},
      {"size changed since the scan",
       [&] {
         write_file(root / "grown.txt", "abc");
         // The time is pinned before and after the append, so only the size differs: 3 bytes
         // recorded, 4 on disk.
         set_mtime(root / "grown.txt", 1'600'000'000);
         DiscoveredFile f = discover(root / "grown.txt");
         append_file(root / "grown.txt", "d");
         set_mtime(root / "grown.txt", 1'600'000'000);
         return f;
       },
       HashIssueType::metadata_mismatch_before_hash,
       "current file metadata does not match the discovered observation"},
      {"modification time changed, same content",
       [&] {
         write_file(root / "touched.txt", "abc");
         set_mtime(root / "touched.txt", 1'600'000'000);
         DiscoveredFile f = discover(root / "touched.txt");
         // One second later, with the same size and content, is still a mismatch.
         set_mtime(root / "touched.txt", 1'600'000'001);
         return f;
       },
       HashIssueType::metadata_mismatch_before_hash,
       "current file metadata does not match the discovered observation"},
      {"creation time differs from the record",
       [&] {
         write_file(root / "born.txt", "abc");
         DiscoveredFile seen = discover(root / "born.txt");
         DiscoveredFileFields fields = seen.fields();
         // The creation time is one microsecond earlier than the file's, with every other field
         // unchanged. This shows creation time is compared at least to the microsecond.
         fields.created_at = UtcTime::from_unix_micros(seen.created_at().unix_micros() - 1);
         return DiscoveredFile::create(fields);
       },
       HashIssueType::metadata_mismatch_before_hash,
       "current file metadata does not match the discovered observation"},
  };
  FileHasher hasher = make_hasher(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoveredFile record = c.setup();
    HashOutcome outcome = hasher.hash_file(record);
    const HashFailure& failure = expect_failure(outcome);
    // A failure always hands back the exact record it was given.
    EXPECT_EQ(failure.original(), record);
    const HashIssue& issue = failure.issue();
    EXPECT_EQ(to_text(issue.issue_type()), to_text(c.type));
    EXPECT_EQ(issue.severity(), severity_of(c.type));
    EXPECT_EQ(issue.path(), record.path());
    EXPECT_EQ(issue.detected_at(), kNow);
    // For a message ending in '*', the text before the '*' must start the issue's message:
    // rfind(..., 0) only matches at position 0.
    if (!c.message.empty() && c.message.back() == '*') {
      EXPECT_EQ(issue.message().rfind(c.message.substr(0, c.message.size() - 1), 0), 0u)
          << issue.message();
    } else {
      EXPECT_EQ(issue.message(), c.message);
    }
  }
}

// Swaps happen inside the open seam, after every path check passed and just
// before the real open: the window the checks by path cannot close.
TEST(FileHasherTest, DetectsWhatIsSwappedInBetweenTheChecksAndTheOpen) {
  TempTree tree;
  const Path root = tree.root();
  const Path file = root / "d" / "f.txt";
  struct Case {
    const char* name;
    std::function<void()> swap;
    HashIssueType type;
    std::string message;
    // When set, this type is accepted in place of `type`.
    std::optional<HashIssueType> or_type = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"another file renamed over it",
       [&] {
         write_file(root / "other.txt", "abc");
         // The swapped-in file has the same content and size but a different inode, so only the
         // identity check can catch it.
         fs::rename(root / "other.txt", file);
       },
       HashIssueType::identity_mismatch_on_open,
       "opened file identity differs from the pre-open path check"},
      {"a link to the same content",
       [&] {
         write_file(root / "copy.txt", "abc");
         fs::remove(file);
         fs::create_symlink(root / "copy.txt", file);
       },
       HashIssueType::reparse_point_encountered, "path is a symlink; not followed"},
      {"its folder replaced by a link to an outside folder",
       [&] {
         write_file(tree.outside() / "d" / "f.txt", "abc");
         fs::remove_all(root / "d");
         // The folder keeps its name but now leads outside; the file beneath it has the same
         // content.
         fs::create_directory_symlink(tree.outside() / "d", root / "d");
       },
       // Looked at again after the refused open, the path now leads out.
       HashIssueType::path_outside_sandbox,
       "path resolves outside sandbox: " + (tree.outside() / "d" / "f.txt").native()},
      {"a FIFO with no writer renamed over it (must not block)",
       [&] {
         if (::mkfifo((root / "pipe").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
         // Moving the original away instead of deleting it keeps its inode in use, so the FIFO
         // cannot get the same inode number and the identity must differ.
         fs::rename(file, root / "kept.txt");  // keeps the inode in use
         fs::rename(root / "pipe", file);
       },
       HashIssueType::identity_mismatch_on_open,
       "opened file identity differs from the pre-open path check"},
      // The freed inode number may be handed straight to the FIFO, so the
      // identity can match: the kind read through the descriptor still
      // refuses it.
      {"deleted and a FIFO made in its place (must not block)",
       [&] {
         fs::remove(file);
         if (::mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
       },
       HashIssueType::identity_mismatch_on_open, "", HashIssueType::unsupported_entry_type},
      {"deleted", [&] { fs::remove(file); }, HashIssueType::not_found, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The root is rebuilt for each case, so links, FIFOs and moved files from the previous case
    // are gone.
    fs::remove_all(root);
    fs::create_directory(root);
    write_file(file, "abc");
    DiscoveredFile record = discover(file);

    HasherIo io = HasherIo::system();
    auto real_open = io.open_file;
    int opens = 0;
    int reads = 0;
    // The swap runs only at the first open. Any later open, such as a retry after a refused one,
    // sees the swapped state.
    io.open_file = [&](int root_fd, const Path& relative) {
      if (opens++ == 0) c.swap();
      return real_open(root_fd, relative);
    };
    // The read stub counts calls and reads nothing. A count of zero shows that no byte of a
    // swapped file was read.
    io.read = [&](int, std::span<std::byte>) -> std::size_t {
      ++reads;
      return 0;
    };
    FileHasher hasher = make_hasher(root, io);
    HashOutcome failure_outcome = hasher.hash_file(record);
    const HashFailure& failure = expect_failure(failure_outcome);
    EXPECT_GE(opens, 1);
    EXPECT_EQ(reads, 0);
    HashIssueType got = failure.issue().issue_type();
    // The check on `type` is skipped only when the alternative type was what came back.
    if (!(c.or_type && got == *c.or_type)) {
      EXPECT_EQ(to_text(got), to_text(c.type));
    }
    // An empty expected message means any message is accepted.
    if (!c.message.empty()) {
      EXPECT_EQ(failure.issue().message(), c.message);
    }
  }
}

TEST(FileHasherTest, RefusesALinkMetByTheOpenAfterTheOrderedChecks) {
  TempTree tree;
  const Path root = tree.root();
  write_file(root / "real" / "a.txt", "abc");
  write_file(root / "elsewhere" / "a.txt", "abc");
  fs::create_directory_symlink(root / "real", root / "alias");
  // Through a folder link the direct open is refused and the ordered checks
  // resolve the path to real/a.txt; then "real" becomes a link too.
  DiscoveredFile record = discover(root / "alias" / "a.txt");
  HasherIo io = HasherIo::system();
  auto real_open = io.open_file;
  std::vector<std::string> opened;
  // The second open is the retry through the resolved path. The swap happens just before it, so
  // that open meets a link at `real`.
  io.open_file = [&](int root_fd, const Path& relative) {
    opened.push_back(relative.native());
    if (opened.size() == 2) {
      fs::rename(root / "real", root / "real.old");
      fs::create_directory_symlink(root / "elsewhere", root / "real");
    }
    return real_open(root_fd, relative);
  };
  FileHasher hasher = make_hasher(root, io);
  HashOutcome outcome = hasher.hash_file(record);
  const HashFailure& failure = expect_failure(outcome);
  // Exactly two opens: first the record's path, then the resolved one. Nothing is retried after
  // the second refusal.
  EXPECT_EQ(opened, (std::vector<std::string>{"alias/a.txt", "real/a.txt"}));
  EXPECT_EQ(failure.issue().issue_type(), HashIssueType::reparse_point_encountered);
  EXPECT_EQ(failure.issue().message(), "path is a symlink; not followed");
}

// Run once for a file read on the caller's thread and once for one read
// ahead on the helper thread: the outcomes are the same.
TEST(FileHasherTest, DiscardsTheDigestWhenTheFileChangesOrTheReadFails) {
  // 1.5 and 3.5 blocks: the trace below shows which side of kOverlapFromSize each size falls on.
  for (std::size_t size : {FileHasher::kReadBlockSize * 3 / 2, FileHasher::kReadBlockSize * 7 / 2}) {
    SCOPED_TRACE(size >= FileHasher::kOverlapFromSize ? "read ahead on the helper thread"
                                                      : "read on the caller's thread");
    TempTree tree;
    const Path file = tree.root() / "big.bin";
    const std::string content = pseudo_random_bytes(size);
    const auto block = std::to_string(FileHasher::kReadBlockSize);
    struct Case {
      const char* name;
      // Called after each real read with the number of reads so far; may
      // change the file, throw, or override the count returned.
      std::function<std::size_t(int reads, std::size_t n)> after_read;
      HashIssueType type;
      std::string message;
    };
    const std::vector<Case> cases = {
        {"modification time changed while reading",
         [&](int reads, std::size_t n) {
           // After the first read, the modification time jumps to a different second.
           if (reads == 1) set_mtime(file, 1'700'000'123);
           return n;
         },
         HashIssueType::modified_during_hash,
         "file identity/metadata changed during read (bytes_read=" + std::to_string(content.size()) +
             ")"},
        {"modification time moved by 800 ns, within its microsecond, while reading",
         [&](int reads, std::size_t n) {
           if (reads == 1) {
             // Access time is left alone, and the modification time becomes 1,600,000,000 s plus
             // 800 ns. The file was pinned at exactly 1,600,000,000 s, so both times fall in the
             // same microsecond, yet the change must still be caught.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 800}};
             if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
               throw std::runtime_error("utimensat failed");
             }
           }
           return n;
         },
         HashIssueType::modified_during_hash,
         "file identity/metadata changed during read (bytes_read=" + std::to_string(content.size()) +
             ")"},
        {"appended while reading",
         [&](int reads, std::size_t n) {
           // Four bytes are appended, and bytes_read reports content.size() + 4. The reader
           // therefore kept going to the new end of the file before the change was caught.
           if (reads == 1) append_file(file, "tail");
           return n;
         },
         HashIssueType::modified_during_hash,
         "file identity/metadata changed during read (bytes_read=" +
             std::to_string(content.size() + 4) + ")"},
        {"end of file reported early, status unchanged",
         [&](int reads, std::size_t n) { return reads == 2 ? 0 : n; },
         HashIssueType::modified_during_hash,
         "file identity/metadata changed during read (bytes_read=" + block + ")"},
        {"the operating system fails the read",
         [&](int reads, std::size_t n) -> std::size_t {
           // The read's own error text becomes the message, unchanged.
           if (reads == 2) throw platform::OsError(EIO, "read");
           return n;
         },
         HashIssueType::read_failed, platform::OsError(EIO, "read").what()},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      write_file(file, content);
      // The time is pinned before the record is taken, so the record and the later changes both
      // start from a known time.
      set_mtime(file, 1'600'000'000);
      DiscoveredFile record = discover(file);
      HasherIo io = HasherIo::system();
      auto real_read = io.read;
      int reads = 0;
      io.read = [&](int fd, std::span<std::byte> buffer) {
        // The real read runs first, so the hook sees the true byte count and can change it.
        return c.after_read(++reads, real_read(fd, buffer));
      };
      FileHasher hasher = make_hasher(tree.root(), io);
      HashOutcome failure_outcome = hasher.hash_file(record);
      const HashFailure& failure = expect_failure(failure_outcome);
      EXPECT_EQ(to_text(failure.issue().issue_type()), to_text(c.type));
      EXPECT_EQ(failure.issue().message(), c.message);
    }
    // Untouched, the same file hashes to its digest.
    write_file(file, content);
    FileHasher hasher = make_hasher(tree.root());
    EXPECT_EQ(expect_success(hasher.hash_file(discover(file))).sha256(), one_shot_sha256(content));
  }
}

TEST(FileHasherTest, TurnsOpenFailuresAndUnexpectedErrorsIntoIssues) {
  TempTree tree;
  const Path file = tree.root() / "f.txt";
  write_file(file, "abc");
  DiscoveredFile record = discover(file);
  struct Case {
    const char* name;
    std::function<platform::UniqueFd()> open;
    HashIssueType type;
    std::string message;
  };
  const std::vector<Case> cases = {
      // The open goes by the path relative to the root; the message names
      // the full path all the same.
      {"access refused",
       []() -> platform::UniqueFd { throw platform::OsError(EACCES, "open_beneath", "f.txt"); },
       HashIssueType::permission_denied, platform::OsError(EACCES, "open", file).what()},
      {"another OS error",
       []() -> platform::UniqueFd { throw platform::OsError(EMFILE, "open_beneath", "f.txt"); },
       HashIssueType::read_failed, platform::OsError(EMFILE, "open", file).what()},
      {"not an OS error", []() -> platform::UniqueFd { throw std::logic_error("boom"); },
       HashIssueType::internal_error, "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HasherIo io = HasherIo::system();
    io.open_file = [&](int, const Path&) { return c.open(); };
    FileHasher hasher = make_hasher(tree.root(), io);
    HashOutcome failure_outcome = hasher.hash_file(record);
    const HashFailure& failure = expect_failure(failure_outcome);
    EXPECT_EQ(to_text(failure.issue().issue_type()), to_text(c.type));
    EXPECT_EQ(failure.issue().severity(), severity_of(c.type));
    EXPECT_EQ(failure.issue().message(), c.message);
  }

  // A clock that fails at success time is an unexpected error, not a throw.
  FileHasher broken_clock(SandboxRoot::from_path(tree.root()),
                          []() -> UtcTime { throw std::runtime_error("clock broke"); });
  HashOutcome failure_outcome = broken_clock.hash_file(record);
  const HashFailure& failure = expect_failure(failure_outcome);
  EXPECT_EQ(failure.issue().issue_type(), HashIssueType::internal_error);
  // The thrown text becomes the message unchanged.
  EXPECT_EQ(failure.issue().message(), "clock broke");
}

// Memory is bounded whatever the size: small files go through one buffer,
// large ones through two used in turn, and the same buffers serve every
// later file.
TEST(FileHasherTest, ReadsEveryFileThroughAtMostTwoBoundedBuffers) {
  TempTree tree;
  // The lock keeps the recorded vectors consistent when reads come from the helper thread.
  std::mutex mutex;  // reads of large files come from the helper thread
  std::vector<const std::byte*> order;
  std::set<std::size_t> sizes;
  HasherIo io = HasherIo::system();
  auto real_read = io.read;
  // Each read records the buffer it was handed and that buffer's size, then does the real read.
  io.read = [&](int fd, std::span<std::byte> buffer) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(buffer.data());
      sizes.insert(buffer.size());
    }
    return real_read(fd, buffer);
  };
  FileHasher hasher = make_hasher(tree.root(), io);
  auto hash_one = [&](std::size_t size) {
    Path path = tree.root() / ("f" + std::to_string(size));
    std::string content = pseudo_random_bytes(size);
    write_file(path, content);
    // The record is cleared before each file, so the returned set holds only the distinct buffers
    // used for that file.
    order.clear();
    EXPECT_EQ(expect_success(hasher.hash_file(discover(path))).sha256(), one_shot_sha256(content));
    return std::set<const std::byte*>(order.begin(), order.end());
  };
  const std::set<const std::byte*> small = hash_one(100);
  // An empty file still reaches read, through the same single buffer as the 100-byte file.
  EXPECT_EQ(hash_one(0), small);
  EXPECT_EQ(small.size(), 1u);
  // Three blocks plus one byte: four reads.
  const std::set<const std::byte*> large = hash_one(FileHasher::kReadBlockSize * 3 + 1);
  EXPECT_EQ(large.size(), 2u);
  // The buffer used for small files is one of the two used for large ones.
  EXPECT_TRUE(large.contains(*small.begin()));
  // Consecutive reads alternate between the two buffers.
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_NE(order[i], order[i - 1]) << i;
  // Later files of five and two blocks reuse the same two buffers rather than allocating new ones.
  EXPECT_EQ(hash_one(FileHasher::kReadBlockSize * 5), large);
  EXPECT_EQ(hash_one(FileHasher::kReadBlockSize * 2), large);
  // Every read, for every file above, asked for exactly one block.
  EXPECT_EQ(sizes, std::set<std::size_t>{FileHasher::kReadBlockSize});
}

}  // namespace
}  // namespace ordwyn
