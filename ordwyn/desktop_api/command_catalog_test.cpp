/*
 * Checks the shipped catalogue against the expected retry safety of each command. Also checks that
 * the parser ignores extra members and refuses each kind of fault.
 */
#include "ordwyn/desktop_api/command_catalog.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

TEST(CommandCatalogTest, TheShippedCatalogueNamesEveryCommandOnce) {
  CommandCatalog catalog =
      load_command_catalog(Path(ORDWYN_DESKTOP_API_SOURCE_DIR) / kCommandCatalogFilename);
  // 16 rows with 16 distinct names, the same count as the rows of HANDLERS.
  EXPECT_EQ(catalog.entries.size(), 16u);
  EXPECT_EQ(catalog.names.size(), 16u);
  // These ten change stored state; every other name must be safe_retry.
  const std::set<std::string> state_changing = {
      "managed_roots.add", "managed_roots.remove", "review.approve", "review.skip",
      "apply.item", "apply.items", "recovery.undo_transaction", "recovery.undo_batch",
      "recovery.restore_capture", "destination_setup.prepare"};
  for (const auto& [name, safety] : catalog.retry_safety_by_command) {
    EXPECT_EQ(safety, state_changing.count(name) ? RetrySafety::unknown_on_disconnect : RetrySafety::safe_retry)
        << name;
  }
}

TEST(CommandCatalogTest, ExtraMembersIgnoredAndALaterEntryWins) {
  // "v" and "note" are ignored, and both rows for "a" stay in entries.
  CommandCatalog catalog = parse_command_catalog(R"({"v":2,"commands":[
      {"name":"a","retry_safety":"safe_retry","note":"x"},
      {"name":"a","retry_safety":"unknown_on_disconnect"}]})");
  ASSERT_EQ(catalog.entries.size(), 2u);
  EXPECT_EQ(catalog.names, std::set<std::string>{"a"});
  EXPECT_EQ(catalog.retry_safety_by_command.at("a"), RetrySafety::unknown_on_disconnect);
}

TEST(CommandCatalogTest, EveryFaultIsRefused) {
  // Each text trips a different check in parse_command_catalog; the last has a name byte that the
  // UTF-8 check refuses.
  const char* faults[] = {
      "",
      "not json",
      "[]",
      R"({"cmds":[]})",
      R"({"commands":{}})",
      R"({"commands":[1]})",
      R"({"commands":[{"retry_safety":"safe_retry"}]})",
      R"({"commands":[{"name":"a"}]})",
      R"({"commands":[{"name":"a","retry_safety":"maybe"}]})",
      R"({"commands":[{"name":"a","retry_safety":1}]})",
      R"({"commands":[{"name":["a"],"retry_safety":"safe_retry"}]})",
      R"({"commands":[{"name":{},"retry_safety":"safe_retry"}]})",
      "{\"commands\":[{\"name\":\"\xFF\",\"retry_safety\":\"safe_retry\"}]}",
  };
  for (const char* text : faults) EXPECT_THROW(parse_command_catalog(text), CommandCatalogError) << text;
  // A path that cannot be opened fails in load_command_catalog before any parsing.
  EXPECT_THROW(load_command_catalog("/nonexistent/commands.json"), CommandCatalogError);
}

}  // namespace
}  // namespace ordwyn
