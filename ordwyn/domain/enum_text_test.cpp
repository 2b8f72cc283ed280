/*
 * Checks texts_follow_enumerators at compile time against one correct EnumText table and four
 * broken ones. It then round-trips an enumerator whose text differs from its identifier through
 * to_text, parse_enum and enum_from_text.
 */
#include "ordwyn/domain/enum_text.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

enum class InOrder { first, second, auto_ };
enum class Swapped { first, second };
enum class TextMissing { first, second, third };
enum class TextTooMany { first, second };
enum class Misspelt { first, second };

}  // namespace

// Explicit specializations of an ordwyn template must be declared in ordwyn itself, so they sit
// outside the unnamed namespace that holds the enums.
template <>
struct EnumText<InOrder> {
  static constexpr std::string_view name = "InOrder";
  static constexpr std::array<std::string_view, 3> values{"first", "second", "auto"};
};
template <>
struct EnumText<Swapped> {
  static constexpr std::string_view name = "Swapped";
  static constexpr std::array<std::string_view, 2> values{"second", "first"};
};
template <>
struct EnumText<TextMissing> {
  static constexpr std::string_view name = "TextMissing";
  static constexpr std::array<std::string_view, 2> values{"first", "second"};
};
template <>
struct EnumText<TextTooMany> {
  static constexpr std::string_view name = "TextTooMany";
  static constexpr std::array<std::string_view, 3> values{"first", "second", "third"};
};
template <>
struct EnumText<Misspelt> {
  static constexpr std::string_view name = "Misspelt";
  static constexpr std::array<std::string_view, 2> values{"first", "secnd"};
};

namespace {

// What every use of a table asserts when it compiles.
static_assert(texts_follow_enumerators<InOrder>());
// The four refused tables each break one thing: the order, a missing text, a surplus text, and the
// spelling of one text.
static_assert(!texts_follow_enumerators<Swapped>());
static_assert(!texts_follow_enumerators<TextMissing>());
static_assert(!texts_follow_enumerators<TextTooMany>());
static_assert(!texts_follow_enumerators<Misspelt>());

TEST(EnumTextTest, TextsRoundTripAndAKeywordEnumeratorCarriesItsText) {
  EXPECT_EQ(to_text(InOrder::auto_), "auto");
  EXPECT_EQ(parse_enum<InOrder>("second"), InOrder::second);
  // Lookup goes by the text, not the C++ identifier, so "auto_" is not found.
  EXPECT_EQ(enum_from_text<InOrder>("auto_"), std::nullopt);
  // 3 is one past the last enumerator, so it has no text.
  EXPECT_THROW(to_text(static_cast<InOrder>(3)), std::invalid_argument);
}

}  // namespace
}  // namespace ordwyn
