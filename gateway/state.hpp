#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "gateway/cursor.hpp"
#include "gateway/faults.hpp"
#include "gateway/request_log.hpp"
#include "gateway/store.hpp"
#include "gateway/variety.hpp"

namespace gateway {

// Lets waits inside request handlers (a fault's delay, later a slow route) end at once when
// the gateway stops, instead of holding up its shutdown.
class StopSignal {
 public:
  // False when the wait was cut short by `trigger`.
  bool sleepFor(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, delay, [&] { return stopped_; });
  }
  void trigger() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Everything the routes share: the data, the test hooks' state and the gateway's own key.
struct State {
  Store store;
  FaultQueue faults;
  RequestLog log;
  StopSignal stop;
  CursorSeal cursors;
  std::string ownKey;  // the key the gateway started with; the test hooks take no other
  Clock clock;         // empty: the system clock
  Variety variety;     // how answers are written; tidy: the plainest form

  // The time that answers depend on (send windows), in whole seconds like every wire time.
  Seconds now() const {
    return std::chrono::floor<std::chrono::seconds>(clock ? clock()
                                                          : std::chrono::system_clock::now());
  }
};

}  // namespace gateway
