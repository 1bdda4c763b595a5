// Webhook endpoints and the deliveries made to them: what the store keeps of each, how long,
// and the signal that wakes the delivery workers.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gateway/model/inbox.hpp"
#include "gateway/model/outbox.hpp"
#include "gateway/model/paging.hpp"
#include "gateway/model/webhook_url.hpp"

namespace gateway {

// The event types an endpoint may subscribe to, in the order clients list them.
inline constexpr std::array<std::string_view, 7> kEventTypes = {
    "message.received",  "message.sent",         "message.failed",     "test.event",
    "account.connected", "account.disconnected", "participant.updated"};

bool knownEventType(std::string_view type);

// The event body is kept a week for replays, the record of its delivery 90 days.
inline constexpr std::int64_t kBodyRetentionMs =
    std::chrono::milliseconds(std::chrono::days(7)).count();
inline constexpr std::int64_t kRecordRetentionMs =
    std::chrono::milliseconds(std::chrono::days(90)).count();

enum class DeliveryStatus : std::uint8_t {
  Pending,     // waiting for its first attempt
  Attempting,  // a worker is posting it now
  Retrying,    // an attempt failed; another follows after the backoff
  Delivered,   // the receiver answered 2xx
  Failed,      // stopped without an answer: its endpoint was deleted
  Blocked,     // the url resolved to an address deliveries may not reach
  Dlq,         // every attempt of its budget failed
};

std::string_view deliveryStatusName(DeliveryStatus status);
std::optional<DeliveryStatus> deliveryStatusNamed(std::string_view name);

// Outcomes per endpoint since the gateway started, for a stats route to read.
struct DeliveryCounts {
  std::int64_t delivered = 0;
  std::int64_t failed = 0;  // failed and blocked
  std::int64_t dlq = 0;
};

struct Delivery {
  std::string id;
  std::string endpointId;
  std::string workspace;
  std::string eventId;
  std::string eventType;
  std::string body;  // the event as posted; dropped at `bodyExpiresAt`
  DeliveryStatus status = DeliveryStatus::Pending;
  int attemptNumber = 0;         // attempts made in all
  int budgetUsed = 0;            // attempts since the delivery was made or last replayed
  std::int64_t nextRetryAt = 0;  // epoch milliseconds; 0 when none is planned
  std::optional<int> lastResponseStatus;
  std::string lastError;        // why the last attempt failed, when no status says it
  std::string responseExcerpt;  // the start of the receiver's last answer
  std::int64_t createdAt = 0;   // epoch milliseconds, like every time of a delivery
  std::int64_t updatedAt = 0;
  std::int64_t bodyExpiresAt = 0;
  std::uint64_t seq = 0;
  SteadyTime dueAt{};  // of the attempt queued last; older queue entries are stale

  Position position() const { return {createdAt, seq}; }
  bool bodyKept() const { return !body.empty(); }
};

using DeliveryLog = std::map<Position, const Delivery*, NewestFirst>;

struct Endpoint {
  std::string id;
  std::string workspace;
  std::string url;
  std::optional<std::vector<std::string>> events;  // none or empty: every type
  std::optional<std::string> description;
  bool paused = false;
  bool deleted = false;  // a tombstone: the id and the log stay, the secrets go
  std::string secret;
  // The secret before the last rotation, which still signs until `previousUntil`.
  std::string previousSecret;
  Seconds previousUntil{};
  Seconds createdAt{};
  Seconds updatedAt{};
  std::uint64_t seq = 0;
  DeliveryCounts counts;
  DeliveryLog log;  // newest first

  bool subscribed(std::string_view type) const;
  bool overlapRunning(Seconds now) const { return !previousSecret.empty() && now < previousUntil; }
  // The secrets a delivery is signed with now: the current one, then the previous one while
  // the overlap runs.
  std::vector<std::string> signingSecrets(Seconds now) const;
};

struct Webhooks {
  std::map<std::string, Endpoint, std::less<>> endpoints;
  // Node-based, so the endpoints' logs may point into it.
  std::unordered_map<std::string, Delivery> deliveries;
  // Deliveries waiting for an attempt, by when it is due (the time that really passes).
  std::multimap<SteadyTime, std::string> due;
  std::uint64_t nextSeq = 1;
};

// How deliveries are made: set at start.
struct DeliveryRules {
  bool allowLoopback = false;  // http and https urls on 127.0.0.0/8 and ::1, for development
  HostResolver resolve;        // empty: getaddrinfo
  std::chrono::milliseconds backoff{10'000};  // before the second attempt; doubles after
  int attempts = 8;                           // per delivery, and again after a replay
  std::chrono::milliseconds timeout{10'000};  // one attempt, connection included
  std::size_t summaryScan = 10'000;           // rows the failure summary looks at
  std::size_t replayScan = kScanBudget;       // rows a bulk replay looks past its batch
  int workers = 4;                            // deliveries posted at once
};

// Wakes the delivery workers when something is due; they also look on their own now and then.
class DeliverySignal {
 public:
  void kick() const {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }
  // Returns after a kick, a `stop`, or `most`; false once stopped.
  bool wait(std::chrono::milliseconds most) const {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = generation_;
    changed_.wait_for(lock, most, [&] { return stopped_ || generation_ != seen; });
    return !stopped_;
  }
  void stop() const {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::uint64_t generation_ = 0;
  mutable bool stopped_ = false;
};

// Drops the bodies kept past their time and the records older than their retention.
void settleDeliveries(Webhooks& hooks, std::int64_t nowMs);

}  // namespace gateway
