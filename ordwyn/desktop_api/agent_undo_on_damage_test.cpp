// The built agent undoing a batch on a database damaged the way a failing
// disk damages one: the undo stops where it meets the damage and answers
// what it did, every file back home counted and none moved after that; once
// the file is sound again, the same undo brings the rest home.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/desktop_api/agent_organising_test_support.h"

namespace ordwyn {
namespace {

using testing::file_bytes;
using testing::overwrite_page;
using testing::leaf_pages;
using testing::page_size_of;
using testing::sha256_of;

class AgentUndoOnDamageTest : public testing::OrganisingAgentTest {
 protected:
  // The paths of the files back in the folder. Each file is in exactly one
  // place, home or where the batch put it, with its bytes.
  std::set<std::string> files_home(const std::map<std::string, std::string>& digests) {
    std::set<std::string> home;
    for (const auto& [name, digest] : digests) {
      const Path path = folder() / name;
      const Path organised = destination() / name;
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(organised))) << name;
        EXPECT_EQ(sha256_of(file_bytes(path)), digest) << name;
        home.insert(path.native());
      } else {
        EXPECT_EQ(sha256_of(file_bytes(organised)), digest) << name << " is in neither place";
      }
    }
    return home;
  }
};

TEST_F(AgentUndoOnDamageTest, UndoStoppedByDamageAnswersWhatItRestoredAndTheRestComesHomeLater) {
  const std::map<std::string, std::string> digests = write_files(300);
  // A normal end copies everything into the main file: the damage below is
  // the only copy of its page.
  Json applied;
  ASSERT_NO_FATAL_FAILURE(organise_in_one_batch(digests, applied));
  ASSERT_EQ(applied["status"], "completed") << applied["summaryMessage"].dump();
  const std::string batch_id = applied["batchId"].get<std::string>();

  // A leaf page in the middle of the events' key index. No read goes
  // through it (events are found by entity, type or time), so the start and
  // the history of the batch read whole; but every event recorded is filed
  // in that index by its new random id. Of its 45 or so leaf pages, this
  // one takes about 1 id in 45: the 600 events of the undo all miss it
  // about once in 500,000 runs. Which member meets it, and whether before
  // its rename or after, varies from run to run; the answer must be true
  // either way.
  const std::int64_t page_size = page_size_of(database());
  const std::vector<std::int64_t> pages = leaf_pages(database(), "sqlite_autoindex_domain_events_1");
  ASSERT_GT(pages.size(), 2u);
  const std::int64_t page = pages[pages.size() / 2];
  const std::string old_page = overwrite_page(database(), page, page_size);

  ASSERT_NO_FATAL_FAILURE(start());
  const Json answer = terminal("recovery.undo_batch", {{"batchId", batch_id}});
  const std::set<std::string> home = files_home(digests);
  const bool after_a_rename = agent_->stderr_text().find("terminal event of recovery") != std::string::npos;
  std::cout << "files home after the stopped undo: " << home.size() << " of " << digests.size()
            << (after_a_rename ? "; the damage was met after a rename\n" : "; the damage was met before a rename\n");
  ASSERT_EQ(answer["ok"], true) << "with " << home.size() << " files home: " << answer.dump().substr(0, 600);
  const Json& result = answer["result"];
  EXPECT_EQ(result["outcome"], "ok");
  EXPECT_EQ(result["eligibleCount"], digests.size());
  EXPECT_EQ(result["restoredCount"], home.size());
  EXPECT_EQ(result["notRestoredCount"], digests.size() - home.size());
  EXPECT_LT(home.size(), digests.size()) << "the damage was not met";
  // Exactly the files back home are reported, each as restored; the member
  // that met the damage before its rename, and every later one, are not.
  std::set<std::string> reported;
  for (const auto& item : result["items"]) {
    EXPECT_EQ(item["result"]["status"], "succeeded") << item.dump();
    reported.insert(item["result"]["restoredDisplayPath"].get<std::string>());
  }
  EXPECT_EQ(result["items"].size(), home.size());
  EXPECT_EQ(reported, home);
  const std::size_t left = digests.size() - home.size();
  EXPECT_EQ(result["summaryMessage"]["title"],
            home.empty() ? std::string("No pudimos deshacer ningún archivo.")
                         : std::to_string(home.size()) + (home.size() == 1 ? " archivo" : " archivos") +
                               " volvieron a su ubicación anterior. " + std::to_string(left) +
                               (left == 1 ? " archivo necesita" : " archivos necesitan") + " atención.")
      << result["summaryMessage"].dump();
  EXPECT_TRUE(std::filesystem::exists(testing::marker_of(database())));
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);

  // Sound again (the page restored, as from a backup): the next start
  // checks the whole file and settles an undo stopped after its rename, and
  // the same undo brings every other file home.
  overwrite_page(database(), page, page_size, old_page);
  ASSERT_NO_FATAL_FAILURE(start());
  const Json again = ok("recovery.undo_batch", {{"batchId", batch_id}});
  EXPECT_FALSE(std::filesystem::exists(testing::marker_of(database())));
  EXPECT_EQ(again["eligibleCount"], left) << again["summaryMessage"].dump();
  EXPECT_EQ(again["restoredCount"], left) << again["summaryMessage"].dump();
  expect_every_file_home(digests);
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
}

}  // namespace
}  // namespace ordwyn
