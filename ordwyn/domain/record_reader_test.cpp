/*
 * Tests both RecordReader constructors and two converters. An unknown member passes only when no
 * declared list is given, and a non-object fails under __root__. read_integer_or_text accepts
 * integers, whole floats and decimal text, but not fractions, booleans, null or text that
 * overflows. read_uuid_list converts each element or throws.
 */
#include "ordwyn/domain/record_reader.h"

#include <gtest/gtest.h>

#include "ordwyn/domain/record_test_support.h"

namespace ordwyn {
namespace {

using record_testing::failing_fields;

TEST(RecordReaderTest, WithoutDeclaredFieldsOtherMembersArePassedOver) {
  const Json payload{{"size", 3}, {"written_by_a_later_version", "x"}};
  RecordReader lenient(payload, "payload");
  EXPECT_EQ(lenient.required<std::int64_t>("size", read_count), 3);
  EXPECT_TRUE(lenient.ok());

  // The same payload read with a declared list reports the extra member under its own name.
  EXPECT_EQ(failing_fields([&] { RecordReader(payload, "record", {"size"}).finish(); }),
            std::vector<std::string>{"written_by_a_later_version"});
  EXPECT_EQ(failing_fields([] { RecordReader(Json::array(), "payload").finish(); }),
            std::vector<std::string>{"__root__"});
}

TEST(RecordReaderTest, IntegerOrTextAcceptsDecimalText) {
  struct Case {
    Json value;
    std::optional<std::int64_t> read;  // absent: refused
  };
  // "99999999999999999999" overflows int64, so stoll throws out_of_range and the text is refused.
  // true and null are neither integers nor text, so they are refused as well.
  const Case cases[] = {
      {7, 7},         {-2, -2},         {3.0, 3},          {"12", 12},
      {"-4", -4},     {" 5", 5},        {"+6", 6},         {2.5, std::nullopt},
      {true, std::nullopt},             {nullptr, std::nullopt},
      {"", std::nullopt},               {"1x", std::nullopt},
      {"0.5", std::nullopt},            {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    if (c.read) {
      EXPECT_EQ(read_integer_or_text(c.value), *c.read);
    } else {
      EXPECT_THROW(read_integer_or_text(c.value), std::invalid_argument);
    }
  }
  // Plain read_integer refuses text, even text that holds only digits.
  EXPECT_THROW(read_integer(Json("12")), std::invalid_argument);
}

TEST(RecordReaderTest, UuidListReadsEveryElement) {
  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  EXPECT_EQ(read_uuid_list(Json::array({a.str(), b.str()})), (std::vector<Uuid>{a, b}));
  EXPECT_TRUE(read_uuid_list(Json::array()).empty());
  EXPECT_THROW(read_uuid_list(Json::array({a.str(), "nope"})), std::invalid_argument);
  EXPECT_THROW(read_uuid_list(Json(a.str())), std::invalid_argument);
}

}  // namespace
}  // namespace ordwyn
