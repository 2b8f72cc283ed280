/*
 * Tests parse_request_line and recover_request_id against the rules in the request line header. A
 * well-formed line must yield a Request, and a malformed one must yield the expected failure text
 * and recovered id. Table cases pair a line with its expected failure, where an empty text means
 * any syntax error from the reader, and with the id both functions must agree on. Further tests
 * cover lone surrogate escapes and out-of-range numbers, the nesting limit at 256 and one past it,
 * the bound on syntax error text, and linear cost for a two-million-member object. A seeded
 * mutation run checks only that nothing crashes and that every accepted request is well-formed.
 */
#include "ordwyn/desktop_api/request_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace ordwyn {
namespace {

// Reduces a parse to one string: the failure text, or the marker "<parsed>" on success. Each case
// then needs a single comparison, and a real failure text must never equal the marker.
std::string failure_of(std::string_view line) {
  auto parsed = parse_request_line(line);
  if (auto* failure = std::get_if<RequestParseFailure>(&parsed)) return failure->text;
  return "<parsed>";
}

TEST(RequestLineTest, ParsesARequest) {
  // The unknown member "extra" must be ignored rather than refused, and params is compared as a
  // whole object.
  auto parsed = parse_request_line(R"({"id":"r1","command":"analysis.run","params":{"managedRootId":"x"},"extra":1})");
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  const auto& request = std::get<Request>(parsed);
  EXPECT_EQ(request.id, "r1");
  EXPECT_EQ(request.command, "analysis.run");
  EXPECT_EQ(request.params, RequestJson({{"managedRootId", "x"}}));
}

// The second "id" overrides the first. An absent params must still come back as an empty object,
// not as null.
TEST(RequestLineTest, MissingParamsIsAnEmptyObjectAndTheLastDuplicateWins) {
  auto parsed = parse_request_line(R"({"id":"a","command":"x","id":"b"})");
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  EXPECT_EQ(std::get<Request>(parsed).id, "b");
  EXPECT_TRUE(std::get<Request>(parsed).params.is_object());
  EXPECT_TRUE(std::get<Request>(parsed).params.empty());
}

TEST(RequestLineTest, AccentedTextArrivesIntact) {
  // Raw multibyte UTF-8 bytes in a value must pass the UTF-8 check and come back byte for byte in
  // params.
  auto parsed = parse_request_line("{\"id\":\"a\",\"command\":\"x\",\"params\":{\"path\":\"/datos/caf\xC3\xA9\"}}");
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  EXPECT_EQ(std::get<Request>(parsed).params["path"], "/datos/caf\xC3\xA9");
}

TEST(RequestLineTest, FailureTextsAndRecoverableIds) {
  struct Case {
    std::string line;
    std::string failure;  // empty: a syntax-level failure whose text is the reader's
    std::optional<std::string> recovered_id;
  };
  // These cases cover blank input, a non-object, and each field check in turn. recovered_id is set
  // only once `id` is a non-empty text, so the 'command' and 'params' failures name "a" while the
  // 'id' failures name nothing. The last five lines fail before any field check (trailing text, a
  // bad escape, a NUL, invalid UTF-8), so they recover nothing even though their id reads "a".
  const std::vector<Case> cases = {
      {"  ", "", std::nullopt},
      {"[1,2]", "request frame must be a JSON object", std::nullopt},
      {R"({"id":7,"command":"x"})", "missing/invalid 'id'", std::nullopt},
      {R"({"id":"","command":"x"})", "missing/invalid 'id'", std::nullopt},
      {R"({"command":"x"})", "missing/invalid 'id'", std::nullopt},
      {R"({"id":"a"})", "missing/invalid 'command'", "a"},
      {R"({"id":"a","command":""})", "missing/invalid 'command'", "a"},
      {R"({"id":"a","command":["x"]})", "missing/invalid 'command'", "a"},
      {R"({"id":"a","command":"x","params":null})", "'params' must be an object", "a"},
      {R"({"id":"a","command":"x","params":[]})", "'params' must be an object", "a"},
      {R"({"id":"a","command":"x","params":{"n":1e400} trailing})", "", std::nullopt},
      {R"({"id":"a","command":"x","params":{"p":"\u12g4"}})", "", std::nullopt},
      {R"({"id":"a","command":"x"} trailing)", "", std::nullopt},
      {std::string(R"({"id":"a","command":"x"})") + '\0' + "junk", "line holds a NUL byte", std::nullopt},
      {"{\"id\":\"a\",\"command\":\"x\",\"params\":{\"p\":\"\xFF\"}}", "line is not valid UTF-8", std::nullopt},
      {"{\"id\":\"a\",\"command\":\"x\",\"params\":{\"p\":\"\xED\xA0\x80\"}}", "line is not valid UTF-8", std::nullopt},
  };
  // Each line is checked three ways: the failure text, recover_request_id called alone, and the
  // failure's recovered_id. The header requires the last two to match.
  for (const auto& c : cases) {
    std::string failure = failure_of(c.line);
    ASSERT_NE(failure, "<parsed>") << c.line;
    // An empty expected text accepts whatever message the reader gives, but the line must still
    // fail.
    if (!c.failure.empty()) {
      EXPECT_EQ(failure, c.failure) << c.line;
    }
    EXPECT_EQ(recover_request_id(c.line), c.recovered_id) << c.line;
    EXPECT_EQ(std::get<RequestParseFailure>(parse_request_line(c.line)).recovered_id, c.recovered_id) << c.line;
  }
}

// Valid JSON that the JSON reader cannot hold as given is still read: a
// lone surrogate escape as U+FFFD, a number beyond the double range as an
// infinity of its sign (for the parameter checks to refuse).
TEST(RequestLineTest, LoneSurrogatesAndHugeNumbersAreRead) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string kFffd = "\xEF\xBF\xBD";
  struct Case {
    std::string params;  // the `params` member as written on the line
    RequestJson expected;
  };
  // The surrogate cases are a lone high, a lone low between letters, a high before a valid pair, a
  // valid pair before a lone high, an escaped backslash (not an escape at all), and a lone
  // surrogate in a key. The number cases show that overflow keeps its sign, including a tiny
  // mantissa with e400 and a 400-digit integer. Underflow (1e-400) becomes 0.0, 1e308 stays
  // finite, and infinities nested in arrays are read too.
  const std::vector<Case> cases = {
      {R"({"note":"\ud800"})", {{"note", kFffd}}},
      {R"({"note":"a\udc00b"})", {{"note", "a" + kFffd + "b"}}},
      {R"({"note":"\uD800\uD800\uDC00"})", {{"note", kFffd + "\xF0\x90\x80\x80"}}},
      {R"({"note":"\ud83d\ude00\ud83d"})", {{"note", "\xF0\x9F\x98\x80" + kFffd}}},
      {R"({"note":"\\ud800"})", {{"note", "\\ud800"}}},
      {R"({"\ud800":1})", {{kFffd, 1}}},
      {R"({"limit":1e400})", {{"limit", inf}}},
      {R"({"limit":-1E+400})", {{"limit", -inf}}},
      {R"({"limit":0.0001e400})", {{"limit", inf}}},
      {R"({"limit":)" + std::string(400, '9') + "}", {{"limit", inf}}},
      {R"({"limit":1e-400})", {{"limit", 0.0}}},
      {R"({"limit":1e308})", {{"limit", 1e308}}},
      {R"({"a":[1,1e400,"1e400",-2.5,-1e999,true],"b":1e400})",
       {{"a", {1, inf, "1e400", -2.5, -inf, true}}, {"b", inf}}},
  };
  for (const auto& c : cases) {
    // Every params text is wrapped with a fixed id and command, so only params decides the
    // outcome.
    const std::string line = R"({"id":"a","command":"x","params":)" + c.params + "}";
    auto parsed = parse_request_line(line);
    // On an unexpected refusal, the message shows the failure text alongside the line.
    ASSERT_TRUE(std::holds_alternative<Request>(parsed))
        << line << ": " << std::get<RequestParseFailure>(parsed).text;
    EXPECT_EQ(std::get<Request>(parsed).params, c.expected) << line;
  }
  // The id itself may carry one; it is then echoed with U+FFFD.
  auto parsed = parse_request_line(R"({"id":"r\ud800","command":"x"})");
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  EXPECT_EQ(std::get<Request>(parsed).id, "r" + kFffd);
}

// A line nested beyond the limit is valid JSON: it is refused, but the id
// of its top-level object is still named, so it gets an answer. Nothing
// beyond the limit is built, at any depth.
TEST(RequestLineTest, DeepNestingIsRefusedButNamesItsId) {
  // A million brackets each way lies far past kMaxRequestNesting, so these cases also exercise the
  // header's rule that reading is iterative at any depth.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  struct Case {
    std::string line;
    std::string failure;  // empty: a syntax error
    std::optional<std::string> recovered_id;
  };
  // Cases: id before the deep value; id after it ("late"), which must still be found; id given
  // twice with the deep value last, so the last-wins rule leaves no text id; a non-text id; a
  // top-level array, which has no id; and two syntax errors (unclosed braces, trailing text). The
  // syntax errors outrank the nesting failure and name no id.
  const std::vector<Case> cases = {
      {R"({"id":"a","command":"x","params":{"v":)" + deep + "}}", "nesting deeper than 256 levels", "a"},
      {R"({"command":"x","params":)" + deep + R"(,"id":"late"})", "nesting deeper than 256 levels", "late"},
      {R"({"id":"a","id":)" + deep + "}", "nesting deeper than 256 levels", std::nullopt},
      {R"({"id":7,"command":"x","params":)" + deep + "}", "nesting deeper than 256 levels", std::nullopt},
      {"[" + deep + R"(,{"id":"a"}])", "nesting deeper than 256 levels", std::nullopt},
      {R"({"id":"a","command":"x","params":)" + std::string(1000, '{'), "", std::nullopt},
      {R"({"id":"a","command":"x","params":{"v":)" + deep + "}} trailing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_request_line(c.line);
    ASSERT_TRUE(std::holds_alternative<RequestParseFailure>(parsed)) << c.line.substr(0, 60);
    const auto& failure = std::get<RequestParseFailure>(parsed);
    // Syntax failures are matched only on the reader's "parse error" wording, since the rest of
    // the message is the reader's.
    if (c.failure.empty()) {
      EXPECT_NE(failure.text.find("parse error"), std::string::npos) << failure.text;
    } else {
      EXPECT_EQ(failure.text, c.failure) << c.line.substr(0, 60);
    }
    EXPECT_EQ(failure.recovered_id, c.recovered_id) << c.line.substr(0, 60);
    EXPECT_EQ(recover_request_id(c.line), c.recovered_id) << c.line.substr(0, 60);
  }
  // Brackets inside strings do not count.
  std::string quoted = R"({"id":"a","command":"x","params":{"v":")" + std::string(1000, '[') + "\"}}";
  EXPECT_EQ(failure_of(quoted), "<parsed>");
  // Nesting up to the limit is accepted.
  std::string at_limit = R"({"id":"a","command":"x","params":)" + std::string(255, '[') +
                         std::string(255, ']') + "}";
  // The top-level object plus 255 arrays makes depth exactly 256, which is accepted. The line then
  // fails only because params is an array.
  EXPECT_EQ(failure_of(at_limit), "'params' must be an object");
  std::string one_more = R"({"id":"a","command":"x","params":)" + std::string(256, '[') +
                         std::string(256, ']') + "}";
  // One more bracket makes depth 257, so the nesting failure comes before the params check.
  EXPECT_EQ(failure_of(one_more), "nesting deeper than 256 levels");
}

TEST(RequestLineTest, SyntaxErrorTextIsBounded) {
  // A 1 MiB bare token where the command value belongs would be quoted by the reader. The check
  // allows the cut text at most 3 bytes over kMaxFailureTextBytes.
  std::string line = "{\"id\":\"a\",\"command\":" + std::string(1 << 20, 'x') + "}";
  std::string failure = failure_of(line);
  EXPECT_LE(failure.size(), kMaxFailureTextBytes + 3);
  EXPECT_NE(failure.find("parse error"), std::string::npos);
}

TEST(RequestLineTest, AHugeObjectCostsNoQuadraticWork) {
  // About 32 MiB of members; with insertion-ordered members this would take
  // hours, so the test finishing at all is the check.
  std::string line = R"({"id":"a","command":"x","params":{)";
  // Reserving 17 bytes per member exceeds the longest member text (`"k1999999":0` plus a comma, 13
  // bytes), so the line never reallocates while it is built.
  const int members = 2'000'000;
  line.reserve(static_cast<std::size_t>(members) * 17);
  for (int i = 0; i < members; ++i) {
    if (i > 0) line += ',';
    line += "\"k" + std::to_string(i) + "\":0";
  }
  line += "}}";
  auto parsed = parse_request_line(line);
  ASSERT_TRUE(std::holds_alternative<Request>(parsed));
  // Every key is distinct, so the count shows that no member was lost or merged.
  EXPECT_EQ(std::get<Request>(parsed).params.size(), static_cast<std::size_t>(members));
}

// Mutated and random lines never crash the parser (run under the sanitizer
// build too); whatever parses is a well-formed request.
TEST(RequestLineTest, MutatedLinesNeverCrash) {
  const std::vector<std::string> seeds = {
      R"({"id":"r1","command":"analysis.run","params":{"managedRootId":"6f1c2a8e-0d4b-4c3e-9a57-2b8f0e1d3c4a"}})",
      R"({"id":"r2","command":"plan.create","params":{"policyDecisionIds":["a","b"],"x":[1,2.5,-0,1e9,true,null]}})",
      "{\"id\":\"r3\",\"command\":\"managed_roots.add\",\"params\":{\"path\":\"/d/caf\xC3\xA9\\u00e9\\ud83d\\ude00\"}}",
  };
  // The edit alphabet holds JSON punctuation, digits, letters of the literals, control bytes and
  // non-ASCII bytes, some of them never valid in UTF-8, so mutations reach each validation step.
  const std::string alphabet = "{}[]\":,\\/ 0123456789.eE+-truefalsnul\x01\x7f\xC3\xA9\xFF\xED\x80";
  // A fixed seed makes every run mutate the same lines, so any failure reproduces.
  std::mt19937 random(20260301);
  for (int round = 0; round < 4000; ++round) {
    std::string line = seeds[random() % seeds.size()];
    // Each round makes one to eight edits: replace a byte, erase 1 to 4 bytes, insert a byte, or
    // insert a copy of up to 15 bytes taken from the line itself.
    const int edits = 1 + static_cast<int>(random() % 8);
    // The empty check stops the edits before random() % line.size() would divide by zero once
    // erasures have used up the line.
    for (int e = 0; e < edits && !line.empty(); ++e) {
      std::size_t at = random() % line.size();
      switch (random() % 4) {
        case 0: line[at] = alphabet[random() % alphabet.size()]; break;
        case 1: line.erase(at, 1 + random() % 4); break;
        case 2: line.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        case 3: line.insert(at, line.substr(random() % line.size(), random() % 16)); break;
      }
    }
    // Every tenth round replaces the line with 0 to 63 random alphabet bytes, so the empty line is
    // covered as well.
    if (round % 10 == 0) {
      line.clear();
      for (int i = static_cast<int>(random() % 64); i > 0; --i) line += alphabet[random() % alphabet.size()];
    }
    auto parsed = parse_request_line(line);
    // An accepted line must satisfy all three field checks, and a refused one must carry some
    // text.
    if (auto* request = std::get_if<Request>(&parsed)) {
      EXPECT_FALSE(request->id.empty());
      EXPECT_FALSE(request->command.empty());
      EXPECT_TRUE(request->params.is_object());
    } else {
      EXPECT_FALSE(std::get<RequestParseFailure>(parsed).text.empty());
    }
    (void)recover_request_id(line);
  }
}

}  // namespace
}  // namespace ordwyn
