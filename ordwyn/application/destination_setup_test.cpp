/*
 * Runs prepare_destinations end to end on a PlanFixture root: files are written, the command runs
 * its own analysis and plan, and each test checks the per-category outcomes, what lstat finds on
 * disk and the destination_setup events stored under the setup id. A replaceable
 * DestinationSetupFs reaches cases a real disk rarely shows, such as recording every path touched,
 * losing a creation race or failing mkdir with a chosen errno. FailingStore makes record_event
 * throw for chosen event types, showing which store failures stop the command and which leave the
 * outcomes standing. prepare_one_destination is also called directly, with no plan, to show it
 * re-derives each fact itself.
 */
#include "ordwyn/application/destination_setup.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/application/plan_test_support.h"
#include "ordwyn/destination/destination_inspection.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/platform/os_error.h"

namespace ordwyn {
namespace {

using testing::PlanFixture;
using S = DestinationPreparationStatus;
using R = DestinationSetupReasonCode;
using C = DestinationCategory;

// The images category's canonical name, the folder created when images is prepared.
const std::string kImagenes = "Im\xC3\xA1genes";

// The reason defaults to none, as for prepared and already_available outcomes.
DestinationPreparationOutcome outcome(C category, S status,
                                      std::optional<R> reason = std::nullopt) {
  return DestinationPreparationOutcome{category, status, reason};
}

// lstat, so a symbolic link to a folder is not counted as a folder.
bool is_folder_no_follow(const Path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// True for any entry at the path itself: file, folder or link.
bool entry_exists(const Path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Fails every record_event of the chosen types.
class FailingStore : public OrdwynStore {
 public:
  // integrity picks IntegrityConstraintError over DatabaseUnavailableError; these are the two
  // kinds the setup ignores for item and completion events.
  FailingStore(SessionFactory factory, std::set<EventType> failing, bool integrity = false)
      : OrdwynStore(std::move(factory)), failing_(std::move(failing)), integrity_(integrity) {}
  bool record_event(const DomainEvent& event) override {
    if (failing_.count(event.event_type()) > 0) {
      if (integrity_) throw IntegrityConstraintError("injected");
      throw DatabaseUnavailableError("injected");
    }
    // Events of other types reach the real store, so the started event is still stored when only
    // later types fail.
    return OrdwynStore::record_event(event);
  }

 private:
  std::set<EventType> failing_;
  bool integrity_;
};

class DestinationSetupTest : public PlanFixture {
 protected:
  DestinationSetupResult prepare(const std::vector<C>& categories,
                                 const DestinationSetupFs& fs = DestinationSetupFs::system()) {
    // Tests compare results with a later register_root() call, so that call is expected to give
    // back the same id used here.
    DestinationSetupCallResult result = prepare_destinations(ctx_, register_root(), categories, fs);
    if (!std::holds_alternative<DestinationSetupResult>(result)) {
      ADD_FAILURE() << "setup unavailable: " << std::get<ManagedRootUnavailable>(result).detail;
      // Returning an empty result after ADD_FAILURE lets the test go on; its outcomes list is
      // empty.
      return {};
    }
    return std::get<DestinationSetupResult>(std::move(result));
  }

  std::vector<DomainEvent> setup_events(const Uuid& setup_id) {
    // Listing by the setup entity and id leaves out the events of the analysis the command also
    // ran.
    return store_.list_events(EntityType::destination_setup, setup_id);
  }
};

TEST_F(DestinationSetupTest, PreparesMissingFoldersOncePerRequestedCategory) {
  write("report.pdf");
  write("photo.jpg");
  // The repeated images is dropped with the first occurrence kept, so there are two outcomes in
  // request order and the started payload lists only images and documents.
  const DestinationSetupResult result = prepare({C::images, C::images, C::documents});
  EXPECT_EQ(result.managed_root_id, register_root());
  EXPECT_EQ(result.outcomes, (std::vector<DestinationPreparationOutcome>{
                                 outcome(C::images, S::prepared),
                                 outcome(C::documents, S::prepared)}));
  EXPECT_TRUE(is_folder_no_follow(root() / kImagenes));
  EXPECT_TRUE(is_folder_no_follow(root() / "Documentos"));
  // Files stay where they are: preparing folders moves nothing.
  EXPECT_TRUE(entry_exists(root() / "report.pdf"));

  const std::vector<DomainEvent> events = setup_events(result.setup_id);
  // Started, one item result per remaining category, then completed; the indices below rely on the
  // list following recording order.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].event_type(), EventType::destination_setup_started);
  EXPECT_EQ(events[0].payload(),
            (Json{{"setup_id", result.setup_id.str()},
                  {"managed_root_id", register_root().str()},
                  {"requested_categories", Json::array({"images", "documents"})}}));
  EXPECT_EQ(events[1].event_type(), EventType::destination_setup_item_result);
  EXPECT_EQ(events[1].payload(), (Json{{"setup_id", result.setup_id.str()},
                                       {"destination_category", "images"},
                                       {"status", "prepared"},
                                       {"reason_code", nullptr}}));
  EXPECT_EQ(events[2].payload()["destination_category"], "documents");
  EXPECT_EQ(events[3].event_type(), EventType::destination_setup_completed);
  EXPECT_EQ(events[3].payload(), (Json{{"setup_id", result.setup_id.str()}}));

  // A second call finds nothing missing any more.
  const DestinationSetupResult again = prepare({C::images});
  EXPECT_EQ(again.outcomes,
            std::vector<DestinationPreparationOutcome>{
                outcome(C::images, S::not_prepared, R::not_currently_required)});
  EXPECT_NE(again.setup_id, result.setup_id);
}

TEST_F(DestinationSetupTest, ACategoryNotRequiredIsNeverTouchedOnDisk) {
  write("report.pdf");
  // Collects every path the stat, list and create operations see, to prove that a category that is
  // not required gets no filesystem access at all.
  std::vector<Path> touched;
  DestinationSetupFs fs = DestinationSetupFs::system();
  const auto real_stat = fs.structural.stat_no_follow_if_exists;
  const auto real_list = fs.structural.list_directory;
  const auto real_create = fs.create_directory;
  fs.structural.stat_no_follow_if_exists = [&](const Path& p) {
    touched.push_back(p);
    return real_stat(p);
  };
  fs.structural.list_directory = [&](const Path& p) {
    touched.push_back(p);
    return real_list(p);
  };
  fs.create_directory = [&](const Path& p) {
    touched.push_back(p);
    real_create(p);
  };
  // Only report.pdf exists, so documents is the only category the plan can show missing.
  const DestinationSetupResult result = prepare({C::audio, C::executables, C::documents}, fs);
  EXPECT_EQ(result.outcomes, (std::vector<DestinationPreparationOutcome>{
                                 outcome(C::audio, S::not_prepared, R::not_currently_required),
                                 outcome(C::executables, S::not_prepared, R::not_currently_required),
                                 outcome(C::documents, S::prepared)}));
  for (const Path& p : touched) {
    // The audio name and both executables names, canonical "Programas" and legacy "Executables",
    // must appear in no touched path.
    for (const char* name : {"Audio", "Programas", "Executables"}) {
      EXPECT_EQ(p.native().find(name), std::string::npos) << p;
    }
  }
  EXPECT_FALSE(entry_exists(root() / "Audio"));
  EXPECT_FALSE(entry_exists(root() / "Programas"));
}

TEST_F(DestinationSetupTest, AnEmptyRequestStillAnalysesAndRecordsStartAndEnd) {
  write("report.pdf");
  const std::size_t scans_before = store_.list_events_by_type(EventType::file_discovered).size();
  // An empty request still runs the full analysis, seen as new file_discovered events, and records
  // started and completed with no item events in between.
  const DestinationSetupResult result = prepare({});
  EXPECT_TRUE(result.outcomes.empty());
  EXPECT_GT(store_.list_events_by_type(EventType::file_discovered).size(), scans_before);
  const std::vector<DomainEvent> events = setup_events(result.setup_id);
  ASSERT_EQ(events.size(), 2u);
  // The requested list is stored as an empty array, not left out.
  EXPECT_EQ(events[0].payload()["requested_categories"], Json::array());
  EXPECT_EQ(events[1].event_type(), EventType::destination_setup_completed);
  EXPECT_FALSE(entry_exists(root() / "Documentos"));
}

// The fresh analysis gives the approved executable a new decision without a
// review, so the fresh plan shows it "review_required"; its missing folder
// must still count, or the user could never get past it.
TEST_F(DestinationSetupTest, AReviewFileWhoseFolderIsMissingMakesItsCategoryRequired) {
  write("setup.exe");
  const AnalyzedScanResult analysis = analyze();
  record_review(analysis.items.at(0).policy_decision_id, HumanReviewOutcome::approve);
  OrganizationPlan before = plan(decision_ids(analysis));
  // With the review approved but no folder there, the plan over the original decision shows
  // conflict.
  ASSERT_EQ(before.items.at(0).status, PlanStatus::conflict);  // approved, folder missing

  // The command's fresh analysis makes a new decision without a review, so its plan shows
  // review_required; required_categories still counts executables because the resolved folder has
  // the canonical name and is absent.
  const DestinationSetupResult result = prepare({C::executables});
  EXPECT_EQ(result.outcomes, std::vector<DestinationPreparationOutcome>{
                                 outcome(C::executables, S::prepared)});
  EXPECT_TRUE(is_folder_no_follow(root() / "Programas"));
  // The plan itself is unchanged in kind: the approved item is now ready.
  before = plan(decision_ids(analysis));
  EXPECT_EQ(before.items.at(0).status, PlanStatus::ready);
}

TEST_F(DestinationSetupTest, AReviewFileWithALegacyFolderNeedsNothing) {
  write("setup.exe");
  // With a legacy folder present, the item resolves there, so the canonical-name check never
  // applies and nothing is created.
  mkdir("Executables");
  const DestinationSetupResult result = prepare({C::executables});
  EXPECT_EQ(result.outcomes, std::vector<DestinationPreparationOutcome>{outcome(
                                 C::executables, S::not_prepared, R::not_currently_required)});
  EXPECT_FALSE(entry_exists(root() / "Programas"));
}

TEST_F(DestinationSetupTest, FoldersWhereAFileOrTwoFoldersSitAreNotRequired) {
  write("report.pdf");
  write("photo.jpg");
  write(kImagenes, "a file squatting on the folder name");
  mkdir("Documentos");
  mkdir("Documents");
  write("other.txt");
  // A file on the canonical images name leaves nothing valid, and two documents folders make
  // documents ambiguous; neither category is required, and the file stays a file.
  const DestinationSetupResult result = prepare({C::images, C::documents});
  EXPECT_EQ(result.outcomes, (std::vector<DestinationPreparationOutcome>{
                                 outcome(C::images, S::not_prepared, R::not_currently_required),
                                 outcome(C::documents, S::not_prepared, R::not_currently_required)}));
  EXPECT_FALSE(is_folder_no_follow(root() / kImagenes));
}

TEST_F(DestinationSetupTest, AFolderMadeByAnotherProgramMeanwhileIsAlreadyAvailable) {
  write("report.pdf");
  write("photo.jpg");
  DestinationSetupFs fs = DestinationSetupFs::system();
  // Acts first as another program might, making a folder for documents and a file for images; the
  // real creation then fails with already exists, and the re-inspection gives already_available
  // and file_at_destination.
  fs.create_directory = [](const Path& p) {
    if (p.filename() == "Documentos") {
      ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);  // the other program wins the race
    } else {
      std::ofstream(p) << "a file appeared";
    }
    prepare_destination_directory(p);
  };
  const DestinationSetupResult result = prepare({C::documents, C::images}, fs);
  EXPECT_EQ(result.outcomes, (std::vector<DestinationPreparationOutcome>{
                                 outcome(C::documents, S::already_available),
                                 outcome(C::images, S::not_prepared, R::file_at_destination)}));
}

TEST_F(DestinationSetupTest, ACreationFailureIsThatCategorysOutcomeOnly) {
  write("report.pdf");
  write("photo.jpg");
  write("song.mp3");
  DestinationSetupFs fs = DestinationSetupFs::system();
  fs.create_directory = [](const Path& p) {
    // EACCES is an OS error other than already exists, so documents ends as observation_failed.
    if (p.filename() == "Documentos") throw platform::OsError(EACCES, "mkdir", p);
    // An already-exists error followed by a re-inspection that still finds nothing is also
    // observation_failed; images is prepared anyway, because one category's failure does not stop
    // the others.
    if (p.filename() == "Audio") throw platform::OsError(EEXIST, "mkdir", p);  // yet nothing there
    prepare_destination_directory(p);
  };
  const DestinationSetupResult result = prepare({C::documents, C::audio, C::images}, fs);
  EXPECT_EQ(result.outcomes, (std::vector<DestinationPreparationOutcome>{
                                 outcome(C::documents, S::not_prepared, R::observation_failed),
                                 outcome(C::audio, S::not_prepared, R::observation_failed),
                                 outcome(C::images, S::prepared)}));
  EXPECT_TRUE(is_folder_no_follow(root() / kImagenes));
}

TEST_F(DestinationSetupTest, PreparingOneFolderRederivesEverything) {
  const SandboxRoot live = SandboxRoot::from_path(root());
  const DestinationSetupFs fs = DestinationSetupFs::system();
  // The calls share one root whose state builds up: a file, a link, two video folders and a lone
  // legacy images folder each give their own outcome, and code, with nothing there, is created.
  write("Documentos", "file");
  EXPECT_EQ(prepare_one_destination(live, C::documents, fs),
            outcome(C::documents, S::not_prepared, R::file_at_destination));
  platform::TempDir elsewhere;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root() / "Audio").c_str()), 0);
  EXPECT_EQ(prepare_one_destination(live, C::audio, fs),
            outcome(C::audio, S::not_prepared, R::unsafe_reparse_point));
  mkdir("Videos");
  mkdir("Video");
  EXPECT_EQ(prepare_one_destination(live, C::video, fs),
            outcome(C::video, S::not_prepared, R::ambiguous_destination_directory));
  mkdir("Images");
  EXPECT_EQ(prepare_one_destination(live, C::images, fs), outcome(C::images, S::already_available));
  // The legacy folder is in use, so the canonical images folder is not added beside it.
  EXPECT_FALSE(entry_exists(root() / kImagenes));
  EXPECT_EQ(prepare_one_destination(live, C::code, fs), outcome(C::code, S::prepared));
  EXPECT_TRUE(is_folder_no_follow(root() / "C\xC3\xB3" "digo"));

  // An empty pyproject.toml at the root makes it structurally protected, so archives is refused
  // before any creation.
  write("pyproject.toml", "");
  EXPECT_EQ(prepare_one_destination(live, C::archives, fs),
            outcome(C::archives, S::not_prepared, R::structurally_protected));
  EXPECT_FALSE(entry_exists(root() / "Comprimidos"));
}

TEST_F(DestinationSetupTest, ItemAndCompletionWriteFailuresLeaveTheOutcomes) {
  write("report.pdf");
  for (bool integrity : {false, true}) {
    // The folder is removed so that each round, with either error kind, has something to prepare.
    std::filesystem::remove(root() / "Documentos");
    FailingStore failing(database_.session_factory(),
                         {EventType::destination_setup_item_result,
                          EventType::destination_setup_completed},
                         integrity);
    ServiceContext ctx(database_.paths(), failing);
    DestinationSetupCallResult result = prepare_destinations(ctx, register_root(), {C::documents});
    ASSERT_TRUE(std::holds_alternative<DestinationSetupResult>(result));
    const auto& setup = std::get<DestinationSetupResult>(result);
    EXPECT_EQ(setup.outcomes,
              std::vector<DestinationPreparationOutcome>{outcome(C::documents, S::prepared)});
    EXPECT_TRUE(is_folder_no_follow(root() / "Documentos"));
    const std::vector<DomainEvent> events = setup_events(setup.setup_id);
    // Only the started event is stored: the item and completion writes failed, yet the outcome
    // says prepared and the folder exists.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_type(), EventType::destination_setup_started);
  }
}

TEST_F(DestinationSetupTest, AFailedStartEventPreparesNothing) {
  write("report.pdf");
  FailingStore failing(database_.session_factory(), {EventType::destination_setup_started});
  ServiceContext ctx(database_.paths(), failing);
  // The started failure escapes prepare_destinations before any category is handled, even though
  // the analysis has already run.
  EXPECT_THROW(prepare_destinations(ctx, register_root(), {C::documents}),
               DatabaseUnavailableError);
  EXPECT_FALSE(entry_exists(root() / "Documentos"));
}

TEST_F(DestinationSetupTest, AnUnavailableRootRecordsNothing) {
  write("report.pdf");
  const Uuid id = register_root();
  // Removing the registered root makes the lookup answer not_found, so no event is recorded and no
  // folder is made.
  store_.remove_managed_root(id, UtcTime::now());
  const std::size_t before = event_count();
  DestinationSetupCallResult result = prepare_destinations(ctx_, id, {C::documents});
  ASSERT_TRUE(std::holds_alternative<ManagedRootUnavailable>(result));
  EXPECT_EQ(std::get<ManagedRootUnavailable>(result).status, ManagedRootLookupStatus::not_found);
  EXPECT_EQ(event_count(), before);
  EXPECT_FALSE(entry_exists(root() / "Documentos"));

  // An id that was never registered is also answered as unavailable.
  DestinationSetupCallResult unknown = prepare_destinations(ctx_, Uuid::new_v4(), {C::documents});
  ASSERT_TRUE(std::holds_alternative<ManagedRootUnavailable>(unknown));
}

TEST(DestinationSetupEvents, BuildersUseTheSetupEntity) {
  const Uuid setup = Uuid::new_v4();
  // A fixed timestamp lets the event's timestamp be compared exactly.
  const UtcTime at = UtcTime::from_unix_micros(1'780'000'000'000'000);
  const DomainEvent item = destination_setup_item_result_event(
      setup, outcome(C::code, S::not_prepared, R::unsafe_reparse_point), at);
  EXPECT_EQ(item.entity_type(), EntityType::destination_setup);
  EXPECT_EQ(item.entity_id(), setup);
  EXPECT_EQ(item.timestamp(), at);
  EXPECT_EQ(item.payload()["reason_code"], "unsafe_reparse_point");
  // Two builds with identical arguments still get different event ids, since each takes a new v4
  // id.
  EXPECT_NE(destination_setup_completed_event(setup, at).id(),
            destination_setup_completed_event(setup, at).id());
}

}  // namespace
}  // namespace ordwyn
