#include "ordwyn/domain/utc_time.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

TEST(UtcTimeTest, ParsesOffsetsToTheSameUtcInstant) {
  struct Case {
    const char* text;
    const char* payload;
  };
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
  for (const char* bad : {"", "2026-02-30T00:00:00Z", "2026-03-01", "2026-03-01T10:15:00+25:00",
                          "2026-03-01T10:15:00Zjunk", "yesterday"}) {
    EXPECT_THROW(UtcTime::parse(bad), std::invalid_argument) << bad;
  }
}

TEST(UtcTimeTest, NanosecondsFloorToTheMicrosecondAlsoBeforeEpoch) {
  EXPECT_EQ(UtcTime::from_unix_nanos(10, 999).unix_micros(), 10'000'000);
  EXPECT_EQ(UtcTime::from_unix_nanos(10, 1'999).unix_micros(), 10'000'001);
  EXPECT_EQ(UtcTime::from_unix_nanos(-1, 999'999'999).unix_micros(), -1);
  EXPECT_EQ(UtcTime::from_unix_nanos(0, -1).unix_micros(), -1);
}

}  // namespace
}  // namespace ordwyn
