// ParseEvent and the typed payload accessors: a delivery body is an event or an error, and every
// accessor of a parsed event answers (its payload or an error) without crashing.
#include "fuzz_input.hpp"
#include "larkspan/verify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto ev = larkspan::ParseEvent(fuzz::text(data, size));
  if (!ev) {
    FUZZ_CHECK(larkspan::is(ev.error(), larkspan::ErrInvalidEventPayload()));
    return 0;
  }
  (void)ev->CreatedTime();
  (void)ev->Message();
  (void)ev->Failure();
  (void)ev->Test();
  (void)ev->Account();
  (void)ev->Participant();
  return 0;
}
