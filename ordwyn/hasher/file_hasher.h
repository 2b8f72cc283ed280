// FileHasher: turns one DiscoveredFile into a trusted SHA-256 digest, or
// refuses to.
//
// A digest is trusted only when the bytes read came from the very file the
// record describes, inside the sandbox root, and the file did not change
// while it was read. hash_file runs its checks in a fixed order and the
// first failing one decides the HashFailure:
//
//    1. resolve the record's path (non-strict)     -> unresolvable_path
//    2. resolved path inside the sandbox root      -> path_outside_sandbox
//    3-6. the path itself is no link, junction or
//       other reparse point (one no-follow status;
//       its failure -> not_found / permission_denied / read_failed)
//                                                   -> reparse_point_encountered
//    7. a regular file                             -> unsupported_entry_type
//    8. size, modification and creation time equal
//       the record's                               -> metadata_mismatch_before_hash
//    9. open for reading (classified like 3-6)
//   10. the open file is the one checked by path
//       (device + inode)                           -> identity_mismatch_on_open
//   11. stream the bytes through SHA-256            -> read_failed
//   12. the open file's status did not change
//       while it was read, and as many bytes were
//       read as it holds                           -> modified_during_hash
//   13. HashSuccess with the "file_hashed" event.
//   Anything else that escapes                     -> internal_error
//
// The open never goes by path from "/": it goes beneath a descriptor of the
// sandbox root with no symbolic link allowed on the way
// (platform::open_beneath), with O_NONBLOCK so a FIFO or device swapped in
// after the checks cannot block, and the kind is checked again through the
// descriptor. An entry swapped between the checks and the open is reported
// as identity_mismatch_on_open.
//
// Common case first: a record path lexically below the root whose status
// passes steps 3-8 is opened directly; when that open succeeds no link stood
// on the way, so the path was its own resolution and steps 1-2 held. Any
// miss on that road (a failure, or a link met by the open) falls back to the
// ordered checks above, which then decide the outcome with its precedence;
// only a link met by the ordered open itself is reparse_point_encountered.
//
// Large files (kOverlapFromSize and up) are read on a short-lived helper
// thread into two buffers in turn, so the copy of the next block from the
// kernel overlaps the digest of the current one; the reads, their stopping
// rule and every outcome are those of the plain loop, and the thread is
// joined before hash_file returns. Smaller files are read on the caller's
// thread.
//
// The hasher is read-only and takes no lock on any file. It owns its read
// buffers (one of kReadBlockSize, a second one from the first large file
// on) and one digest context for its whole life, and a descriptor of the
// sandbox root once the first file was opened; it keeps nothing about any
// file between calls. Not thread-safe: one hasher per thread.
#ifndef ORDWYN_HASHER_FILE_HASHER_H_
#define ORDWYN_HASHER_FILE_HASHER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "ordwyn/domain/file_records.h"
#include "ordwyn/domain/utc_time.h"
#include "ordwyn/hasher/hash_outcome.h"
#include "ordwyn/hasher/sha256_stream.h"
#include "ordwyn/platform/fs.h"
#include "ordwyn/platform/unique_fd.h"
#include "ordwyn/scanner/sandbox_root.h"

namespace ordwyn {

// What one status call says about a file. Two snapshots are equal only when
// all five fields are equal. Times are kept exactly as the filesystem
// reports them (nanoseconds), so a rewrite that moves a time within one
// microsecond is still a change; the times recorded and compared with the
// record stay the agent's microsecond conversion (platform::os_time_to_utc).
struct IdentitySnapshot {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  platform::OsTimestamp modified;
  platform::OsTimestamp created;

  static IdentitySnapshot of(const platform::FileStatus& status);
  bool same_file(const IdentitySnapshot& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const IdentitySnapshot&) const = default;
};

// The operating-system calls the hasher makes after its path checks; tests
// replace them to reach races and read failures. Each throws
// platform::OsError on failure.
struct HasherIo {
  // Opens the sandbox root folder (no link anywhere on its path).
  std::function<platform::UniqueFd(const Path& root)> open_root;
  // Opens `relative` beneath `root_fd` for reading, without following any
  // link and without blocking on a FIFO or device.
  std::function<platform::UniqueFd(int root_fd, const Path& relative)> open_file;
  // Reads up to buffer.size() bytes; 0 at end of file.
  std::function<std::size_t(int fd, std::span<std::byte> buffer)> read;

  // The real calls.
  static HasherIo system();
};

class FileHasher {
 public:
  // Bytes read per call: the size of each read buffer.
  static constexpr std::size_t kReadBlockSize = 1 << 20;
  // From this size on, reading overlaps hashing (see above).
  static constexpr std::uint64_t kOverlapFromSize = 2 * kReadBlockSize;

  explicit FileHasher(SandboxRoot sandbox_root, Clock clock = system_clock());
  FileHasher(SandboxRoot sandbox_root, Clock clock, HasherIo io);
  ~FileHasher();
  FileHasher(FileHasher&&) noexcept;
  FileHasher& operator=(FileHasher&&) noexcept;

  const SandboxRoot& sandbox_root() const { return sandbox_root_; }

  // Never throws: every problem, expected or not, is a HashFailure.
  HashOutcome hash_file(const DiscoveredFile& file);

 private:
  HashOutcome hash_checked(const DiscoveredFile& file);
  std::optional<HashOutcome> hash_direct(const DiscoveredFile& file);
  HashOutcome hash_in_order(const DiscoveredFile& file);
  HashOutcome read_verified(const DiscoveredFile& file, const IdentitySnapshot& before_open,
                            platform::UniqueFd fd);
  // Step 11: feeds the file's bytes to the digest; returns the count read.
  // Throws what the reads throw.
  std::uint64_t read_plain(int fd, std::uint64_t size_at_open);
  std::uint64_t read_overlapped(int fd, std::uint64_t size_at_open);
  platform::UniqueFd open_beneath_root(const Path& relative);
  static bool matches_record(const platform::FileStatus& status, const DiscoveredFile& file);
  HashFailure fail(const DiscoveredFile& file, HashIssueType type, std::string message);
  UtcTime issue_time();

  SandboxRoot sandbox_root_;
  Clock clock_;
  HasherIo io_;
  platform::UniqueFd root_fd_;
  std::unique_ptr<std::byte[]> buffer_;
  std::unique_ptr<std::byte[]> second_buffer_;  // made for the first large file
  std::unique_ptr<Sha256Stream> digest_;
};

}  // namespace ordwyn

#endif  // ORDWYN_HASHER_FILE_HASHER_H_
