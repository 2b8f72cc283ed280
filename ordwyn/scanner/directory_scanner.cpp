/*
 * Walks one sandbox root read-only and turns what it finds into a ScanResult.
 * DirectoryScanner::run creates the ScanRun, hands the walk to a Walk object and then moves Walk's
 * public vectors of files, stamps, events, issues and protected trees into the result. Walk keeps
 * an explicit stack of Frame objects, one per folder being read. Each folder is listed once, and
 * scan_entry handles its entries one at a time, pushing a new frame for each subdirectory so the
 * walk goes depth first. Descriptors are capped: close_surplus closes shallow frames after a push,
 * and ensure_open reopens them, with an identity check, when a child must be opened from them.
 */
#include "ordwyn/scanner/directory_scanner.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "ordwyn/platform/os_error.h"
#include "ordwyn/platform/path_rules.h"
#include "ordwyn/reserved_artifacts/reserved_artifacts.h"
#include "ordwyn/scanner/path_facts.h"
#include "ordwyn/scanner/scan_events.h"
#include "ordwyn/structural_safety/structural_rules.h"

namespace ordwyn {

namespace {

// Issue messages. The ones ending in ": " are followed by a path or by error text.
constexpr std::string_view kReferenceNotFollowed = "reference not followed";
constexpr std::string_view kUnsupportedReparse = "unclassified reparse point; not followed";
constexpr std::string_view kUnresolvable = "reference target could not be resolved";
constexpr std::string_view kEscape = "reference target outside sandbox: ";
constexpr std::string_view kUnsupportedEntry = "not a regular file or directory";
constexpr std::string_view kNotUtf8 = "entry name is not valid UTF-8; left untouched";
constexpr std::string_view kTimeOutOfRange =
    "file time outside the years 1 to 9999 cannot be recorded; left untouched";
constexpr std::string_view kRootInaccessible = "sandbox root became inaccessible: ";
constexpr std::string_view kUnexpected = "unexpected error during scan: ";

// The issue type of an OS error met while reading an entry.
ScanIssueType issue_type_of_entry_error(int error_number) {
  if (error_number == ENOENT) return ScanIssueType::not_found;
  if (error_number == EACCES || error_number == EPERM) return ScanIssueType::permission_denied;
  return ScanIssueType::stat_failed;
}

// The OS error's text, naming the full path even when the failing call only
// saw a name relative to a descriptor.
std::string error_text(const platform::OsError& e, const std::string& path) {
  return platform::OsError(e.error_number(), e.operation(), Path(path)).what();
}

// Adds a slash only when `directory` does not already end in one. "/" and "a" give "/a", "/x" and
// "a" give "/x/a", and an empty directory gives "/a". reserve makes room for the longest result
// before copying.
std::string join(const std::string& directory, const std::string& name) {
  std::string out;
  out.reserve(directory.size() + 1 + name.size());
  out = directory;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// One folder of the walk: its listing and how far it has been processed.
struct Frame {
  std::string path;
  std::string name;                    // as listed in its parent ("" for the root)
  platform::FileIdentity identity;     // as listed in its parent
  platform::UniqueFd fd;               // closed when too many are open
  std::vector<platform::DirEntry> entries;
  std::size_t next = 0;
};

// The state of one run.
class Walk {
 public:
  // Walk holds references to the scanner's members and to run's locals, so it must not outlive the
  // call to run that creates it.
  Walk(const SandboxRoot& root, const Uuid& managed_root_id, const Uuid& scan_id, const Clock& clock,
       const ScannerIo& io)
      : root_(root), managed_root_id_(managed_root_id), scan_id_(scan_id), clock_(clock), io_(io) {}

  // Lists the root; false (with the "scan_aborted" issue) when it cannot be.
  bool open_root() {
    // The root frame keeps an empty name and a default identity, because close_surplus never
    // closes index 0 and the root is therefore never reopened. Besides OsError, any other
    // std::exception from the I/O hooks also aborts, using its own text.
    Frame frame;
    frame.path = root_.path().native();
    try {
      frame.fd = io_.open_root(root_.path());
      frame.entries = io_.list_directory(frame.fd.get(), frame.path);
    } catch (const platform::OsError& e) {
      abort_issue(kRootInaccessible, error_text(e, frame.path));
      return false;
    } catch (const std::exception& e) {
      abort_issue(kRootInaccessible, e.what());
      return false;
    }
    // A root that holds a marker is recorded as a protected tree and is not pushed. walk then
    // finds an empty stack and reads nothing more, and the scan still counts as a success.
    if (protected_tree(frame.path, frame.entries)) return true;
    push(std::move(frame));
    return true;
  }

  // Processes every entry below the root, depth first.
  void walk() {
    // A finished frame is popped, and its descriptor is given back to open_count_ if it still held
    // one.
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.entries.size()) {
        if (top.fd) --open_count_;
        stack_.pop_back();
        continue;
      }
      // next is advanced before scan_entry runs, and the entry is passed by index. scan_entry may
      // push a frame and reallocate stack_, which would leave `top` dangling.
      std::size_t index = top.next++;
      scan_entry(stack_.size() - 1, index);
    }
  }

  // Every abort issue is critical and is filed against the root path, whichever entry was being
  // handled when it happened.
  void abort_issue(std::string_view prefix, const std::string& text) {
    add_issue(root_.path().native(), ScanIssueType::scan_aborted, ScanIssueSeverity::critical,
              std::string(prefix) + text);
  }

  // These vectors are public so that run can move them into the ScanResult once the walk ends.
  std::vector<DiscoveredFile> files;
  std::vector<FileEventStamp> file_event_stamps;  // files[i]'s discovery event
  std::vector<PlacedEvent> other_events;
  std::vector<ScanIssue> issues;
  std::vector<StructuralProtection> protected_trees;

 private:
  // Checks run in a fixed order: reserved name, UTF-8 validity, excluded directory name, missing
  // status, then kind. A folder with a non-UTF-8 name is reported at this point and is never
  // descended into.
  void scan_entry(std::size_t frame_index, std::size_t entry_index) {
    const platform::DirEntry& entry = stack_[frame_index].entries[entry_index];
    const std::string& name = entry.name;
    if (is_ordwyn_internal_artifact(name)) return;
    std::string path = join(stack_[frame_index].path, name);
    if (!is_valid_utf8(name)) {
      add_issue(std::move(path), ScanIssueType::unsupported_entry_type, ScanIssueSeverity::warning,
                std::string(kNotUtf8));
      return;
    }
    ListedKind kind = listed_kind(entry);
    if (kind == ListedKind::directory && is_hard_excluded_directory_name(name)) return;
    try {
      // When the listing could not read an entry's status, the entry becomes a warning. Its kind
      // is unknown, so it is neither discovered nor descended into.
      if (!entry.status) {
        // EOVERFLOW: the entry's times cannot be held (see platform/fs.h).
        std::string message = entry.stat_error == EOVERFLOW
                                  ? std::string(kTimeOutOfRange)
                                  : platform::OsError(entry.stat_error, "stat", Path(path)).what();
        add_issue(std::move(path), issue_type_of_entry_error(entry.stat_error),
                  ScanIssueSeverity::warning, std::move(message));
        return;
      }
      const platform::FileStatus& status = *entry.status;
      // The link and junction checks come before the kind check, so a link to a folder is reported
      // rather than walked. Any other reparse point gets a warning of its own.
      if (status.is_symlink) {
        handle_reference(std::move(path), ScanIssueType::symlink_not_followed);
      } else if (status.is_junction) {
        handle_reference(std::move(path), ScanIssueType::junction_not_followed);
      } else if (status.has_reparse_attribute) {
        add_issue(std::move(path), ScanIssueType::unsupported_reparse_point,
                  ScanIssueSeverity::warning, std::string(kUnsupportedReparse));
      } else if (status.kind == platform::FileKind::directory) {
        walk_subdirectory(frame_index, entry_index, std::move(path));
      } else if (status.kind == platform::FileKind::regular) {
        discover(std::move(path), status);
      } else {
        add_issue(std::move(path), ScanIssueType::unsupported_entry_type, ScanIssueSeverity::warning,
                  std::string(kUnsupportedEntry));
      }
    } catch (const platform::OsError& e) {
      // `path` may already have been moved into a handler, so it is rebuilt from the frame,
      // reached by index as it is in walk.
      std::string at = join(stack_[frame_index].path, stack_[frame_index].entries[entry_index].name);
      add_issue(at, issue_type_of_entry_error(e.error_number()), ScanIssueSeverity::warning,
                error_text(e, at));
    }
  }

  // Opens the child from its parent's descriptor. If that descriptor was closed, the parent chain
  // is reopened first. Unlike issue_type_of_entry_error, this function reports ENOENT as
  // stat_failed.
  void walk_subdirectory(std::size_t parent_index, std::size_t entry_index, std::string path) {
    const platform::DirEntry& entry = stack_[parent_index].entries[entry_index];
    Frame frame;
    frame.name = entry.name;
    // The identity stored here is the one the listing saw. ensure_open compares against it if this
    // folder later has to be reopened.
    frame.identity = entry.status->identity;
    try {
      int parent_fd = ensure_open(parent_index);
      frame.fd = io_.open_directory_at(parent_fd, frame.name);
      frame.entries = io_.list_directory(frame.fd.get(), path);
    } catch (const platform::OsError& e) {
      ScanIssueType type = (e.error_number() == EACCES || e.error_number() == EPERM)
                               ? ScanIssueType::permission_denied
                               : ScanIssueType::stat_failed;
      // A reopen error already names the ancestor that could not be reopened, so its text is kept
      // as is. Other errors are relabelled with this subfolder's path.
      std::string text = e.operation() == "reopen" ? e.what() : error_text(e, path);
      add_issue(std::move(path), type, ScanIssueSeverity::warning, std::move(text));
      return;
    }
    // A folder with a marker is recorded and not pushed, so none of its entries is visited.
    if (protected_tree(path, frame.entries)) return;
    frame.path = std::move(path);
    push(std::move(frame));
  }

  // The target is resolved only to classify the link; the link is never opened. A target inside
  // the root gives an info issue of the caller's type. A target outside gives a critical
  // sandbox_escape_attempt that names the target. A target that cannot be resolved gives a
  // warning.
  void handle_reference(std::string path, ScanIssueType followed_type) {
    std::optional<Path> target = resolve_reference_target(path);
    if (!target) {
      add_issue(std::move(path), ScanIssueType::unresolvable_reference, ScanIssueSeverity::warning,
                std::string(kUnresolvable));
    } else if (platform::is_inside(*target, root_.path())) {
      add_issue(std::move(path), followed_type, ScanIssueSeverity::info,
                std::string(kReferenceNotFollowed));
    } else {
      add_issue(std::move(path), ScanIssueType::sandbox_escape_attempt, ScanIssueSeverity::critical,
                std::string(kEscape) + diagnostic_path_text(*target));
    }
  }

  // The clock is read twice, once for discovered_at and once for the event stamp. With a clock
  // that advances a second per read, the event therefore lands one second after discovery. The
  // stamp is pushed before the file, so file_event_stamps[i] matches files[i].
  void discover(std::string path, const platform::FileStatus& status) {
    auto [created_at, modified_at] = file_times_from_stat(status);
    DiscoveredFile file = DiscoveredFile::create({
        .path = Path(std::move(path)),
        .size_bytes = static_cast<std::int64_t>(status.size),
        .created_at = created_at,
        .modified_at = modified_at,
        .discovered_at = clock_(),
        .discovered_by_scan_id = scan_id_,
        .managed_root_id = managed_root_id_,
    });
    file_event_stamps.push_back({Uuid::new_v4(), clock_()});
    files.push_back(std::move(file));
  }

  // Records the folder as a protected tree when its entries hold a marker.
  bool protected_tree(const std::string& path, const std::vector<platform::DirEntry>& entries) {
    std::optional<MarkerMatch> match = find_project_marker(entries);
    if (!match) return false;
    auto protection = StructuralProtection::protected_tree(
        Path(path), match->marker, Path(join(path, entries[match->entry_index].name)));
    other_events.push_back({files.size(), protected_tree_detected_event(protection, scan_id_, clock_())});
    protected_trees.push_back(std::move(protection));
    return true;
  }

  // Each issue is stamped with a fresh clock read.
  void add_issue(std::string path, ScanIssueType type, ScanIssueSeverity severity,
                 std::string message) {
    issues.emplace_back(Path(std::move(path)), type, severity, std::move(message), clock_());
  }

  // The new descriptor is counted before close_surplus runs. The new frame is the one kept open,
  // because opening its children will need it.
  void push(Frame frame) {
    if (frame.fd) ++open_count_;
    stack_.push_back(std::move(frame));
    close_surplus(stack_.size() - 1);
  }

  // Keeps at most max_open_directories descriptors: the root's stays open,
  // the others are closed from the shallowest frame down, never the one at
  // `keep`.
  void close_surplus(std::size_t keep) {
    std::size_t limit = std::max<std::size_t>(io_.max_open_directories, 2);
    for (std::size_t i = 1; open_count_ > limit && i < stack_.size(); ++i) {
      if (i != keep && stack_[i].fd) {
        stack_[i].fd.reset();
        --open_count_;
      }
    }
  }

  // The descriptor of frame `index`, reopened from its nearest open ancestor
  // when it was closed; each reopened folder must be the one listed.
  int ensure_open(std::size_t index) {
    if (stack_[index].fd) return stack_[index].fd.get();
    std::size_t open = index;
    while (!stack_[open].fd) --open;  // the root's descriptor is always open
    for (std::size_t k = open + 1; k <= index; ++k) {
      Frame& frame = stack_[k];
      platform::UniqueFd fd;
      try {
        fd = io_.open_directory_at(stack_[k - 1].fd.get(), frame.name);
      } catch (const platform::OsError& e) {
        // Failures are relabelled "reopen" with the frame's own path, and walk_subdirectory keeps
        // that text as the issue message.
        throw platform::OsError(e.error_number(), "reopen", Path(frame.path));
      }
      // A folder with the same name but a different identity is not the folder that was listed,
      // for instance one renamed into its place. It is rejected as ESTALE instead of being read.
      if (io_.stat_fd(fd.get()).identity != frame.identity) {
        throw platform::OsError(ESTALE, "reopen", Path(frame.path));
      }
      frame.fd = std::move(fd);
      ++open_count_;
      close_surplus(k);
    }
    return stack_[index].fd.get();
  }

  const SandboxRoot& root_;
  const Uuid& managed_root_id_;
  const Uuid& scan_id_;
  const Clock& clock_;
  const ScannerIo& io_;
  std::vector<Frame> stack_;
  std::size_t open_count_ = 0;
};

}  // namespace

// The system listing reads only the descriptor and ignores the path text.
ScannerIo ScannerIo::system() {
  return ScannerIo{
      .open_root = [](const Path& root) { return platform::open_directory_no_follow(root); },
      .open_directory_at = [](int dir_fd, const std::string& name) {
        return platform::open_directory_at(dir_fd, name);
      },
      .list_directory = [](int dir_fd, const std::string&) { return platform::list_directory_fd(dir_fd); },
      .stat_fd = [](int fd) { return platform::stat_fd(fd); },
  };
}

DirectoryScanner::DirectoryScanner(SandboxRoot root, Uuid managed_root_id, Clock clock, ScannerIo io)
    : root_(std::move(root)),
      managed_root_id_(managed_root_id),
      clock_(std::move(clock)),
      io_(std::move(io)) {}

ScanResult DirectoryScanner::run() {
  // started_at is the scan's first clock read. The run is marked running before the walk begins.
  const UtcTime started_at = clock_();
  ScanRun scan_run = ScanRun::create({.root_path = root_.path(), .started_at = started_at});
  scan_run = scan_run.evolve({.status = ScanStatus::running});
  const Uuid scan_id = scan_run.id();

  Walk walk(root_, managed_root_id_, scan_id, clock_, io_);
  bool aborted = false;
  // A root whose own name is hard-excluded is never opened. The scan completes with nothing found
  // and no issue.
  if (!is_hard_excluded_directory_name(root_.path().filename().native())) {
    if (!walk.open_root()) {
      aborted = true;
    } else {
      try {
        walk.walk();
      } catch (const std::exception& e) {
        walk.abort_issue(kUnexpected, e.what());
        aborted = true;
      }
    }
  }

  // A wall clock stepped back during the scan must not make the final
  // snapshot invalid and lose the scan.
  UtcTime completed_at = std::max(clock_(), started_at);
  // With a clock stepping back one second per read, the final read falls before started_at, so
  // completed_at equals started_at. The status is failed only after an abort, and files_discovered
  // counts what was found either way.
  scan_run = scan_run.evolve({
      .status = aborted ? ScanStatus::failed : ScanStatus::completed,
      .completed_at = std::optional<UtcTime>(completed_at),
      .files_discovered = static_cast<std::int64_t>(walk.files.size()),
  });
  // The walk's vectors are moved out here; walk is not used afterwards.
  return ScanResult::with_file_stamps(std::move(scan_run), std::move(walk.files),
                                     std::move(walk.file_event_stamps), std::move(walk.other_events),
                                     std::move(walk.issues), std::move(walk.protected_trees));
}

// Uses the constructor's defaults: the system clock and the system I/O.
ScanResult scan_sandbox(const SandboxRoot& root, const Uuid& managed_root_id) {
  return DirectoryScanner(root, managed_root_id).run();
}

}  // namespace ordwyn
