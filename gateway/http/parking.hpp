// Where connections wait for their client without holding a worker: one epoll thread that
// hands each back when its socket is ready or its deadline passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace gateway {

// Where connections wait for their client: between requests, before the first byte, in the
// middle of a request that arrives slowly, or while the rest of a refused one is read away. A
// waiting connection holds no worker thread, so any number of idle or slow clients leave the
// workers to the clients that have something to say. One thread watches every waiting socket
// (epoll) and its deadline, and hands each connection back through `wake` exactly once per
// `park`: when its socket is ready, or with `expired` set when its deadline passes first.
class ParkingLot {
 public:
  using Clock = std::chrono::steady_clock;
  using Wake = std::function<void(std::uint64_t id, bool expired)>;

  explicit ParkingLot(Wake wake);
  ~ParkingLot();  // stops
  ParkingLot(const ParkingLot&) = delete;
  ParkingLot& operator=(const ParkingLot&) = delete;

  // Waits for `fd` to become readable (or writable, with `forWrite`) until `deadline`. `idle`
  // marks a connection between requests, which `evictOldestIdle` may take back.
  void park(int fd, std::uint64_t id, bool forWrite, Clock::time_point deadline, bool idle);
  // Stops watching `fd`; call before closing it.
  void forget(int fd);
  // Takes the connection that has waited longest between requests off the lot, without a
  // wake; none when every waiting connection is inside a request.
  std::optional<std::uint64_t> evictOldestIdle();
  // Ends the watching thread; connections still parked are no longer woken, and their owner
  // closes them. Safe to call twice.
  void stop();

 private:
  struct Parked {
    Clock::time_point deadline;
    bool idle = false;
  };

  void run();
  void expire();

  Wake wake_;
  int epoll_ = -1;
  int stopEvent_ = -1;
  std::mutex mutex_;
  std::map<std::uint64_t, Parked> parked_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines_;
  std::thread watcher_;
  bool stopped_ = false;
};

}  // namespace gateway
