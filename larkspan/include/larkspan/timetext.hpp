// The one unit that owns time text: durations in the 1m30s form both ways, RFC 3339 in and out
// (wire times keep their offset), Unix seconds and milliseconds, and the HTTP date forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

using Duration = std::chrono::nanoseconds;

// Parses a duration as flags take it: "90s", "5m", "1h30m", "1.5h", "-1s", "0", "+2ms", with
// the units ns, us, µs (U+00B5 or U+03BC), ms, s, m and h. The error's message is such as
// `invalid duration "abc"`.
Result<Duration> parseDuration(std::string_view text);

// Prints a duration the way it is read: "15m0s", "1m30s", "1.5s", "500ms", "1µs", "0s", "-1s".
std::string formatDuration(Duration d);

// A duration rounded to the nearest whole second (halves away from zero).
Duration roundToSecond(Duration d);

// An instant together with the UTC offset it was written in. The default value is the zero
// time (0001-01-01T00:00:00Z), which stands for "no time" in records.
struct Time {
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  std::int64_t sec = kZeroUnix;  // seconds since the Unix epoch
  std::int32_t nsec = 0;         // 0 to 999,999,999
  std::int32_t offset = 0;       // seconds east of UTC

  bool isZero() const { return sec == kZeroUnix && nsec == 0; }
  // Same instant, whatever the offset.
  bool sameInstant(const Time& o) const { return sec == o.sec && nsec == o.nsec; }
  friend bool operator==(const Time&, const Time&) = default;
};

Time timeFromUnix(std::int64_t seconds);
Time timeFromUnixMillis(std::int64_t millis);
Time timeNow();
std::int64_t unixMillis(const Time& t);
// t minus u, saturating at the ends of the duration range (about 292 years either way) rather
// than overflowing: the times come from outside (dates in headers, flags).
Duration timeSub(const Time& t, const Time& u);
// t moved by d, in t's offset, saturating at the ends of the range a Time holds.
Time timeAdd(const Time& t, Duration d);
// The instant as a system-clock time point (for arithmetic with the client's clock).
std::chrono::system_clock::time_point toSysTime(const Time& t);
Time fromSysTime(std::chrono::system_clock::time_point tp);
// The same instant with the offset of the local zone at that instant (UTC when the zone cannot
// be read).
Time inLocalZone(const Time& t);

// RFC 3339 text with an optional fraction and a "Z" or ±hh:mm offset. nullopt when the text is
// not such a time.
[[nodiscard]] std::optional<Time> parseRFC3339(std::string_view text);
// RFC 3339 in the time's own offset ("Z" for a zero offset), with as many fractional digits
// as the time needs and none for whole seconds.
std::string formatRFC3339(const Time& t);
// RFC 3339 in UTC with whole seconds (the fraction is dropped, not rounded): the table form.
std::string formatRFC3339UTC(const Time& t);

// The three date forms of HTTP: "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete RFC 850
// "Sunday, 06-Nov-94 08:49:37 GMT" and asctime "Sun Nov  6 08:49:37 1994".
[[nodiscard]] std::optional<Time> parseHTTPDate(std::string_view text);

}  // namespace larkspan
