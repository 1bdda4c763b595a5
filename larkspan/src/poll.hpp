// The pace of every wait that polls the gateway (a hold, an upload): 1 s before each of the
// first five polls, then 2 s, on the client's clock and sleeper. A wait never sleeps past its
// limit, and a cancellation ends the sleep at once (the sleeper watches the context).
#pragma once

#include "larkspan/client.hpp"

namespace larkspan {

// The sleep before poll number `n` (from 0).
Duration pollDelay(int n);

class pollPacer {
 public:
  // The wait starts now, on the client's clock, and may last `limit`.
  pollPacer(const Client& c, Duration limit);

  // How long the wait has lasted: the clock's time since the start, or the time slept if that
  // is more. A clock that stands still (or goes back) still sees the wait end.
  Duration elapsed() const;

  // Sleeps before the next poll, no longer than the time left: true when it slept, false when
  // no time was left (nothing slept: the wait is over), the context's error when it ended
  // first or during the sleep.
  Result<bool> wait(const Context& ctx);

 private:
  const Client& c_;
  Time start_;
  Duration limit_;
  Duration slept_{};
  int polls_ = 0;
};

}  // namespace larkspan
