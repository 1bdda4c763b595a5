// Time text that matches Go's time package byte for byte: scripts compare what the Go tool
// printed with what this library prints, so every quirk below is deliberate.

#include "larkspan/timetext.hpp"

#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hex.hpp"

namespace larkspan {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
// The magnitude of the smallest int64, the largest total a duration may accumulate.
constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isDigitAt(std::string_view s, std::size_t i) {
  return i < s.size() && isDigit(s[i]);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// ---- Calendar ---------------------------------------------------------------------------
// Proleptic Gregorian days relative to 1970-01-01, valid far beyond years 1..9999 and
// independent of time_t and the local zone.

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool isLeap(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysIn(int month, std::int64_t year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[static_cast<std::size_t>(month - 1)];
}

// ---- Go's small text helpers ------------------------------------------------------------

// The quoting of Go's time package, which differs from strconv.Quote: every byte outside
// printable ASCII (including each byte of valid UTF-8) becomes \xNN, DEL stays as it is.
std::string timeQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      hex::appendByte(out, c);
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

// Go's appendInt for time fields: a sign, then at least `width` zero-padded digits.
void appendInt(std::string& out, std::int64_t x, int width) {
  auto u = static_cast<std::uint64_t>(x);
  if (x < 0) {
    out += '-';
    u = 0 - u;
  }
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  for (int pad = width - n; pad > 0; --pad) out += '0';
  while (n > 0) out += digits[--n];
}

// Go's leadingInt: the leading digits as an unsigned value of at most 2^63, or nullopt on
// overflow. `s` loses the digits read.
std::optional<std::uint64_t> leadingInt(std::string_view& s) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > kMinMagnitude / 10) return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kMinMagnitude) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Go's time atoi: an optional sign and digits (none at all reads as zero).
std::optional<std::int64_t> goAtoi(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  const auto q = leadingInt(s);
  if (!q || !s.empty()) return std::nullopt;
  const auto x = static_cast<std::int64_t>(*q);
  return neg ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(x)) : x;
}

// ---- Durations --------------------------------------------------------------------------

std::uint64_t unitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

// Writes the digits of v below `prec` decimal places into buf ending at w, without trailing
// zeros (and without the point when all are zero); returns v with those places removed.
std::uint64_t fmtFrac(char* buf, std::size_t& w, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void fmtInt(char* buf, std::size_t& w, std::uint64_t v) {
  do {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

// ---- Layout parsing ---------------------------------------------------------------------
// A small re-creation of Go's layout parser for the four layouts used here, so that its
// leniencies (case-insensitive names, runs of spaces, a one-digit hour, a fraction after the
// seconds even when the layout has none, offsets up to 24:60) are the same.

enum class Field {
  text,         // literal text; a space matches any run of spaces
  weekday,      // Mon
  longWeekday,  // Monday
  month,        // Jan
  zeroMonth,    // 01
  zeroDay,      // 02
  underDay,     // _2
  year2,        // 06
  year4,        // 2006
  hour,         // 15
  zeroMinute,   // 04
  zeroSecond,   // 05
  isoOffset,    // Z07:00
  zoneName,     // MST
};

struct Chunk {
  Field field;
  std::string_view text = {};
};

// time.RFC3339
constexpr Chunk kRFC3339Layout[] = {
    {Field::year4},      {Field::text, "-"}, {Field::zeroMonth},  {Field::text, "-"},
    {Field::zeroDay},    {Field::text, "T"}, {Field::hour},       {Field::text, ":"},
    {Field::zeroMinute}, {Field::text, ":"}, {Field::zeroSecond}, {Field::isoOffset},
};
// http.TimeFormat: "Mon, 02 Jan 2006 15:04:05 GMT"
constexpr Chunk kHTTPLayout[] = {
    {Field::weekday},    {Field::text, ", "},   {Field::zeroDay},    {Field::text, " "},
    {Field::month},      {Field::text, " "},    {Field::year4},      {Field::text, " "},
    {Field::hour},       {Field::text, ":"},    {Field::zeroMinute}, {Field::text, ":"},
    {Field::zeroSecond}, {Field::text, " GMT"},
};
// time.RFC850: "Monday, 02-Jan-06 15:04:05 MST"
constexpr Chunk kRFC850Layout[] = {
    {Field::longWeekday}, {Field::text, ", "}, {Field::zeroDay},    {Field::text, "-"},
    {Field::month},       {Field::text, "-"},  {Field::year2},      {Field::text, " "},
    {Field::hour},        {Field::text, ":"},  {Field::zeroMinute}, {Field::text, ":"},
    {Field::zeroSecond},  {Field::text, " "},  {Field::zoneName},
};
// time.ANSIC: "Mon Jan _2 15:04:05 2006"
constexpr Chunk kANSICLayout[] = {
    {Field::weekday},    {Field::text, " "}, {Field::month},      {Field::text, " "},
    {Field::underDay},   {Field::text, " "}, {Field::hour},       {Field::text, ":"},
    {Field::zeroMinute}, {Field::text, ":"}, {Field::zeroSecond}, {Field::text, " "},
    {Field::year4},
};

constexpr std::string_view kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Go's skip: the literal must match exactly, except that a space in it matches any run of
// spaces (at least one, unless the value has ended).
bool skipText(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return false;
      while (!prefix.empty() && prefix[0] == ' ') prefix.remove_prefix(1);
      while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// Go's getnum: one or two digits, exactly two when fixed.
std::optional<int> getNum(std::string_view& value, bool fixed) {
  if (!isDigitAt(value, 0)) return std::nullopt;
  if (!isDigitAt(value, 1)) {
    if (fixed) return std::nullopt;
    const int n = value[0] - '0';
    value.remove_prefix(1);
    return n;
  }
  const int n = (value[0] - '0') * 10 + (value[1] - '0');
  value.remove_prefix(2);
  return n;
}

// Go's lookup: the index of the first name that prefixes the value, ignoring ASCII case.
std::optional<int> lookupName(std::string_view& value, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    if (value.size() < name.size()) continue;
    bool same = true;
    for (std::size_t j = 0; j < name.size() && same; ++j) {
      auto a = static_cast<unsigned char>(value[j]);
      auto b = static_cast<unsigned char>(name[j]);
      if (a == b) continue;
      a |= 0x20;
      b |= 0x20;
      same = a == b && a >= 'a' && a <= 'z';
    }
    if (same) {
      value.remove_prefix(name.size());
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// Go's parseSignedOffset: "+3" or "-07" within ±23 hours; the length read, 0 for none.
std::size_t signedOffsetLength(std::string_view value) {
  if (value.empty() || (value[0] != '+' && value[0] != '-')) return 0;
  std::string_view rest = value.substr(1);
  const auto x = leadingInt(rest);
  if (!x || rest.size() == value.size() - 1 || *x > 23) return 0;
  return value.size() - rest.size();
}

// Go's parseTimeZone: the length of a zone abbreviation at the start of value, 0 for none.
std::size_t zoneNameLength(std::string_view value) {
  if (value.size() < 3) return 0;
  if (value.starts_with("ChST") || value.starts_with("MeST")) return 4;
  if (value.starts_with("GMT")) return 3 + signedOffsetLength(value.substr(3));
  if (value[0] == '+' || value[0] == '-') return signedOffsetLength(value);
  std::size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') {
    ++upper;
  }
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return value[3] == 'T' || value.starts_with("WITA") ? 4 : 0;
    case 5:
      return value[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

std::optional<Time> parseLayout(std::span<const Chunk> layout, std::string_view value) {
  std::int64_t year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t nsec = 0;
  bool utc = false;
  std::optional<std::int64_t> zoneOffset;
  std::string_view zone;

  for (const Chunk& chunk : layout) {
    switch (chunk.field) {
      case Field::text:
        if (!skipText(value, chunk.text)) return std::nullopt;
        break;
      case Field::weekday:
        if (!lookupName(value, kShortDays)) return std::nullopt;
        break;
      case Field::longWeekday:
        if (!lookupName(value, kLongDays)) return std::nullopt;
        break;
      case Field::month: {
        const auto m = lookupName(value, kShortMonths);
        if (!m) return std::nullopt;
        month = *m + 1;
        break;
      }
      case Field::zeroMonth: {
        const auto m = getNum(value, true);
        if (!m || *m < 1 || *m > 12) return std::nullopt;
        month = *m;
        break;
      }
      case Field::zeroDay:
      case Field::underDay: {
        if (chunk.field == Field::underDay && !value.empty() && value[0] == ' ') {
          value.remove_prefix(1);
        }
        const auto d = getNum(value, chunk.field == Field::zeroDay);
        if (!d) return std::nullopt;
        day = *d;  // checked against the month once the year is known
        break;
      }
      case Field::year2: {
        if (value.size() < 2) return std::nullopt;
        // Go reads the two characters with atoi, so a sign is taken too ("-5" is 1995).
        const auto y = goAtoi(value.substr(0, 2));
        if (!y) return std::nullopt;
        value.remove_prefix(2);
        year = *y >= 69 ? *y + 1900 : *y + 2000;
        break;
      }
      case Field::year4: {
        if (value.size() < 4 || !isDigit(value[0])) return std::nullopt;
        const auto y = goAtoi(value.substr(0, 4));
        if (!y) return std::nullopt;
        value.remove_prefix(4);
        year = *y;
        break;
      }
      case Field::hour: {
        const auto h = getNum(value, false);
        if (!h || *h >= 24) return std::nullopt;
        hour = *h;
        break;
      }
      case Field::zeroMinute: {
        const auto m = getNum(value, true);
        if (!m || *m >= 60) return std::nullopt;
        minute = *m;
        break;
      }
      case Field::zeroSecond: {
        const auto s = getNum(value, true);
        if (!s || *s >= 60) return std::nullopt;
        second = *s;
        // None of these layouts names a fraction, and Go then takes one anyway: a '.' or ','
        // and any number of digits, of which the first nine count.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && isDigit(value[1])) {
          std::size_t n = 1;
          while (n < value.size() && isDigit(value[n])) ++n;
          std::int64_t ns = 0;
          for (std::size_t i = 1; i < 10; ++i) {
            ns = ns * 10 + (i < n ? value[i] - '0' : 0);
          }
          nsec = ns;
          value.remove_prefix(n);
        }
        break;
      }
      case Field::isoOffset: {
        if (!value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          utc = true;
          break;
        }
        if (value.size() < 6 || value[3] != ':') return std::nullopt;
        std::string_view hh = value.substr(1, 2);
        std::string_view mm = value.substr(4, 2);
        const auto h = getNum(hh, true);
        const auto m = getNum(mm, true);
        // Go allows 24 hours and 60 minutes here, as some writers use them, but not both at
        // once: 24:60 is 25 hours, which prints as +25:00, an offset no reader (Go's included)
        // takes back, so a time read here could not be written and read again.
        if (!h || !m || *h > 24 || *m > 60 || *h * 60 + *m > 24 * 60 + 59) return std::nullopt;
        if (value[0] != '+' && value[0] != '-') return std::nullopt;
        const std::int64_t off = (*h * 60 + *m) * 60;
        zoneOffset = value[0] == '-' ? -off : off;
        value.remove_prefix(6);
        break;
      }
      case Field::zoneName: {
        if (value.starts_with("UTC")) {
          value.remove_prefix(3);
          utc = true;
          break;
        }
        const std::size_t n = zoneNameLength(value);
        if (n == 0) return std::nullopt;
        zone = value.substr(0, n);
        value.remove_prefix(n);
        break;
      }
    }
  }
  if (!value.empty()) return std::nullopt;
  if (day < 1 || day > daysIn(month, year)) return std::nullopt;

  const std::int64_t wall =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
          kSecondsPerDay +
      hour * 3600 + minute * 60 + second;
  Time t;
  t.sec = wall;
  t.nsec = static_cast<std::int32_t>(nsec);
  t.offset = 0;
  if (utc) return t;
  if (zoneOffset) {
    t.sec = wall - *zoneOffset;
    t.offset = static_cast<std::int32_t>(*zoneOffset);
    return t;
  }
  if (!zone.empty()) {
    // A named zone is read as Go reads it with a UTC local zone: the clock is taken as UTC,
    // and only "GMT+3"-style names carry an offset, which then shifts the shown clock.
    if (zone.size() > 3 && zone.starts_with("GMT")) {
      t.offset = static_cast<std::int32_t>(goAtoi(zone.substr(3)).value_or(0) * 3600);
    }
  }
  return t;
}

// ---- Formatting -------------------------------------------------------------------------

void appendRFC3339(std::string& out, const Time& t, bool nanos) {
  // Split before adding the offset so that no sum can overflow.
  std::int64_t days = floorDiv(t.sec, kSecondsPerDay);
  std::int64_t clock = floorMod(t.sec, kSecondsPerDay) + t.offset;
  days += floorDiv(clock, kSecondsPerDay);
  clock = floorMod(clock, kSecondsPerDay);
  const Civil date = civilFromDays(days);

  appendInt(out, date.year, 4);
  out += '-';
  appendInt(out, date.month, 2);
  out += '-';
  appendInt(out, date.day, 2);
  out += 'T';
  appendInt(out, clock / 3600, 2);
  out += ':';
  appendInt(out, clock / 60 % 60, 2);
  out += ':';
  appendInt(out, clock % 60, 2);

  if (nanos && t.nsec != 0) {
    std::string frac;
    appendInt(frac, t.nsec, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }

  if (t.offset == 0) {
    out += 'Z';
    return;
  }
  std::int64_t zone = t.offset / 60;  // whole minutes, as Go shows them
  if (zone < 0) {
    out += '-';
    zone = -zone;
  } else {
    out += '+';
  }
  appendInt(out, zone / 60, 2);
  out += ':';
  appendInt(out, zone % 60, 2);
}

}  // namespace

// ---- Durations ----------------------------------------------------------------------------

Result<Duration> parseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return fail(newError("invalid duration " + timeQuote(orig))); };

  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration{0};
  if (s.empty()) return invalid();

  // Unsigned so that exactly 2^63 can be held for the negative limit; the wrap-around of
  // Go's uint64 additions is reproduced as is.
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();

    const std::size_t before = s.size();
    const auto whole = leadingInt(s);
    if (!whole) return invalid();
    std::uint64_t v = *whole;
    const bool pre = s.size() != before;

    // The fraction keeps as many digits as fit and ignores the rest; it is scaled in
    // floating point exactly as Go does, since that decides the last nanosecond.
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      std::size_t i = 0;
      for (; i < s.size() && isDigit(s[i]); ++i) {
        if (overflow) continue;
        if (f > (kMinMagnitude - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (y > kMinMagnitude) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    if (!pre && !post) return invalid();

    std::size_t n = 0;
    while (n < s.size() && s[n] != '.' && !isDigit(s[n])) ++n;
    if (n == 0) return fail(newError("missing unit in duration " + timeQuote(orig)));
    const std::string_view unitText = s.substr(0, n);
    s.remove_prefix(n);
    const std::uint64_t unit = unitNanos(unitText);
    if (unit == 0) {
      return fail(
          newError("unknown unit " + timeQuote(unitText) + " in duration " + timeQuote(orig)));
    }

    if (v > kMinMagnitude / unit) return invalid();
    v *= unit;
    if (f > 0) {
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMinMagnitude) return invalid();
    }
    total += v;
    if (total > kMinMagnitude) return invalid();
  }
  if (neg) return Duration{static_cast<std::int64_t>(0 - total)};
  if (total > kMinMagnitude - 1) return invalid();
  return Duration{static_cast<std::int64_t>(total)};
}

std::string formatDuration(Duration d) {
  char buf[32];
  std::size_t w = sizeof buf;
  auto u = static_cast<std::uint64_t>(d.count());
  const bool neg = d.count() < 0;
  if (neg) u = 0 - u;

  if (u < static_cast<std::uint64_t>(kNanosPerSecond)) {
    // Below a second the unit shrinks instead: 1.2ms, 3µs, 7ns.
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      buf[--w] = '\xb5';  // U+00B5 micro sign, as Go writes it
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = fmtFrac(buf, w, u, prec);
    fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = fmtFrac(buf, w, u, 9);
    fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      fmtInt(buf, w, u % 60);
      u /= 60;
      // Hours are the largest unit: days vary in length.
      if (u > 0) {
        buf[--w] = 'h';
        fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Duration roundToSecond(Duration d) {
  constexpr std::int64_t m = kNanosPerSecond;
  const std::int64_t n = d.count();
  std::int64_t r = n % m;
  if (n < 0) {
    r = -r;
    if (r + r < m) return Duration{n + r};
    // n - m + r, saturating at the smallest duration like Go.
    if (n < kInt64Min + (m - r)) return Duration{kInt64Min};
    return Duration{n - (m - r)};
  }
  if (r + r < m) return Duration{n - r};
  if (n > kInt64Max - (m - r)) return Duration{kInt64Max};
  return Duration{n + (m - r)};
}

// ---- Instants -----------------------------------------------------------------------------

Time timeFromUnix(std::int64_t seconds) {
  Time t;
  t.sec = seconds;
  t.nsec = 0;
  return t;
}

Time timeFromUnixMillis(std::int64_t millis) {
  Time t;
  t.sec = floorDiv(millis, 1000);
  t.nsec = static_cast<std::int32_t>(floorMod(millis, 1000) * 1'000'000);
  return t;
}

std::int64_t unixMillis(const Time& t) {
  // Wraps on overflow as Go's UnixMilli does, without undefined behaviour.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.sec) * 1000u +
                                   static_cast<std::uint64_t>(t.nsec / 1'000'000));
}

Time inLocalZone(const Time& t) {
  Time local = t;
  local.offset = 0;
  const time_t sec = static_cast<time_t>(t.sec);
  struct tm parts {};
  // Past the zone database's range the C library gives up, and UTC stands.
  if (::localtime_r(&sec, &parts)) local.offset = static_cast<std::int32_t>(parts.tm_gmtoff);
  return local;
}

Time timeNow() {
  return fromSysTime(std::chrono::system_clock::now());
}

Duration timeSub(const Time& t, const Time& u) {
  const bool after = t.sec > u.sec || (t.sec == u.sec && t.nsec > u.nsec);
  std::int64_t sec = 0;
  std::int64_t ns = 0;
  if (__builtin_sub_overflow(t.sec, u.sec, &sec) ||
      __builtin_mul_overflow(sec, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, std::int64_t{t.nsec} - u.nsec, &ns)) {
    return Duration{after ? kInt64Max : kInt64Min};
  }
  return Duration{ns};
}

Time timeAdd(const Time& t, Duration d) {
  // Whole seconds and a non-negative rest, so that only the seconds can overflow.
  std::int64_t sec = floorDiv(d.count(), kNanosPerSecond);
  std::int64_t nsec = t.nsec + floorMod(d.count(), kNanosPerSecond);
  if (nsec >= kNanosPerSecond) {
    nsec -= kNanosPerSecond;
    ++sec;
  }
  Time out = t;
  if (__builtin_add_overflow(t.sec, sec, &out.sec)) {
    out.sec = sec > 0 ? kInt64Max : kInt64Min;
    out.nsec = sec > 0 ? static_cast<std::int32_t>(kNanosPerSecond - 1) : 0;
    return out;
  }
  out.nsec = static_cast<std::int32_t>(nsec);
  return out;
}

std::chrono::system_clock::time_point toSysTime(const Time& t) {
  using std::chrono::system_clock;
  // The clock's nanosecond range covers about 1677..2262; instants outside it (such as the
  // zero time) saturate rather than overflow.
  std::int64_t ns = 0;
  if (t.sec >= 0) {
    if (t.sec > (kInt64Max - t.nsec) / kNanosPerSecond) return system_clock::time_point::max();
    ns = t.sec * kNanosPerSecond + t.nsec;
  } else {
    // (sec + 1) s plus (nsec - 1 s): both parts are non-positive.
    if (t.sec + 1 < kInt64Min / kNanosPerSecond) return system_clock::time_point::min();
    const std::int64_t base = (t.sec + 1) * kNanosPerSecond;
    const std::int64_t rest = t.nsec - kNanosPerSecond;
    if (base < kInt64Min - rest) return system_clock::time_point::min();
    ns = base + rest;
  }
  return std::chrono::time_point_cast<system_clock::duration>(
      std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(ns)));
}

Time fromSysTime(std::chrono::system_clock::time_point tp) {
  const auto since = tp.time_since_epoch();
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  Time t;
  t.sec = whole.count();
  t.nsec = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole).count());
  return t;
}

// ---- Text forms ---------------------------------------------------------------------------

namespace {

// Digits at s[at, at+n) as a number, or -1.
int digits(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The exact form every wire time has (2026-09-03T10:00:00.5Z, ...+02:00), read without the
// general layout machinery; nullopt sends anything else to the lenient reader.
std::optional<Time> parseStrictRFC3339(std::string_view s) {
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  if (day > daysIn(month, year)) return std::nullopt;
  std::size_t i = 19;
  std::int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::size_t n = i - start;
    if (n == 0 || n > 9) return std::nullopt;
    nanos = digits(s, start, n);
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (i + 1 == s.size() && s[i] == 'Z') {
    offset = 0;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  Time t;
  t.sec = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
          hour * 3600 + minute * 60 + second - offset;
  t.nsec = nanos;
  t.offset = offset;
  return t;
}

}  // namespace

std::optional<Time> parseRFC3339(std::string_view text) {
  if (auto t = parseStrictRFC3339(text)) return t;
  return parseLayout(kRFC3339Layout, text);
}

std::string formatRFC3339(const Time& t) {
  std::string out;
  out.reserve(35);
  appendRFC3339(out, t, true);
  return out;
}

std::string formatRFC3339UTC(const Time& t) {
  Time utc = t;
  utc.offset = 0;
  std::string out;
  out.reserve(20);
  appendRFC3339(out, utc, false);
  return out;
}

std::optional<Time> parseHTTPDate(std::string_view text) {
  for (const std::span<const Chunk> layout :
       {std::span<const Chunk>(kHTTPLayout), std::span<const Chunk>(kRFC850Layout),
        std::span<const Chunk>(kANSICLayout)}) {
    if (auto t = parseLayout(layout, text)) return t;
  }
  return std::nullopt;
}

}  // namespace larkspan
