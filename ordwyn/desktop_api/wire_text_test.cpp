/*
 * Checks that WireText's text matches encode_frame byte for byte. It covers single values, an
 * object whose array is written element by element with the array member in several positions, and
 * a deferred text written twice. It also checks that pieces stay non-empty and within 64 KiB,
 * except for a single large value that travels whole, and that a view lacking its array member is
 * refused.
 */
#include "ordwyn/desktop_api/wire_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordwyn/desktop_api/protocol_frames.h"

namespace ordwyn {
namespace {

// The text encode_frame writes for `value`, without the line end.
std::string frame_text(const Json& value) {
  // The frame is one line; dropping its last character leaves the JSON text alone.
  std::string line = encode_frame(value);
  line.pop_back();
  return line;
}

// Strings with multi-byte characters, invalid byte sequences, quotes, backslashes, control
// characters and an embedded NUL (hence the explicit lengths), plus edge numbers and empty
// containers.
Json tricky_values() {
  Json object = Json::object();
  object["z\xC3\xA9"] = "acci\xC3\xB3n \xF0\x9F\x98\x80 q\"b\\ \n\t";
  object["bad"] = std::string("caf\xE9 \xC3", 6);
  object["nul"] = std::string("a\0b\x7f", 4);
  object["numbers"] = Json::array({0, -3, 1.0, 0.85, 1e100, std::int64_t{1} << 62});
  object["literals"] = Json::array({true, false, nullptr});
  object["nested"] = Json{{"empty", Json::object()}, {"list", Json::array()}};
  return object;
}

TEST(WireTextTest, AValueIsWrittenAsTheFrameWritesIt) {
  const Json values[] = {Json(nullptr), Json(7), Json("x"), Json::array(), Json::object(),
                         tricky_values()};
  for (const Json& value : values) {
    const WireText text = WireText::of(value);
    EXPECT_EQ(text.str(), frame_text(value)) << frame_text(value);
    // size() must count exactly the bytes str() returns.
    EXPECT_EQ(text.size(), frame_text(value).size());
  }
}

// The array member written element by element gives the text of the same
// object with the array in place, wherever the member stands and however
// many pieces the text needs.
TEST(WireTextTest, AnObjectWithItsArrayWrittenElementByElement) {
  auto element = [](std::size_t i) {
    Json item = tricky_values();
    item["index"] = i;
    // Padding varies from 0 to 600 bytes (i = 5 gives 500), so pieces close at varying points
    // inside elements.
    item["padding"] = std::string(i % 7 * 100, 'p');
    return item;
  };
  struct Case {
    std::vector<std::string> members;  // "items" is the array
    std::size_t count;
  };
  // The array stands alone, first, in the middle or last; 0 and 1 elements test the empty and
  // single-element brackets.
  const Case cases[] = {
      {{"items"}, 0},
      {{"items"}, 1},
      {{"outcome", "items", "summary"}, 3},
      {{"outcome", "summary", "items"}, 2},
      {{"items", "outcome"}, 700},  // several pieces
  };
  for (const auto& c : cases) {
    Json whole = Json::object();
    Json head = Json::object();
    for (const auto& name : c.members) {
      if (name == "items") {
        Json items = Json::array();
        for (std::size_t i = 0; i < c.count; ++i) items.push_back(element(i));
        whole[name] = std::move(items);
        // Only a placeholder: append_object_with_array never reads this member's value.
        head[name] = nullptr;
      } else {
        whole[name] = tricky_values();
        head[name] = tricky_values();
      }
    }
    WireText text;
    text.append_object_with_array(head, "items", c.count, element);
    EXPECT_EQ(text.str(), frame_text(whole)) << c.count;
    EXPECT_EQ(text.size(), frame_text(whole).size());
    for (const std::string& piece : text.pieces()) {
      EXPECT_FALSE(piece.empty());
      EXPECT_LE(piece.size(), 64u * 1024u);
    }
    // 700 padded elements fill more than two 64 KiB pieces.
    if (c.count == 700) {
      EXPECT_GT(text.pieces().size(), 2u);
    }
  }
}

TEST(WireTextTest, AppendsFollowEachOtherAndALargeValueIsAPieceOfItsOwn) {
  WireText text;
  text.append("[");
  text.append_json(Json("a"));
  text.append(",");
  const Json large(std::string(200 * 1024, 'x'));
  text.append_json(large);
  text.append("]");
  EXPECT_EQ(text.str(), "[\"a\"," + frame_text(large) + "]");
  // "[", "\"a\"" and "," share piece 0; the 200 KiB value is piece 1. "]" cannot join a piece
  // already over the limit, so it opens piece 2.
  ASSERT_EQ(text.pieces().size(), 3u);
  EXPECT_EQ(text.pieces()[1], frame_text(large));
}

// A deferred text is made when written: the same bytes as the text made at
// once, reaching the sink in bounded pieces (a large value whole), never
// kept, and written again the same on a second call.
TEST(WireTextTest, ADeferredTextIsMadeWhenWrittenInBoundedPieces) {
  const Json large(std::string(200 * 1024, 'x'));
  const auto write = [&large](WireText& text) {
    // 6000 small elements, with one 200 KiB value at index 3000 to show a large value arriving as
    // one piece mid-stream.
    text.append_object_with_array(Json{{"n", 1}, {"items", nullptr}}, "items", 6000, [&](std::size_t i) {
      return i == 3000 ? large : Json{{"i", i}, {"t", "acci\xC3\xB3n"}};
    });
  };
  WireText whole;
  write(whole);
  int runs = 0;
  const WireText deferred = WireText::deferred([&](WireText& text) {
    ++runs;
    write(text);
  });
  // Making a deferred text runs nothing and holds no pieces.
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(deferred.pieces().empty());
  std::vector<std::string> pieces;
  deferred.write_to([&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_EQ(runs, 1);
  std::string joined;
  for (const std::string& piece : pieces) {
    EXPECT_FALSE(piece.empty());
    // Only the large value may exceed the piece bound.
    if (piece != frame_text(large)) {
      EXPECT_LE(piece.size(), 64u * 1024u);
    }
    joined += piece;
  }
  EXPECT_GT(pieces.size(), 3u);
  EXPECT_NE(std::find(pieces.begin(), pieces.end(), frame_text(large)), pieces.end());
  EXPECT_EQ(joined, whole.str());
  // str() runs the writer a second time, and the deferred object still keeps no pieces afterwards.
  EXPECT_EQ(deferred.str(), whole.str());
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(deferred.pieces().empty());
}

TEST(WireTextTest, TheArrayMemberMustBeInTheView) {
  WireText text;
  auto none = [](std::size_t) { return Json(); };
  // Both a view without the member and a view that is not an object are refused.
  EXPECT_THROW(text.append_object_with_array(Json{{"a", 1}}, "items", 0, none), std::invalid_argument);
  EXPECT_THROW(text.append_object_with_array(Json::array(), "items", 0, none), std::invalid_argument);
}

}  // namespace
}  // namespace ordwyn
