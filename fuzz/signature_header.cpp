// The LarkSpan-Signature header: "t=<seconds>,v1=<hex>,..." or anything else a sender puts there.
// A well-formed value has a positive time, and its signatures are pieces of the value itself.
#include "fuzz_input.hpp"
#include "verify_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value = fuzz::text(data, size);
  const larkspan::signatureHeader h = larkspan::parseSignatureHeader(value);
  if (!h.wellFormed) return 0;
  FUZZ_CHECK(h.timestamp > 0);
  for (std::string_view sig : h.signatures) {
    FUZZ_CHECK(!sig.empty());
    FUZZ_CHECK(sig.data() >= value.data() &&
               sig.data() + sig.size() <= value.data() + value.size());
  }
  return 0;
}
