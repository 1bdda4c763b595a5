// What every handler shares: the store, the gateway's clock and rules, the request log, the
// faults and cursor seal, and the signals that end waits when the gateway stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "gateway/framework/cursor.hpp"
#include "gateway/framework/faults.hpp"
#include "gateway/framework/request_log.hpp"
#include "gateway/framework/variety.hpp"
#include "gateway/model/store.hpp"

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
using Timer = std::function<SteadyTime()>;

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
  Timer timer;         // the time that really passes; empty: the steady clock
  SendRules rules;
  DeliveryRules deliveryRules;
  DeliverySignal deliveries;  // wakes the delivery workers
  std::string baseURL;        // of this gateway, for the links it hands out (storage, hold pages)

  // The time that answers depend on (send windows), in whole seconds like every wire time.
  Seconds now() const {
    return std::chrono::floor<std::chrono::seconds>(clock ? clock()
                                                          : std::chrono::system_clock::now());
  }
  SteadyTime elapsed() const { return timer ? timer() : std::chrono::steady_clock::now(); }
  // A moment `after` from now by both clocks (the wire time to the second above).
  Deadline deadlineIn(std::chrono::milliseconds after) const {
    return {now() + std::chrono::ceil<std::chrono::seconds>(after), elapsed() + after};
  }
  bool passed(const Deadline& deadline) const {
    return now() >= deadline.wire || elapsed() >= deadline.real;
  }
};

// Epoch milliseconds by the gateway's clock, the unit of every time of a delivery.
inline std::int64_t nowMillis(const State& state) {
  auto now = state.clock ? state.clock() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

}  // namespace gateway
