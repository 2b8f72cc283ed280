/*
 * Checks the frame readers and writers and the outcome serializer against exact expected text, so
 * member order, spacing, number format and UTF-8 handling are all pinned. Most tests are tables of
 * input lines, looped with SCOPED_TRACE so a failure names the input that caused it. The handshake
 * table records validity plus expected fields, the no-frame table lists lines that must each be
 * rejected, and the progress table maps raw data to the serialized event.
 */
#include "desktop/src/protocol/frames.h"

#include <gtest/gtest.h>

#include "desktop/src/protocol/outcome.h"

namespace ordwyn::desktop {
namespace {

using nlohmann::json;

// Pins the fixed member order id, command, params with no white space, even for empty params.
TEST(RequestFrame, MembersInOrderWithoutSpaces) {
  EXPECT_EQ(write_request_frame("x", "managed_roots.list", json::object()),
            R"({"id":"x","command":"managed_roots.list","params":{}})");
}

TEST(RequestFrame, ParamsComeOutSortedWithUtf8Kept) {
  json params = json::parse(
      R"({"managedRootId":"r","destinationCategories":["a"],"path":"/tmp/caf\u00e9"})");
  EXPECT_EQ(write_request_frame("i", "destination_setup.prepare", params),
            "{\"id\":\"i\",\"command\":\"destination_setup.prepare\",\"params\":"
            "{\"destinationCategories\":[\"a\"],\"managedRootId\":\"r\",\"path\":\"/tmp/caf\xc3\xa9\"}}");
}

TEST(RequestFrame, RepeatedMemberKeepsLastAndNumbersByValue) {
  json params = json::parse(R"({"a":1,"a":2,"big":18446744073709551615,"f":2.50,"w":1.0,"t":"q\"\\/\n\u0001"})");
  EXPECT_EQ(write_request_frame("i", "c", params),
            R"({"id":"i","command":"c","params":{"a":2,"big":18446744073709551615,"f":2.5,"t":"q\"\\/\n\u0001","w":1.0}})");
}

// One row: the input line, whether it must parse, and the fields expected when it does.
struct HandshakeCase {
  const char* line;
  bool valid;
  const char* protocol;
  std::uint32_t version;
};

// The rows cover member order, white space and extra members, and the array form. A foreign
// protocol name and version 2 still parse, since the reader does not compare them with
// kProtocolName or kProtocolVersion. They also cover the 32-bit edge, negative, float and string
// versions, repeated members, a missing member, wrong array order or length, non-JSON, empty and
// blank lines, and a trailing second value.
TEST(Handshake, Table) {
  const HandshakeCase cases[] = {
      {R"({"protocol":"ordwyn-desktop","protocol_version":1})", true, "ordwyn-desktop", 1},
      {R"({"protocol_version":1,"protocol":"ordwyn-desktop"})", true, "ordwyn-desktop", 1},
      {R"( { "protocol" : "ordwyn-desktop" , "protocol_version" : 1 , "x" : [1] } )", true, "ordwyn-desktop", 1},
      {R"(["ordwyn-desktop",1])", true, "ordwyn-desktop", 1},
      {R"({"protocol":"ordwyn-desktop","protocol_version":2})", true, "ordwyn-desktop", 2},
      {R"({"protocol":"other","protocol_version":4294967295})", true, "other", 4294967295u},
      {R"({"protocol":"ordwyn-desktop","protocol_version":4294967296})", false, "", 0},
      {R"({"protocol":"ordwyn-desktop","protocol_version":-1})", false, "", 0},
      {R"({"protocol":"ordwyn-desktop","protocol_version":1.0})", false, "", 0},
      {R"({"protocol":"ordwyn-desktop","protocol_version":"1"})", false, "", 0},
      {R"({"protocol":"ordwyn-desktop","protocol_version":1,"protocol_version":1})", false, "", 0},
      {R"({"protocol":"a","protocol":"ordwyn-desktop","protocol_version":1})", false, "", 0},
      {R"({"protocol":"ordwyn-desktop"})", false, "", 0},
      {R"([1,"ordwyn-desktop"])", false, "", 0},
      {R"(["ordwyn-desktop",1,2])", false, "", 0},
      {"hello", false, "", 0},
      {"", false, "", 0},
      {"  ", false, "", 0},
      {R"({"protocol":"ordwyn-desktop","protocol_version":1} {})", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto frame = parse_handshake(c.line);
    // ASSERT stops the row before `frame` is dereferenced when the result is unexpectedly empty.
    ASSERT_EQ(frame.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(frame->protocol, c.protocol);
      EXPECT_EQ(frame->protocol_version, c.version);
    }
  }
}

TEST(ClassifyFrame, NoFrameTable) {
  // Each line fails for one reason: not JSON, not an object, neither ok nor event, wrong event
  // case, missing or non-string id, non-boolean ok, or an error that is incomplete, mistyped, too
  // short or a bare string. The last line carries an invalid UTF-8 byte.
  const char* lines[] = {
      "not-json-this-is-a-corrupted-frame{{{",
      "[1,2]",
      R"("text")",
      R"({"id":"a"})",
      R"({"id":"a","event":"Progress"})",
      R"({"event":"started"})",
      R"({"id":1,"event":"started"})",
      R"({"id":"a","ok":"true"})",
      R"({"ok":true})",
      R"({"id":"a","ok":false,"error":{"kind":"k","code":"c"}})",
      R"({"id":"a","ok":false,"error":{"kind":"k","code":"c","message":1}})",
      R"({"id":"a","ok":false,"error":["k","c"]})",
      R"({"id":"a","ok":false,"error":"boom"})",
      "{\"id\":\"a\",\"event\":\"started\",\"x\":\"\xff\"}",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(classify_frame(line).has_value());
  }
}

TEST(ClassifyFrame, Started) {
  // The extra member is ignored and the event comes before the id, which shows that member order
  // does not matter.
  auto frame = classify_frame(R"({"event":"started","id":"req-1-0","extra":null})");
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(std::get<StartedFrame>(*frame).id, "req-1-0");
}

TEST(ClassifyFrame, ProgressWithoutDataIsNullData) {
  auto frame = classify_frame(R"({"id":"a","event":"progress"})");
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(std::get<ProgressFrame>(*frame).data.is_null());
}

// Covers a terminal frame with no result (null), an absent error and a null error (both none), and
// the array and object error forms.
TEST(ClassifyFrame, TerminalShapes) {
  auto ok_no_result = classify_frame(R"({"ok":true,"id":"a"})");
  ASSERT_TRUE(ok_no_result.has_value());
  const auto& t1 = std::get<TerminalFrame>(*ok_no_result);
  EXPECT_TRUE(t1.ok);
  EXPECT_TRUE(t1.result.is_null());

  auto failure_without_error = classify_frame(R"({"id":"a","ok":false})");
  ASSERT_TRUE(failure_without_error.has_value());
  EXPECT_FALSE(std::get<TerminalFrame>(*failure_without_error).error.has_value());

  auto null_error = classify_frame(R"({"id":"a","ok":false,"error":null})");
  ASSERT_TRUE(null_error.has_value());
  EXPECT_FALSE(std::get<TerminalFrame>(*null_error).error.has_value());

  auto array_error = classify_frame(R"({"id":"a","ok":false,"error":["k","c","m"]})");
  ASSERT_TRUE(array_error.has_value());
  EXPECT_EQ(std::get<TerminalFrame>(*array_error).error->message, "m");

  auto object_error = classify_frame(
      R"({"id":"a","ok":false,"error":{"message":"m","code":"c","kind":"k","more":1},"event":"started"})");
  ASSERT_TRUE(object_error.has_value());
  const auto& t2 = std::get<TerminalFrame>(*object_error);
  EXPECT_EQ(t2.error->kind, "k");
  EXPECT_EQ(t2.error->code, "c");

  // The repeated "ok" keeps its last value, true.
  auto repeated = classify_frame(R"({"id":"a","ok":false,"ok":true,"result":{"b":1}})");
  ASSERT_TRUE(repeated.has_value());
  EXPECT_TRUE(std::get<TerminalFrame>(*repeated).ok);
}

// Missing counts become null, the 64-bit maximum passes through, and empty, null or array data
// give all nulls. A numeric root id, a negative count and 2.5 are dropped. 1e2 and
// 18446744073709551616 parse as floating values and so are also null.
TEST(ProgressPayload, CountsAreNonNegativeIntegersOnly) {
  struct Case {
    const char* data;
    const char* expected;
  } cases[] = {
      {R"({"managedRootId":"r","filesDiscovered":3})",
       R"({"requestId":"q","managedRootId":"r","filesDiscovered":3,"filesProcessed":null})"},
      {R"({"managedRootId":"r","filesDiscovered":3,"filesProcessed":18446744073709551615})",
       R"({"requestId":"q","managedRootId":"r","filesDiscovered":3,"filesProcessed":18446744073709551615})"},
      {R"({})", R"({"requestId":"q","managedRootId":null,"filesDiscovered":null,"filesProcessed":null})"},
      {R"(null)", R"({"requestId":"q","managedRootId":null,"filesDiscovered":null,"filesProcessed":null})"},
      {R"([1])", R"({"requestId":"q","managedRootId":null,"filesDiscovered":null,"filesProcessed":null})"},
      {R"({"managedRootId":5,"filesDiscovered":-1,"filesProcessed":2.5})",
       R"({"requestId":"q","managedRootId":null,"filesDiscovered":null,"filesProcessed":null})"},
      {R"({"filesDiscovered":1e2,"filesProcessed":18446744073709551616})",
       R"({"requestId":"q","managedRootId":null,"filesDiscovered":null,"filesProcessed":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // Every row uses id "q", so each expected text starts with "requestId":"q".
    ProgressFrame frame{"q", json::parse(c.data)};
    EXPECT_EQ(serialize_analysis_progress(progress_payload(frame)), c.expected);
  }
}

TEST(Outcome, EnvelopesByteForByte) {
  // The result members are sorted at every depth, null is kept, and ó comes out as raw UTF-8. The
  // lines after this one pin each outcome kind's envelope members.
  EXPECT_EQ(serialize_outcome(DesktopCallOutcome::ok(json::parse(R"({"z":1,"a":{"y":"\u00f3","b":null}})"))),
            "{\"outcome\":\"ok\",\"result\":{\"a\":{\"b\":null,\"y\":\"\xc3\xb3\"},\"z\":1}}");
  EXPECT_EQ(serialize_outcome(DesktopCallOutcome::ok(nullptr)), R"({"outcome":"ok","result":null})");
  EXPECT_EQ(serialize_outcome(DesktopCallOutcome::product_error("fatal", "unknown", "unrecognized terminal error shape")),
            R"({"outcome":"product_error","kind":"fatal","code":"unknown","message":"unrecognized terminal error shape"})");
  EXPECT_EQ(serialize_outcome(DesktopCallOutcome::unknown_mutation_outcome()),
            R"({"outcome":"unknown_mutation_outcome"})");
  EXPECT_EQ(serialize_outcome(DesktopCallOutcome::retryable_interrupted()),
            R"({"outcome":"retryable_interrupted"})");
  EXPECT_EQ(serialize_outcome(DesktopCallOutcome::transport_unavailable("timed out waiting for sidecar response")),
            R"({"outcome":"transport_unavailable","message":"timed out waiting for sidecar response"})");
}

TEST(Outcome, InvalidUtf8InAMessageNeverThrows) {
  // The invalid byte \xff comes out as EF BF BD, the UTF-8 of U+FFFD, instead of throwing.
  EXPECT_EQ(serialize_outcome(DesktopCallOutcome::transport_unavailable("bad \xff")),
            "{\"outcome\":\"transport_unavailable\",\"message\":\"bad \xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace ordwyn::desktop
