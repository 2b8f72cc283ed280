/*
 * Tests the field validators, repr_text's escaping and the Uuid text forms and generator. Cases
 * that share one expectation are table-driven, and each EXPECT streams its input so a failure
 * names the case. The last test forks a child process to compare identifiers generated on each
 * side of the fork.
 */
#include "ordwyn/domain/validators.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include <gtest/gtest.h>

#include "ordwyn/domain/uuid.h"

namespace ordwyn {
namespace {

TEST(ValidatorsTest, AbsolutePathsArePosix) {
  EXPECT_NO_THROW(ensure_absolute_path("/home/ana/Fotos"));
  // A doubled leading slash still counts as absolute, since only the first character is examined.
  EXPECT_NO_THROW(ensure_absolute_path("//server/share/x"));
  // Windows drive and backslash forms are relative under the POSIX rule, and so is the empty path.
  for (const char* relative : {"", "Fotos", "./Fotos", "C:\\Fotos", "C:Fotos", "\\Fotos"}) {
    try {
      ensure_absolute_path(relative);
      // This line is reached only when nothing was thrown; the handler below checks the message
      // prefix.
      ADD_FAILURE() << relative;
    } catch (const std::invalid_argument& e) {
      // rfind starting at position 0 returns 0 only when the message begins with the given text,
      // making this a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind("path must be absolute, got: ", 0), 0u);
    }
  }
}

TEST(ValidatorsTest, Sha256TextIsExactlySixtyFourLowerHexDigits) {
  std::string good(64, 'a');
  EXPECT_TRUE(is_sha256_text(good));
  EXPECT_FALSE(is_sha256_text(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_text(std::string(65, 'a')));
  // Changing only the last character shows that every position is checked, not just the start.
  for (char last : {'A', 'g', ' '}) {
    std::string bad = good;
    bad.back() = last;
    EXPECT_FALSE(is_sha256_text(bad)) << last;
  }
}

TEST(ValidatorsTest, ScalarRules) {
  EXPECT_THROW(ensure_non_empty_text(""), std::invalid_argument);
  // A lone space counts as non-empty, because no trimming is done.
  EXPECT_NO_THROW(ensure_non_empty_text(" "));
  EXPECT_NO_THROW(ensure_confidence(0.0));
  EXPECT_NO_THROW(ensure_confidence(1.0));
  // A value just above the upper bound is refused, so the bound is exact and not rounded.
  EXPECT_THROW(ensure_confidence(1.0000001), std::invalid_argument);
  EXPECT_THROW(ensure_confidence(std::nan("")), std::invalid_argument);
  EXPECT_THROW(ensure_count(-1), std::invalid_argument);
}

TEST(ValidatorsTest, ReprEscapesControlAndInvalidBytes) {
  EXPECT_EQ(repr_text("a\tb\nc"), "'a\\tb\\nc'");
  EXPECT_EQ(repr_text("it's"), "\"it's\"");
  EXPECT_EQ(repr_text("caf\xc3\xa9"), "'caf\xc3\xa9'");
  EXPECT_EQ(repr_text("bad\xff"), "'bad\\xff'");
  EXPECT_EQ(repr_text("a\\b"), "'a\\\\b'");
}

TEST(ReprTextTest, RendersLikeAPythonStringLiteral) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Expected strings are C++ literals, so "\\x00" stands for the four characters backslash, x, 0,
  // 0. The nul case needs an explicit length because a plain literal would end at the nul.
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
    EXPECT_EQ(repr_text(c.text), c.expected) << c.text;
  }
}

TEST(UuidTest, RoundTripsAndNewIdsAreVersionFour) {
  Uuid u = Uuid::new_v4();
  EXPECT_EQ(u.version(), 4);
  // parse yields an optional, which compares equal to a Uuid only when it holds that value.
  EXPECT_EQ(Uuid::parse(u.str()), u);
  // Upper-case input is accepted and written back in lower case.
  EXPECT_EQ(Uuid::from_text("6BA7B810-9DAD-11D1-80B4-00C04FD430C8").str(),
            "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  // This text has 35 characters, one hex digit short.
  EXPECT_FALSE(Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c"));
  EXPECT_FALSE(Uuid::parse("6ba7b810x9dad-11d1-80b4-00c04fd430c8"));
}

TEST(UuidTest, TextFormsReadAndWritten) {
  const std::string canonical = "00112233-4455-6677-8899-aabbccddeeff";
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {canonical, true},
      {"00112233-4455-6677-8899-AABBCCDDEEFF", true},
      {"00112233445566778899aabbccddeeff", true},
      {"00112233-4455-6677-8899-aabbccddeefg", false},  // not a digit
      {"0011223-34455-6677-8899-aabbccddeeff", false},  // hyphen out of place
      {"001122334-455-6677-8899-aabbccddeeff", false},
      {"00112233-4455-6677-8899--abbccddeeff", false},
      {"0011223344556677-8899aabbccddeeff--", false},
      {"00112233445566778899aabbccddeef", false},        // 31 digits
      {"00112233445566778899aabbccddeeff00112", false},  // 37 characters
      {"00112233-4455-6677-8899-aabbccddee-f", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::optional<Uuid> parsed = Uuid::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed) {
      // Every accepted form, with or without hyphens and in either case, must give the same
      // canonical text and hex.
      EXPECT_EQ(parsed->str(), canonical) << c.text;
      EXPECT_EQ(parsed->hex(), "00112233445566778899aabbccddeeff") << c.text;
    }
  }
}

TEST(UuidTest, ParentAndForkedChildNeverShareIds) {
  Uuid::new_v4();  // fills this thread's cache before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The child writes one fresh id into the pipe. _exit ends it without running the inherited
  // atexit handlers or test teardown.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Uuid id = Uuid::new_v4();
    ssize_t n = write(fds[1], id.bytes().data(), 16);
    _exit(n == 16 ? 0 : 1);
  }
  // The parent closes its write end so that read sees end of file if the child exits without
  // writing.
  close(fds[1]);
  std::array<std::uint8_t, 16> from_child{};
  ASSERT_EQ(read(fds[0], from_child.data(), 16), 16);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The child's first id after the fork is compared with the parent's next one. Generator state
  // carried unchanged across the fork would make them equal.
  EXPECT_NE(Uuid(from_child), Uuid::new_v4());
}

}  // namespace
}  // namespace ordwyn
