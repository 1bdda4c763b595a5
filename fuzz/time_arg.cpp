// parseTimeOrAge, the time arguments of the shell: an age, RFC 3339, a date or a Unix epoch.
// Whatever it accepts is a valid time that prints and reads back.
#include "fuzz_input.hpp"
#include "larkspan/timetext.hpp"
#include "shared.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const larkspan::Time now = larkspan::timeFromUnix(1788429600);  // 2026-09-03T10:00:00Z
  auto t = larkspan::cli::parseTimeOrAge(fuzz::text(data, size), now);
  if (!t) {
    (void)t.error().message();
    return 0;
  }
  FUZZ_CHECK(t->nsec >= 0 && t->nsec < 1000000000);
  // An age can reach past the years RFC 3339 writes with four digits (the time saturates at
  // the ends of its range); only times inside them must read back.
  constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z
  if (t->sec <= larkspan::Time::kZeroUnix + 86400 || t->sec >= kLastSecond - 86400) return 0;
  auto again = larkspan::parseRFC3339(larkspan::formatRFC3339(*t));
  FUZZ_CHECK(again && *again == *t);
  return 0;
}
