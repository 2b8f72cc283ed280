#include "ordwyn/classifier/quoted_literal.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

TEST(QuotedLiteralTest, RendersLikeAPythonStringLiteral) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"data.bin", "'data.bin'"},
      {"", "''"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"tab\there", "'tab\\there'"},
      {"line\nfeed\r", "'line\\nfeed\\r'"},
      {std::string("nul\0x", 5), "'nul\\x00x'"},
      {"bell\x07 del\x7f", "'bell\\x07 del\\x7f'"},
      // C1 control and no-break space (category Zs) as \x escapes.
      {"a\xc2\x85" "b\xc2\xa0" "c", "'a\\x85b\\xa0c'"},
      // Zero-width space (Cf), line separator (Zl), private use (Co).
      {"z\xe2\x80\x8b" "l\xe2\x80\xa8" "p\xee\x80\x80", "'z\\u200bl\\u2028p\\ue000'"},
      // Private use beyond the basic plane: eight digits.
      {"\xf3\xb0\x80\x80", "'\\U000f0000'"},
      // Printable non-ASCII stays as written.
      {"Im\xc3\xa1genes \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "'Im\xc3\xa1genes \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80'"},
      // Bytes that are not UTF-8 show one escape each.
      {"bad\xff\xfe.txt", "'bad\\xff\\xfe.txt'"},
      {"cut\xe6\x97", "'cut\\xe6\\x97'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_literal(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace ordwyn
