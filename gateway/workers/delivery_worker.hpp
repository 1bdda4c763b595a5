// Posts queued deliveries to their endpoints. A few threads take due deliveries from the
// store, post each outside the store's lock (so a slow receiver never stalls the API), and
// record the outcome: delivered, retrying after a backoff, or dlq when the attempts run out.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "gateway/framework/state.hpp"

namespace gateway {

// Queues an attempt of the delivery `after` from now and wakes the workers: how a new or replayed
// delivery, or a failed attempt's retry, reaches them.
void scheduleDelivery(Webhooks& hooks, const State& state, Delivery& delivery,
                      std::chrono::milliseconds after = {});

class DeliveryWorker {
 public:
  explicit DeliveryWorker(State& state) : state_(state) {}
  ~DeliveryWorker() { stop(); }
  DeliveryWorker(const DeliveryWorker&) = delete;
  DeliveryWorker& operator=(const DeliveryWorker&) = delete;

  void start();
  // Waits for attempts in flight, which end within the attempt time-out.
  void stop();

 private:
  void run();

  State& state_;
  std::vector<std::thread> threads_;
};

}  // namespace gateway
