// Turns an interrupt (Ctrl-C) or terminate signal into the cancellation of the run's context,
// so that requests and waits end through their normal error paths. A second signal ends the
// process at once, as users expect from a second Ctrl-C.
#pragma once

#include <pthread.h>

#include "larkspan/context.hpp"

namespace larkspan::cli {

class SignalWatcher {
 public:
  // Must be made before any other thread starts: it blocks the signals for the whole process
  // and a thread of its own receives them.
  explicit SignalWatcher(Context ctx);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  static void* run(void* self);
  void watch();

  Context ctx_;
  int signalFd_ = -1;
  int stopFd_ = -1;
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace larkspan::cli
