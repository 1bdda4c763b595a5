// parseDuration: any text is a duration or an error, and a duration prints as text that reads
// back to the same duration.
#include "fuzz_input.hpp"
#include "larkspan/timetext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto d = larkspan::parseDuration(fuzz::text(data, size));
  if (!d) {
    FUZZ_CHECK(!d.error().message().empty());
    return 0;
  }
  const std::string printed = larkspan::formatDuration(*d);
  auto again = larkspan::parseDuration(printed);
  FUZZ_CHECK(again && *again == *d);
  (void)larkspan::roundToSecond(*d);
  return 0;
}
