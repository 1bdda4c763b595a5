// A webhook receiver on loopback for the end-to-end tests: keeps each delivery's signature
// header and body, and answers with the status the test sets.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

class Receiver {
 public:
  struct Delivery {
    std::string signature;
    std::string body;
  };

  Receiver() {
    server_.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      got_.push_back({req.get_header_value("LarkSpan-Signature"), req.body});
      res.status = status_;
      arrived_.notify_all();
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Receiver() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  void answer(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Waits for the n-th delivery (1-based) and returns it.
  Delivery waitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return got_.size() >= n; })) {
      ADD_FAILURE() << "delivery " << n << " did not arrive";
      return {};
    }
    return got_[n - 1];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return got_.size();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Delivery> got_;
  int status_ = 200;
};

}  // namespace testsupport
