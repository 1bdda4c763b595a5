#include "gateway/http/parking.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

namespace gateway {
namespace {

// The event of the stop signal; connection ids start at 1.
constexpr std::uint64_t kStopId = 0;
// Deadlines are seconds apart; looking at them a few times a second is precise enough.
constexpr int kMaxWaitMs = 250;

}  // namespace

ParkingLot::ParkingLot(Wake wake) : wake_(std::move(wake)) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kStopId;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, stopEvent_, &event);
  watcher_ = std::thread([this] { run(); });
}

ParkingLot::~ParkingLot() {
  stop();
  close(stopEvent_);
  close(epoll_);
}

void ParkingLot::park(int fd, std::uint64_t id, bool forWrite, Clock::time_point deadline,
                      bool idle) {
  epoll_event event{};
  // One-shot: a connection is handed back once, and is watched again only when parked again.
  event.events = (forWrite ? EPOLLOUT : EPOLLIN) | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = id;
  std::lock_guard lock(mutex_);
  parked_[id] = {deadline, idle};
  deadlines_.emplace(deadline, id);
  // Armed under the lock: the watcher cannot expire the entry (and its owner close the
  // socket) between recording it and arming it.
  if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }
}

void ParkingLot::forget(int fd) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

std::optional<std::uint64_t> ParkingLot::evictOldestIdle() {
  std::lock_guard lock(mutex_);
  for (auto it = deadlines_.begin(); it != deadlines_.end(); ++it) {
    auto entry = parked_.find(it->second);
    if (entry == parked_.end() || !entry->second.idle) continue;
    std::uint64_t id = it->second;
    parked_.erase(entry);
    deadlines_.erase(it);
    return id;
  }
  return std::nullopt;
}

void ParkingLot::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(stopEvent_, &one, sizeof one);
  watcher_.join();
}

void ParkingLot::run() {
  std::array<epoll_event, 64> events{};
  for (;;) {
    int waitMs = kMaxWaitMs;
    {
      std::lock_guard lock(mutex_);
      if (!deadlines_.empty()) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
        waitMs = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kMaxWaitMs));
      }
    }
    int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), waitMs);
    std::vector<std::uint64_t> ready;
    for (int i = 0; i < n; ++i) {
      std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
      if (id == kStopId) return;
      std::lock_guard lock(mutex_);
      auto entry = parked_.find(id);
      // A stale event of a connection that expired or was evicted meanwhile.
      if (entry == parked_.end()) continue;
      deadlines_.erase({entry->second.deadline, id});
      parked_.erase(entry);
      ready.push_back(id);
    }
    for (std::uint64_t id : ready) wake_(id, false);
    expire();
  }
}

void ParkingLot::expire() {
  std::vector<std::uint64_t> expired;
  {
    std::lock_guard lock(mutex_);
    Clock::time_point now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      std::uint64_t id = deadlines_.begin()->second;
      deadlines_.erase(deadlines_.begin());
      parked_.erase(id);
      expired.push_back(id);
    }
  }
  for (std::uint64_t id : expired) wake_(id, true);
}

}  // namespace gateway
