/*
 * Checks unicode_lower and unicode_fold against a table of input, expected lower and expected
 * fold, where some rows fold to a different text than they lower to. A second test checks that
 * invalid UTF-8 keeps its bytes when lowered and is refused when folded.
 */
#include "ordwyn/domain/text_case.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

TEST(TextCaseTest, LowerAndFoldFollowUnicodeNotTheProcessLocale) {
  struct Case {
    const char* text;
    const char* lower;
    const char* fold;
  };
  const Case cases[] = {
      {"JPEG", "jpeg", "jpeg"},
      {"J\xc3\x89PG", "j\xc3\xa9pg", "j\xc3\xa9pg"},      // É
      {"\xe2\x84\xaa", "k", "k"},                          // Kelvin sign
      {"STRA\xc3\x9f" "E", "stra\xc3\x9f" "e", "strasse"},  // ß folds to ss
      {"di\xc5\xbft", "di\xc5\xbft", "dist"},              // long s
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
    // Wrapping the expectation in optional makes a nullopt fold fail the comparison instead of
    // being dereferenced.
    EXPECT_EQ(unicode_fold(c.text), std::optional<std::string>(c.fold)) << c.text;
  }
}

TEST(TextCaseTest, InvalidUtf8KeepsItsBytes) {
  EXPECT_EQ(unicode_lower("AB\xff"), "ab\xff");
  // The same input that lowered fine above has no fold at all.
  EXPECT_EQ(unicode_fold("AB\xff"), std::nullopt);
}

}  // namespace
}  // namespace ordwyn
