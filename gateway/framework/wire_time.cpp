/*
 * Turns instants and waits into text, using the calendar types of <chrono>. The short RFC 3339
 * forms all pass through the longest `appendRfc3339`, which does the writing. The readable forms
 * are built separately, though `readableTime` shares `appendDigits` for its padding.
 */
#include "gateway/framework/wire_time.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace gateway {
namespace {

// Fills from the right and pads with zeros: 7 at width 2 gives "07". Digits beyond the width are
// lost, and `value` must not be negative.
void appendDigits(std::string& out, long value, int width) {
  char digits[12];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

std::string rfc3339(std::chrono::system_clock::time_point t) {
  std::string out;
  // Floor goes to the earlier second before 1970 too, where a cast would round towards zero.
  appendRfc3339(out, std::chrono::floor<std::chrono::seconds>(t));
  return out;
}

void appendRfc3339(std::string& out, std::chrono::sys_seconds t) {
  appendRfc3339(out, t, 0, 0, 0);
}

void appendRfc3339(std::string& out, std::chrono::sys_seconds t, std::uint32_t nanos, int digits,
                   int offsetMinutes) {
  using namespace std::chrono;
  // Shifted before the date is split off, so the day can change: 23:30 UTC on 1 May at offset 60
  // is written as 00:30 on 2 May, "+01:00".
  t += minutes(offsetMinutes);
  sys_days day = floor<days>(t);
  year_month_day date(day);
  hh_mm_ss clock(t - day);
  // Years outside 0..9999 have no RFC 3339 form; the gateway never makes them, but junk must
  // still not produce malformed text.
  appendDigits(out, std::clamp(static_cast<int>(date.year()), 0, 9999), 4);
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  appendDigits(out, clock.hours().count(), 2);
  out.push_back(':');
  appendDigits(out, clock.minutes().count(), 2);
  out.push_back(':');
  appendDigits(out, static_cast<long>(clock.seconds().count()), 2);
  if (digits > 0) {
    out.push_back('.');
    long fraction = nanos;
    // Nanoseconds have nine places, so 123456789 at 3 digits is divided six times, to 123. Cutting
    // rather than rounding means no carry into the seconds.
    for (int i = digits; i < 9; ++i) fraction /= 10;
    appendDigits(out, fraction, digits);
  }
  if (offsetMinutes == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offsetMinutes < 0 ? '-' : '+');
  // The sign is already written, so the parts must be positive: -330 gives 5 and 30, hence
  // "-05:30".
  int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  appendDigits(out, magnitude / 60, 2);
  out.push_back(':');
  appendDigits(out, magnitude % 60, 2);
}

std::string readableTime(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  sys_days day = floor<days>(t);
  year_month_day date(day);
  hh_mm_ss clock(t - day);
  std::string out = std::to_string(static_cast<unsigned>(date.day())) + " ";
  // Maps months 1 to 12 onto 0 to 11: December is 23 % 12 = 11.
  out += kMonths[(static_cast<unsigned>(date.month()) + 11) % 12];
  out += " " + std::to_string(static_cast<int>(date.year())) + ", ";
  appendDigits(out, clock.hours().count(), 2);
  out.push_back(':');
  appendDigits(out, clock.minutes().count(), 2);
  return out + " UTC";
}

std::string readableWait(std::chrono::milliseconds left) {
  using namespace std::chrono;
  auto count = [](long n, std::string_view unit) {
    return "in " + std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
  };
  // A wait that is already over, zero or negative, ends here too.
  if (left < minutes(1)) return "in less than a minute";
  // Each limit stops half a unit short, so rounding never gives "120 minutes" or "48 hours": 119.5
  // minutes becomes "in 2 hours", and 47.5 hours "in 2 days".
  if (left < minutes(119) + seconds(30)) return count(round<minutes>(left).count(), "minute");
  if (left < hours(47) + minutes(30)) return count(round<hours>(left).count(), "hour");
  return count(round<days>(left).count(), "day");
}

}  // namespace gateway
