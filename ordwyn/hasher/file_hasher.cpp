#include "ordwyn/hasher/file_hasher.h"

#include <fcntl.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/path_rules.h"
#include "ordwyn/scanner/path_facts.h"

namespace ordwyn {

namespace {

constexpr const char* kUnresolvable = "path could not be resolved";
constexpr const char* kOutsidePrefix = "path resolves outside sandbox: ";
constexpr const char* kSymlink = "path is a symlink; not followed";
constexpr const char* kJunction = "path is a junction; not followed";
constexpr const char* kReparse = "path is an unclassified reparse point; not followed";
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kMetadataMismatch =
    "current file metadata does not match the discovered observation";
constexpr const char* kIdentityMismatch =
    "opened file identity differs from the pre-open path check";

// How a failed status call or open is reported: missing, refused, or any
// other OS error. A missing parent folder (ENOTDIR: a folder on the way was
// replaced by a file) is a missing file too.
HashIssueType classify_os_error(const platform::OsError& error) {
  switch (error.error_number()) {
    case ENOENT:
    case ENOTDIR:
      return HashIssueType::not_found;
    case EACCES:
    case EPERM:
      return HashIssueType::permission_denied;
    default:
      return HashIssueType::read_failed;
  }
}

// `path` below `root` as a relative path, when `path` is `root` + "/" + a
// remainder of plain names: no empty, "." or ".." component. Anything else
// (the root itself included) gives nullopt and goes the ordered way.
std::optional<Path> plain_relative(const std::string& path, const std::string& root) {
  if (root.empty() || path.size() <= root.size() + 1) return std::nullopt;
  if (path.compare(0, root.size(), root) != 0) return std::nullopt;
  // A root of "/" already ends in the separator.
  std::size_t start = root.back() == '/' ? root.size() : root.size() + 1;
  if (root.back() != '/' && path[root.size()] != '/') return std::nullopt;
  std::string_view rest(path.data() + start, path.size() - start);
  std::size_t begin = 0;
  while (begin <= rest.size()) {
    std::size_t end = rest.find('/', begin);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    begin = end + 1;
  }
  return Path(std::string(rest));
}

// Reads one file on a helper thread into two buffers in turn, so the next
// block is copied from the kernel while the caller hashes the current one.
// The reads are exactly those of the plain loop (same calls, same stopping
// rule); only their timing overlaps with the digest. Memory stays bounded
// by the two buffers.
class OverlappedReader {
 public:
  struct Block {
    std::span<const std::byte> bytes;  // empty at the end of the file
    bool last = false;                 // no read follows this block
  };

  OverlappedReader(const HasherIo& io, int fd, std::uint64_t size_at_open,
                   std::span<std::byte> first, std::span<std::byte> second)
      : io_(io), fd_(fd), size_at_open_(size_at_open) {
    slots_[0].buffer = first;
    slots_[1].buffer = second;
    thread_ = std::thread([this] { read_all(); });
  }
  ~OverlappedReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  OverlappedReader(const OverlappedReader&) = delete;
  OverlappedReader& operator=(const OverlappedReader&) = delete;

  // The next block in file order; rethrows what the read of it threw.
  Block next() {
    Slot& slot = slots_[next_ % 2];
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return slot.full; });
    if (slot.error) std::rethrow_exception(slot.error);
    return Block{slot.buffer.first(slot.size), slot.last};
  }
  // Hands the block next() gave back for the reader to refill.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[next_ % 2].full = false;
    }
    changed_.notify_all();
    ++next_;
  }

 private:
  struct Slot {
    std::span<std::byte> buffer;
    std::size_t size = 0;
    bool full = false;
    bool last = false;
    std::exception_ptr error;
  };

  void read_all() {
    std::uint64_t total = 0;
    for (std::size_t k = 0;; ++k) {
      Slot& slot = slots_[k % 2];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !slot.full; });
        if (stop_) return;
      }
      std::size_t n = 0;
      std::exception_ptr error;
      try {
        n = io_.read(fd_, slot.buffer);
      } catch (...) {
        error = std::current_exception();
      }
      total += n;
      // The plain loop's rule: end of file, or a short read that reaches
      // the size seen at the open.
      const bool last = error || n == 0 || (n < slot.buffer.size() && total == size_at_open_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.size = n;
        slot.error = error;
        slot.last = last;
        slot.full = true;
      }
      changed_.notify_all();
      if (last) return;
    }
  }

  const HasherIo& io_;
  const int fd_;
  const std::uint64_t size_at_open_;
  Slot slots_[2];
  std::size_t next_ = 0;  // the consumer's block count
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace

IdentitySnapshot IdentitySnapshot::of(const platform::FileStatus& status) {
  return IdentitySnapshot{
      .device = status.identity.device,
      .inode = status.identity.inode,
      .size = status.size,
      .modified = status.modified_exact,
      .created = status.created_exact,
  };
}

HasherIo HasherIo::system() {
  return HasherIo{
      .open_root = [](const Path& root) { return platform::open_directory_no_follow(root); },
      .open_file =
          [](int root_fd, const Path& relative) {
            return platform::open_beneath(root_fd, relative, O_RDONLY | O_NONBLOCK);
          },
      .read = [](int fd, std::span<std::byte> buffer) { return platform::read_some(fd, buffer); },
  };
}

FileHasher::FileHasher(SandboxRoot sandbox_root, Clock clock)
    : FileHasher(std::move(sandbox_root), std::move(clock), HasherIo::system()) {}

FileHasher::FileHasher(SandboxRoot sandbox_root, Clock clock, HasherIo io)
    : sandbox_root_(std::move(sandbox_root)),
      clock_(clock ? std::move(clock) : system_clock()),
      io_(std::move(io)),
      buffer_(std::make_unique_for_overwrite<std::byte[]>(kReadBlockSize)),
      digest_(std::make_unique<Sha256Stream>()) {}

FileHasher::~FileHasher() = default;
FileHasher::FileHasher(FileHasher&&) noexcept = default;
FileHasher& FileHasher::operator=(FileHasher&&) noexcept = default;

HashOutcome FileHasher::hash_file(const DiscoveredFile& file) {
  try {
    return hash_checked(file);
  } catch (const std::exception& error) {
    return fail(file, HashIssueType::internal_error, error.what());
  } catch (...) {
    return fail(file, HashIssueType::internal_error, "unknown error");
  }
}

UtcTime FileHasher::issue_time() {
  try {
    return clock_();
  } catch (...) {
    // A failing clock must not turn a refusal into an exception: hash_file
    // promises never to throw.
    return UtcTime::now();
  }
}

HashFailure FileHasher::fail(const DiscoveredFile& file, HashIssueType type, std::string message) {
  return HashFailure(file, HashIssue(file.path(), type, std::move(message), issue_time()));
}

bool FileHasher::matches_record(const platform::FileStatus& status, const DiscoveredFile& file) {
  return status.size == static_cast<std::uint64_t>(file.size_bytes()) &&
         status.modified == file.modified_at() && status.created == file.created_at();
}

platform::UniqueFd FileHasher::open_beneath_root(const Path& relative) {
  if (!root_fd_) root_fd_ = io_.open_root(sandbox_root_.path());
  return io_.open_file(root_fd_.get(), relative);
}

HashOutcome FileHasher::hash_checked(const DiscoveredFile& file) {
  if (std::optional<HashOutcome> outcome = hash_direct(file)) return std::move(*outcome);
  return hash_in_order(file);
}

// The common case in one pass: a path lexically below the root whose status
// passes every check and that opens with no link on the way. Then the path
// is its own resolution and steps 1-4 hold as they stand, so the resolution
// (a status call per component) is skipped. Anything else, failure or link,
// returns nullopt before any issue is built, and the ordered checks decide
// the outcome with their precedence. Once the file is open, steps 10-13 run
// as they do after the ordered checks: nothing is retried.
std::optional<HashOutcome> FileHasher::hash_direct(const DiscoveredFile& file) {
  const Path& path = file.path();
  std::optional<Path> relative = plain_relative(path.native(), sandbox_root_.path().native());
  if (!relative) return std::nullopt;

  platform::FileStatus status;
  try {
    status = platform::stat_no_follow(path);
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
  if (status.is_symlink || status.is_junction || status.has_reparse_attribute ||
      status.kind != platform::FileKind::regular || !matches_record(status, file)) {
    return std::nullopt;
  }
  platform::UniqueFd fd;
  try {
    fd = open_beneath_root(*relative);
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
  return read_verified(file, IdentitySnapshot::of(status), std::move(fd));
}

HashOutcome FileHasher::hash_in_order(const DiscoveredFile& file) {
  const Path& path = file.path();
  const Path& root = sandbox_root_.path();

  // 1-2. Containment of the resolved path. Links that exist are followed
  // here only to learn where the path leads; nothing is opened through them.
  Path resolved;
  try {
    resolved = platform::resolve_non_strict(path);
  } catch (const platform::OsError&) {
    return fail(file, HashIssueType::unresolvable_path, kUnresolvable);
  }
  if (!platform::is_inside(resolved, root)) {
    return fail(file, HashIssueType::path_outside_sandbox,
                kOutsidePrefix + diagnostic_path_text(resolved));
  }

  // 3-8. One status of the path itself serves the link, type and metadata
  // checks and is the first snapshot.
  platform::FileStatus status;
  try {
    status = platform::stat_no_follow(path);
  } catch (const platform::OsError& error) {
    return fail(file, classify_os_error(error), error.what());
  }
  if (status.is_symlink) return fail(file, HashIssueType::reparse_point_encountered, kSymlink);
  if (status.is_junction) return fail(file, HashIssueType::reparse_point_encountered, kJunction);
  if (status.has_reparse_attribute) {
    return fail(file, HashIssueType::reparse_point_encountered, kReparse);
  }
  if (status.kind != platform::FileKind::regular) {
    return fail(file, HashIssueType::unsupported_entry_type, kNotRegular);
  }
  if (!matches_record(status, file)) {
    return fail(file, HashIssueType::metadata_mismatch_before_hash, kMetadataMismatch);
  }

  // 9. Open beneath the root's descriptor, by the resolved path: no link may
  // stand anywhere on the way at the moment of the open, so the checks above
  // and the open cannot be split by a link swapped into the path.
  platform::UniqueFd fd;
  try {
    fd = open_beneath_root(platform::relative_inside(resolved, root));
  } catch (const platform::OsError& error) {
    switch (error.error_number()) {
      case ELOOP:
        return fail(file, HashIssueType::reparse_point_encountered, kSymlink);
      case EXDEV:
        return fail(file, HashIssueType::path_outside_sandbox,
                    kOutsidePrefix + diagnostic_path_text(resolved));
      default:
        // The open went by the path relative to the root's descriptor; the
        // message names the file's full path, as every other one does.
        return fail(file, classify_os_error(error),
                    platform::OsError(error.error_number(), error.operation(), path).what());
    }
  }
  return read_verified(file, IdentitySnapshot::of(status), std::move(fd));
}

std::uint64_t FileHasher::read_plain(int fd, std::uint64_t size_at_open) {
  Sha256Stream& digest = *digest_;
  std::uint64_t bytes_read = 0;
  const std::span<std::byte> block(buffer_.get(), kReadBlockSize);
  for (;;) {
    std::size_t n = io_.read(fd, block);
    if (n == 0) break;
    digest.update(block.first(n));
    bytes_read += n;
    if (n < block.size() && bytes_read == size_at_open) break;
  }
  return bytes_read;
}

std::uint64_t FileHasher::read_overlapped(int fd, std::uint64_t size_at_open) {
  if (!second_buffer_) second_buffer_ = std::make_unique_for_overwrite<std::byte[]>(kReadBlockSize);
  // A hint only: a larger read-ahead when the file is not in the page cache.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::optional<OverlappedReader> reader;
  try {
    reader.emplace(io_, fd, size_at_open, std::span<std::byte>(buffer_.get(), kReadBlockSize),
                   std::span<std::byte>(second_buffer_.get(), kReadBlockSize));
  } catch (const std::system_error&) {
    // No thread to be had: the same reads, one after the other.
    return read_plain(fd, size_at_open);
  }
  Sha256Stream& digest = *digest_;
  std::uint64_t bytes_read = 0;
  for (;;) {
    const OverlappedReader::Block block = reader->next();
    if (block.bytes.empty()) break;
    digest.update(block.bytes);
    bytes_read += block.bytes.size();
    reader->release();
    if (block.last) break;
  }
  return bytes_read;
}

HashOutcome FileHasher::read_verified(const DiscoveredFile& file,
                                      const IdentitySnapshot& before_open, platform::UniqueFd fd) {
  // 10. The open file must be the one checked by path. Its kind is checked
  // through the descriptor too (a freed inode number can come back as a
  // FIFO), so nothing but a regular file is ever read.
  const platform::FileStatus open_status = platform::stat_fd(fd.get());
  const IdentitySnapshot at_open = IdentitySnapshot::of(open_status);
  if (!at_open.same_file(before_open)) {
    return fail(file, HashIssueType::identity_mismatch_on_open, kIdentityMismatch);
  }
  if (open_status.kind != platform::FileKind::regular) {
    return fail(file, HashIssueType::unsupported_entry_type, kNotRegular);
  }

  // 11. Stream the content through the digest in bounded blocks. A short
  // read that reaches the size seen at the open is the end of the file; one
  // that grew since shows in the status taken after reading.
  Sha256Stream& digest = *digest_;
  digest.reset();
  std::uint64_t bytes_read = 0;
  try {
    bytes_read = at_open.size >= kOverlapFromSize ? read_overlapped(fd.get(), at_open.size)
                                                  : read_plain(fd.get(), at_open.size);
  } catch (const platform::OsError& error) {
    return fail(file, HashIssueType::read_failed, error.what());
  }
  const IdentitySnapshot after_read = IdentitySnapshot::of(platform::stat_fd(fd.get()));
  fd.reset();

  // 12. Any change while reading discards the digest. A count of bytes that
  // disagrees with the size the status still reports is a change too: the
  // digest would not describe the file the record names.
  if (after_read != at_open || bytes_read != after_read.size) {
    return fail(file, HashIssueType::modified_during_hash,
                "file identity/metadata changed during read (bytes_read=" +
                    std::to_string(bytes_read) + ")");
  }

  // 13. Success.
  std::string sha256 = digest.finish_hex();
  DiscoveredFile hashed = file.with_sha256(sha256);
  DomainEvent event = build_file_hashed_event(hashed, clock_());
  return HashSuccess(file, std::move(hashed), std::move(event));
}

}  // namespace ordwyn
