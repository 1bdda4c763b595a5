// The local gateway as one object: its options (the program's flags), and start and stop of
// the server, its routes and its background workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "gateway/model/paging.hpp"
#include "gateway/model/webhook_url.hpp"

namespace gateway {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;        // 0: a free port, see `Gateway::port`
  std::string apiKey;  // the workspace key the gateway starts with; empty: a fresh test key
  std::string tenant = "demo";  // the workspace of that key
  std::string operatorKey;      // a key of no workspace, which must name `tenant`; empty: none
  std::string seed = "empty";   // "empty", "demo" or "large"
  std::size_t seedMessages = 100'000;  // the size of the "large" seed
  std::string tlsCert;                 // both set: serve HTTPS
  std::string tlsKey;
  std::size_t maxBodyBytes = 64u << 20;
  // How long a connection may wait between requests, and how long one request may take to
  // arrive; waiting costs no worker, so the limits only end clients that went away or stall.
  std::chrono::milliseconds idleTimeout{30'000};
  std::chrono::milliseconds requestTimeout{20'000};
  // Open connections; at the limit a new one replaces the one idle the longest.
  std::size_t maxConnections = 1024;
  // Answers use the whole range the contract allows (times with fractions and offsets, \u
  // escapes, members in another order or added, absent optional members, the request id in
  // either header), chosen by `varietySeed`; `tidy` writes the plainest form instead, for
  // benchmarks that compare like with like.
  bool tidy = false;
  std::uint64_t varietySeed = 1;
  // The gateway's clock, which send windows and the seeds' times follow; empty: the system
  // clock. Tests fix it so that every answer is the same on every run.
  std::function<std::chrono::system_clock::time_point()> clock;
  // The time that really passes, which settles uploads and lapses holds even under a fixed
  // clock; empty: the steady clock. Tests replace it to move time on at once.
  std::function<std::chrono::steady_clock::time_point()> timer;
  // From the finish of an upload until it is ready (or failed): long enough by default that a
  // client polls at least once.
  std::chrono::milliseconds uploadDelay{1500};
  // How long a held human-agent message waits for its check.
  std::chrono::milliseconds holdTtl{15 * 60 * 1000};
  // Sends (replies, reactions, human-agent sends) per conversation and minute.
  int sendBudget = 10;
  // Webhook urls on 127.0.0.0/8 and ::1, plain http too: for a receiver on this machine.
  bool allowLoopbackWebhooks = false;
  // How webhook hosts are resolved, at registration and again at each delivery (empty:
  // getaddrinfo); for tests of a name that moves.
  HostResolver webhookResolver;
  // A failed delivery is tried again after `deliveryBackoff`, then twice as long each time,
  // `deliveryAttempts` times in all before it goes to the dead-letter queue; one attempt may
  // take `deliveryTimeout`. `deliveryWorkers` deliveries are posted at once.
  std::chrono::milliseconds deliveryBackoff{10'000};
  int deliveryAttempts = 8;
  std::chrono::milliseconds deliveryTimeout{10'000};
  int deliveryWorkers = 4;
  // Rows the failure summary looks at before it answers `truncated`.
  std::size_t summaryScanLimit = 10'000;
  // Rows a bulk replay batch may look at past its `limit` once it has matched a delivery.
  std::size_t replayScanBudget = kScanBudget;
};

// The local gateway, runnable in process (tests, benchmarks) or as `larkspan-gateway`.
class Gateway {
 public:
  explicit Gateway(Options options);
  ~Gateway();  // stops
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Binds and starts serving on background threads; an error names what failed (an address in
  // use, an unreadable certificate, an unknown seed).
  [[nodiscard]] std::expected<void, std::string> start();
  // Stops accepting, ends open connections and waits for the workers. Safe to call twice.
  void stop();

  int port() const;
  std::string baseURL() const;
  const std::string& apiKey() const;
  const std::string& tenant() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gateway
