#include "ordwyn/classifier/name_case.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

TEST(NameCaseTest, ExtensionIsTheLastSuffixInFullUnicodeLowerCase) {
  struct Case {
    std::string name;
    std::string extension;
  };
  const Case cases[] = {
      {"archive.tar.gz", "gz"},
      {"A.PDF", "pdf"},
      {".env", ""},
      {".env.local", "local"},
      {"README.", ""},
      {"README", ""},
      {"..", ""},
      {"x.", ""},
      {"a.b", "b"},
      {"x.\xc3\x91", "\xc3\xb1"},                  // Ñ -> ñ
      {"x.\xc4\xb0", "i\xcc\x87"},                 // İ -> i + combining dot (full mapping)
      {"x.\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},  // ΣΑΣ -> σας (final sigma)
      {"bad\xff.PDF", "pdf"},
      {"x.P\xff" "DF", "p\xff" "df"},              // not UTF-8: ASCII letters only
  };
  for (const auto& c : cases) EXPECT_EQ(name_extension(c.name), c.extension) << c.name;
}

}  // namespace
}  // namespace ordwyn
