/*
 * Checks resolve_effective_destination_directory against its resolution rules using real folders,
 * files and symbolic links in a temporary root, and checks outcome_for_leaf_state for each leaf
 * state. The parameterised suite runs every case twice, once with a plan-style
 * ScanStructuralContext and once with none, so both ways must give the same answer. Expected
 * values come from the resolved and ambiguous helpers and are compared whole through the result's
 * defaulted equality, so status, path, legacy flag and candidate order all count.
 */
#include "ordwyn/application/destination_resolution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

// The documents category's canonical name as these cases expect it; "Documents" is used beside it
// as the legacy name.
const std::string kDocumentos = "Documentos";
// The images category's canonical name as these cases expect it; "Images" is its legacy
// counterpart below.
const std::string kImagenes = "Im\xC3\xA1genes";

// The bool parameter chooses whether resolve passes a shared structural context; each test gets
// its own empty temporary root in dir_.
class DestinationResolutionTest : public ::testing::TestWithParam<bool> {
 protected:
  SandboxRoot root() const { return SandboxRoot::from_path(dir_.path()); }

  // A failed ASSERT here only returns from this helper, not from the calling test.
  void make_dir(const std::string& name) { ASSERT_EQ(::mkdir((dir_ / name).c_str(), 0700), 0); }
  void make_file(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  void make_link(const std::string& name, const Path& target) {
    // The link target need not be a folder of this root; resolution inspects the link itself
    // without following it.
    ASSERT_EQ(::symlink(target.c_str(), (dir_ / name).c_str()), 0);
  }

  // Resolves with the plan's shared context when the parameter says so,
  // otherwise the way a move or a preparation does.
  DestinationDirectoryResolution resolve(DestinationCategory category) {
    if (GetParam()) {
      // Built for the same path as root(), as the header requires, and alive only for this one
      // call.
      ScanStructuralContext context(dir_.path());
      return resolve_effective_destination_directory(root(), category, &context);
    }
    return resolve_effective_destination_directory(root(), category);
  }

  // Status stays at its default resolved and the candidate list stays empty, as for every
  // non-ambiguous result.
  DestinationDirectoryResolution resolved(const std::string& name, bool legacy) const {
    DestinationDirectoryResolution r;
    r.path = dir_ / name;
    r.is_legacy = legacy;
    return r;
  }
  // The path stays absent, and the candidate order follows names, so a caller must list the
  // canonical name first whenever it is valid.
  DestinationDirectoryResolution ambiguous(const std::vector<std::string>& names) const {
    DestinationDirectoryResolution r;
    r.status = DestinationDirectoryResolutionStatus::ambiguous;
    for (const auto& n : names) r.ambiguous_candidates.push_back(dir_ / n);
    return r;
  }

  platform::TempDir dir_;
};

// With nothing valid, each category resolves to its canonical path, not legacy; for audio that
// path is "Audio".
TEST_P(DestinationResolutionTest, NothingThereResolvesToTheCanonicalFolderToCreate) {
  EXPECT_EQ(resolve(DestinationCategory::documents), resolved(kDocumentos, false));
  EXPECT_EQ(resolve(DestinationCategory::audio), resolved("Audio", false));
}

TEST_P(DestinationResolutionTest, CanonicalFolderIsUsed) {
  make_dir(kImagenes);
  EXPECT_EQ(resolve(DestinationCategory::images), resolved(kImagenes, false));
}

TEST_P(DestinationResolutionTest, LegacyFolderAloneIsUsedAndMarkedLegacy) {
  make_dir("Images");
  EXPECT_EQ(resolve(DestinationCategory::images), resolved("Images", true));
}

TEST_P(DestinationResolutionTest, CanonicalAndLegacyBothValidIsAmbiguousCanonicalFirst) {
  make_dir("Documents");
  make_dir(kDocumentos);
  // The canonical path comes first and then the legacy one, whichever folder was made first.
  EXPECT_EQ(resolve(DestinationCategory::documents), ambiguous({kDocumentos, "Documents"}));
}

TEST_P(DestinationResolutionTest, LinkAtCanonicalIsNotAFolderInUse) {
  platform::TempDir elsewhere;
  // Under a no-follow inspection the link is not normal_directory, so the canonical path stays the
  // one meant; once a real legacy folder is added, it is the only valid one and wins, marked
  // legacy.
  make_link(kDocumentos, elsewhere.path());
  // Not valid, so the canonical path is still the one meant; the link
  // itself is for the later checks to refuse.
  EXPECT_EQ(resolve(DestinationCategory::documents), resolved(kDocumentos, false));
  make_dir("Documents");
  EXPECT_EQ(resolve(DestinationCategory::documents), resolved("Documents", true));
}

TEST_P(DestinationResolutionTest, FileAtCanonicalOrLegacyPlaceIsNotAFolder) {
  make_file(kDocumentos);
  make_file("Documents");
  // Files at both names leave nothing valid, so the canonical path is returned even though a file
  // occupies it.
  EXPECT_EQ(resolve(DestinationCategory::documents), resolved(kDocumentos, false));
}

TEST_P(DestinationResolutionTest, FoldersInsideAProtectedRootAreNotInUse) {
  // The .git folder makes folders of this root protected as prospective destinations, so neither
  // the legacy folder nor, later, the canonical one counts as in use.
  make_dir(".git");
  make_dir("Documents");
  EXPECT_EQ(resolve(DestinationCategory::documents), resolved(kDocumentos, false));
  make_dir(kDocumentos);
  EXPECT_EQ(resolve(DestinationCategory::documents), resolved(kDocumentos, false));
}

TEST_P(DestinationResolutionTest, ResolutionOnlyReads) {
  resolve(DestinationCategory::video);
  struct stat st;
  // lstat rather than stat, so any entry at either video name, even a link, would fail this check.
  EXPECT_NE(::lstat((dir_ / "Videos").c_str(), &st), 0);
  EXPECT_NE(::lstat((dir_ / "Video").c_str(), &st), 0);
}

// Bool() instantiates each TEST_P once with false and once with true.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutContext, DestinationResolutionTest, ::testing::Bool());

TEST(DestinationResolutionFs, AnInspectionFailureMakesAFolderNotValid) {
  platform::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "Images").c_str(), 0700), 0);
  // Not parameterised: a custom StructuralFs only takes part when no context is passed.
  StructuralFs fs = StructuralFs::system();
  const auto real_stat = fs.stat_no_follow_if_exists;
  // Throws only for the legacy folder's path; the failure makes that folder not valid instead of
  // escaping, so the result falls back to the canonical path, not legacy.
  fs.stat_no_follow_if_exists = [&](const Path& p) {
    if (p.filename() == "Images") throw std::runtime_error("injected");
    return real_stat(p);
  };
  DestinationDirectoryResolution r = resolve_effective_destination_directory(
      SandboxRoot::from_path(dir.path()), DestinationCategory::images, nullptr, fs);
  EXPECT_EQ(r.path, dir / kImagenes);
  EXPECT_FALSE(r.is_legacy);
}

TEST(OutcomeForLeafState, MapsEveryLeafState) {
  using S = DestinationPreparationStatus;
  using R = DestinationSetupReasonCode;
  struct Row {
    LeafState leaf;
    S status;
    std::optional<R> reason;
  };
  const std::vector<Row> rows{
      {LeafState::normal_directory, S::already_available, std::nullopt},
      {LeafState::normal_file, S::not_prepared, R::file_at_destination},
      {LeafState::reparse_point, S::not_prepared, R::unsafe_reparse_point},
      {LeafState::inspection_failed, S::not_prepared, R::observation_failed},
      {LeafState::absent, S::not_prepared, R::observation_failed},
  };
  for (const Row& row : rows) {
    const DestinationPreparationOutcome out =
        outcome_for_leaf_state(DestinationCategory::code, row.leaf);
    EXPECT_EQ(out.destination_category, DestinationCategory::code);
    // to_text of the leaf names the failing row in the assertion message.
    EXPECT_EQ(out.status, row.status) << to_text(row.leaf);
    EXPECT_EQ(out.reason_code, row.reason) << to_text(row.leaf);
  }
}

}  // namespace
}  // namespace ordwyn
