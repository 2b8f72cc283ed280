#include "ordwyn/application/registration.h"

#include <climits>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "ordwyn/application/errors.h"
#include "ordwyn/platform/path_rules.h"
#include "ordwyn/platform/user_home.h"
#include "ordwyn/scanner/path_facts.h"

namespace ordwyn {

namespace {

using Reason = ManagedRootPathFailureReason;

// PATH_MAX counts the terminating NUL: a path of PATH_MAX bytes is already
// refused by the kernel (ENAMETOOLONG).
constexpr std::size_t kLongestPath = PATH_MAX - 1;

std::string text_of(const Path& path) { return diagnostic_path_text(path); }

ManagedRootPathFailure failure(Reason reason, std::string detail) {
  return ManagedRootPathFailure{reason, std::move(detail)};
}

// What the reparse test found at one entry. A status that cannot be read is
// its own answer: it never counts as "no redirect".
struct EntryProbe {
  enum Kind { absent, plain, redirect, unreadable } kind = absent;
  std::string error;  // for unreadable
};

// `path` is text: the walks below probe every prefix of a path, and building
// a Path for each (its constructor splits every component) would make them
// quadratic in the number of components.
EntryProbe probe_entry(const EntryStatusReader& reader, const std::string& path) {
  try {
    std::optional<platform::FileStatus> status = reader.status(path);
    if (!status) return {EntryProbe::absent, {}};
    bool redirect = status->is_symlink || status->is_junction || status->has_reparse_attribute;
    return {redirect ? EntryProbe::redirect : EntryProbe::plain, {}};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return {EntryProbe::unreadable, error.what()};
  }
}

std::string unreadable_detail(const Path& path, const std::string& error) {
  return "cannot read the status of " + text_of(path) + " (" + error +
         "), so it cannot be proven not to be a symlink, junction, or reparse point";
}

// The first prefix of `path` (from "/" down to the parent of its last
// component) that is a link or whose status cannot be read; a prefix that
// does not exist ends the walk without a finding.
struct WalkFinding {
  Path offender;
  std::optional<std::string> unreadable_error;
};

// The prefix grows in place, one component per step, so the walk is linear
// in the length of the path.
std::optional<WalkFinding> ancestor_walk(const EntryStatusReader& reader, const Path& path) {
  const std::vector<std::string_view> parts = platform::posix_components(path.native());
  std::string prefix = "/";
  for (std::size_t next = 0;; ++next) {
    // The reparse test comes first, so a link whose target is missing is
    // still found.
    EntryProbe probe = probe_entry(reader, prefix);
    if (probe.kind == EntryProbe::redirect) return WalkFinding{Path(prefix), std::nullopt};
    if (probe.kind == EntryProbe::unreadable) return WalkFinding{Path(prefix), probe.error};
    if (probe.kind == EntryProbe::absent) return std::nullopt;
    if (next + 1 >= parts.size()) return std::nullopt;  // the leaf is not walked
    if (next > 0) prefix += '/';
    prefix += parts[next];
  }
}

// The link's own target text (made absolute against the link's folder),
// walked from "/" one component at a time down to the target itself: the
// first entry that is a link or whose status cannot be read. ".." steps
// back one component; done lexically, that is exact because every prefix
// before it was just proven link-free. A missing entry ends the walk.
std::optional<WalkFinding> literal_target_walk(const EntryStatusReader& reader, const Path& link) {
  std::error_code error;
  const Path text = reader.link_text(link.native(), error);
  if (error) return WalkFinding{link, "cannot read the link: " + error.message()};
  const Path full = text.native().starts_with("/") ? text : link.parent_path() / text;
  // One prefix, grown and cut back in place; `starts` holds where each of
  // its components begins, so ".." is one cut.
  std::string prefix;
  std::vector<std::size_t> starts;
  for (std::string_view part : platform::posix_components(full.native())) {
    if (part == "..") {
      if (!starts.empty()) {
        prefix.resize(starts.back());
        starts.pop_back();
      }
      continue;
    }
    starts.push_back(prefix.size());
    prefix += '/';
    prefix += part;
    EntryProbe probe = probe_entry(reader, prefix);
    if (probe.kind == EntryProbe::redirect) return WalkFinding{Path(prefix), std::nullopt};
    if (probe.kind == EntryProbe::unreadable) return WalkFinding{Path(prefix), probe.error};
    if (probe.kind == EntryProbe::absent) return std::nullopt;
  }
  return std::nullopt;
}

// Absolute, no "." or ".." component, no NUL byte (a system call would cut
// the path short there), and no longer than the system takes.
std::optional<ManagedRootPathFailure> check_syntax(const Path& path) {
  const std::string& text = path.native();
  // Refused before anything else reads it: no system call would take it, and
  // every later step costs time in proportion to its length.
  if (text.size() > kLongestPath) {
    return failure(Reason::unsupported_syntax,
                   "path is " + std::to_string(text.size()) +
                       " bytes long; the system accepts at most " + std::to_string(kLongestPath) +
                       " bytes");
  }
  if (text.find('\0') != std::string::npos) {
    return failure(Reason::unsupported_syntax,
                   "path must not contain a NUL character, got: " + repr_path(path));
  }
  // The stored path travels as text (database, events, wire): a name that is
  // not valid UTF-8 is refused here, never stored.
  if (!is_valid_utf8(text)) {
    return failure(Reason::unsupported_syntax, "path is not valid UTF-8: " + repr_path(path));
  }
  if (!platform::posix_is_absolute(text) || platform::has_dot_component(text)) {
    return failure(Reason::unsupported_syntax,
                   "path must be absolute with no '.'/'..' components, got: " + text_of(path));
  }
  return std::nullopt;
}

Path resolve_loosely(const Path& path) {
  try {
    return platform::lexically_clean(platform::resolve_non_strict(path));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return platform::lexically_clean(path);
  }
}

bool same_path(const Path& a, const Path& b) {
  return platform::lexically_clean(a).native() == platform::lexically_clean(b).native();
}

}  // namespace

EntryStatusReader default_entry_status_reader() {
  return EntryStatusReader{
      .status =
          [](const std::string& path) { return platform::stat_no_follow_if_exists(path.c_str()); },
      .link_text = [](const std::string& link, std::error_code& error) {
        return std::filesystem::read_symlink(link, error);
      },
  };
}

RegistrationEnvironment RegistrationEnvironment::from_process() {
  RegistrationEnvironment environment;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    environment.home = Path(home);
  } else if (std::optional<std::string> entry = platform::passwd_home_directory()) {
    environment.home = Path(*entry);
  }
  for (std::string_view location : LINUX_PROTECTED_SYSTEM_LOCATIONS) {
    environment.protected_locations.emplace_back(std::string(location));
  }
  return environment;
}

ManagedRootResolution resolve_safe_managed_root(const Path& raw_path, const AppPaths& app_paths,
                                                const std::optional<std::string>& recorded_target,
                                                bool is_registration,
                                                const EntryStatusReader& status_reader) {
  // 1. Syntax. Dot components are refused, never collapsed: collapsing ".."
  // after a link would cancel the very component the walk must see.
  if (auto refused = check_syntax(raw_path)) return *refused;
  if (is_unc_path(raw_path)) {
    return failure(Reason::invalid_or_unavailable,
                   "UNC sandbox roots are not supported: " + text_of(raw_path));
  }
  // Repeated and trailing slashes dropped: a trailing slash would make the
  // status read follow a link at the leaf.
  const Path path = platform::lexically_clean(raw_path);

  // 2. Links among the ancestors.
  if (auto found = ancestor_walk(status_reader, path)) {
    if (found->unreadable_error) {
      return failure(Reason::reparse_point_in_chain,
                     unreadable_detail(found->offender, *found->unreadable_error));
    }
    return failure(Reason::reparse_point_in_chain,
                   text_of(found->offender) + " is a symlink, junction, or reparse point");
  }

  // 3. The leaf itself.
  EntryProbe leaf = probe_entry(status_reader, path.native());
  if (leaf.kind == EntryProbe::unreadable) {
    return failure(Reason::reparse_point_in_chain, unreadable_detail(path, leaf.error));
  }
  const bool leaf_is_redirect = leaf.kind == EntryProbe::redirect;
  if (leaf_is_redirect && !is_registration && !recorded_target) {
    return failure(Reason::reparse_point_in_chain,
                   text_of(path) + " is a symlink, junction, or reparse point");
  }
  if (!leaf_is_redirect && recorded_target) {
    return failure(Reason::reparse_point_in_chain,
                   text_of(path) + " was a stable redirect to " + text_of(Path(*recorded_target)) +
                       " when this folder was added, but is no longer a reparse point at all");
  }

  // 4. A link leaf: the folder in use is its fully resolved target.
  Path in_use = path;
  std::optional<std::string> reported_target;
  if (leaf_is_redirect) {
    Path target;
    try {
      target = platform::resolve_strict(path);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      return failure(Reason::invalid_or_unavailable,
                     text_of(path) + " is a reparse point whose target cannot be resolved: " +
                         error.what());
    }
    std::optional<Path> offender;
    std::optional<std::string> unreadable;
    // Full resolution removes every link on the way, so the chain is read
    // from the link's own text: a target below a link, or a link to a link,
    // is refused like a root below a link.
    if (auto found = literal_target_walk(status_reader, path)) {
      offender = found->offender;
      unreadable = found->unreadable_error;
    } else if (auto found = ancestor_walk(status_reader, target)) {
      offender = found->offender;
      unreadable = found->unreadable_error;
    } else {
      EntryProbe probe = probe_entry(status_reader, target.native());
      if (probe.kind == EntryProbe::redirect) offender = target;
      if (probe.kind == EntryProbe::unreadable) {
        offender = target;
        unreadable = probe.error;
      }
    }
    if (offender) {
      if (unreadable) {
        return failure(Reason::reparse_point_in_chain,
                       text_of(path) + " redirects to " + text_of(target) + ", but " +
                           unreadable_detail(*offender, *unreadable));
      }
      return failure(Reason::reparse_point_in_chain,
                     text_of(path) + " redirects to " + text_of(target) + ", but " +
                         text_of(*offender) + " is itself a symlink, junction, or reparse point");
    }
    if (recorded_target && *recorded_target != target.native()) {
      return failure(Reason::reparse_point_in_chain,
                     text_of(path) + " was a stable redirect to " +
                         text_of(Path(*recorded_target)) +
                         " when this folder was added, but now redirects to " + text_of(target));
    }
    in_use = target;
    reported_target = target.native();
  }

  // 5. The sandbox root of the folder in use.
  std::optional<SandboxRoot> sandbox;
  try {
    sandbox = SandboxRoot::from_path(in_use);
  } catch (const SandboxRootError& error) {
    return failure(Reason::invalid_or_unavailable, error.what());
  }

  // 6. Disjoint from the application's own folder.
  const Path app_root = resolve_loosely(app_paths.root());
  const Path& managed = sandbox->path();
  if (platform::is_inside(app_root, managed) || platform::is_inside(managed, app_root)) {
    return failure(Reason::app_data_overlap, "managed root " + text_of(managed) +
                                                 " is not disjoint from the application-owned "
                                                 "root " +
                                                 text_of(app_root));
  }
  return ResolvedManagedRoot{*sandbox, reported_target};
}

ManagedRootSummary register_managed_root(OrdwynStore& store, const AppPaths& app_paths,
                                         const Path& path, const Clock& clock,
                                         const RegistrationEnvironment& environment) {
  // 1. Live resolution as a registration.
  ManagedRootResolution resolution =
      resolve_safe_managed_root(path, app_paths, std::nullopt, true, environment.status_reader);
  if (const auto* refused = std::get_if<ManagedRootPathFailure>(&resolution)) {
    switch (refused->reason) {
      case Reason::unsupported_syntax:
      case Reason::invalid_or_unavailable:
        throw InvalidManagedRootPathError(path, refused->detail);
      case Reason::reparse_point_in_chain:
        throw ManagedRootReparsePointError(path, refused->detail);
      case Reason::app_data_overlap:
        // The application-data folder always lies inside "/": the
        // filesystem root would otherwise never be named for what it is.
        if (resolve_loosely(path).native() == "/") {
          throw FilesystemRootManagedRootError(
              Path("/"), "cannot register an entire filesystem drive; choose a specific folder");
        }
        throw AppDataManagedRootError(path, refused->detail);
    }
  }
  const ResolvedManagedRoot& resolved = std::get<ResolvedManagedRoot>(resolution);

  // 2. The real folder (a link's target).
  const Path folder = resolved.sandbox_root.path();

  // 3. The filesystem root ("/" is also the system drive's root here).
  if (folder.native() == "/") {
    throw FilesystemRootManagedRootError(
        folder, "cannot register an entire filesystem drive; choose a specific folder");
  }

  // 4. Profile folders: the direct children of the home folder's parent.
  // When that parent is "/" (HOME=/root) only the home folder itself counts:
  // refusing every top-level folder would be wrong.
  if (environment.home) {
    const Path home = resolve_loosely(*environment.home);
    const Path profiles = home.parent_path();
    const bool refused = profiles.native() == "/" ? same_path(folder, home)
                                                  : same_path(folder.parent_path(), profiles);
    if (refused) {
      throw UserProfileManagedRootError(
          folder,
          "cannot register an entire Windows user-profile directory; choose a specific folder "
          "inside it");
    }
  }

  // 5. Protected system locations, in order.
  for (const Path& location : environment.protected_locations) {
    const Path resolved_location = resolve_loosely(location);
    if (platform::is_inside(folder, resolved_location)) {
      throw SystemDirectoryManagedRootError(
          folder, "cannot register a folder inside the OS-protected location " +
                      text_of(resolved_location));
    }
  }

  // 6. Duplicates and overlaps with the active roots, oldest first;
  // the first match decides.
  const Path candidate = resolved.reparse_target ? Path(*resolved.reparse_target) : folder;
  for (const ManagedRoot& existing : store.list_managed_roots()) {
    if (!existing.is_active()) continue;
    const Path effective =
        existing.reparse_target() ? Path(*existing.reparse_target()) : existing.path();
    if (same_path(candidate, effective)) throw DuplicateManagedRootError(folder, existing.id());
    if (platform::is_inside(candidate, effective) || platform::is_inside(effective, candidate)) {
      throw OverlappingManagedRootError(folder, existing.id(), existing.path());
    }
  }

  // 7. Store it: a link keeps the path as given, so later uses inspect the
  // same entry again; otherwise the real folder.
  const Path stored_path = resolved.reparse_target ? platform::lexically_clean(path) : folder;
  ManagedRoot root = ManagedRoot::create(ManagedRootFields{
      .path = stored_path,
      .created_at = clock(),
      .reparse_target = resolved.reparse_target,
  });
  store.record_managed_root(root);
  return ManagedRootSummary{root.id(), root.path(), ManagedRootStatus::available};
}

std::vector<ManagedRootSummary> list_managed_root_views(const OrdwynStore& store,
                                                        const AppPaths& app_paths,
                                                        const EntryStatusReader& status_reader) {
  std::vector<ManagedRootSummary> views;
  for (const ManagedRoot& root : store.list_managed_roots()) {
    if (!root.is_active()) continue;
    ManagedRootResolution resolution =
        resolve_safe_managed_root(root.path(), app_paths, root.reparse_target(), false,
                                  status_reader);
    views.push_back(ManagedRootSummary{root.id(), root.path(),
                                       std::holds_alternative<ResolvedManagedRoot>(resolution)
                                           ? ManagedRootStatus::available
                                           : ManagedRootStatus::unavailable});
  }
  return views;
}

ManagedRootSummary add_managed_root(const ServiceContext& ctx, const Path& path) {
  return add_managed_root(ctx, path, RegistrationEnvironment::from_process());
}

ManagedRootSummary add_managed_root(const ServiceContext& ctx, const Path& path,
                                    const RegistrationEnvironment& environment) {
  std::lock_guard<std::mutex> hold(ctx.registration_lock());
  return register_managed_root(ctx.store(), ctx.app_paths(), path, ctx.clock(), environment);
}

std::vector<ManagedRootSummary> list_managed_roots(const ServiceContext& ctx) {
  return list_managed_root_views(ctx.store(), ctx.app_paths());
}

RemoveManagedRootResult remove_managed_root(const ServiceContext& ctx,
                                            const Uuid& managed_root_id) {
  auto rejected = [&] {
    return RemoveManagedRootResult{managed_root_id, ManagedRootActionStatus::rejected,
                                   std::string(kManagedRootNotFoundCode),
                                   "no active managed root with id=" + managed_root_id.str()};
  };
  std::optional<ManagedRoot> root = ctx.store().get_managed_root(managed_root_id);
  if (!root || !root->is_active()) return rejected();
  if (!ctx.store().remove_managed_root(managed_root_id, ctx.now())) return rejected();
  return RemoveManagedRootResult{managed_root_id, ManagedRootActionStatus::succeeded, std::nullopt,
                                 std::nullopt};
}

}  // namespace ordwyn
