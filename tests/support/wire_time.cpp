/*
 * Turns timestamp text into a nanosecond UTC instant, and such an instant back into text.
 * utcSeconds() parses through parseWireTime(), so both accept the same forms.
 */
#include "support/wire_time.hpp"

#include <cstdio>
#include <regex>

namespace testsupport {

std::optional<WireInstant> parseWireTime(std::string_view text) {
  using namespace std::chrono;
  static const std::regex kForm(
      R"((\d{4})-(\d\d)-(\d\d)[Tt](\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d\d):(\d\d)))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, kForm)) return std::nullopt;
  auto number = [&](int i) { return std::stoi(m[i].str()); };
  year_month_day date{year{number(1)}, month{static_cast<unsigned>(number(2))},
                      day{static_cast<unsigned>(number(3))}};
  // The pattern checks only digits, so impossible dates such as 2025-02-30 are refused here, as is
  // a second of 60.
  if (!date.ok() || number(4) > 23 || number(5) > 59 || number(6) > 59) return std::nullopt;
  WireInstant at = sys_days{date} + hours{number(4)} + minutes{number(5)} + seconds{number(6)};
  if (m[7].matched) {
    std::string fraction = m[7].str();
    // Padding on the right scales the digits to nanoseconds: "5" becomes "500000000", half a
    // second.
    fraction.resize(9, '0');
    at += nanoseconds{std::stoll(fraction)};
  }
  if (m[9].matched) {
    minutes offset = hours{number(10)} + minutes{number(11)};
    // A positive offset is ahead of UTC and is taken away: 15:09:26+01:00 becomes 14:09:26 UTC.
    at -= m[9].str() == "+" ? offset : -offset;
  }
  return at;
}

std::string utcSeconds(std::string_view text) {
  using namespace std::chrono;
  std::optional<WireInstant> at = parseWireTime(text);
  if (!at) return std::string(text);
  // floor goes to the earlier second before 1970 too, where a plain cast would round towards zero:
  // -0.5 s gives -1 s.
  sys_seconds whole = floor<seconds>(*at);
  sys_days day = floor<days>(whole);
  year_month_day date(day);
  hh_mm_ss clock(whole - day);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buffer;
}

}  // namespace testsupport
