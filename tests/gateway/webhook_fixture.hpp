// A webhook receiver on loopback that records what the gateway posts, and the demo seed with
// loopback endpoints allowed and short, test-driven delivery timings.
#pragma once

#include <netdb.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "send_fixture.hpp"

namespace gatewaytest {

// One delivery as the receiver saw it.
struct Hit {
  std::string path;
  std::string body;
  std::string signature;  // the LarkSpan-Signature header
  std::string deliveryId;
};

class Receiver {
 public:
  Receiver();
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  std::string url(const std::string& path = "/hook") const;
  // The status and body later deliveries are answered with (200 at first); a 3xx answer
  // points Location at /followed on this receiver.
  void answer(int status, std::string body = "{\"seen\": true}");
  // Later deliveries wait inside the handler until `release`.
  void block();
  void release();
  // Whether a delivery is waiting inside the handler now.
  bool holding();
  std::vector<Hit> hits();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = 200;
  std::string body_ = "{\"seen\": true}";
  bool blocked_ = false;
  int waiting_ = 0;
  std::vector<Hit> hits_;
};

// The HMAC-SHA256 of `text` under `secret`, in lower-case hexadecimal.
std::string hmacHex(const std::string& secret, const std::string& text);

struct SignatureHeader {
  std::string t;
  std::vector<std::string> v1;
};
SignatureHeader parseSignature(const std::string& header);

// getaddrinfo's answer for a name that resolves to `addresses` (numeric, in this order), or
// EAI_NONAME when there are none. Each entry comes from getaddrinfo itself, so that
// freeaddrinfo frees the chain as it frees any answer.
int resolveTo(const std::vector<std::string>& addresses, const addrinfo* hints, addrinfo** found);

// Polls until `done` holds, for at most ten seconds; whether it came to hold.
bool eventually(const std::function<bool()>& done);

class WebhookTest : public SendTest {
 protected:
  void tune(gateway::Options& options) override {
    options.allowLoopbackWebhooks = true;
    options.deliveryBackoff = std::chrono::minutes(1);
    options.deliveryAttempts = 3;
    options.deliveryTimeout = std::chrono::seconds(5);
    options.summaryScanLimit = 1000;
    adjust(options);
  }
  virtual void adjust(gateway::Options&) {}

  // A new endpoint's answer ({"endpoint", "signing_secret"}).
  nlohmann::json createEndpoint(const std::string& url, const nlohmann::json& extra = {});
  std::string testEvent(const std::string& endpoint);
  nlohmann::json delivery(const std::string& endpoint, const std::string& id);
  // Waits until the delivery has the status; its record then.
  nlohmann::json awaitStatus(const std::string& endpoint, const std::string& id,
                             const std::string& status);
  std::int64_t nowMs() const;

  Receiver receiver_;
};

}  // namespace gatewaytest
