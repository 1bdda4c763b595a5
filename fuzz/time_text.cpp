// The time text of the wire: RFC 3339, the three HTTP date forms and Retry-After. A parsed time
// prints as RFC 3339 that reads back to the same instant in the same offset; a server's delay
// is never negative nor over the minute the pipeline waits at most.
#include <chrono>

#include "fuzz_input.hpp"
#include "larkspan/timetext.hpp"
#include "pipeline.hpp"

namespace {

void roundTrip(const larkspan::Time& t) {
  FUZZ_CHECK(t.nsec >= 0 && t.nsec < 1000000000);
  // Offsets of 24 hours or 60 minutes are read, as Go reads them, but print as an hour that
  // RFC 3339 has not (-24:60 prints as -25:00): only offsets within a day must read back.
  if (t.offset <= -24 * 3600 || t.offset >= 24 * 3600) return;
  auto again = larkspan::parseRFC3339(larkspan::formatRFC3339(t));
  FUZZ_CHECK(again && *again == t);
  (void)larkspan::formatRFC3339UTC(t);
  (void)larkspan::unixMillis(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::text(data, size);
  if (auto t = larkspan::parseRFC3339(in)) roundTrip(*t);
  if (auto t = larkspan::parseHTTPDate(in)) {
    roundTrip(*t);
    // The RFC 850 form takes a zone name as Go does: "GMT+3"-style names keep their offset.
    FUZZ_CHECK(t->offset >= -23 * 3600 && t->offset <= 23 * 3600);
  }
  const larkspan::Time now = larkspan::timeFromUnix(1788429600);  // 2026-09-03T10:00:00Z
  const larkspan::Duration wait = larkspan::retryAfter(in, now);
  FUZZ_CHECK(wait >= larkspan::Duration::zero() && wait <= std::chrono::seconds(60));
  return 0;
}
