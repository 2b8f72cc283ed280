// The built agent over its protocol with the real service: a whole session
// on a real folder, the queue bound held by a real database lock, and the
// end of input draining real work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ordwyn/desktop_api/agent_test_support.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

using testing::AgentProcess;

const std::string kHandshake = R"({"protocol":"ordwyn-desktop","protocol_version":1})";

struct Answer {
  std::vector<Json> progress;
  Json terminal;
};

class AgentSessionTest : public ::testing::Test {
 protected:
  // The constructor creates the managed folder before the agent starts, so tests can write files
  // into it before adding it as a root. The boot request lists no roots because every test gets a
  // fresh temporary app data root.
  AgentSessionTest() {
    std::filesystem::create_directories(folder());
    agent_ = start();
    // One round trip: the bootstrap (database creation and migration) runs
    // after the handshake, and tests that lock the database need it done.
    EXPECT_TRUE(agent_->send_line(Json{{"id", "boot"}, {"command", "managed_roots.list"}}));
    EXPECT_EQ(agent_->next_line(), R"({"id":"boot","event":"started"})");
    // The exchange is read line by line, so the agent must send `started` before the terminal
    // frame, with no progress frames in between.
    EXPECT_EQ(agent_->next_line(), R"({"id":"boot","ok":true,"result":{"roots":[]}})");
  }

  // The app data root is set on top of whatever the caller passes, so a restart reaches the same
  // database and keeps the roots added before it. `env` is taken by value, so the caller's map is
  // never changed. The function returns only after the exact handshake line, so requests are never
  // sent to an agent that has not greeted.
  std::unique_ptr<AgentProcess> start(std::map<std::string, std::optional<std::string>> env = {}) {
    env["ORDWYN_DESKTOP_APP_DATA_ROOT"] = (temp_.path() / "app").native();
    auto agent = std::make_unique<AgentProcess>(ORDWYN_SIDECAR_PROGRAM, env);
    EXPECT_EQ(agent->next_line(), kHandshake);
    return agent;
  }

  // `database()` must match where the agent keeps its file under the app data root, because the
  // lock tests open that file directly.
  Path folder() const { return temp_.path() / "carpeta" / "Descargas"; }
  Path database() const { return temp_.path() / "app" / "ordwyn.sqlite3"; }
  // The file is opened in binary mode, so `content` is written byte for byte. `name` may hold
  // bytes that are not UTF-8, as one test below relies on.
  void write_file(const std::string& name, const std::string& content) {
    std::ofstream(folder() / name, std::ios::binary) << content;
  }
  static std::string read_file(const Path& path) { return testing::file_bytes(path); }

  // One request: its started frame, any progress, then its terminal frame.
  Answer call(const std::string& command, const Json& params) {
    const std::string id = "req-" + std::to_string(++counter_);
    EXPECT_TRUE(agent_->send_line(Json{{"id", id}, {"command", command}, {"params", params}}));
    Answer answer;
    EXPECT_EQ(agent_->next_frame(), (Json{{"id", id}, {"event", "started"}}));
    for (;;) {
      Json frame = agent_->next_frame();
      EXPECT_EQ(frame["id"], id);
      if (frame.contains("ok")) {
        answer.terminal = frame;
        return answer;
      }
      EXPECT_EQ(frame["event"], "progress");
      answer.progress.push_back(frame["data"]);
    }
  }
  // On a refusal the expectation records the failure and dumps the whole frame, but the test goes
  // on with whatever "result" holds.
  Json ok(const std::string& command, const Json& params) {
    Answer answer = call(command, params);
    EXPECT_EQ(answer.terminal["ok"], true) << command << ": " << answer.terminal.dump();
    return answer.terminal["result"];
  }

  // `temp_` is declared before `agent_`, so members are destroyed in the reverse order: the agent
  // is killed and reaped before its directory is removed.
  platform::TempDir temp_;
  std::unique_ptr<AgentProcess> agent_;
  // `counter_` numbers only the ids made by `call()`; tests that write frames by hand use fixed
  // ids such as "hold" or "q0".
  int counter_ = 0;
};

// Every plan item with this status.
std::vector<Json> items_with_status(const Json& plan, const std::string& status) {
  std::vector<Json> found;
  for (const auto& item : plan["items"]) {
    if (item["status"] == status) found.push_back(item);
  }
  return found;
}

TEST_F(AgentSessionTest, AWholeSessionOnARealFolder) {
  // There are six files, one named with a non-ASCII UTF-8 character. Their contents let each later
  // check tell exactly which file landed where.
  const std::map<std::string, std::string> files = {
      {"informe.pdf", "pdf bytes"},  {"foto.jpg", "jpg bytes"},   {"canci\xC3\xB3n.mp3", "mp3 bytes"},
      {"video.mp4", "mp4 bytes"},    {"datos.zip", "zip bytes"},  {"instalador.exe", "exe bytes"}};
  for (const auto& [name, content] : files) write_file(name, content);

  // add
  Json root = ok("managed_roots.add", {{"path", folder().native() + "/"}});
  // The path was sent with a trailing slash, and the display path comes back without it.
  EXPECT_EQ(root["displayPath"], folder().native());
  const std::string root_id = root["id"];

  // analyse, with progress
  Answer analysis = call("analysis.run", {{"managedRootId", root_id}});
  ASSERT_EQ(analysis.terminal["ok"], true) << analysis.terminal.dump();
  Json analysed = analysis.terminal["result"];
  EXPECT_EQ(analysed["filesDiscovered"], files.size());
  // With 6 files, the first progress frame holds only filesDiscovered 6. The last holds
  // filesDiscovered 6 and filesProcessed 6, so at least two frames are expected.
  ASSERT_GE(analysis.progress.size(), 2u);
  EXPECT_EQ(analysis.progress.front(), (Json{{"managedRootId", root_id}, {"filesDiscovered", files.size()}}));
  EXPECT_EQ(analysis.progress.back(), (Json{{"managedRootId", root_id},
                                            {"filesDiscovered", files.size()},
                                            {"filesProcessed", files.size()}}));
  Json decision_ids = Json::array();
  for (const auto& item : analysed["items"]) decision_ids.push_back(item["policyDecisionId"]);
  ASSERT_EQ(decision_ids.size(), files.size());

  // plan; the destination folders are missing, so prepare them and plan
  // again (the plan itself changes nothing on disk)
  auto plan_with_folders = [&] {
    Json plan = ok("plan.create", {{"policyDecisionIds", decision_ids}});
    Json categories = Json::array();
    for (const auto& attention : plan["attentions"]) categories.push_back(attention["destinationCategory"]);
    if (categories.empty()) return plan;
    Json setup = ok("destination_setup.prepare", {{"managedRootId", root_id}, {"destinationCategories", categories}});
    EXPECT_EQ(setup["outcome"], "ok");
    for (const auto& item : setup["items"]) EXPECT_EQ(item["status"], "prepared") << item.dump();
    return ok("plan.create", {{"policyDecisionIds", decision_ids}});
  };
  Json plan = plan_with_folders();
  std::vector<Json> review = items_with_status(plan, "review_required");
  // Only the executable is held for review; the other five files are ready at once.
  ASSERT_EQ(review.size(), 1u) << plan.dump(2);
  EXPECT_EQ(review[0]["filename"], "instalador.exe");

  // approve the one that needs review: it becomes ready too
  Json approved = ok("review.approve", {{"policyDecisionId", review[0]["actionId"]}, {"note", "lo conozco"}});
  EXPECT_EQ(approved["status"], "succeeded");
  plan = plan_with_folders();
  std::vector<Json> ready = items_with_status(plan, "ready");
  ASSERT_EQ(ready.size(), files.size()) << plan.dump(2);
  // Every file is still in the folder with its bytes, because neither planning nor preparing moved
  // anything.
  for (const auto& [name, content] : files) EXPECT_EQ(read_file(folder() / name), content) << name;

  // apply one
  Json single = ok("apply.item", {{"policyDecisionId", ready[0]["actionId"]}});
  ASSERT_EQ(single["status"], "succeeded") << single.dump();
  // The source path is taken from the plan before the move, because the undo below checks that the
  // file comes back there.
  const Path single_source = ready[0]["sourceDisplayPath"].get<std::string>();
  const Path single_destination = single["destinationDisplayPath"].get<std::string>();
  EXPECT_FALSE(std::filesystem::exists(single_source));
  EXPECT_EQ(read_file(single_destination), files.at(single_source.filename().native()));

  // apply the rest as one batch
  Json rest = Json::array();
  // Index 0 was applied alone above, so the batch gets the other five ids.
  for (std::size_t i = 1; i < ready.size(); ++i) rest.push_back(ready[i]["actionId"]);
  Json batch = ok("apply.items", {{"policyDecisionIds", rest}});
  ASSERT_EQ(batch["outcome"], "ok");
  EXPECT_EQ(batch["status"], "completed");
  EXPECT_EQ(batch["summary"]["applied"], rest.size());
  for (const auto& item : batch["items"]) {
    ASSERT_EQ(item["status"], "applied") << item.dump();
    const Path source = item["sourceDisplayPath"].get<std::string>();
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(read_file(item["destinationDisplayPath"].get<std::string>()), files.at(source.filename().native()));
  }
  const std::string batch_id = batch["batchId"];

  // history
  Json recent = ok("history.list_recent", Json::object());
  ASSERT_FALSE(recent["rows"].empty());
  EXPECT_EQ(recent["rows"][0]["batchId"], batch_id);
  // The recent list leaves items null; only `get_batch` with `includeItems` returns them, 5 here.
  EXPECT_TRUE(recent["rows"][0]["items"].is_null());
  Json entry = ok("history.get_batch", {{"batchId", batch_id}, {"includeItems", true}});
  EXPECT_EQ(entry["outcome"], "found");
  EXPECT_EQ(entry["items"].size(), rest.size());

  // undo the single move
  Json undone = ok("recovery.undo_transaction", {{"transactionId", single["transactionId"]}});
  ASSERT_EQ(undone["status"], "succeeded") << undone.dump();
  EXPECT_EQ(read_file(single_source), files.at(single_source.filename().native()));
  EXPECT_FALSE(std::filesystem::exists(single_destination));

  // undo the batch: every file is back where it was, with its content
  Json undone_batch = ok("recovery.undo_batch", {{"batchId", batch_id}});
  ASSERT_EQ(undone_batch["outcome"], "ok");
  EXPECT_EQ(undone_batch["restoredCount"], rest.size());
  // After both undos all six files are home, which also proves the batch undo touched none but its
  // own five.
  for (const auto& [name, content] : files) EXPECT_EQ(read_file(folder() / name), content) << name;

  // Closing standard input is the end of input: output then ends and the agent exits with 0.
  agent_->close_stdin();
  EXPECT_EQ(agent_->next_line(), std::nullopt);
  EXPECT_EQ(agent_->wait_exit(), 0);
}

TEST_F(AgentSessionTest, AccentedTextsTravelAsEscapesAndPathsArriveIntact) {
  const Path accented = temp_.path() / "carpeta" / "Fotografías";
  std::filesystem::create_directories(accented);
  const std::string id = "acc";
  // The request is written by hand, so the path travels as raw UTF-8 bytes instead of through the
  // Json dump.
  ASSERT_TRUE(agent_->send("{\"id\":\"acc\",\"command\":\"managed_roots.add\",\"params\":{\"path\":\"" +
                           accented.native() + "\"}}\n"));
  EXPECT_EQ(agent_->next_line(), R"({"id":"acc","event":"started"})");
  auto line = agent_->next_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("Fotograf\\u00edas"), std::string::npos) << *line;
  for (unsigned char c : *line) EXPECT_LT(c, 0x80);
  // A refusal's Spanish message is escaped too.
  ASSERT_TRUE(agent_->send(R"({"id":"bad","command":"managed_roots.add","params":{"path":""}})" "\n"));
  EXPECT_EQ(agent_->next_line(), R"({"id":"bad","event":"started"})");
  Json refused = agent_->next_frame();
  EXPECT_EQ(refused["error"]["code"], "InvalidManagedRootPathError");
}

TEST_F(AgentSessionTest, AFileNameThatIsNotUtf8NeverBreaksAFrame) {
  write_file("bien.pdf", "ok");
  write_file(std::string("mal\xFF\xFE.pdf"), "bad name");
  Json root = ok("managed_roots.add", {{"path", folder().native()}});
  // Analysis must still end with ok=true, even with a file whose name cannot become a JSON string
  // as it stands.
  Answer analysis = call("analysis.run", {{"managedRootId", root["id"]}});
  ASSERT_EQ(analysis.terminal["ok"], true) << analysis.terminal.dump();
  // The agent goes on answering.
  EXPECT_EQ(ok("managed_roots.list", Json::object())["roots"].size(), 1u);
  // The badly named file is left where it was, because analysis moves nothing.
  EXPECT_TRUE(std::filesystem::exists(folder() / std::string("mal\xFF\xFE.pdf")));
}

TEST_F(AgentSessionTest, WithOneRunningAndSixtyFourWaitingTheNextIsBusy) {
  // The worker is kept inside a registration by a write lock on the agent's
  // database; the registration waits for it (busy time-out) and then goes on.
  testing::LockHolder lock(database(), "BEGIN IMMEDIATE");
  ASSERT_TRUE(agent_->send_line(Json{{"id", "hold"}, {"command", "managed_roots.add"}, {"params", {{"path", folder().native()}}}}));
  EXPECT_EQ(agent_->next_line(), R"({"id":"hold","event":"started"})");
  std::string waiting;
  for (std::size_t i = 0; i < 64; ++i) {
    waiting += Json{{"id", "q" + std::to_string(i)}, {"command", "managed_roots.list"}}.dump() + "\n";
  }
  // The 65th waiting request, "over", is refused at once with no `started` frame, and its refusal
  // is the first frame read after hold's `started`.
  ASSERT_TRUE(agent_->send(waiting + R"({"id":"over","command":"managed_roots.list"})" "\n"));
  Json busy = agent_->next_frame();
  EXPECT_EQ(busy, (Json{{"id", "over"},
                        {"ok", false},
                        {"error", {{"kind", "busy"},
                                   {"code", "queue_full"},
                                   {"message", "VORLEN está ocupado en este momento. Inténtalo de nuevo en unos segundos."}}}}));
  lock.release();
  Json held = agent_->next_frame();
  EXPECT_EQ(held["id"], "hold");
  EXPECT_EQ(held["ok"], true) << held.dump();
  // After the release, "hold" ends first, then each queued request runs in the order sent, each
  // with `started` then its terminal frame.
  for (std::size_t i = 0; i < 64; ++i) {
    const std::string id = "q" + std::to_string(i);
    EXPECT_EQ(agent_->next_frame(), (Json{{"id", id}, {"event", "started"}}));
    Json listed = agent_->next_frame();
    EXPECT_EQ(listed["id"], id);
    EXPECT_EQ(listed["ok"], true);
  }
  // Room again; "over" was never started.
  EXPECT_EQ(ok("managed_roots.list", Json::object())["roots"].size(), 1u);
  agent_->close_stdin();
  EXPECT_EQ(agent_->next_line(), std::nullopt);
  EXPECT_EQ(agent_->wait_exit(), 0);
}

TEST_F(AgentSessionTest, EndOfInputDrainsQueuedWork) {
  // The same hold as above, but here standard input is closed before the lock is released.
  testing::LockHolder lock(database(), "BEGIN IMMEDIATE");
  ASSERT_TRUE(agent_->send_line(Json{{"id", "hold"}, {"command", "managed_roots.add"}, {"params", {{"path", folder().native()}}}}));
  EXPECT_EQ(agent_->next_line(), R"({"id":"hold","event":"started"})");
  ASSERT_TRUE(agent_->send(R"({"id":"a","command":"managed_roots.list"})" "\n"
                           R"({"id":"b","command":"history.list_recent"})" "\n"));
  agent_->close_stdin();
  lock.release();
  // Work queued before end of input still runs in order, and output ends only after "b" answers.
  EXPECT_EQ(agent_->next_frame()["id"], "hold");
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(agent_->next_frame(), (Json{{"id", id}, {"event", "started"}}));
    Json done = agent_->next_frame();
    EXPECT_EQ(done["id"], id);
    EXPECT_EQ(done["ok"], true);
  }
  EXPECT_EQ(agent_->next_line(), std::nullopt);
  EXPECT_EQ(agent_->wait_exit(), 0);
}

TEST_F(AgentSessionTest, AForcedProgressFailureEndsTheAnalysisAndTheAgent) {
  write_file("informe.pdf", "pdf");
  Json root = ok("managed_roots.add", {{"path", folder().native()}});
  // The first agent exits cleanly, so the added root persists for the restarted agent, which
  // shares the app data root.
  agent_->close_stdin();
  EXPECT_EQ(agent_->wait_exit(), 0);
  agent_ = start({{"ORDWYN_DESKTOP_TEST_FORCE_WRITE_FAILURE", "progress"}});
  ASSERT_TRUE(agent_->send_line(Json{{"id", "p"}, {"command", "analysis.run"}, {"params", {{"managedRootId", root["id"]}}}}));
  EXPECT_EQ(agent_->next_line(), R"({"id":"p","event":"started"})");
  // Only `started` is written. The failed progress write ends the agent with no terminal frame,
  // status 1, and a standard error line naming the request id.
  EXPECT_EQ(agent_->next_line(), std::nullopt);
  EXPECT_EQ(agent_->wait_exit(), 1);
  EXPECT_NE(agent_->stderr_text().find("fatal transport failure: progress emit failed for p: "), std::string::npos)
      << agent_->stderr_text();
}

}  // namespace
}  // namespace ordwyn
