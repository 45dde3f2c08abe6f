/*
 * Checks Time against fixed texts with GoogleTest. The tests cover the year-one form of the zero
 * value and parse-then-format round trips that keep the offset and trim or truncate fractions.
 * They also cover the refusal of malformed text, and comparison, arithmetic and saturated
 * differences across offsets.
 */
#include "core/time.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

TEST(Time, ZeroTimeIsWrittenAsYearOne) {
  Time zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.rfc3339(), "0001-01-01T00:00:00Z");
  auto parsed = Time::parseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->isZero());
}

TEST(Time, RoundTripsKeepFractionAndOffset) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2024-03-05T14:30:00Z", "2024-03-05T14:30:00Z"},
      {"2024-03-05T14:30:00+01:00", "2024-03-05T14:30:00+01:00"},
      {"2024-03-05T14:30:00-05:30", "2024-03-05T14:30:00-05:30"},
      {"2024-03-05T14:30:00.500Z", "2024-03-05T14:30:00.5Z"},
      {"2024-03-05T14:30:00.123456789+03:30", "2024-03-05T14:30:00.123456789+03:30"},
      {"2024-03-05T14:30:00.000000000Z", "2024-03-05T14:30:00Z"},
      {"2024-03-05T14:30:00.1234567891Z", "2024-03-05T14:30:00.123456789Z"},
      {"2024-02-29T23:59:59+00:00", "2024-02-29T23:59:59Z"},
      {"1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.25Z"},
  };
  // Each case is parsed and then formatted; out differs from in only where the fraction is trimmed
  // or truncated, or where +00:00 becomes Z.
  for (const auto& c : cases) {
    auto t = Time::parseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->rfc3339(), c.out) << c.in;
  }
}

TEST(Time, RejectsMalformedText) {
  for (const char* bad :
       {"", "2024-03-05", "2024-03-05T14:30:00", "2024-13-05T14:30:00Z", "2023-02-29T00:00:00Z", "2024-03-05T24:00:00Z",
        "2024-03-05T14:30:00.Z", "2024-03-05T14:30:00+0100", "2024-03-05T14:30:00Zjunk", "2024-03-05 14:30:00Z"}) {
    EXPECT_FALSE(Time::parseRFC3339(bad)) << bad;
  }
}

TEST(Time, InstantsCompareAcrossOffsets) {
  auto a = *Time::parseRFC3339("2024-03-05T14:30:00+01:00");
  auto b = *Time::parseRFC3339("2024-03-05T13:30:00Z");
  // Equal instants at different offsets compare equal but are not identical.
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.identical(b));
  EXPECT_EQ(a.utc().rfc3339(), "2024-03-05T13:30:00Z");
  // The sum keeps the +01:00 offset of a.
  EXPECT_EQ((a + std::chrono::hours(2)).rfc3339(), "2024-03-05T16:30:00+01:00");
  EXPECT_EQ((a + std::chrono::milliseconds(-1500)).rfc3339(), "2024-03-05T14:29:58.5+01:00");
  EXPECT_EQ(b - a, Duration(0));
  // Differences of times centuries apart saturate instead of wrapping.
  const Time y1700 = Time::fromCivil(1700, 1, 1, 0, 0, 0, 0, 0), y2924 = Time::fromCivil(2924, 1, 1, 0, 0, 0, 0, 0);
  // 2924 is more than about 292 years after 2024, so the difference saturates.
  EXPECT_EQ(y2924 - a, Duration::max());
  EXPECT_EQ(y1700 - a, Duration::min());
  EXPECT_EQ(a - y1700, Duration::max());
  // The zero time is in year one, so this difference saturates at min.
  EXPECT_EQ(Time() - a, Duration::min());
  // fromUnixMillis splits the value into whole seconds and 123000000 nanoseconds.
  EXPECT_EQ(Time::fromUnixMillis(1709649000123).rfc3339(), "2024-03-05T14:30:00.123Z");
}

}  // namespace
}  // namespace pelora
