/*
 * Checks the request parameter models by feeding each one a RequestJson object and looking at
 * either the parsed fields or the text of the ParamsValidationError it throws. The refusal helper
 * turns a parse into one string, so a test can compare the whole error message. That message is a
 * count line, then for each failing field its name and an indented reason. Cases cover camelCase
 * against snake_case member names, UUID text, lists, integer and boolean strictness, defaults,
 * optional notes and the conversion of root path text.
 */
#include "ordwyn/desktop_api/params.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

// Two fixed lower-case UUID texts; tests compare parsed ids against these to show the form a model
// holds.
const char* kIdA = "6f1c2a8e-0d4b-4c3e-9a57-2b8f0e1d3c4a";
const char* kIdB = "0b9d7e62-51a3-4f0e-8c1d-7a2e3f4b5c6d";

// Parses `raw` with Model and returns the validation error text, or the marker "<accepted>" when
// parse returns; an exception of any other type passes through and fails the test.
template <class Model>
std::string refusal(const RequestJson& raw) {
  try {
    Model::parse(raw);
  } catch (const ParamsValidationError& error) {
    return error.what();
  }
  return "<accepted>";
}

TEST(ParamsTest, CamelCaseWinsOverSnakeCaseAndSnakeCaseAloneWorks) {
  // With both spellings present, the camelCase value kIdA is the one kept and kIdB is ignored.
  auto both = AnalysisRunParams::parse({{"managedRootId", kIdA}, {"managed_root_id", kIdB}});
  EXPECT_EQ(both.managed_root_id.str(), kIdA);
  auto snake = AnalysisRunParams::parse({{"managed_root_id", kIdB}});
  EXPECT_EQ(snake.managed_root_id.str(), kIdB);
  // The camelCase member decides even when it is the bad one.
  EXPECT_NE(refusal<AnalysisRunParams>({{"managedRootId", 1}, {"managed_root_id", kIdB}}), "<accepted>");
}

TEST(ParamsTest, UuidsInEitherCaseAreHeldInLowerCase) {
  std::string upper = "6F1C2A8E-0D4B-4C3E-9A57-2B8F0E1D3C4A";
  EXPECT_EQ(ApplyItemParams::parse({{"policyDecisionId", upper}}).policy_decision_id.str(), kIdA);
  // Each of these must be refused: no hyphens, braces around the text, a non-hex 'g', empty text
  // and free text. Only the message prefix is checked, since the reason line differs per input.
  for (const char* bad : {"6f1c2a8e0d4b4c3e9a572b8f0e1d3c4a", "{6f1c2a8e-0d4b-4c3e-9a57-2b8f0e1d3c4a}",
                          "6f1c2a8e-0d4b-4c3e-9a57-2b8f0e1d3c4g", "", "not-a-uuid"}) {
    std::string text = refusal<ApplyItemParams>({{"policyDecisionId", bad}});
    // rfind(prefix, 0) returns 0 only when the message starts with that prefix.
    EXPECT_EQ(text.rfind("1 validation error for ApplyItemParams\npolicyDecisionId\n  ", 0), 0u) << bad << text;
  }
  // A number, not a string, gets its own fixed reason.
  EXPECT_EQ(refusal<ApplyItemParams>({{"policyDecisionId", 5}}),
            "1 validation error for ApplyItemParams\npolicyDecisionId\n  UUID input should be a string");
}

TEST(ParamsTest, MissingFieldsAndEveryErrorReported) {
  EXPECT_EQ(refusal<AnalysisRunParams>(RequestJson::object()),
            "1 validation error for AnalysisRunParams\nmanagedRootId\n  Field required");
  // All errors are collected, not just the first. managedRootId is missing, 'Images' at index 1
  // differs only in case and 3 at index 2 is no string, while 'images' at index 0 passes. List
  // positions are named with a dot and the index.
  EXPECT_EQ(refusal<DestinationSetupPrepareParams>({{"destinationCategories", {"images", "Images", 3}}}),
            "3 validation errors for DestinationSetupPrepareParams\n"
            "managedRootId\n  Field required\n"
            "destinationCategories.1\n  Input should be 'documents', 'images', 'audio', 'video', 'archives', 'code' or 'executables'\n"
            "destinationCategories.2\n  Input should be 'documents', 'images', 'audio', 'video', 'archives', 'code' or 'executables'");
}

TEST(ParamsTest, ListsKeepOrderAndRepetitionsAndRefuseNonArrays) {
  // Order is kept and the repeated kIdB at positions 0 and 2 is not removed.
  auto plan = PlanCreateParams::parse({{"policyDecisionIds", {kIdB, kIdA, kIdB}}});
  ASSERT_EQ(plan.policy_decision_ids.size(), 3u);
  EXPECT_EQ(plan.policy_decision_ids[0].str(), kIdB);
  EXPECT_EQ(plan.policy_decision_ids[2].str(), kIdB);
  // An empty array gives an empty list, here through the snake_case name.
  EXPECT_TRUE(ApplyItemsParams::parse({{"policy_decision_ids", RequestJson::array()}}).policy_decision_ids.empty());
  // A single string is not wrapped into a one-element list.
  EXPECT_EQ(refusal<ApplyItemsParams>({{"policyDecisionIds", kIdA}}),
            "1 validation error for ApplyItemsParams\npolicyDecisionIds\n  Input should be a valid list");
  // An object inside the list is refused as an element.
  EXPECT_NE(refusal<ApplyItemsParams>({{"policyDecisionIds", {{"a", 1}}}}), "<accepted>");
  auto setup = DestinationSetupPrepareParams::parse(
      {{"managedRootId", kIdA}, {"destinationCategories", {"images", "documents", "images"}}});
  EXPECT_EQ(setup.destination_categories,
            (std::vector<DestinationCategory>{DestinationCategory::images, DestinationCategory::documents,
                                              DestinationCategory::images}));
}

TEST(ParamsTest, IntegersBooleansAndDefaults) {
  // With no limit member the default 20 is used; negative values are kept as given.
  EXPECT_EQ(HistoryListRecentParams::parse(RequestJson::object()).limit, 20);
  EXPECT_EQ(HistoryListRecentParams::parse({{"limit", 5}}).limit, 5);
  EXPECT_EQ(HistoryListRecentParams::parse({{"limit", -3}}).limit, -3);
  // A float with no fractional part, 20.0, is taken as the integer 20. The loop below shows that
  // 2.5, a string, a boolean, null, 1e300 and 2^64-1 are all refused.
  EXPECT_EQ(HistoryListRecentParams::parse(RequestJson::parse(R"({"limit":20.0})")).limit, 20);
  for (const char* bad : {R"({"limit":2.5})", R"({"limit":"5"})", R"({"limit":true})", R"({"limit":null})",
                          R"({"limit":1e300})", R"({"limit":18446744073709551615})"}) {
    EXPECT_NE(refusal<HistoryListRecentParams>(RequestJson::parse(bad)), "<accepted>") << bad;
  }
  // include_items defaults to false and is read under either spelling; only a real JSON boolean is
  // taken, not 1, "true" or null.
  EXPECT_FALSE(HistoryGetBatchParams::parse({{"batchId", kIdA}}).include_items);
  EXPECT_TRUE(HistoryGetBatchParams::parse({{"batchId", kIdA}, {"include_items", true}}).include_items);
  for (const char* bad : {R"(1)", R"("true")", R"(null)"}) {
    EXPECT_NE(refusal<HistoryGetBatchParams>({{"batchId", kIdA}, {"includeItems", RequestJson::parse(bad)}}),
              "<accepted>")
        << bad;
  }
}

TEST(ParamsTest, ReviewNoteIsOptionalButNeverEmpty) {
  // Absent and null both give no note, but an empty string is refused rather than treated as none.
  EXPECT_EQ(ReviewActionParams::parse({{"policyDecisionId", kIdA}}).note, std::nullopt);
  EXPECT_EQ(ReviewActionParams::parse({{"policyDecisionId", kIdA}, {"note", nullptr}}).note, std::nullopt);
  EXPECT_EQ(ReviewActionParams::parse({{"policyDecisionId", kIdA}, {"note", "ok"}}).note, "ok");
  EXPECT_EQ(refusal<ReviewActionParams>({{"policyDecisionId", kIdA}, {"note", ""}}),
            "1 validation error for ReviewActionParams\nnote\n  String should have at least 1 character");
  EXPECT_NE(refusal<ReviewActionParams>({{"policyDecisionId", kIdA}, {"note", 3}}), "<accepted>");
}

TEST(ParamsTest, AddPathIsAnyTextAndListTakesAnything) {
  // path takes the empty string as it is but refuses null, while ManagedRootsListParams accepts
  // unknown members.
  EXPECT_EQ(ManagedRootsAddParams::parse({{"path", ""}}).path, "");
  EXPECT_NE(refusal<ManagedRootsAddParams>({{"path", nullptr}}), "<accepted>");
  EXPECT_NO_THROW(ManagedRootsListParams::parse({{"anything", {1, 2}}}));
}

TEST(ParamsTest, PathTextBecomesAPosixPath) {
  struct Case {
    std::string text;
    std::string path;
  };
  // Trailing slashes and '.' segments are dropped and repeated slashes folded. '..' is kept as
  // text and not resolved, backslashes are ordinary characters, spaces stay and empty text becomes
  // '.'. For example '/a/./..//b/' loses the '.', the doubled slash and the trailing slash and
  // becomes '/a/../b'.
  const Case cases[] = {
      {"/datos/fotos/", "/datos/fotos"},
      {"/datos//fotos/./x", "/datos/fotos/x"},
      {"//datos", "/datos"},
      {"/", "/"},
      {"/a/../b", "/a/../b"},
      {"C:\\Datos\\Fotos\\", "C:\\Datos\\Fotos\\"},
      {"/a\\b/c", "/a\\b/c"},
      {"", "."},
      {".", "."},
      {"./x/", "x"},
      {"rel/dir", "rel/dir"},
      {"/./.", "/"},
      {"./.", "."},
      {"../a/", "../a"},
      {"/a/./..//b/", "/a/../b"},
      {"/ a/b ", "/ a/b "},
  };
  for (const auto& c : cases) EXPECT_EQ(managed_root_path_from_text(c.text).native(), c.path) << c.text;
}

}  // namespace
}  // namespace ordwyn
