/*
 * Drives dispatch end to end against a real application service kept under a temporary root, with
 * a folder "fotos" holding two files to register and analyse. The fixture's helpers run a command;
 * ok also expects success and hands back the result view. The last test builds its own service
 * over a store that fails to record the event closing a move. That reaches the path where a lost
 * persistence write still reports the completed move.
 */
#include "ordwyn/desktop_api/dispatcher.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ordwyn/desktop_api/bootstrap.h"
#include "ordwyn/desktop_api/result_views.h"
#include "ordwyn/persistence/persistence_errors.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

// A well-formed id that no test creates, so any lookup by it finds nothing.
const char* kUnknownId = "6f1c2a8e-0d4b-4c3e-9a57-2b8f0e1d3c4a";

class DispatcherTest : public ::testing::Test {
 protected:
  // temp_ is declared before services_, so it already exists when this runs. The service's data
  // lives under "app", apart from the managed folder.
  DispatcherTest() : services_(build_application_service(AppPaths::from_root(temp_.path() / "app"))) {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / "informe.pdf") << "pdf";
    // Two files, so an analysis of the folder discovers and processes 2.
    std::ofstream(folder() / "foto.jpg") << "jpg";
  }

  Path folder() const { return temp_.path() / "fotos"; }
  DispatchOutcome run(std::string_view command, const RequestJson& params,
                      const ProgressCallback* progress = nullptr) {
    return dispatch(command, params, services_->service(), progress);
  }
  Json ok(std::string_view command, const RequestJson& params) {
    DispatchOutcome outcome = run(command, params);
    EXPECT_TRUE(outcome.ok) << command << ": " << outcome.error_kind << "/" << outcome.error_code << ": "
                            << outcome.error_message;
    // A null Json when the outcome failed, after the expectation above has reported the failure.
    return outcome.result_json();
  }
  std::string add_folder() { return ok("managed_roots.add", {{"path", folder().native()}})["id"]; }

  platform::TempDir temp_;
  std::unique_ptr<AgentServices> services_;
};

TEST_F(DispatcherTest, TheTableHoldsTheSixteenCommandsWithHandlerNames) {
  std::set<std::string_view> names;
  for (const auto& entry : HANDLERS) names.insert(entry.command);
  EXPECT_EQ(names.size(), 16u);
  EXPECT_EQ(find_handler("analysis.run")->params_model, "AnalysisRunParams");
  EXPECT_EQ(find_handler("review.skip")->params_model, "ReviewActionParams");
  EXPECT_EQ(find_handler("nope.x"), nullptr);
}

TEST_F(DispatcherTest, UnknownCommandsAreRefusedBeforeTheirParams) {
  try {
    // These params would fail any model, yet the unknown name is reported first.
    run("managed_roots.purge", {{"managedRootId", 5}});
    FAIL() << "no error";
  } catch (const UnknownCommandError& error) {
    EXPECT_STREQ(error.what(), "unknown command: 'managed_roots.purge'");
    EXPECT_EQ(error.command(), "managed_roots.purge");
  }
}

TEST_F(DispatcherTest, AddAndListFolders) {
  // The trailing slash is gone from displayPath.
  Json added = ok("managed_roots.add", {{"path", folder().native() + "/"}});
  EXPECT_EQ(added["displayPath"], folder().native());
  EXPECT_EQ(added["status"], "available");
  // List params ignore unknown members.
  Json listed = ok("managed_roots.list", {{"anything", {1, 2}}});
  ASSERT_EQ(listed["roots"].size(), 1u);
  EXPECT_EQ(listed["roots"][0], added);
}

TEST_F(DispatcherTest, RegistrationRefusalsAreProductRejectionsWithTheSpanishDetail) {
  // Registered first so the duplicate and nested cases have a root to clash with.
  add_folder();
  std::filesystem::create_directories(folder() / "sub");
  struct Case {
    std::string path;
    std::string code;
  };
  // The length-8 constructor keeps an embedded NUL in the path, and "/" is refused as the
  // filesystem root.
  const Case cases[] = {
      {"", "InvalidManagedRootPathError"},
      {"relative/dir", "InvalidManagedRootPathError"},
      {std::string("/tmp/a\0b", 8), "InvalidManagedRootPathError"},
      {folder().native(), "DuplicateManagedRootError"},
      {(folder() / "sub").native(), "OverlappingManagedRootError"},
      {"/", "FilesystemRootManagedRootError"},
  };
  for (const auto& c : cases) {
    DispatchOutcome outcome = run("managed_roots.add", {{"path", c.path}});
    ASSERT_FALSE(outcome.ok) << c.path;
    EXPECT_EQ(outcome.error_kind, "product_rejection") << c.path;
    EXPECT_EQ(outcome.error_code, c.code) << c.path;
    EXPECT_FALSE(outcome.error_message.empty());
    EXPECT_EQ(outcome.error_message.find("cannot register"), std::string::npos) << "English text leaked";
  }
}

TEST_F(DispatcherTest, InvalidParamsNameTheFieldAndNeverReachTheService) {
  struct Case {
    std::string command;
    RequestJson params;
    std::string first_line;
    std::string field;
  };
  // "Images" is refused here, while "images" passes validation in
  // HistoryDefaultsAndLookupFailures; an empty note is refused too.
  const std::vector<Case> cases = {
      {"analysis.run", {{"managedRootId", "not-a-uuid"}}, "1 validation error for AnalysisRunParams", "managedRootId"},
      {"review.approve", {{"policyDecisionId", kUnknownId}, {"note", ""}}, "1 validation error for ReviewActionParams", "note"},
      {"destination_setup.prepare", {{"managedRootId", kUnknownId}, {"destinationCategories", {"Images"}}},
       "1 validation error for DestinationSetupPrepareParams", "destinationCategories.0"},
      {"history.list_recent", {{"limit", 2.5}}, "1 validation error for HistoryListRecentParams", "limit"},
      {"managed_roots.add", RequestJson::object(), "1 validation error for ManagedRootsAddParams", "path"},
  };
  for (const auto& c : cases) {
    DispatchOutcome outcome = run(c.command, c.params);
    ASSERT_FALSE(outcome.ok) << c.command;
    EXPECT_EQ(outcome.error_kind, "invalid_params");
    EXPECT_EQ(outcome.error_code, "invalid_params");
    // rfind at position 0 matches only a prefix. The report must begin with its header line, then
    // the failing field's path, with array items written as ".0".
    EXPECT_EQ(outcome.error_message.rfind(c.first_line + "\n" + c.field + "\n", 0), 0u) << outcome.error_message;
  }
  // Nothing was recorded: no folder, no review.
  EXPECT_TRUE(ok("managed_roots.list", RequestJson::object())["roots"].empty());
}

// Request lines holding what the JSON reader cannot take as given reach
// the parameter checks: a number beyond the double range is refused by the
// field that would take it, and a lone surrogate escape is U+FFFD in text.
TEST_F(DispatcherTest, HugeNumbersAndLoneSurrogatesOnTheLineReachTheParameterChecks) {
  // Builds a whole request line around the params so that they go through the real line reader. A
  // line that is not read as a Request yields an empty object after the failed expectation.
  auto params_of = [](const std::string& params) {
    auto parsed = parse_request_line(R"({"id":"r","command":"c","params":)" + params + "}");
    EXPECT_TRUE(std::holds_alternative<Request>(parsed)) << params;
    auto* request = std::get_if<Request>(&parsed);
    return request != nullptr ? request->params : RequestJson::object();
  };
  const std::string id = kUnknownId;
  struct Case {
    std::string command;
    std::string params;
    std::string field;
    std::string reason;
  };
  // 1e400 and -1e400 lie beyond the double range, so a numeric field reports them as not finite
  // and any other field as the wrong type.
  const std::vector<Case> cases = {
      {"history.list_recent", R"({"limit":1e400})", "limit", "Input should be a finite number"},
      {"history.list_recent", R"({"limit":-1e400})", "limit", "Input should be a finite number"},
      {"history.get_batch", R"({"batchId":")" + id + R"(","includeItems":1e400})", "includeItems",
       "Input should be a valid boolean"},
      {"analysis.run", R"({"managedRootId":1e400})", "managedRootId", "UUID input should be a string"},
      {"apply.items", R"({"policyDecisionIds":[")" + id + R"(",-1e999]})", "policyDecisionIds.1",
       "UUID input should be a string"},
      {"review.approve", R"({"policyDecisionId":")" + id + R"(","note":1e400})", "note",
       "Input should be a valid string"},
      {"managed_roots.add", R"({"path":1e400})", "path", "Input should be a valid string"},
  };
  for (const auto& c : cases) {
    DispatchOutcome outcome = run(c.command, params_of(c.params));
    ASSERT_FALSE(outcome.ok) << c.params;
    EXPECT_EQ(outcome.error_kind, "invalid_params") << c.params;
    // Each report puts a field on its own line, with its reason on the next line indented two
    // spaces.
    EXPECT_NE(outcome.error_message.find("\n" + c.field + "\n  " + c.reason), std::string::npos)
        << c.params << ": " << outcome.error_message;
  }
  // Where no field takes the number it is ignored like any other member.
  EXPECT_TRUE(ok("managed_roots.list", params_of(R"({"n":1e400})"))["roots"].empty());
  // A folder whose name holds U+FFFD, named with a lone surrogate escape.
  const Path odd = temp_.path() / "caf\xEF\xBF\xBD";
  std::filesystem::create_directories(odd);
  // The path text ends in the escape, so displayPath matches odd only if the reader turned it into
  // U+FFFD.
  Json added = ok("managed_roots.add", params_of(R"({"path":")" + temp_.path().native() + R"(/caf\udc80"})"));
  EXPECT_EQ(added["displayPath"], odd.native());
}

TEST_F(DispatcherTest, SelectionRefusalsUseTheGenericDetail) {
  // An empty selection is refused for a batch apply, but plan.create below accepts one.
  DispatchOutcome empty = run("apply.items", {{"policyDecisionIds", RequestJson::array()}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.error_kind, "product_rejection");
  EXPECT_EQ(empty.error_code, "EmptyBatchSelectionError");
  EXPECT_EQ(empty.error_message, GENERIC_INPUT_REJECTION_DETAIL);
  for (const char* command : {"plan.create", "apply.items"}) {
    // The same id twice is refused as a duplicate even though the id is unknown.
    DispatchOutcome twice = run(command, {{"policyDecisionIds", {kUnknownId, kUnknownId}}});
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.error_kind, "product_rejection");
    EXPECT_EQ(twice.error_code, "DuplicatePolicyDecisionIdError") << command;
    EXPECT_EQ(twice.error_message, GENERIC_INPUT_REJECTION_DETAIL);
  }
  // An empty plan is an ordinary plan with no items and no folder.
  Json plan = ok("plan.create", {{"policyDecisionIds", RequestJson::array()}});
  EXPECT_EQ(plan["outcome"], "ok");
  EXPECT_TRUE(plan["items"].empty());
  EXPECT_TRUE(plan["managedRootId"].is_null());
}

TEST_F(DispatcherTest, CamelCaseWinsAndProgressReachesTheCallback) {
  const std::string id = add_folder();
  std::vector<Json> reports;
  ProgressCallback progress = [&](const Json& data) { reports.push_back(data); };
  // Both spellings are given, and the camelCase one, which names the registered folder, wins.
  DispatchOutcome outcome =
      run("analysis.run", {{"managedRootId", id}, {"managed_root_id", kUnknownId}}, &progress);
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.result_json()["outcome"], "ok");
  EXPECT_EQ(outcome.result_json()["filesDiscovered"], 2);
  ASSERT_GE(reports.size(), 2u);
  // The first report carries only the discovered count; the last adds the processed count, both 2.
  EXPECT_EQ(reports[0], (Json{{"managedRootId", id}, {"filesDiscovered", 2}}));
  EXPECT_EQ(reports.back(), (Json{{"managedRootId", id}, {"filesDiscovered", 2}, {"filesProcessed", 2}}));
  // Without a callback the analysis runs all the same.
  EXPECT_EQ(ok("analysis.run", {{"managed_root_id", id}})["outcome"], "ok");
  // The camelCase id is unknown here, so the analysis finds no root even though the snake_case id
  // is real.
  EXPECT_EQ(ok("analysis.run", {{"managedRootId", kUnknownId}, {"managed_root_id", id}})["outcome"],
            "managed_root_unavailable");
}

TEST_F(DispatcherTest, HistoryDefaultsAndLookupFailures) {
  EXPECT_EQ(ok("history.list_recent", RequestJson::object()), (Json{{"rows", Json::array()}}));
  // Unknown ids give ordinary outcomes, "unavailable" or "rejected", never failures.
  EXPECT_EQ(ok("history.get_batch", {{"batchId", kUnknownId}})["outcome"], "unavailable");
  EXPECT_EQ(ok("recovery.undo_batch", {{"batchId", kUnknownId}})["outcome"], "unavailable");
  Json undo = ok("recovery.undo_transaction", {{"transactionId", kUnknownId}});
  EXPECT_EQ(undo["status"], "rejected");
  EXPECT_EQ(undo["transactionId"], kUnknownId);
  Json restore = ok("recovery.restore_capture", {{"captureId", kUnknownId}});
  EXPECT_EQ(restore["status"], "rejected");
  Json apply = ok("apply.item", {{"policyDecisionId", kUnknownId}});
  EXPECT_EQ(apply["status"], "rejected");
  EXPECT_EQ(ok("analysis.reanalyze_file", {{"fileId", kUnknownId}})["fileId"], kUnknownId);
  EXPECT_EQ(ok("managed_roots.remove", {{"managedRootId", kUnknownId}})["status"], "rejected");
  EXPECT_EQ(ok("review.skip", {{"policyDecisionId", kUnknownId}})["status"], "rejected");
  EXPECT_EQ(ok("destination_setup.prepare", {{"managedRootId", kUnknownId}, {"destinationCategories", {"images"}}})["outcome"],
            "managed_root_unavailable");
}

// A store whose closing move event cannot be written.
class StoreLosingMoveTerminals : public OrdwynStore {
 public:
  using OrdwynStore::OrdwynStore;
  // Throws only for transaction_succeeded events; every other event is stored by the real store.
  bool record_event(const DomainEvent& event) override {
    if (event.event_type() == EventType::transaction_succeeded) throw DatabaseUnavailableError("disk I/O error");
    return OrdwynStore::record_event(event);
  }
};

TEST_F(DispatcherTest, AMoveWhoseClosingEventWasLostIsReportedAsTheMoveItWas) {
  // A second root "app2" with its own database, so this service and store stand apart from the
  // fixture's.
  const AppPaths paths = AppPaths::from_root(temp_.path() / "app2");
  EngineAndSessionFactory database = open_agent_database(paths, nullptr);
  StoreLosingMoveTerminals store(database.session_factory);
  OrdwynApplicationService service(paths, store);
  // The destination folder that the pdf is expected to land in already exists.
  std::filesystem::create_directories(folder() / "Documentos");
  const std::string root_id = dispatch("managed_roots.add", {{"path", folder().native()}}, service, nullptr).result_json()["id"];
  Json analysed = dispatch("analysis.run", {{"managedRootId", root_id}}, service, nullptr).result_json();
  std::string decision;
  for (const auto& item : analysed["items"]) {
    if (item["filename"] == "informe.pdf") decision = item["policyDecisionId"];
  }
  ASSERT_FALSE(decision.empty()) << analysed.dump();
  // Recording the closing event throws, yet the outcome is ok with status succeeded and the file
  // is at its destination.
  DispatchOutcome outcome = dispatch("apply.item", {{"policyDecisionId", decision}}, service, nullptr);
  ASSERT_TRUE(outcome.ok) << outcome.error_code;
  EXPECT_EQ(outcome.result_json()["status"], "succeeded");
  EXPECT_EQ(outcome.result_json()["destinationDisplayPath"], (folder() / "Documentos" / "informe.pdf").native());
  EXPECT_TRUE(std::filesystem::exists(folder() / "Documentos" / "informe.pdf"));
  // Releases the engine that this test opened itself; the fixture's services do not own it.
  database.engine->dispose();
}

}  // namespace
}  // namespace ordwyn
