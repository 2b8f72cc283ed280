/*
 * Drives managed-root registration, listing, live resolution and removal against real folders and
 * symbolic links in a temporary area. The fixture swaps in a registration environment whose home
 * folder is a fixture folder, so the profile rule can be tested without touching the real home.
 * Refusals are caught as ManagedRootRegistrationError and reduced to the error's class name and
 * reason text, so each expectation can match the kind and a fragment of the message. Several tests
 * replace the EntryStatusReader to inject unreadable statuses or link texts, or to watch the
 * registration lock while the probes run. After changing the disk, tests resolve a stored root
 * again to show that it turns unavailable.
 */
#include "ordwyn/application/registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordwyn/application/analysis.h"
#include "ordwyn/application/application_test_support.h"
#include "ordwyn/application/errors.h"
#include "ordwyn/application/service_support.h"
#include "ordwyn/platform/os_error.h"

namespace ordwyn {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Profile folders are the direct children of the home's parent, so with home at profiles/ana both
// profiles/ana and profiles/bob count as profiles, while profiles itself and anything deeper stay
// allowed.
class RegistrationTest : public testing::ApplicationFixture {
 protected:
  RegistrationTest() {
    environment_ = RegistrationEnvironment::from_process();
    environment_.home = make_folder("profiles/ana");
    make_folder("profiles/bob");
  }

  // Registers with the fixture environment, not the process's real home, so the profile cases
  // depend only on the fixture folders.
  ManagedRootSummary add(const Path& path) { return add_managed_root(ctx_, path, environment_); }

  // Runs a registration that must be refused; returns the error's class
  // name and reason.
  std::pair<std::string, std::string> refusal(const Path& path) {
    // Only registration errors are caught; any other exception escapes and fails the test. An
    // accepted path yields "accepted" with an empty reason, which makes the kind comparison report
    // it, but that root has then been stored.
    try {
      add(path);
    } catch (const ManagedRootRegistrationError& error) {
      return {std::string(error.kind_name()), error.reason()};
    }
    return {"accepted", ""};
  }

  // When the id is not listed, a failure is recorded and unavailable is returned so that the
  // calling test can go on.
  ManagedRootStatus listed_status(const Uuid& id) {
    for (const ManagedRootSummary& view : list_managed_roots(ctx_)) {
      if (view.id == id) return view.status;
    }
    ADD_FAILURE() << "not listed";
    return ManagedRootStatus::unavailable;
  }

  // When the lookup succeeds instead, the expectation fails and a default value is returned, so
  // the caller's later comparisons fail rather than reading an absent alternative.
  ManagedRootUnavailable unavailable(const Uuid& id) {
    auto resolved = resolve_active_managed_root(ctx_, id);
    EXPECT_TRUE(std::holds_alternative<ManagedRootUnavailable>(resolved));
    auto* missing = std::get_if<ManagedRootUnavailable>(&resolved);
    return missing ? *missing : ManagedRootUnavailable{};
  }

  RegistrationEnvironment environment_;
};

TEST_F(RegistrationTest, RefusalsRegisterNothing) {
  const Path file = write_file(folders_.path() / "plain.txt");
  const Path real = make_folder("real");
  make_folder("real/sub");
  fs::create_directory_symlink(real, folders_.path() / "link");
  fs::create_directory_symlink(folders_.path() / "link/sub", folders_.path() / "link_to_below_link");
  fs::create_directory_symlink(folders_.path() / "nowhere", folders_.path() / "dangling");
  fs::create_directory_symlink("link", folders_.path() / "link_to_link");
  // The name ends in a byte that is not valid UTF-8; the case below expects the syntax refusal,
  // even though the link exists and points at a real folder.
  fs::create_directory_symlink(real, folders_.path() / "link\xff");
  // The vault root is created so that the application-data cases find existing directories and
  // reach the overlap step instead of failing as missing.
  fs::create_directories(database_.paths().vault_root());
  const std::string folders = folders_.path().native();

  struct Case {
    Path path;
    std::string kind;
    std::string reason_fragment;
  };
  // "/usr/share" reports /usr because a protected location also covers every folder inside it;
  // "//server/share" is refused as UNC syntax.
  const std::vector<Case> cases = {
      {"relative/x", "InvalidManagedRootPathError", "must be absolute"},
      {folders + "/real/./sub", "InvalidManagedRootPathError", "'.'/'..'"},
      {folders + "/real/../real", "InvalidManagedRootPathError", "'.'/'..'"},
      {Path(folders + std::string("/re\0al", 6)), "InvalidManagedRootPathError", "NUL"},
      {Path(folders + "/link\xff"), "InvalidManagedRootPathError", "not valid UTF-8"},
      {folders + "/missing", "InvalidManagedRootPathError", "does not exist"},
      {file, "InvalidManagedRootPathError", "not a directory"},
      {"//server/share", "InvalidManagedRootPathError", "UNC"},
      {folders + "/dangling", "InvalidManagedRootPathError", "target cannot be resolved"},
      {"/", "FilesystemRootManagedRootError", "entire filesystem drive"},
      {"/etc", "SystemDirectoryManagedRootError", "OS-protected location /etc"},
      {"/usr/share", "SystemDirectoryManagedRootError", "OS-protected location /usr"},
      {*environment_.home, "UserProfileManagedRootError", "user-profile directory"},
      {folders + "/profiles/bob", "UserProfileManagedRootError", "user-profile directory"},
      {folders + "/link/sub", "ManagedRootReparsePointError",
       folders + "/link is a symlink, junction, or reparse point"},
      {folders + "/link_to_below_link", "ManagedRootReparsePointError",
       "redirects to " + folders + "/real/sub, but " + folders + "/link is itself a symlink"},
      {folders + "/link_to_link", "ManagedRootReparsePointError",
       folders + "/link is itself a symlink"},
      {database_.paths().root(), "AppDataManagedRootError", "not disjoint"},
      {database_.paths().vault_root(), "AppDataManagedRootError", "not disjoint"},
      {database_.paths().root().parent_path(), "AppDataManagedRootError", "not disjoint"},
  };
  // Every case must be refused, so the empty store at the end proves that no refusal wrote a row.
  for (const Case& c : cases) {
    const auto [kind, reason] = refusal(c.path);
    EXPECT_EQ(kind, c.kind) << c.path;
    EXPECT_THAT(reason, HasSubstr(c.reason_fragment)) << c.path;
  }
  EXPECT_TRUE(store_.list_managed_roots().empty());
}

TEST_F(RegistrationTest, ProfileRuleRefusesOnlyDirectChildrenOfTheProfilesFolder) {
  const Path inside_profile = make_folder("profiles/ana/Fotos");
  const ManagedRootSummary added = add(inside_profile);
  EXPECT_EQ(added.path, inside_profile);
  EXPECT_EQ(added.status, ManagedRootStatus::available);
  // Removing it first matters: profiles contains profiles/ana/Fotos, so registering profiles while
  // Fotos is active would be refused as an overlap.
  remove_managed_root(ctx_, added.id);
  EXPECT_EQ(add(folders_.path() / "profiles").status, ManagedRootStatus::available);
}

// With HOME=/root the profiles folder would be "/": only the home folder
// itself is a profile, other top-level folders stay allowed.
TEST_F(RegistrationTest, HomeDirectlyBelowTheRootRefusesOnlyItself) {
  // An application-data root outside /tmp keeps the app_data_overlap step from deciding, so only
  // the profile rule can refuse /tmp.
  const ServiceContext elsewhere(AppPaths::from_root("/ordwyn-absent-appdata/state"), store_);
  RegistrationEnvironment environment = environment_;
  // The parent of /tmp is "/", so only the home folder itself counts as a profile and /tmp is
  // refused.
  environment.home = Path("/tmp");
  try {
    add_managed_root(elsewhere, "/tmp", environment);
    ADD_FAILURE() << "home folder accepted";
  } catch (const UserProfileManagedRootError&) {
  }
  // With home at /root, only /root is a profile, so /tmp is accepted.
  environment.home = Path("/root");
  EXPECT_EQ(add_managed_root(elsewhere, "/tmp", environment).path, Path("/tmp"));
}

TEST_F(RegistrationTest, DuplicatesAndOverlapsWithActiveRootsOnly) {
  const Path outer = make_folder("outer");
  const Path inner = make_folder("outer/inner");
  const ManagedRootSummary first = add(inner);

  try {
    // A trailing slash does not make a different folder: paths compare component-wise.
    add(Path(inner.native() + "/"));
    ADD_FAILURE() << "duplicate accepted";
  } catch (const DuplicateManagedRootError& error) {
    EXPECT_EQ(error.existing_managed_root_id(), first.id);
  }
  // The outer folder lies around the active root and the deeper one inside it; both are refused
  // and both name the active inner root.
  for (const Path& path : {outer, Path(make_folder("outer/inner/deeper"))}) {
    try {
      add(path);
      ADD_FAILURE() << "overlap accepted: " << path;
    } catch (const OverlappingManagedRootError& error) {
      EXPECT_EQ(error.existing_managed_root_id(), first.id);
      EXPECT_EQ(error.existing_path(), inner);
    }
  }
  // A sibling whose name only starts like the root is not inside it.
  EXPECT_EQ(add(make_folder("outer/inner2")).status, ManagedRootStatus::available);
  // Names compare byte for byte: letter case makes another folder.
  EXPECT_EQ(add(make_folder("Fotos")).status, ManagedRootStatus::available);
  EXPECT_EQ(add(make_folder("fotos")).status, ManagedRootStatus::available);

  // Removed roots never constrain; the same folder gets a new id.
  EXPECT_EQ(remove_managed_root(ctx_, first.id).status, ManagedRootActionStatus::succeeded);
  const ManagedRootSummary again = add(inner);
  EXPECT_NE(again.id, first.id);
  // Five rows: the removed first root, inner2, Fotos, fotos, and the new registration of inner.
  EXPECT_EQ(store_.list_managed_roots().size(), 5u);
}

TEST_F(RegistrationTest, LinkedRootKeepsItsLinkAndTurnsUnavailableWhenTheLinkChanges) {
  const Path target = make_folder("target");
  const Path other = make_folder("other");
  const Path link = folders_.path() / "link";
  fs::create_directory_symlink(target, link);

  // The summary keeps the link's own path, while the stored reparse_target and the resolved
  // sandbox root give the target folder.
  const ManagedRootSummary added = add(link);
  EXPECT_EQ(added.path, link);
  const std::optional<ManagedRoot> stored = store_.get_managed_root(added.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->reparse_target(), target.native());
  EXPECT_EQ(listed_status(added.id), ManagedRootStatus::available);
  ASSERT_TRUE(std::holds_alternative<SandboxRoot>(resolve_active_managed_root(ctx_, added.id)));
  EXPECT_EQ(std::get<SandboxRoot>(resolve_active_managed_root(ctx_, added.id)).path(), target);

  // The link's target is the same folder.
  EXPECT_EQ(refusal(target).first, "DuplicateManagedRootError");

  // Re-pointed: unavailable, never silently following the new target.
  fs::remove(link);
  fs::create_directory_symlink(other, link);
  EXPECT_EQ(listed_status(added.id), ManagedRootStatus::unavailable);
  ManagedRootUnavailable repointed = unavailable(added.id);
  EXPECT_EQ(repointed.status, ManagedRootLookupStatus::unavailable);
  EXPECT_EQ(repointed.detail, link.native() + " was a stable redirect to " + target.native() +
                                  " when this folder was added, but now redirects to " +
                                  other.native());
  // Analysis refuses the same way, before scanning anything.
  auto analysed = analyze_managed_root(ctx_, added.id);
  ASSERT_TRUE(std::holds_alternative<ManagedRootUnavailable>(analysed));
  EXPECT_EQ(std::get<ManagedRootUnavailable>(analysed), repointed);

  // Replaced by a plain folder: unavailable too.
  fs::remove(link);
  fs::create_directory(link);
  EXPECT_EQ(listed_status(added.id), ManagedRootStatus::unavailable);
  EXPECT_EQ(unavailable(added.id).detail,
            link.native() + " was a stable redirect to " + target.native() +
                " when this folder was added, but is no longer a reparse point at all");
}

TEST_F(RegistrationTest, PlainRootReplacedByALinkTurnsUnavailable) {
  const Path root = make_folder("root");
  const Path elsewhere = make_folder("elsewhere");
  const ManagedRootSummary added = add(root);
  fs::remove(root);
  // The root was registered with no recorded target, so a link at its path is refused at the leaf
  // test.
  fs::create_directory_symlink(elsewhere, root);
  EXPECT_EQ(listed_status(added.id), ManagedRootStatus::unavailable);
  EXPECT_EQ(unavailable(added.id).detail,
            root.native() + " is a symlink, junction, or reparse point");
}

// A status that cannot be read proves nothing: the walk and the leaf test
// fail closed instead of counting it as "no link".
TEST_F(RegistrationTest, UnreadableStatusFailsClosed) {
  const Path parent = make_folder("locked");
  const Path root = make_folder("locked/root");
  // The parent exercises the ancestor walk and the root exercises the leaf test; both must fail
  // closed.
  for (const Path& unreadable : {parent, root}) {
    RegistrationEnvironment environment = environment_;
    environment.status_reader.status = [unreadable](const Path& path) {
      if (path == unreadable) throw platform::OsError(EACCES, "lstat", path);
      return platform::stat_no_follow_if_exists(path);
    };
    try {
      add_managed_root(ctx_, root, environment);
      ADD_FAILURE() << "registered past an unreadable " << unreadable;
    } catch (const ManagedRootReparsePointError& error) {
      EXPECT_THAT(error.reason(), HasSubstr("cannot read the status of " + unreadable.native()));
      EXPECT_THAT(error.reason(), HasSubstr("Permission denied"));
    }
    // Outside registration the same unreadable status comes back as reparse_point_in_chain, not as
    // an exception.
    auto later = resolve_safe_managed_root(root, ctx_.app_paths(), std::nullopt, false,
                                           environment.status_reader);
    ASSERT_TRUE(std::holds_alternative<ManagedRootPathFailure>(later));
    EXPECT_EQ(std::get<ManagedRootPathFailure>(later).reason,
              ManagedRootPathFailureReason::reparse_point_in_chain);
  }
  EXPECT_TRUE(store_.list_managed_roots().empty());
}

// A link whose own text cannot be read leaves its chain unproven: refused at
// registration, and a registered link turns unavailable the same way.
TEST_F(RegistrationTest, UnreadableLinkTextFailsClosed) {
  const Path target = make_folder("target");
  const Path link = folders_.path() / "link";
  fs::create_directory_symlink(target, link);
  EntryStatusReader unreadable_links = default_entry_status_reader();
  // Every read of a link's text fails with permission denied, while the status reads stay real.
  unreadable_links.link_text = [](const std::string&, std::error_code& error) {
    error = std::make_error_code(std::errc::permission_denied);
    return Path();
  };
  const std::string detail = link.native() + " redirects to " + target.native() +
                             ", but cannot read the status of " + link.native() +
                             " (cannot read the link: Permission denied), so it cannot be proven "
                             "not to be a symlink, junction, or reparse point";

  RegistrationEnvironment environment = environment_;
  environment.status_reader = unreadable_links;
  try {
    add_managed_root(ctx_, link, environment);
    ADD_FAILURE() << "registered a link whose text cannot be read";
  } catch (const ManagedRootReparsePointError& error) {
    EXPECT_EQ(error.reason(), detail);
  }
  EXPECT_TRUE(store_.list_managed_roots().empty());

  // Registered with the default reader, so the link and its recorded target are stored; the later
  // resolution with failing link reads must then fail with the very same detail.
  add(link);
  auto later = resolve_safe_managed_root(link, ctx_.app_paths(), target.native(), false,
                                         unreadable_links);
  ASSERT_TRUE(std::holds_alternative<ManagedRootPathFailure>(later));
  EXPECT_EQ(std::get<ManagedRootPathFailure>(later).reason,
            ManagedRootPathFailureReason::reparse_point_in_chain);
  EXPECT_EQ(std::get<ManagedRootPathFailure>(later).detail, detail);
}

TEST_F(RegistrationTest, RegistrationHoldsTheStoreRegistrationLock) {
  const Path root = make_folder("root");
  RegistrationEnvironment environment = environment_;
  int probes_while_held = 0;
  int probes = 0;
  // A try_lock that fails shows the lock was held during this probe; one that succeeds is undone
  // at once so the registration is not blocked.
  environment.status_reader.status = [&](const Path& path) {
    ++probes;
    if (!ctx_.registration_lock().try_lock()) {
      ++probes_while_held;
    } else {
      ctx_.registration_lock().unlock();
    }
    return platform::stat_no_follow_if_exists(path);
  };
  add_managed_root(ctx_, root, environment);
  EXPECT_GT(probes, 0);
  EXPECT_EQ(probes_while_held, probes);
}

// "/a" repeated `count` times.
std::string components(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "/a";
  return text;
}

// Creates `base` + components(count), one level at a time
// (std::filesystem::create_directories gives up on this many components).
void make_nested(const std::string& base, int count) {
  fs::create_directories(base);
  std::string path = base;
  for (int i = 0; i < count; ++i) {
    path += "/a";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << errno;
  }
}

// PATH_MAX counts the terminating NUL, so the kernel takes paths of at most
// PATH_MAX - 1 bytes. A folder of exactly that length registers; one byte
// more is refused before any disk access, as is a path of 20,000 components.
TEST_F(RegistrationTest, PathsLongerThanTheSystemTakesAreRefusedAtOnce) {
  // The expected reason quotes 4095, so the test is tied to a PATH_MAX of 4096.
  static_assert(PATH_MAX == 4096);
  // Nested folders with names of 200 bytes, the last one sized to land on
  // the limit (never longer than a name may be, never empty).
  std::string longest = folders_.path().native();
  // Each step adds a slash and a name. For example, with 300 bytes left it adds 201 bytes, leaving
  // 99, then a slash and 98 bytes, landing on exactly 4095.
  while (longest.size() < PATH_MAX - 1) {
    const std::size_t left = PATH_MAX - 1 - longest.size();
    longest += '/';
    longest += std::string(left <= 256 ? left - 1 : 200, 'n');
  }
  ASSERT_EQ(longest.size(), 4095u);
  fs::create_directories(longest);
  // One byte more, created beside it through its parent's descriptor: the
  // kernel refuses the whole path.
  const Path parent = Path(longest).parent_path();
  const std::string one_more_name = Path(longest).filename().native() + "n";
  const std::string one_more = parent.native() + "/" + one_more_name;
  ASSERT_EQ(one_more.size(), 4096u);
  // The 4096-byte path cannot be handed to mkdir whole, so the folder is created relative to its
  // parent's descriptor under a short name.
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent_fd, 0);
  ASSERT_EQ(::mkdirat(parent_fd, one_more_name.c_str(), 0755), 0);
  // Removes the extra folder through the same descriptor and closes it when the scope ends,
  // including after a failed assertion.
  struct RemoveOneMore {
    int fd;
    std::string name;
    ~RemoveOneMore() {
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
      ::close(fd);
    }
  } remove_one_more{parent_fd, one_more_name};

  // The second path is 20,000 components of "/a", 40,000 bytes plus the base; the reason must
  // quote each path's exact length.
  for (const std::string& too_long :
       {one_more, folders_.path().native() + components(20'000)}) {
    const auto [kind, reason] = refusal(too_long);
    EXPECT_EQ(kind, "InvalidManagedRootPathError") << too_long.size();
    EXPECT_EQ(reason, "path is " + std::to_string(too_long.size()) +
                          " bytes long; the system accepts at most 4095 bytes");
  }
  EXPECT_TRUE(store_.list_managed_roots().empty());
  // A path of exactly 4095 bytes registers, after both longer paths were refused without storing
  // anything.
  EXPECT_EQ(add(longest).path, Path(longest));
}

// A deep but legal path: every one of its 1,000 ancestors is walked, and a
// link far down the chain, or in a link's own target text, is still found.
TEST_F(RegistrationTest, DeepPathsAreWalkedToTheEnd) {
  const std::string folders = folders_.path().native();
  // Every one of the 1,000 "/a" components must be walked before the leaf.
  const std::string deep = folders + "/deep" + components(1000);
  make_nested(folders + "/deep", 1000);
  make_nested(folders + "/linked", 500);
  fs::create_directory_symlink(folders + "/deep", folders + "/linked" + components(500) + "/l");
  // A link whose own text climbs back one level: ".." is taken lexically.
  fs::create_directory_symlink("deep" + components(1000) + "/../a",
                               folders + "/to_deep");
  // The text passes through the link l, so its resolved target lies below a link in the chain.
  fs::create_directory_symlink("linked" + components(500) + "/l" + components(3),
                               folders + "/through_link");

  const ManagedRootSummary added = add(deep);
  EXPECT_EQ(added.path, Path(deep));
  remove_managed_root(ctx_, added.id);

  const ManagedRootSummary linked = add(folders + "/to_deep");
  EXPECT_EQ(store_.get_managed_root(linked.id)->reparse_target(), deep);
  remove_managed_root(ctx_, linked.id);

  const std::string offender = folders + "/linked" + components(500) + "/l";
  // Here l sits among the ancestors, 500 levels down, and the walk names it.
  EXPECT_EQ(refusal(offender + components(3)),
            std::make_pair(std::string("ManagedRootReparsePointError"),
                           offender + " is a symlink, junction, or reparse point"));
  // The target text resolves to deep plus three components, but the walk of that target reaches l
  // and refuses.
  EXPECT_EQ(refusal(folders + "/through_link"),
            std::make_pair(std::string("ManagedRootReparsePointError"),
                           folders + "/through_link redirects to " + folders + "/deep" +
                               components(3) + ", but " + offender +
                               " is itself a symlink, junction, or reparse point"));
}

TEST_F(RegistrationTest, RemovalIsSoftAndASecondRemovalIsRejected) {
  const ManagedRootSummary added = add(make_folder("root"));
  // A successful removal carries neither a reason code nor a reason.
  EXPECT_EQ(remove_managed_root(ctx_, added.id),
            (RemoveManagedRootResult{added.id, ManagedRootActionStatus::succeeded, std::nullopt,
                                     std::nullopt}));
  const RemoveManagedRootResult again = remove_managed_root(ctx_, added.id);
  EXPECT_EQ(again, (RemoveManagedRootResult{added.id, ManagedRootActionStatus::rejected,
                                            "managed_root_not_found",
                                            "no active managed root with id=" + added.id.str()}));
  // The removed root leaves the listing, yet its stored row keeps a removal time and the folder
  // stays on disk.
  EXPECT_TRUE(list_managed_roots(ctx_).empty());
  ASSERT_TRUE(store_.get_managed_root(added.id));
  EXPECT_TRUE(store_.get_managed_root(added.id)->removed_at());
  EXPECT_TRUE(fs::is_directory(folders_.path() / "root"));
}

}  // namespace
}  // namespace ordwyn
