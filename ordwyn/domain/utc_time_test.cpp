/*
 * Checks `UtcTime` parsing and output: offsets are normalised to the same UTC instant, naive and
 * malformed text is refused, sub-microsecond input floors toward the past on both sides of the
 * epoch, and every path refuses instants outside years 1 to 9999 while the boundary instants
 * round-trip through text.
 */
#include "ordwyn/domain/utc_time.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

TEST(UtcTimeTest, ParsesOffsetsToTheSameUtcInstant) {
  struct Case {
    const char* text;
    const char* payload;
  };
  // Each case checks the converted text. -01:30 moves 10:15 forward to 11:45, +01:00 crosses back
  // into the previous year, seven fraction digits floor to six, and a half second before the epoch
  // keeps a positive fraction.
  const Case cases[] = {
      {"2026-03-01T12:15:00+02:00", "2026-03-01T10:15:00+00:00"},
      {"2026-03-01T10:15:00Z", "2026-03-01T10:15:00+00:00"},
      {"2026-03-01 10:15:00.25-01:30", "2026-03-01T11:45:00.250000+00:00"},
      {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00+00:00"},
      {"2026-03-01T10:15:00.1234569+00:00", "2026-03-01T10:15:00.123456+00:00"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500000+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UtcTime::parse(c.text).payload_text(), c.payload) << c.text;
  }
  EXPECT_EQ(UtcTime::parse("2026-03-01T10:15:00.000001Z").wire_text(), "2026-03-01T10:15:00.000001Z");
}

TEST(UtcTimeTest, RefusesNaiveAndMalformedTimes) {
  try {
    UtcTime::parse("2026-03-01T10:15:00");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "datetime must be timezone-aware, got naive datetime: '2026-03-01T10:15:00'");
  }
  // The cases are empty text, an impossible date, a date with no time, an hour offset over 23,
  // text trailing the offset, and no date at all.
  for (const char* bad : {"", "2026-02-30T00:00:00Z", "2026-03-01", "2026-03-01T10:15:00+25:00",
                          "2026-03-01T10:15:00Zjunk", "yesterday"}) {
    EXPECT_THROW(UtcTime::parse(bad), std::invalid_argument) << bad;
  }
}

TEST(UtcTimeTest, NanosecondsFloorToTheMicrosecondAlsoBeforeEpoch) {
  EXPECT_EQ(UtcTime::from_unix_nanos(10, 999).unix_micros(), 10'000'000);
  EXPECT_EQ(UtcTime::from_unix_nanos(10, 1'999).unix_micros(), 10'000'001);
  // One nanosecond short of second 0 floors to -1 microsecond, not 0; the same holds when the -1
  // comes in the nanos argument.
  EXPECT_EQ(UtcTime::from_unix_nanos(-1, 999'999'999).unix_micros(), -1);
  EXPECT_EQ(UtcTime::from_unix_nanos(0, -1).unix_micros(), -1);
}

// A time that cannot be written as a four-digit year is refused where it is
// built, so nothing is stored that parse would refuse to read back.
TEST(UtcTimeTest, InstantsOutsideYearsOneToNineThousandNineHundredNinetyNineAreRefused) {
  const UtcTime first = UtcTime::from_unix_nanos(-62'135'596'800, 0);
  const UtcTime last = UtcTime::from_unix_nanos(253'402'300'799, 999'999'999);
  EXPECT_EQ(first.payload_text(), "0001-01-01T00:00:00+00:00");
  EXPECT_EQ(last.payload_text(), "9999-12-31T23:59:59.999999+00:00");
  EXPECT_EQ(UtcTime::parse(first.payload_text()), first);
  EXPECT_EQ(UtcTime::parse(last.payload_text()), last);
  EXPECT_EQ(UtcTime::from_unix_micros(last.unix_micros()), last);

  struct Case {
    std::int64_t seconds;
    std::int64_t nanos;
  };
  // Each case is just past a boundary or overflows the seconds-plus-carry addition; all give
  // nullopt and an exception rather than a wrapped value.
  const Case outside[] = {
      {253'402'300'800, 0},          // 10000-01-01
      {253'402'300'799, 1'000'000'000},
      {-62'135'596'801, 999'999'999},  // still year 0
      {INT64_MAX, 999'999'999},      // would overflow the conversion
      {INT64_MIN, -1},
  };
  for (const Case& c : outside) {
    EXPECT_EQ(UtcTime::try_from_unix_nanos(c.seconds, c.nanos), std::nullopt) << c.seconds;
    EXPECT_THROW(UtcTime::from_unix_nanos(c.seconds, c.nanos), std::invalid_argument) << c.seconds;
  }
  EXPECT_THROW(UtcTime::from_unix_micros(last.unix_micros() + 1), std::invalid_argument);
  EXPECT_THROW(UtcTime::from_unix_micros(first.unix_micros() - 1), std::invalid_argument);
  // Both local times are valid, but their offsets move the UTC instant outside the range, so the
  // range message is expected.
  for (const char* text : {"0001-01-01T00:00:00+01:00", "9999-12-31T23:30:00-01:00"}) {
    try {
      UtcTime::parse(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("datetime out of range (years 1 to 9999 in UTC): '") + text + "'");
    }
  }
}

}  // namespace
}  // namespace ordwyn
