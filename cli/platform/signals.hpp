// Turns an interrupt (Ctrl-C) or terminate signal into the cancellation of the run's context,
// so that requests and waits end through their normal error paths. A second signal ends the
// process at once, as users expect from a second Ctrl-C.
#pragma once

#include <pthread.h>

#include <memory>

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

// True while an interrupt or terminate signal has come and the watcher has not taken it yet.
// The watcher cancels the run before it takes the signal, so "the context is cancelled or a
// signal is pending" holds from the moment the signal comes: an input that ended because the
// same Ctrl-C ended its writer is told from one that simply ended.
bool interruptPending();

// A context's cancellation as a descriptor for poll(): readable once the context is cancelled,
// and for good. A wait on a descriptor (standard input, a socket, a listening server) watches
// it beside its own and so ends at once on Ctrl-C, whatever it was waiting for.
class CancelFd {
 public:
  explicit CancelFd(const Context& ctx);
  ~CancelFd();
  CancelFd(const CancelFd&) = delete;
  CancelFd& operator=(const CancelFd&) = delete;

  // -1 when no descriptor could be had; poll() passes over a negative descriptor, so the wait
  // then sees only its own.
  int fd() const;

 private:
  struct descriptor;
  // Shared with the cancelling callback: one that runs on the watcher's thread while this is
  // destroyed still writes to its own descriptor, never to a number reused since.
  std::shared_ptr<descriptor> fd_;
  Context::Registration registration_;
};

}  // namespace larkspan::cli
