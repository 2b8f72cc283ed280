/*
 * Exercises create_organization_plan against a real temporary tree and store through PlanFixture.
 * Each test writes files and runs analysis to get policy decision ids, then changes the disk or
 * records reviews and decisions before planning, so the plan reflects the disk and store at
 * planning time. The plan helper fails the test unless the result is an OrganizationPlan, while
 * direct calls to create_organization_plan check the ManagedRootUnavailable alternative and the
 * thrown selection errors. Assertions cover each item's status, reason code and text, destination
 * path and category, the summary counters, issues for ids that cannot be resolved, and that
 * planning writes nothing.
 */
#include "ordwyn/application/organization_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/application/errors.h"
#include "ordwyn/application/plan_test_support.h"

namespace ordwyn {
namespace {

using testing::PlanFixture;

// Expected images folder name, given as escaped bytes; image destination paths are compared
// against paths built from this exact byte sequence.
const std::string kImagenes = "Im\xC3\xA1genes";

// Returns the first item with that filename, so tests must use unique names. It throws rather than
// return a dangling reference when nothing matches, and gtest reports the uncaught exception as a
// test failure.
const OrganizationPlanItem& item_for(const OrganizationPlan& plan, const std::string& filename) {
  for (const OrganizationPlanItem& item : plan.items) {
    if (item.filename == filename) return item;
  }
  throw std::runtime_error("no plan item " + filename);
}

// Snapshot of the tree: every entry under root, recursively, as its full native path, one per
// line. The sort is needed because recursive_directory_iterator order is unspecified. Equal
// snapshots mean no entry was added, removed or renamed; file contents are not compared.
std::string listing(const Path& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.push_back(entry.path().native());
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

// Adds no members; the helpers and the ctx_, store_ and database_ members come from the fixture
// base.
class OrganizationPlanTest : public PlanFixture {};

// Analysis runs before any destination folder exists. The two auto items therefore become
// parent-missing conflicts, the review item stops at review_required, and the unknown extension
// gets no destination at all.
TEST_F(OrganizationPlanTest, FreshTreeWithoutDestinationFolders) {
  write("report.pdf");
  write("photo.jpg");
  write("setup.exe");
  write("notes.zzz");
  const AnalyzedScanResult analysis = analyze();
  ASSERT_EQ(analysis.items.size(), 4u);
  // The caller's order, not the scan's.
  std::vector<Uuid> ids = decision_ids(analysis);
  std::reverse(ids.begin(), ids.end());

  // Item i must carry ids[i], so a plan that kept scan order or sorted its items would fail here
  // even though the set of items is the same.
  const OrganizationPlan p = plan(ids);
  EXPECT_EQ(p.source_policy_decision_ids, ids);
  EXPECT_EQ(p.root_path, root());
  // The no-argument register_root returns the fixture's existing root id rather than registering
  // again, so this checks that the plan records the analysed root.
  EXPECT_EQ(p.managed_root_id, register_root());
  ASSERT_EQ(p.items.size(), 4u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(p.items[i].policy_decision_id, ids[i]);

  const OrganizationPlanItem& report = item_for(p, "report.pdf");
  // report.pdf is auto-approved, so the absent Documentos folder is the only thing holding it
  // back.
  EXPECT_EQ(report.status, PlanStatus::conflict);
  EXPECT_EQ(report.reason_code, PlanReasonCode::destination_parent_missing);
  EXPECT_EQ(report.reason, "destination inspection: parent_missing");
  EXPECT_EQ(report.destination_path, root() / "Documentos" / "report.pdf");
  EXPECT_EQ(report.source_path, root() / "report.pdf");
  EXPECT_EQ(report.category, FileCategory::document);
  EXPECT_EQ(report.destination_category, DestinationCategory::documents);
  EXPECT_EQ(report.policy_outcome, PolicyOutcome::auto_);
  // No review is recorded in this test, so the auto item reports no review outcome.
  EXPECT_EQ(report.human_review_outcome, std::nullopt);

  EXPECT_EQ(item_for(p, "photo.jpg").destination_path, root() / kImagenes / "photo.jpg");

  // Review is looked up before the destination is inspected.
  const OrganizationPlanItem& setup = item_for(p, "setup.exe");
  EXPECT_EQ(setup.status, PlanStatus::review_required);
  EXPECT_EQ(setup.reason_code, PlanReasonCode::review_required);
  EXPECT_EQ(setup.reason, "no effective review recorded for this policy decision");
  // A review_required item still reports its proposed destination path.
  EXPECT_EQ(setup.destination_path, root() / "Programas" / "setup.exe");

  const OrganizationPlanItem& notes = item_for(p, "notes.zzz");
  EXPECT_EQ(notes.status, PlanStatus::no_action);
  EXPECT_EQ(notes.reason_code, PlanReasonCode::no_destination_proposed);
  // With no destination proposed, both the path and the category are empty, and the item is
  // no_action rather than a conflict.
  EXPECT_EQ(notes.destination_path, std::nullopt);
  EXPECT_EQ(notes.destination_category, std::nullopt);

  // Only parent-missing conflicts feed this set. Executables is absent because setup.exe stopped
  // at review before any inspection, even though Programas does not exist either.
  EXPECT_EQ(missing_destination_categories(p.items),
            (std::set<DestinationCategory>{DestinationCategory::documents,
                                           DestinationCategory::images}));
  // Worked counts: 4 files = 2 conflicts (report, photo) + 1 review_required (setup) + 1 no_action
  // (notes); every other counter keeps its default.
  OrganizationPlanSummary expected;
  expected.files_total = 4;
  expected.conflicts = 2;
  expected.review_required = 1;
  expected.no_action = 1;
  EXPECT_EQ(p.summary, expected);
  EXPECT_TRUE(p.issues.empty());
}

// Documentos exists from the start because it holds kept.pdf. The images folder and a clashing
// photo.jpg are added only after analysis, so planning must see the disk as it is now, not as it
// was scanned.
TEST_F(OrganizationPlanTest, ReadyOccupiedAndAlreadyAtDestination) {
  write("report.pdf");
  write("photo.jpg");
  write("Documentos/kept.pdf");
  const AnalyzedScanResult analysis = analyze();
  mkdir(kImagenes);
  write(kImagenes + "/photo.jpg", "someone else's");

  const OrganizationPlan p = plan(decision_ids(analysis));
  const OrganizationPlanItem& report = item_for(p, "report.pdf");
  EXPECT_EQ(report.status, PlanStatus::ready);
  EXPECT_EQ(report.reason_code, std::nullopt);
  EXPECT_EQ(report.reason, std::nullopt);
  // A ready item carries neither a reason code nor a reason text.
  EXPECT_EQ(report.destination_path, root() / "Documentos" / "report.pdf");

  const OrganizationPlanItem& photo = item_for(p, "photo.jpg");
  EXPECT_EQ(photo.status, PlanStatus::conflict);
  EXPECT_EQ(photo.reason_code, PlanReasonCode::destination_occupied);
  EXPECT_EQ(photo.reason, "destination inspection: already_occupied");

  // kept.pdf already sits in Documentos, so its source and destination coincide. It is no_action
  // rather than an occupied-destination conflict with itself.
  const OrganizationPlanItem& kept = item_for(p, "kept.pdf");
  EXPECT_EQ(kept.status, PlanStatus::no_action);
  EXPECT_EQ(kept.reason_code, PlanReasonCode::source_already_at_destination);
  EXPECT_EQ(kept.reason, "source is already at the proposed destination");
  EXPECT_EQ(kept.destination_path, root() / "Documentos" / "kept.pdf");

  // An occupied name is not a missing folder.
  EXPECT_TRUE(missing_destination_categories(p.items).empty());
  // Counts: report is ready, photo is a conflict, kept is no_action.
  EXPECT_EQ(p.summary.ready, 1);
  EXPECT_EQ(p.summary.conflicts, 1);
  EXPECT_EQ(p.summary.no_action, 1);
}

// Each of the two categories has two recognised folders on disk, created after analysis, so
// neither category can be resolved to one destination.
TEST_F(OrganizationPlanTest, TwoValidFoldersForOneCategoryAreAmbiguous) {
  write("report.pdf");
  write("setup.exe");
  const AnalyzedScanResult analysis = analyze();
  mkdir("Documentos");
  mkdir("Documents");
  mkdir("Programas");
  mkdir("Executables");
  record_review(item_named(analysis, "setup.exe").policy_decision_id, HumanReviewOutcome::approve);

  const OrganizationPlan p = plan(decision_ids(analysis));
  const OrganizationPlanItem& report = item_for(p, "report.pdf");
  EXPECT_EQ(report.status, PlanStatus::conflict);
  EXPECT_EQ(report.reason_code, PlanReasonCode::ambiguous_destination_directory);
  EXPECT_EQ(report.destination_path, std::nullopt);
  // The reason lists the candidate folders in this order, each as its full native path in quotes
  // inside brackets; this test pins that format.
  EXPECT_EQ(report.reason, "more than one valid physical destination directory exists for "
                           "documents: ['" + (root() / "Documentos").native() + "', '" +
                               (root() / "Documents").native() + "']");
  // The review is not looked up for an ambiguous destination.
  const OrganizationPlanItem& setup = item_for(p, "setup.exe");
  EXPECT_EQ(setup.status, PlanStatus::conflict);
  EXPECT_EQ(setup.reason_code, PlanReasonCode::ambiguous_destination_directory);
  EXPECT_EQ(setup.human_review_outcome, std::nullopt);
  // An ambiguous destination is not a missing folder, so the missing set stays empty.
  EXPECT_TRUE(missing_destination_categories(p.items).empty());
}

// A folder named Images, created after analysis, is resolved as the images destination and yields
// a ready item.
TEST_F(OrganizationPlanTest, LegacyFolderIsUsed) {
  write("photo.jpg");
  const AnalyzedScanResult analysis = analyze();
  mkdir("Images");
  const OrganizationPlan p = plan(decision_ids(analysis));
  EXPECT_EQ(p.items.at(0).status, PlanStatus::ready);
  EXPECT_EQ(p.items.at(0).destination_path, root() / "Images" / "photo.jpg");
}

// Four review items, each with a different review history: a approved once, b skipped once, c
// approved and then skipped, d never reviewed.
TEST_F(OrganizationPlanTest, ReviewOutcomesDecideReviewItems) {
  for (const char* name : {"a.exe", "b.exe", "c.exe", "d.exe"}) write(name);
  const AnalyzedScanResult analysis = analyze();
  const Uuid a = item_named(analysis, "a.exe").policy_decision_id;
  const Uuid b = item_named(analysis, "b.exe").policy_decision_id;
  const Uuid c = item_named(analysis, "c.exe").policy_decision_id;
  record_review(a, HumanReviewOutcome::approve);
  record_review(b, HumanReviewOutcome::skip);
  record_review(c, HumanReviewOutcome::approve);
  // The second review for c does not override the first; two matching events make c's history
  // ambiguous.
  record_review(c, HumanReviewOutcome::skip);

  // Approved with the folder missing: a missing-folder conflict.
  OrganizationPlan p = plan(decision_ids(analysis));
  EXPECT_EQ(item_for(p, "a.exe").status, PlanStatus::conflict);
  EXPECT_EQ(item_for(p, "a.exe").reason_code, PlanReasonCode::destination_parent_missing);
  EXPECT_EQ(item_for(p, "a.exe").human_review_outcome, HumanReviewOutcome::approve);
  EXPECT_EQ(missing_destination_categories(p.items),
            std::set<DestinationCategory>{DestinationCategory::executables});

  // Creating the folder turns a's missing-folder conflict into ready. The statuses of b, c and d
  // come from their reviews, not from the folder.
  mkdir("Programas");
  p = plan(decision_ids(analysis));
  const OrganizationPlanItem& approved = item_for(p, "a.exe");
  EXPECT_EQ(approved.status, PlanStatus::ready);
  EXPECT_EQ(approved.policy_outcome, PolicyOutcome::review);
  EXPECT_EQ(approved.human_review_outcome, HumanReviewOutcome::approve);

  const OrganizationPlanItem& skipped = item_for(p, "b.exe");
  EXPECT_EQ(skipped.status, PlanStatus::skipped);
  EXPECT_EQ(skipped.reason_code, PlanReasonCode::human_skipped);
  EXPECT_EQ(skipped.reason, "effective review outcome is SKIP");
  EXPECT_EQ(skipped.human_review_outcome, HumanReviewOutcome::skip);

  const OrganizationPlanItem& twice = item_for(p, "c.exe");
  EXPECT_EQ(twice.status, PlanStatus::invalid);
  EXPECT_EQ(twice.reason_code, PlanReasonCode::ambiguous_review_history);
  // The count in the text is the number of matching review events, here 2.
  EXPECT_EQ(twice.reason, "2 HUMAN_REVIEW_RECORDED events found for policy_decision_id=" + c.str());
  // An ambiguous history gives no effective outcome, so none is reported.
  EXPECT_EQ(twice.human_review_outcome, std::nullopt);

  EXPECT_EQ(item_for(p, "d.exe").status, PlanStatus::review_required);
  EXPECT_EQ(p.summary.ready, 1);
  EXPECT_EQ(p.summary.skipped, 1);
  EXPECT_EQ(p.summary.invalid, 1);
  EXPECT_EQ(p.summary.review_required, 1);
}

// A review event that names the decision but carries an outcome value that cannot be parsed is
// stored by hand. Planning must report the item invalid instead of failing the whole plan.
TEST_F(OrganizationPlanTest, AMalformedReviewMakesTheItemInvalid) {
  write("a.exe");
  const AnalyzedScanResult analysis = analyze();
  const Uuid a = analysis.items.at(0).policy_decision_id;
  Json payload = Json::object();
  payload["policy_decision_id"] = a.str();
  payload["outcome"] = "maybe";
  store_.record_event(DomainEvent::create(DomainEventFields{
      .event_type = EventType::human_review_recorded,
      .entity_type = EntityType::human_review,
      .entity_id = Uuid::new_v4(),
      .payload = payload,
  }));
  const OrganizationPlan p = plan({a});
  EXPECT_EQ(p.items.at(0).status, PlanStatus::invalid);
  EXPECT_EQ(p.items.at(0).reason_code, PlanReasonCode::malformed_event_payload);
}

// report.pdf gets a block decision. inner.pdf also gets one, but package.json is then written
// beside it and marks proj as a protected tree. Protection takes precedence over the block for
// inner.pdf, so the block text applies only to the unprotected file.
TEST_F(OrganizationPlanTest, BlockedUnlessTheSourceIsProtected) {
  write("report.pdf");
  write("proj/inner.pdf");
  const AnalyzedScanResult analysis = analyze();
  mkdir("Documentos");
  const Uuid blocked = record_block_decision(item_named(analysis, "report.pdf").policy_decision_id);
  const Uuid blocked_inside =
      record_block_decision(item_named(analysis, "inner.pdf").policy_decision_id);
  // The marker is written after analysis, so protection is detected at planning time, not taken
  // from the scan.
  write("proj/package.json", "{}");

  const OrganizationPlan p = plan({blocked, blocked_inside});
  const OrganizationPlanItem& report = item_for(p, "report.pdf");
  EXPECT_EQ(report.status, PlanStatus::blocked);
  EXPECT_EQ(report.reason_code, PlanReasonCode::policy_block);
  EXPECT_EQ(report.reason, "BLOCK cannot be overridden");
  // Blocked and protected items get no destination path, but both keep their destination category.
  EXPECT_EQ(report.destination_path, std::nullopt);
  EXPECT_EQ(report.policy_outcome, PolicyOutcome::block);
  EXPECT_EQ(report.destination_category, DestinationCategory::documents);

  const OrganizationPlanItem& inner = item_for(p, "inner.pdf");
  EXPECT_EQ(inner.status, PlanStatus::protected_);
  EXPECT_EQ(inner.reason_code, PlanReasonCode::structurally_protected);
  EXPECT_EQ(inner.reason,
            "path is inside a protected project tree rooted at " + (root() / "proj").native());
  EXPECT_EQ(inner.destination_path, std::nullopt);
  EXPECT_EQ(inner.destination_category, DestinationCategory::documents);
  EXPECT_EQ(p.summary.blocked, 1);
  EXPECT_EQ(p.summary.protected_, 1);
}

// .git appears at the root after analysis. Every item, whatever its policy outcome and even
// without a destination, is reported protected, with the root itself named as the tree root.
TEST_F(OrganizationPlanTest, ANewGitMarkerProtectsEveryItem) {
  write("report.pdf");
  write("setup.exe");
  write("notes.zzz");
  const AnalyzedScanResult analysis = analyze();
  mkdir(".git");
  const OrganizationPlan p = plan(decision_ids(analysis));
  ASSERT_EQ(p.items.size(), 3u);
  for (const OrganizationPlanItem& item : p.items) {
    EXPECT_EQ(item.status, PlanStatus::protected_) << item.filename;
    EXPECT_EQ(item.reason_code, PlanReasonCode::structurally_protected);
    EXPECT_EQ(item.reason, "path is inside a protected project tree rooted at " + root().native());
    EXPECT_EQ(item.destination_path, std::nullopt);
  }
  EXPECT_EQ(p.summary.protected_, 3);
}

// Documentos is replaced by a symbolic link to another temporary folder. The item becomes
// protected, keeps its computed destination path, and is not counted as a missing folder.
TEST_F(OrganizationPlanTest, ADestinationFolderThatIsALinkProtectsItsItems) {
  write("report.pdf");
  const AnalyzedScanResult analysis = analyze();
  platform::TempDir elsewhere;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root() / "Documentos").c_str()), 0);
  const OrganizationPlan p = plan(decision_ids(analysis));
  EXPECT_EQ(p.items.at(0).status, PlanStatus::protected_);
  EXPECT_EQ(p.items.at(0).destination_path, root() / "Documentos" / "report.pdf");
  EXPECT_TRUE(missing_destination_categories(p.items).empty());
}

// Planning twice must leave the database dump and the directory listing unchanged. Each plan gets
// a fresh id, but the two item lists are equal.
TEST_F(OrganizationPlanTest, BuildingAPlanChangesNothing) {
  write("report.pdf");
  write("setup.exe");
  const AnalyzedScanResult analysis = analyze();
  record_review(item_named(analysis, "setup.exe").policy_decision_id, HumanReviewOutcome::approve);
  const std::string db_before = database_.dump();
  const std::string disk_before = listing(root());
  const OrganizationPlan first = plan(decision_ids(analysis));
  const OrganizationPlan second = plan(decision_ids(analysis));
  EXPECT_EQ(database_.dump(), db_before);
  EXPECT_EQ(listing(root()), disk_before);
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.items, second.items);
}

// --- The selection ---------------------------------------------------------

TEST_F(OrganizationPlanTest, EmptySelectionIsAnEmptyPlan) {
  // An empty selection has nothing to resolve a root from, so root_path and managed_root_id stay
  // empty and the summary holds only defaults.
  const OrganizationPlan p = plan({});
  EXPECT_TRUE(p.items.empty());
  EXPECT_TRUE(p.issues.empty());
  EXPECT_EQ(p.summary, OrganizationPlanSummary{});
  EXPECT_EQ(p.root_path, std::nullopt);
  EXPECT_EQ(p.managed_root_id, std::nullopt);
}

// Random ids that exist nowhere show that the duplicate check fires before any lookup. Worked list
// {a, b, a, a}: a appears three times and each repeat after the first is reported, giving {a, a};
// b is unique and absent.
TEST_F(OrganizationPlanTest, DuplicatesAreRefusedBeforeAnyRead) {
  const Uuid a = Uuid::new_v4();
  const Uuid b = Uuid::new_v4();
  try {
    create_organization_plan(ctx_, {a, b, a, a});
    FAIL() << "duplicates accepted";
  } catch (const DuplicatePolicyDecisionIdError& error) {
    EXPECT_EQ(error.duplicate_ids(), (std::vector<Uuid>{a, a}));
  }
}

// The root is removed from the store after analysis. A selection of only unknown ids never needs a
// root, so it still yields a plan with one issue and no root path.
TEST_F(OrganizationPlanTest, UnknownIdsAreIssuesEvenWhenTheRootIsGone) {
  write("report.pdf");
  const AnalyzedScanResult analysis = analyze();
  store_.remove_managed_root(register_root(), UtcTime::now());
  const Uuid unknown = Uuid::new_v4();

  const OrganizationPlan p = plan({unknown});
  ASSERT_EQ(p.issues.size(), 1u);
  EXPECT_EQ(p.issues[0],
            (PlanIssue{unknown, "policy_decision_not_found", "no policy decision with id=" + unknown.str()}));
  EXPECT_TRUE(p.items.empty());
  EXPECT_EQ(p.summary.issues, 1);
  EXPECT_EQ(p.summary.files_total, 0);
  EXPECT_EQ(p.root_path, std::nullopt);

  // With a resolvable id of the removed root the folder is checked.
  OrganizationPlanResult removed = create_organization_plan(ctx_, {unknown, analysis.items.at(0).policy_decision_id});
  // Once one id resolves to a decision of the removed root, the root lookup runs and fails, and
  // the whole result is ManagedRootUnavailable instead of a plan.
  ASSERT_TRUE(std::holds_alternative<ManagedRootUnavailable>(removed));
  const auto& unavailable = std::get<ManagedRootUnavailable>(removed);
  EXPECT_EQ(unavailable.status, ManagedRootLookupStatus::not_found);
  EXPECT_EQ(unavailable.detail, "no active managed root with id=" + register_root().str());
}

// The root folder is renamed away and renamed back straight after planning, before any ASSERT can
// return early, so a failure cannot leave the fixture folder missing.
TEST_F(OrganizationPlanTest, RootFolderGoneIsUnavailable) {
  write("report.pdf");
  const AnalyzedScanResult analysis = analyze();
  const Path moved = root().native() + "-moved";
  std::filesystem::rename(root(), moved);
  OrganizationPlanResult result = create_organization_plan(ctx_, decision_ids(analysis));
  std::filesystem::rename(moved, root());
  ASSERT_TRUE(std::holds_alternative<ManagedRootUnavailable>(result));
  EXPECT_EQ(std::get<ManagedRootUnavailable>(result).status, ManagedRootLookupStatus::unavailable);
}

// Decisions from two registered roots in one selection throw MixedManagedRootsError. The error
// reports the whole selection, including the unresolvable third id, but lists only the two roots
// that were actually resolved.
TEST_F(OrganizationPlanTest, IdsOfTwoRootsAreRefused) {
  write("report.pdf");
  const AnalyzedScanResult first = analyze();
  platform::TempDir other_dir;
  std::ofstream(other_dir / "other.pdf") << "x";
  const Uuid other_root = register_root(other_dir.path());
  const AnalyzedScanResult second = analyze(other_root);
  const std::vector<Uuid> ids{first.items.at(0).policy_decision_id,
                              second.items.at(0).policy_decision_id, Uuid::new_v4()};
  try {
    create_organization_plan(ctx_, ids);
    FAIL() << "mixed roots accepted";
  } catch (const MixedManagedRootsError& error) {
    EXPECT_EQ(error.policy_decision_ids(), ids);
    EXPECT_EQ(error.roots_seen(), (std::set<Uuid>{register_root(), other_root}));
  }
  // An unresolvable id does not count as a root.
  const OrganizationPlan p = plan({first.items.at(0).policy_decision_id, ids[2]});
  EXPECT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.issues.size(), 1u);
}

// Three decisions are stored by hand next to one good decision: one whose proposal was never
// stored, one whose file was never observed, and one whose payload cannot be rebuilt. Each becomes
// an issue rather than an item.
TEST_F(OrganizationPlanTest, LineageFailuresBecomeIssuesInTheCallersOrder) {
  write("report.pdf");
  const AnalyzedScanResult analysis = analyze();
  const PolicyDecision good = decision_of(analysis.items.at(0).policy_decision_id);

  // A decision naming a proposal that was never stored.
  PolicyDecisionFields orphan_fields = good.fields();
  orphan_fields.id = Uuid::new_v4();
  orphan_fields.proposal_id = Uuid::new_v4();
  const PolicyDecision orphan = PolicyDecision::create(orphan_fields);
  store_.record_event(policy_decision_event(orphan));

  // A decision whose file was never observed.
  PolicyDecisionFields fileless_fields = good.fields();
  fileless_fields.id = Uuid::new_v4();
  fileless_fields.file_id = Uuid::new_v4();
  const PolicyDecision fileless = PolicyDecision::create(fileless_fields);
  store_.record_event(policy_decision_event(fileless));

  // A decision payload that cannot be rebuilt.
  const Uuid broken = Uuid::new_v4();
  store_.record_event(DomainEvent::create(DomainEventFields{
      .event_type = EventType::policy_evaluated,
      .entity_type = EntityType::policy_decision,
      .entity_id = broken,
      .payload = Json{{"proposal_id", "not a uuid"}},
  }));

  // Caller order fileless, good, broken, orphan gives issues in the order fileless, broken,
  // orphan, with good as the only item.
  const OrganizationPlan p = plan({fileless.id(), good.id(), broken, orphan.id()});
  ASSERT_EQ(p.items.size(), 1u);
  ASSERT_EQ(p.issues.size(), 3u);
  EXPECT_EQ(p.issues[0].policy_decision_id, fileless.id());
  EXPECT_EQ(p.issues[0].reason_code, "discovered_file_not_found");
  EXPECT_EQ(p.issues[0].detail, "no DiscoveredFile with id=" + fileless_fields.file_id.str());
  EXPECT_EQ(p.issues[1].policy_decision_id, broken);
  EXPECT_EQ(p.issues[1].reason_code, "malformed_event_payload");
  EXPECT_EQ(p.issues[2].policy_decision_id, orphan.id());
  EXPECT_EQ(p.issues[2].reason_code, "proposal_not_found");
  EXPECT_EQ(p.summary.issues, 3);
  // files_total counts items only; issues are counted separately.
  EXPECT_EQ(p.summary.files_total, 1);
}

}  // namespace
}  // namespace ordwyn
