/*
 * Pins the exact bytes of frames: the handshake line, the member order each builder gives, the
 * ASCII escaping of strings, the form of numbers and the replacement of invalid UTF-8. Each
 * expected text includes the trailing line feed that encode_frame adds.
 */
#include "ordwyn/desktop_api/protocol_frames.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

TEST(ProtocolFramesTest, HandshakeIsExactBytes) {
  EXPECT_EQ(handshake_line(), "{\"protocol\":\"ordwyn-desktop\",\"protocol_version\":1}\n");
}

TEST(ProtocolFramesTest, FramesKeepTheirMemberOrder) {
  EXPECT_EQ(encode_frame(started_frame("req-1")), "{\"id\":\"req-1\",\"event\":\"started\"}\n");
  Json data = Json::object();
  data["managedRootId"] = "0b1e";
  data["filesDiscovered"] = 3;
  data["filesProcessed"] = 1;
  EXPECT_EQ(encode_frame(progress_frame("r", data)),
            "{\"id\":\"r\",\"event\":\"progress\",\"data\":{\"managedRootId\":\"0b1e\","
            "\"filesDiscovered\":3,\"filesProcessed\":1}}\n");
  // Result members come out in insertion order, not sorted, so zeta stays before alpha.
  Json result = Json::object();
  result["zeta"] = 1;
  result["alpha"] = nullptr;
  EXPECT_EQ(encode_frame(terminal_success_frame("r", result)),
            "{\"id\":\"r\",\"ok\":true,\"result\":{\"zeta\":1,\"alpha\":null}}\n");
  EXPECT_EQ(encode_frame(terminal_error_frame("r", "busy", "queue_full", "m")),
            "{\"id\":\"r\",\"ok\":false,\"error\":{\"kind\":\"busy\",\"code\":\"queue_full\",\"message\":\"m\"}}\n");
}

TEST(ProtocolFramesTest, StringsAreWrittenInPureAscii) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"acci\xC3\xB3n", "\"acci\\u00f3n\""},                 // ó, lower-case hex
      {"\xC3\x89", "\"\\u00c9\""},                           // É
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},            // U+1F600 as a surrogate pair
      {"\xE2\x82\xAC", "\"\\u20ac\""},                       // €
      {"a/b", "\"a/b\""},                                    // solidus not escaped
      {"q\"b\\", "\"q\\\"b\\\\\""},                          // quote and backslash
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_frame(Json(c.text)), c.encoded + "\n") << c.encoded;
  }
}

TEST(ProtocolFramesTest, NumbersAndLiterals) {
  // Whole doubles keep '.0' (1.0) while integers do not (20), and a large exponent is written with
  // its sign, 1e+100.
  Json value = Json::array({1.0, 0.85, 20, -3, true, false, nullptr, 1e100, 0.1});
  EXPECT_EQ(encode_frame(value), "[1.0,0.85,20,-3,true,false,null,1e+100,0.1]\n");
}

TEST(ProtocolFramesTest, TextThatIsNotUtf8NeverThrows) {
  Json frame = terminal_success_frame("r", Json{{"displayPath", std::string("/d/caf\xE9.txt")}});
  std::string line;
  ASSERT_NO_THROW(line = encode_frame(frame));
  EXPECT_EQ(line, "{\"id\":\"r\",\"ok\":true,\"result\":{\"displayPath\":\"/d/caf\\ufffd.txt\"}}\n");
}

}  // namespace
}  // namespace ordwyn
