// The built agent program as a process: start-up, the frame stream and its
// faults, seen from outside exactly as the desktop shell sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "ordwyn/desktop_api/agent_test_support.h"
#include "ordwyn/persistence/persistence_test_support.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn {
namespace {

using testing::AgentProcess;
using namespace std::chrono_literals;

// The first line every started agent writes; the tests compare it byte for byte.
const std::string kHandshake = R"({"protocol":"ordwyn-desktop","protocol_version":1})";
const std::string kProgram = ORDWYN_SIDECAR_PROGRAM;

using Env = std::map<std::string, std::optional<std::string>>;

// Each test gets its own temporary folder, so every agent starts on fresh application data unless
// the test makes data first.
class AgentProcessTest : public ::testing::Test {
 protected:
  // The agent on a fresh application-data folder, handshake already read.
  std::unique_ptr<AgentProcess> start(Env extra = {}) {
    // The fault hooks get std::nullopt here unless a test passes its own values in `extra`, which
    // replace these entries.
    Env env = {{"ORDWYN_DESKTOP_APP_DATA_ROOT", app_root().native()},
               {"ORDWYN_DESKTOP_TEST_FORCE_WRITE_FAILURE", std::nullopt},
               {"ORDWYN_DESKTOP_TEST_CORRUPT_FRAME", std::nullopt}};
    for (auto& [name, value] : extra) env[name] = value;
    auto agent = std::make_unique<AgentProcess>(kProgram, env);
    // EXPECT rather than ASSERT, so a missing handshake is recorded as a failure but the agent is
    // still returned to the caller.
    EXPECT_EQ(agent->next_line(), kHandshake);
    return agent;
  }
  // Several folders deep, so a first start has to create missing parent folders before it can make
  // the database.
  Path app_root() const { return temp_.path() / "data" / "nested" / "app"; }
  // A request for a command the agent does not know, with no params; the agent answers it with a
  // started frame and then an unknown_command error.
  std::string unknown(const std::string& id) { return R"({"id":")" + id + R"(","command":"nope.x"})"; }
  std::string unknown_started(const std::string& id) { return R"({"id":")" + id + R"(","event":"started"})"; }
  std::string unknown_terminal(const std::string& id) {
    return R"({"id":")" + id +
           R"(","ok":false,"error":{"kind":"fatal","code":"unknown_command","message":"unknown command: 'nope.x'"}})";
  }
  void expect_unknown_answered(AgentProcess& agent, const std::string& id) {
    EXPECT_EQ(agent.next_line(), unknown_started(id));
    EXPECT_EQ(agent.next_line(), unknown_terminal(id));
  }

  platform::TempDir temp_;
};

// A first start creates the database and logs its migrations. A second start on the same data runs
// no upgrade and leaves the dump unchanged.
TEST_F(AgentProcessTest, HandshakeFirstThenTheDatabaseInANewFolderAndExitZeroAtEndOfInput) {
  auto agent = start();
  agent->close_stdin();
  // Nothing was requested, so no frame follows the handshake before the output ends.
  EXPECT_EQ(agent->next_line(), std::nullopt);
  EXPECT_EQ(agent->wait_exit(), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(app_root() / "ordwyn.sqlite3"));
  // Migration output reaches standard error already reformatted under the migrations logger.
  EXPECT_NE(agent->stderr_text().find("INFO:ordwyn.persistence.migrations:Running upgrade <base> -> "),
            std::string::npos)
      << agent->stderr_text();

  // A second start finds the schema at its newest revision and changes nothing.
  const std::string before = testing::dump_database(app_root() / "ordwyn.sqlite3");
  auto again = start();
  again->close_stdin();
  EXPECT_EQ(again->wait_exit(), 0);
  EXPECT_EQ(again->stderr_text().find("Running upgrade"), std::string::npos);
  EXPECT_EQ(testing::dump_database(app_root() / "ordwyn.sqlite3"), before);
}

// Requests ended by LF, by CRLF, by a lone CR, and one last request with no line end at all. The
// bare "\n" and "\r\n" lines are silent; the line of two spaces is not blank and is reported.
TEST_F(AgentProcessTest, EveryLineEndIsAcceptedAndEmptyLinesGetNoAnswer) {
  auto agent = start();
  ASSERT_TRUE(agent->send(unknown("lf") + "\n" + unknown("crlf") + "\r\n\n\r\n" + unknown("cr") + "\r  \n" +
                          unknown("last")));
  agent->close_stdin();
  // Answers come in the order the requests were sent.
  for (const char* id : {"lf", "crlf", "cr", "last"}) expect_unknown_answered(*agent, id);
  EXPECT_EQ(agent->next_line(), std::nullopt);
  EXPECT_EQ(agent->wait_exit(), 0);
  // Only the line of two spaces was reported.
  const std::string err = agent->stderr_text();
  const std::string report = "malformed request, no id recoverable: ";
  ASSERT_NE(err.find(report), std::string::npos) << err;
  // Searching again from just past the first report finds nothing, so exactly one line was
  // reported.
  EXPECT_EQ(err.find(report, err.find(report) + 1), std::string::npos) << err;
}

// A request without a command and one with null params each carry a string id and are answered
// malformed_request under it. A numeric id and a top-level array give no id to answer, so they are
// only reported on standard error.
TEST_F(AgentProcessTest, MalformedRequestsThatNameAnId) {
  auto agent = start();
  ASSERT_TRUE(agent->send(R"({"id":"a"})" "\n" R"({"id":"b","command":"managed_roots.list","params":null})" "\n"
                          R"({"id":3,"command":"x"})" "\n[1,2]\n"));
  // Malformed requests get their terminal frame directly, with no started frame before it.
  EXPECT_EQ(agent->next_line(),
            R"({"id":"a","ok":false,"error":{"kind":"malformed_request","code":"malformed_request","message":"missing/invalid 'command'"}})");
  EXPECT_EQ(agent->next_line(),
            R"({"id":"b","ok":false,"error":{"kind":"malformed_request","code":"malformed_request","message":"'params' must be an object"}})");
  // After the malformed lines the agent still answers a good request.
  ASSERT_TRUE(agent->send(unknown("after") + "\n"));
  expect_unknown_answered(*agent, "after");
  // Standard error is a separate stream from the frames, so these checks wait for the reports to
  // arrive.
  EXPECT_TRUE(agent->wait_stderr_contains("malformed request, no id recoverable: missing/invalid 'id'"));
  EXPECT_TRUE(agent->wait_stderr_contains("malformed request, no id recoverable: request frame must be a JSON object"));
}

// Each line here is not valid JSON or breaks the wire rules: trailing text, unclosed brackets a
// million deep, a NUL byte, a bad UTF-8 sequence, a 32 MiB line without an end, and leading bytes
// before an object. None of them may stop the agent.
TEST_F(AgentProcessTest, HostileLinesNeverStopTheAgent) {
  const std::size_t deep = 1000000;
  const std::vector<std::string> hostile = {
      R"({"id":"h1","command":"nope.x","params":{"n":1e400}} trailing)",
      R"({"id":"h2","command":"nope.x","params":{"v":)" + std::string(deep, '[') + "}}",
      R"({"id":"h3","command":"nope.x"})" + std::string(1, '\0') + "junk",
      "{\"id\":\"h4\",\"command\":\"nope.x\",\"params\":{\"p\":\"\xC3\x28\"}}",
      "{\"id\":\"h5\",\"command\":\"nope.x\",\"params\":{\"p\":\"" + std::string(32 * 1024 * 1024, 'x'),
      "\xEF\xBB\xBF{}",
  };
  auto agent = start();
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    // Each hostile line is followed at once by a good request, so an agent that stalled or died on
    // it fails the check right away.
    ASSERT_TRUE(agent->send(hostile[i] + "\n" + unknown("ok" + std::to_string(i)) + "\n"));
    // The hostile line gets no frame at all; the next request is answered.
    expect_unknown_answered(*agent, "ok" + std::to_string(i));
  }
  agent->close_stdin();
  EXPECT_EQ(agent->wait_exit(), 0);
  const std::string err = agent->stderr_text();
  EXPECT_NE(err.find("line holds a NUL byte"), std::string::npos);
  EXPECT_NE(err.find("line is not valid UTF-8"), std::string::npos);
  // Every reported line stays short even for the 32 MiB one.
  std::size_t start_of_line = 0;
  for (std::size_t end = err.find('\n'); end != std::string::npos; end = err.find('\n', start_of_line)) {
    EXPECT_LT(end - start_of_line, 1000u);
    start_of_line = end + 1;
  }
}

// Valid JSON that the JSON reader cannot take as given still gets exactly
// one answer per id: a lone surrogate escape reads as U+FFFD, a number
// beyond the double range is refused by its field, and a line nested too
// deep is answered malformed_request for the id of its top-level object.
TEST_F(AgentProcessTest, ValidJsonTheReaderCannotTakeAsGivenIsAnswered) {
  // The id's lone surrogate comes back as the replacement character, written as an escape in the
  // answer's id.
  auto agent = start();
  ASSERT_TRUE(agent->send(R"({"id":"s\ud800","command":"nope.x"})" "\n"));
  expect_unknown_answered(*agent, "s\\ufffd");

  // The number beyond the double range parses, and then the command's own validation refuses the
  // limit field with invalid_params.
  ASSERT_TRUE(agent->send(R"({"id":"n","command":"history.list_recent","params":{"limit":1e400}})" "\n"));
  EXPECT_EQ(agent->next_line(), R"({"id":"n","event":"started"})");
  EXPECT_EQ(agent->next_frame(),
            (Json{{"id", "n"},
                  {"ok", false},
                  {"error",
                   {{"kind", "invalid_params"},
                    {"code", "invalid_params"},
                    {"message", "1 validation error for HistoryListRecentParams\nlimit\n  Input should be a finite number"}}}}));

  // Unlike the hostile unclosed brackets, these million levels are balanced JSON; the reader stops
  // at 256 levels but still answers under the top-level id.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  ASSERT_TRUE(agent->send(R"({"id":"d","command":"nope.x","params":{"v":)" + deep + "}}\n"));
  EXPECT_EQ(agent->next_line(),
            R"({"id":"d","ok":false,"error":{"kind":"malformed_request","code":"malformed_request","message":"nesting deeper than 256 levels"}})");

  agent->close_stdin();
  EXPECT_EQ(agent->next_line(), std::nullopt);
  EXPECT_EQ(agent->wait_exit(), 0);
  // All three lines above were answered under their ids, so none was logged as a malformed
  // request.
  EXPECT_EQ(agent->stderr_text().find("malformed request"), std::string::npos) << agent->stderr_text();
}

// Two thousand lines of up to 79 random bytes. CR and LF are swapped for '{' so each generated
// line stays a single line.
TEST_F(AgentProcessTest, RandomLinesOnTheWire) {
  // A bounded stream of random bytes split into lines; afterwards a valid
  // request is still answered. Fixed seed.
  std::mt19937 random(7);
  std::string burst;
  for (int line = 0; line < 2000; ++line) {
    const int length = static_cast<int>(random() % 80);
    for (int i = 0; i < length; ++i) {
      char c = static_cast<char>(random() % 256);
      if (c == '\n' || c == '\r') c = '{';
      burst.push_back(c);
    }
    burst.push_back('\n');
  }
  auto agent = start();
  ASSERT_TRUE(agent->send(burst + unknown("end") + "\n"));
  // Lines that happen to carry an id would be answered; random bytes never do.
  expect_unknown_answered(*agent, "end");
  agent->close_stdin();
  EXPECT_EQ(agent->wait_exit(), 0);
}

// Fifty requests are sent and the input is closed at once; every one is still answered, in order,
// before exit 0.
TEST_F(AgentProcessTest, EndOfInputStillAnswersEveryQueuedRequest) {
  auto agent = start();
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += unknown("q" + std::to_string(i)) + "\n";
  ASSERT_TRUE(agent->send(lines));
  agent->close_stdin();
  for (int i = 0; i < 50; ++i) expect_unknown_answered(*agent, "q" + std::to_string(i));
  EXPECT_EQ(agent->next_line(), std::nullopt);
  EXPECT_EQ(agent->wait_exit(), 0);
}

// Each case names the frame kind whose write is forced to fail, the frames expected before the
// failure, and the reason logged. In the terminal case the started frame still gets out first.
TEST_F(AgentProcessTest, ForcedWriteFailuresEndTheProcessWithStatusOne) {
  struct Case {
    std::string target;
    std::string line;
    std::vector<std::string> frames_before;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"started", unknown("a"), {}, "fatal transport failure: started emit failed for a: "},
      {"terminal", unknown("a"), {unknown_started("a")}, "fatal transport failure: terminal emit failed for a: "},
      {"malformed", R"({"id":"a"})", {}, "fatal transport failure: reader malformed-request emit failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto agent = start({{"ORDWYN_DESKTOP_TEST_FORCE_WRITE_FAILURE", c.target}});
    ASSERT_TRUE(agent->send(c.line + "\n"));
    for (const auto& frame : c.frames_before) EXPECT_EQ(agent->next_line(), frame);
    // After the failed write nothing more reaches the output, and the process ends with status 1.
    EXPECT_EQ(agent->next_line(), std::nullopt);
    EXPECT_EQ(agent->wait_exit(), 1);
    EXPECT_NE(agent->stderr_text().find(c.reason), std::string::npos) << agent->stderr_text();
  }
}

// An empty value, an unknown one, and one differing only in case each leave the agent answering
// normally.
TEST_F(AgentProcessTest, UnknownOrEmptyHookValuesNeverFire) {
  for (const char* value : {"", "bogus", "Started"}) {
    auto agent = start({{"ORDWYN_DESKTOP_TEST_FORCE_WRITE_FAILURE", value}, {"ORDWYN_DESKTOP_TEST_CORRUPT_FRAME", value}});
    ASSERT_TRUE(agent->send(unknown("a") + "\n"));
    expect_unknown_answered(*agent, "a");
    agent->close_stdin();
    EXPECT_EQ(agent->wait_exit(), 0);
  }
  // "progress" is not a corruption target.
  auto agent = start({{"ORDWYN_DESKTOP_TEST_CORRUPT_FRAME", "progress"}});
  ASSERT_TRUE(agent->send(unknown("a") + "\n"));
  expect_unknown_answered(*agent, "a");
}

// With the hook on, the first frame of the named kind is replaced by a fixed non-JSON line. Later
// frames of that kind, and every frame of other kinds, are written as usual.
TEST_F(AgentProcessTest, CorruptedFramesReplaceOnlyTheFirstOfTheirKind) {
  {
    auto agent = start({{"ORDWYN_DESKTOP_TEST_CORRUPT_FRAME", "terminal"}});
    ASSERT_TRUE(agent->send(unknown("a") + "\n" + unknown("b") + "\n"));
    EXPECT_EQ(agent->next_line(), unknown_started("a"));
    EXPECT_EQ(agent->next_line(), "not-json-this-is-a-corrupted-frame{{{");
    expect_unknown_answered(*agent, "b");
  }
  {
    // A malformed_request answer is a terminal frame too.
    auto agent = start({{"ORDWYN_DESKTOP_TEST_CORRUPT_FRAME", "terminal"}});
    ASSERT_TRUE(agent->send(R"({"id":"m"})" "\n" + unknown("b") + "\n"));
    EXPECT_EQ(agent->next_line(), "not-json-this-is-a-corrupted-frame{{{");
    expect_unknown_answered(*agent, "b");
  }
  {
    auto agent = start({{"ORDWYN_DESKTOP_TEST_CORRUPT_FRAME", "started"}});
    ASSERT_TRUE(agent->send(unknown("a") + "\n" + unknown("b") + "\n"));
    EXPECT_EQ(agent->next_line(), "not-json-this-is-a-corrupted-frame{{{");
    EXPECT_EQ(agent->next_line(), unknown_terminal("a"));
    expect_unknown_answered(*agent, "b");
  }
}

// With the agent's output closed, the started frame for "a" cannot be written. The agent exits
// with status 1; a death by signal would show as a negative status.
TEST_F(AgentProcessTest, AClosedOutputEndsTheAgentWithStatusOneNotBySignal) {
  auto agent = start();
  agent->close_stdout();
  ASSERT_TRUE(agent->send(unknown("a") + "\n"));
  EXPECT_EQ(agent->wait_exit(), 1);
  EXPECT_NE(agent->stderr_text().find("fatal transport failure: started emit failed for a: "), std::string::npos)
      << agent->stderr_text();
}

// Run through the shell with standard output closed and input from /dev/null, so the handshake
// write itself fails.
TEST_F(AgentProcessTest, AHandshakeThatCannotBeWrittenEndsTheAgentWithStatusOne) {
  const Path err = temp_.path() / "stderr.txt";
  const std::string command = "ORDWYN_DESKTOP_APP_DATA_ROOT='" + app_root().native() + "' '" + kProgram +
                              "' </dev/null >&- 2>'" + err.native() + "'";
  // std::system returns a wait status, decoded with the W macros below.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(testing::file_bytes(err).find("fatal transport failure: handshake write/flush failed: "),
            std::string::npos)
      << testing::file_bytes(err);
  // Nothing was started: no application-data folder.
  EXPECT_FALSE(std::filesystem::exists(app_root()));
}

// The handshake is written before the root is checked. After that no request is answered and the
// exit status is nonzero.
TEST_F(AgentProcessTest, ARelativeDataRootStopsTheStartAfterTheHandshake) {
  AgentProcess agent(kProgram, {{"ORDWYN_DESKTOP_APP_DATA_ROOT", "relative/data"}});
  EXPECT_EQ(agent.next_line(), kHandshake);
  agent.send(unknown("a") + "\n");
  EXPECT_EQ(agent.next_line(), std::nullopt);
  auto status = agent.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(agent.stderr_text().find("application-data root must be absolute"), std::string::npos)
      << agent.stderr_text();
}

// An empty ORDWYN_DESKTOP_APP_DATA_ROOT falls back to APPDATA/Ordwyn. With the root unset and
// APPDATA empty, the agent falls back to HOME/.ordwyn.
TEST_F(AgentProcessTest, TheDataRootFallsBackToAppdataThenHome) {
  const Path appdata = temp_.path() / "roaming";
  const Path home = temp_.path() / "home";
  {
    AgentProcess agent(kProgram, {{"ORDWYN_DESKTOP_APP_DATA_ROOT", ""}, {"APPDATA", appdata.native()}});
    EXPECT_EQ(agent.next_line(), kHandshake);
    agent.close_stdin();
    EXPECT_EQ(agent.wait_exit(), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(appdata / "Ordwyn" / "ordwyn.sqlite3"));
  }
  {
    AgentProcess agent(kProgram, {{"ORDWYN_DESKTOP_APP_DATA_ROOT", std::nullopt},
                                  {"APPDATA", ""},
                                  {"HOME", home.native()}});
    EXPECT_EQ(agent.next_line(), kHandshake);
    agent.close_stdin();
    EXPECT_EQ(agent.wait_exit(), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(home / ".ordwyn" / "ordwyn.sqlite3"));
  }
}

// A revision newer than any this build knows: after the handshake the agent serves nothing, exits
// nonzero, names the revision, and leaves the database's dump as it was.
TEST_F(AgentProcessTest, AnUnknownSchemaRevisionStopsTheStartAndLeavesTheDatabaseAlone) {
  {
    auto agent = start();
    agent->close_stdin();
    ASSERT_EQ(agent->wait_exit(), 0);
  }
  const Path database = app_root() / "ordwyn.sqlite3";
  // The raw connection writes the stored revision directly, bypassing the agent.
  testing::raw_connection(database).exec("UPDATE ordwyn_schema_revision SET revision = '9999_newer'");
  const std::string before = testing::dump_database(database);
  AgentProcess agent(kProgram, {{"ORDWYN_DESKTOP_APP_DATA_ROOT", app_root().native()}});
  EXPECT_EQ(agent.next_line(), kHandshake);
  EXPECT_EQ(agent.next_line(), std::nullopt);
  auto status = agent.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(agent.stderr_text().find("9999_newer"), std::string::npos) << agent.stderr_text();
  EXPECT_EQ(testing::dump_database(database), before);
}

TEST_F(AgentProcessTest, ADatabaseFoundDamagedAtStartStopsTheStartAndIsLeftAlone) {
  {
    auto agent = start();
    agent->close_stdin();
    ASSERT_EQ(agent->wait_exit(), 0);
  }
  // One page overwritten: the index the start-up's own reading goes through,
  // which the schema check does not read.
  const Path database = app_root() / "ordwyn.sqlite3";
  std::int64_t page_size = 0;
  std::int64_t page = 0;
  {
    auto connection = testing::raw_connection(database);
    page_size = std::stoll(*connection.query_text("PRAGMA page_size"));
    // The overwritten page is the root page of this index, found through sqlite_master.
    page = std::stoll(*connection.query_text(
        "SELECT rootpage FROM sqlite_master WHERE name = 'ix_domain_events_type_timestamp'"));
  }
  // With no write-ahead log, the main file alone holds the page, so the damage cannot be masked by
  // a newer copy in the log.
  ASSERT_FALSE(std::filesystem::exists(database.native() + "-wal"));
  ASSERT_NO_THROW(testing::overwrite_page(database, page, page_size));
  const std::string before = testing::file_bytes(database);

  auto agent = start();
  agent->send(unknown("a") + "\n");
  EXPECT_EQ(agent->next_line(), std::nullopt) << "a damaged database served a request";
  EXPECT_EQ(agent->wait_exit(), 1);
  // The whole of standard error is compared, so the start must log nothing else before this single
  // line.
  EXPECT_EQ(agent->stderr_text(),
            "agent start-up failed: the database is damaged (found while settling interrupted moves): "
            "database disk image is malformed\n");
  // EXPECT_TRUE on == keeps a failure from printing the binary contents of both files.
  EXPECT_TRUE(testing::file_bytes(database) == before) << "the damaged file was written to";
}

// A copy of the program with a commands.json beside it: one file holds an unknown retry_safety
// value, the other is not JSON. Each copy fails before its handshake.
TEST_F(AgentProcessTest, AFaultyCatalogueMeansNoHandshake) {
  // A copy of the program with its own catalogue beside it.
  const Path folder = temp_.path() / "bin";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kProgram, folder / "vorlen-sidecar");
  for (const char* text : {R"({"commands":[{"name":"a","retry_safety":"maybe"}]})", "not json"}) {
    // std::ios::trunc replaces the first text entirely on the second pass.
    std::ofstream(folder / "commands.json", std::ios::trunc) << text;
    AgentProcess agent((folder / "vorlen-sidecar").native(), {{"ORDWYN_DESKTOP_APP_DATA_ROOT", app_root().native()}});
    EXPECT_EQ(agent.next_line(), std::nullopt);
    auto status = agent.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(agent.stderr_text().find("commands.json"), std::string::npos) << agent.stderr_text();
    // The catalogue is checked before the data folder is made, so a faulty one leaves no
    // application data behind.
    EXPECT_FALSE(std::filesystem::exists(app_root()));
  }
}

}  // namespace
}  // namespace ordwyn
