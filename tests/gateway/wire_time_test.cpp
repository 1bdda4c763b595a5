// Times as the hold page writes them for people.
#include <gtest/gtest.h>

#include <chrono>

#include "gateway/framework/wire_time.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Seconds are cut off, not rounded: 07:12:59 reads 07:12. Hours and minutes keep two digits, while
// the day has no leading zero.
TEST(ReadableTime, NamesTheMinuteInUtc) {
  EXPECT_EQ(gateway::readableTime(sys_days{2026y / 12 / 18} + 7h + 12min + 59s),
            "18 Dec 2026, 07:12 UTC");
  EXPECT_EQ(gateway::readableTime(sys_days{2025y / 1 / 1}), "1 Jan 2025, 00:00 UTC");
}

TEST(ReadableWait, RoundsToTheUnitAPersonWouldSay) {
  struct Case {
    milliseconds left;
    const char* text;
  };
  // Part minutes round up, so 14 min 59 s gives 15, but anything under a full minute has its own
  // wording. Minutes run up to 119, hours start at 2 h and days at 48 h.
  const Case cases[] = {
      {0ms, "in less than a minute"},
      {59s, "in less than a minute"},
      {1min, "in 1 minute"},
      {14min + 59s, "in 15 minutes"},
      {15min, "in 15 minutes"},
      {119min, "in 119 minutes"},
      {2h, "in 2 hours"},
      {47h, "in 47 hours"},
      {48h, "in 2 days"},
      {7 * 24h, "in 7 days"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gateway::readableWait(c.left), c.text) << c.left.count() << " ms";
  }
}

}  // namespace
