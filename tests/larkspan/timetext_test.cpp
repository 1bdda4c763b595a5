// Time text must match what the Go tool prints and accepts byte for byte; the expected values
// below are Go's own results, quirks included.

#include "larkspan/timetext.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace larkspan {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kSec = 1'000'000'000;

TEST(ParseDuration, ReadsGoForms) {
  struct Case {
    std::string_view text;
    std::int64_t nanos;
  };
  const Case cases[] = {
      {"90s", 90 * kSec},
      {"5m", 300 * kSec},
      {"1h30m", 5400 * kSec},
      {"1.5h", 5400 * kSec},
      {"-1s", -kSec},
      {"+5s", 5 * kSec},
      {"0", 0},
      {"-0", 0},
      {".5s", kSec / 2},
      {"1.s", kSec},
      {"500ms", 500'000'000},
      {"2us", 2'000},
      {"2\u00b5s", 2'000},  // micro sign
      {"2\u03bcs", 2'000},  // Greek mu
      {"7ns", 7},
      {"1.0000000019s", kSec + 1},  // digits below a nanosecond are dropped
      // Go scales fractions in floating point; exact arithmetic would give 1 ns less.
      {"0.3333333333333333333h", 20 * 60 * kSec},
      {"9007199254.740993ms", (std::int64_t{1} << 53) + 1},
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const auto& c : cases) {
    const auto d = parseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().message();
    EXPECT_EQ(d->count(), c.nanos) << c.text;
  }
}

TEST(ParseDuration, RejectsWithGoMessages) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", R"(invalid duration "")"},
      {"-", R"(invalid duration "-")"},
      {"s", R"(invalid duration "s")"},
      {".s", R"(invalid duration ".s")"},
      {"5", R"(missing unit in duration "5")"},
      {"1h30", R"(missing unit in duration "1h30")"},
      {"1.5.5s", R"(missing unit in duration "1.5.5s")"},
      {"1d", R"(unknown unit "d" in duration "1d")"},
      // The time package's own quoting: every non-ASCII byte and control byte as \x.
      {"1\u00b5", R"(unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"1\ts", R"(unknown unit "\x09s" in duration "1\x09s")"},
      {"1\"", R"(unknown unit "\"" in duration "1\"")"},
      {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(invalid duration "-9223372036854775809ns")"},
      {"2562048h", R"(invalid duration "2562048h")"},
      {"2562047h48m", R"(invalid duration "2562047h48m")"},
  };
  for (const auto& c : cases) {
    const auto d = parseDuration(c.text);
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(d.error().message(), c.message);
  }
}

TEST(FormatDuration, PrintsGoStringAndReadsBack) {
  struct Case {
    std::int64_t nanos;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "0s"},
      {2, "2ns"},
      {1'000, "1\u00b5s"},
      {1'100, "1.1\u00b5s"},
      {2'200'000, "2.2ms"},
      {500'000'000, "500ms"},
      {1'500'000'000, "1.5s"},
      {90 * kSec, "1m30s"},
      {900 * kSec, "15m0s"},
      {5400 * kSec, "1h30m0s"},
      {3600 * kSec + 1, "1h0m0.000000001s"},
      {-kSec, "-1s"},
      {-1'500, "-1.5\u00b5s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(Duration{c.nanos}), c.text);
    const auto back = parseDuration(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(back->count(), c.nanos) << c.text;
  }
}

TEST(RoundToSecond, HalvesAwayFromZeroAndSaturates) {
  struct Case {
    std::int64_t nanos;
    std::string_view rounded;
  };
  const Case cases[] = {
      {899'600'000'000, "15m0s"},
      {1'500'000'000, "2s"},
      {1'499'999'999, "1s"},
      {-1'500'000'000, "-2s"},
      {-1'400'000'000, "-1s"},
      {-499'999'999, "0s"},
      {3 * kSec, "3s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(roundToSecond(Duration{c.nanos})), c.rounded) << c.nanos;
  }
}

TEST(RFC3339, RoundTripsInItsOwnOffset) {
  struct Case {
    std::string_view text;
    std::int64_t sec;
    std::int32_t nsec;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2024-03-01T12:34:56.5+05:30", 1709276696, 500'000'000, 19800},
      {"1999-12-31T23:59:59.123456789-08:00", 946713599, 123'456'789, -28800},
      {"2024-01-01T00:00:00-00:30", 1704069000, 0, -1800},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0},
      {"0001-01-01T00:00:00Z", Time::kZeroUnix, 0, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999'999'999, 0},
  };
  for (const auto& c : cases) {
    const auto t = parseRFC3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->sec, c.sec) << c.text;
    EXPECT_EQ(t->nsec, c.nsec) << c.text;
    EXPECT_EQ(t->offset, c.offset) << c.text;
    EXPECT_EQ(formatRFC3339(*t), c.text);
  }
  EXPECT_TRUE(parseRFC3339("0001-01-01T00:00:00Z")->isZero());
  EXPECT_EQ(formatRFC3339(Time{}), "0001-01-01T00:00:00Z");
}

TEST(RFC3339, AcceptsWhatGoAcceptsInItsCanonicalForm) {
  struct Case {
    std::string_view text;
    std::string_view formatted;
  };
  const Case cases[] = {
      {"2024-03-01T12:34:56.500Z", "2024-03-01T12:34:56.5Z"},
      {"2024-03-01T12:34:56.000Z", "2024-03-01T12:34:56Z"},
      {"2024-03-01T12:34:56-00:00", "2024-03-01T12:34:56Z"},
      {"2024-03-01T12:34:56.1234567899Z", "2024-03-01T12:34:56.123456789Z"},  // truncated
      // Go's general layout parser, which it falls back to, allows these as well.
      {"2024-03-01T12:34:56,25Z", "2024-03-01T12:34:56.25Z"},
      {"2024-03-01T2:34:56Z", "2024-03-01T02:34:56Z"},
      {"2024-03-01T12:34:56+23:60", "2024-03-01T12:34:56+24:00"},
  };
  for (const auto& c : cases) {
    const auto t = parseRFC3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(formatRFC3339(*t), c.formatted);
  }
}

TEST(RFC3339, RejectsMalformedAndImpossibleTimes) {
  const std::string_view cases[] = {
      "",
      "2024-02-30T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2100-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T23:60:00Z",
      "2024-01-01T23:59:60Z",
      "2024-01-01T12:00:00",
      "2024-01-01 12:00:00Z",
      "2024-01-01t12:00:00z",
      "2024-01-01T12:00:00+0100",
      "2024-01-01T12:00:00+25:00",
      "2024-01-01T12:00:00+24:60",  // Go takes it, but it would print as +25:00
      "2024-01-01T12:00:00-24:60",
      "2024-01-01T12:00:00+01:61",
      "2024-01-01T12:00:00.Z",
      "2024-01-01T12:00:00Z ",
      "2024-1-01T12:00:00Z",
      "+2024-01-01T12:00:00Z",
      "10000-01-01T00:00:00Z",
  };
  for (const auto text : cases) EXPECT_FALSE(parseRFC3339(text).has_value()) << text;
}

TEST(RFC3339, UTCFormDropsTheFraction) {
  struct Case {
    Time time;
    std::string_view own;
    std::string_view utc;
  };
  const Case cases[] = {
      {*parseRFC3339("2024-03-01T12:34:56.999+05:30"), "2024-03-01T12:34:56.999+05:30",
       "2024-03-01T07:04:56Z"},
      {timeFromUnixMillis(-1), "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59Z"},
      {Time{}, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatRFC3339(c.time), c.own);
    EXPECT_EQ(formatRFC3339UTC(c.time), c.utc);
  }
}

TEST(UnixTime, MillisFloorAndRoundTrip) {
  struct Case {
    std::int64_t millis;
    std::int64_t sec;
    std::int32_t nsec;
  };
  const Case cases[] = {
      {0, 0, 0},
      {-1, -1, 999'000'000},
      {-1500, -2, 500'000'000},
      {1'700'000'000'123, 1'700'000'000, 123'000'000},
  };
  for (const auto& c : cases) {
    const Time t = timeFromUnixMillis(c.millis);
    EXPECT_EQ(t.sec, c.sec) << c.millis;
    EXPECT_EQ(t.nsec, c.nsec) << c.millis;
    EXPECT_EQ(t.offset, 0);
    EXPECT_EQ(unixMillis(t), c.millis);
  }
  EXPECT_EQ(formatRFC3339(timeFromUnix(784111777)), "1994-11-06T08:49:37Z");
}

TEST(UnixTime, SystemClockConversions) {
  for (const Time& t : {timeFromUnixMillis(-1500), timeFromUnixMillis(1'700'000'000'123),
                        *parseRFC3339("2024-03-01T12:34:56.123456789Z")}) {
    EXPECT_EQ(fromSysTime(toSysTime(t)), t) << formatRFC3339(t);
  }
  // The zero time lies outside the clock's nanosecond range: it saturates, not overflows.
  EXPECT_EQ(toSysTime(Time{}), std::chrono::system_clock::time_point::min());

  const Time now = timeNow();
  EXPECT_EQ(now.offset, 0);
  const auto clockMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  EXPECT_LT(std::abs(clockMillis - unixMillis(now)), 60'000);
}

// Times from outside (header dates, flags) may lie centuries apart: the arithmetic saturates
// where a plain subtraction would overflow and wrap to the other sign.
TEST(TimeArithmetic, SaturatesInsteadOfOverflowing) {
  auto at = [](const char* text) { return *parseRFC3339(text); };
  auto raw = [](std::int64_t sec, std::int32_t nsec) {
    Time t;
    t.sec = sec;
    t.nsec = nsec;
    return t;
  };
  struct SubCase {
    Time t, u;
    std::int64_t want;
  };
  const SubCase subs[] = {
      {at("2026-09-03T10:00:30Z"), at("2026-09-03T10:00:00.5Z"), 29'500'000'000},
      {at("2026-09-03T10:00:00Z"), at("2026-09-03T10:00:00.000000001Z"), -1},
      {at("1194-11-06T08:49:37Z"), at("2026-09-03T10:00:00Z"), kMin},
      {at("2026-09-03T10:00:00Z"), at("1194-11-06T08:49:37Z"), kMax},
      {at("9999-12-31T23:59:59Z"), Time{}, kMax},
      {Time{}, at("9999-12-31T23:59:59Z"), kMin},
      {raw(kMax, 999'999'999), raw(kMin, 0), kMax},
      {raw(kMin, 0), raw(kMax, 0), kMin},
      // Right at the edge of the range: 9223372036.854775807 s.
      {raw(9'223'372'036, 854'775'807), raw(0, 0), kMax},
      {raw(9'223'372'036, 854'775'808), raw(0, 0), kMax},
      {raw(0, 0), raw(9'223'372'036, 854'775'808), kMin},
  };
  for (const auto& c : subs) {
    EXPECT_EQ(timeSub(c.t, c.u).count(), c.want) << c.t.sec << " - " << c.u.sec;
  }

  struct AddCase {
    Time t;
    std::int64_t d;
    Time want;
  };
  const AddCase adds[] = {
      {at("2026-09-03T10:00:00.75Z"), 500'000'000, at("2026-09-03T10:00:01.25Z")},
      {at("2026-09-03T10:00:00.25Z"), -500'000'000, at("2026-09-03T09:59:59.75Z")},
      {at("2026-09-03T10:00:00Z"), kMin, at("1734-05-25T10:12:43.145224192Z")},
      {raw(kMax, 0), kMax, raw(kMax, 999'999'999)},
      {raw(kMin, 0), kMin, raw(kMin, 0)},
      {raw(kMin, 0), -1, raw(kMin, 0)},
  };
  for (const auto& c : adds) {
    const Time got = timeAdd(c.t, Duration{c.d});
    EXPECT_EQ(got.sec, c.want.sec) << c.t.sec << " + " << c.d;
    EXPECT_EQ(got.nsec, c.want.nsec) << c.t.sec << " + " << c.d;
  }
  Time east = at("2026-09-03T12:00:00+02:00");
  EXPECT_EQ(formatRFC3339(timeAdd(east, std::chrono::hours(1))), "2026-09-03T13:00:00+02:00")
      << "the offset is kept";
}

TEST(HTTPDate, ReadsAllThreeForms) {
  struct Case {
    std::string_view text;
    std::string_view rfc3339;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37Z"},
      {"Sun Nov  6 08:49:37 1994", "1994-11-06T08:49:37Z"},
      {"Sun Nov 16 08:49:37 1994", "1994-11-16T08:49:37Z"},
      // The weekday is checked for spelling only, and names ignore case.
      {"Mon, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"},
      {"sun, 06 NOV 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"},
      {"Sunday, 06-Nov-94 08:49:37 UTC", "1994-11-06T08:49:37Z"},
      // Two-digit years: 69..99 are 19xx, 00..68 are 20xx.
      {"Wednesday, 31-Dec-69 23:59:59 GMT", "1969-12-31T23:59:59Z"},
      {"Friday, 31-Dec-68 23:59:59 GMT", "2068-12-31T23:59:59Z"},
      {"Saturday, 01-Jan-00 00:00:00 GMT", "2000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const auto t = parseHTTPDate(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(formatRFC3339(*t), c.rfc3339);
  }
}

TEST(HTTPDate, RejectsJunk) {
  const std::string_view cases[] = {
      "",
      "yesterday",
      "1994-11-06T08:49:37Z",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 GMT junk",
      "Sun, 31 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Fun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 November 1994 08:49:37 GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sun Nov  6 08:49:37 94",
  };
  for (const auto text : cases) EXPECT_FALSE(parseHTTPDate(text).has_value()) << text;
}

}  // namespace
}  // namespace larkspan
