// The pace of every wait that polls the gateway (a hold, an upload): 1 s before each of the
// first five polls, then 2 s, on the client's clock and sleeper. A wait never sleeps past its
// deadline, and a cancellation ends the sleep at once (the sleeper watches the context).
#pragma once

#include "larkspan/client.hpp"

namespace larkspan {

class pollPacer {
 public:
  // `deadline` is a time on the client's clock.
  pollPacer(const Client& c, Time deadline) : c_(c), deadline_(deadline) {}

  // Sleeps before the next poll, no longer than the time left. DeadlineExceeded() when no
  // time is left (nothing slept); the context's error when it ended first or during the sleep.
  Err wait(const Context& ctx);

 private:
  const Client& c_;
  Time deadline_;
  int polls_ = 0;
};

}  // namespace larkspan
