#include "ordwyn/scanner/scan_result.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/scanner/directory_scanner.h"
#include "ordwyn/scanner/scan_events.h"
#include "ordwyn/structural_safety/test_tree.h"

namespace ordwyn {
namespace {

using testing::TempTree;

const Uuid kRoot = Uuid::from_text("6f1f2b1e-7a4c-4d2e-9a55-0c1d2e3f4a5b");

// Files before and after a protected project, so the project's event sits
// between file events.
ScanResult scan_with_a_project(TempTree& t) {
  t.file("a.txt");
  t.file("b/one.txt");
  t.file("b/proj/package.json");
  t.file("b/proj/index.js");
  t.file("b/two.txt");
  t.file("z.txt");
  return DirectoryScanner(SandboxRoot::from_path(t.root()), kRoot).run();
}

std::vector<DomainEvent> visited(const ScanResult& r) {
  std::vector<DomainEvent> out;
  r.visit_events([&out](const DomainEvent& event) { out.push_back(event); });
  return out;
}

// The events made one at a time are those events() keeps, in the order of
// discovery: each file's right after it, the project's where it was met,
// and the same ids and times however often they are made.
TEST(ScanResultTest, EventsMadeFromStampsKeepTheirOrderIdsAndTimes) {
  TempTree t;
  const ScanResult r = scan_with_a_project(t);
  ASSERT_EQ(r.files().size(), 4u);
  ASSERT_EQ(r.protected_trees().size(), 1u);

  const std::vector<DomainEvent> first = visited(r);
  EXPECT_EQ(visited(r), first);
  EXPECT_EQ(r.events(), first);
  EXPECT_EQ(visited(r), first);  // from the kept events now

  ASSERT_EQ(first.size(), 5u);
  std::size_t file = 0;
  std::size_t projects = 0;
  for (const DomainEvent& event : first) {
    if (event.event_type() == EventType::protected_tree_detected) {
      ++projects;
      // Met while walking "b": after a.txt's and one.txt's events.
      EXPECT_EQ(file, 2u);
      continue;
    }
    ASSERT_LT(file, r.files().size());
    EXPECT_EQ(event.entity_id(), r.files()[file].id());
    EXPECT_EQ(event.payload()["path"].get<std::string>(), r.files()[file].path().native());
    EXPECT_EQ(event.payload()["scan_id"].get<std::string>(), r.scan_run().id().str());
    ++file;
  }
  EXPECT_EQ(projects, 1u);
  EXPECT_EQ(file, 4u);
}

TEST(ScanResultTest, StampsAndPlacementsThatDoNotFitAreRefused) {
  TempTree t;
  const ScanResult r = scan_with_a_project(t);
  const std::vector<DomainEvent> events = r.events();
  const DomainEvent project = events[2];
  std::vector<FileEventStamp> stamps;
  for (const DomainEvent& event : events) {
    if (event.event_type() == EventType::file_discovered) stamps.push_back({event.id(), event.timestamp()});
  }
  const auto make = [&](std::vector<FileEventStamp> s, std::vector<PlacedEvent> others) {
    return ScanResult::with_file_stamps(r.scan_run(), r.files(), std::move(s), std::move(others), {}, {});
  };
  EXPECT_EQ(make(stamps, {{2, project}}).events(), events);
  std::vector<FileEventStamp> one_short(stamps.begin(), stamps.end() - 1);
  EXPECT_THROW(make(one_short, {}), std::invalid_argument);
  EXPECT_THROW(make(stamps, {{5, project}}), std::invalid_argument);             // past the files
  EXPECT_THROW(make(stamps, {{3, project}, {1, project}}), std::invalid_argument);  // out of order
  EXPECT_NO_THROW(make(stamps, {{0, project}, {4, project}}));
}

// Once the files are taken, only the events that need no file are left.
TEST(ScanResultTest, ReleasingTheFilesLeavesTheOtherEvents) {
  TempTree t;
  ScanResult r = scan_with_a_project(t);
  ScanResult copy = r;
  const std::vector<DiscoveredFile> files = std::move(copy).release_files();
  EXPECT_EQ(files, r.files());
  ASSERT_EQ(visited(copy).size(), 1u);
  EXPECT_EQ(visited(copy)[0].event_type(), EventType::protected_tree_detected);
}

}  // namespace
}  // namespace ordwyn
