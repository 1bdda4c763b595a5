// Times as the gateway writes them: RFC 3339 on the wire, and a readable form for the pages a
// person reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace gateway {

// RFC 3339 in UTC with whole seconds ("2024-05-01T09:30:00Z"), the form of every time that
// the gateway writes.
std::string rfc3339(std::chrono::system_clock::time_point t);

// The same text appended to `out`, without the C library's time functions: list pages write
// hundreds of times per answer.
void appendRfc3339(std::string& out, std::chrono::sys_seconds t);

// The instant `t` plus `nanos` written with `digits` fractional digits (0 to 9; `nanos` is
// cut to them) in the local time of an offset `offsetMinutes` east of UTC: "Z" for 0, else
// "+hh:mm" or "-hh:mm".
void appendRfc3339(std::string& out, std::chrono::sys_seconds t, std::uint32_t nanos, int digits,
                   int offsetMinutes);

// For a page a person reads: the instant in UTC as "18 Dec 2026, 07:12 UTC" (the minute it
// falls in: a deadline shown this way is never later than the real one), and a time left as
// "in 10 minutes" (to the nearest minute; hours past two hours, days past two days; "in less
// than a minute" below one).
std::string readableTime(std::chrono::sys_seconds t);
std::string readableWait(std::chrono::milliseconds left);

}  // namespace gateway
