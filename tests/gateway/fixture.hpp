// An in-process gateway on a free port and a keep-alive client for it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gateway/server.hpp"

namespace gatewaytest {

inline constexpr const char* kKey = "larkspan_test_0123456789abcdefghijklmnopqrstuv";
inline constexpr const char* kOperatorKey = "larkspan_live_operator0123456789abcdefghij";

struct Answer {
  int status = 0;
  httplib::Headers headers;
  std::string body;
  nlohmann::json json;  // discarded when the body is not JSON

  std::string header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // The request id as a client reads it: X-Correlation-Id first, then X-Request-Id.
  std::string requestId() const {
    std::string correlation = header("X-Correlation-Id");
    return correlation.empty() ? header("X-Request-Id") : correlation;
  }
};

// What a record means under the contract, whatever form the gateway chose: members no client
// knows ("x_...") are gone, absent and null optional members are alike (nulls are dropped),
// and every time is its instant as a table shows it (UTC, whole seconds). Two records that
// mean the same compare equal; any other difference stays.
nlohmann::json contractView(const nlohmann::json& value);

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway::Options options;
    options.apiKey = kKey;
    options.operatorKey = kOperatorKey;
    options.maxBodyBytes = 1 << 20;
    configure(options);
    gateway_ = std::make_unique<gateway::Gateway>(options);
    auto started = gateway_->start();
    ASSERT_TRUE(started) << started.error();
    client_ = newClient();
  }

  // Lets a fixture of its own pick the seed or fix the clock; the default serves no data.
  virtual void configure(gateway::Options&) {}

  std::unique_ptr<httplib::Client> newClient() const {
    auto client = std::make_unique<httplib::Client>(gateway_->baseURL());
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    client->set_url_encode(false);  // paths go out exactly as the test wrote them
    client->set_read_timeout(10);
    return client;
  }

  // One request on the fixture's keep-alive client; `key` empty sends no Authorization.
  Answer send(const std::string& method, const std::string& path, const std::string& key = kKey,
              const std::string& body = {}) {
    return exchange(method, path, key.empty() ? "" : "Bearer " + key, body);
  }

  Answer exchange(const std::string& method, const std::string& path,
                  const std::string& authorization, const std::string& body = {}) {
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    request.body = body;
    if (!body.empty()) request.set_header("Content-Type", "application/json");
    httplib::Result result = client_->send(request);
    Answer answer;
    if (!result) {
      ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(result.error());
      return answer;
    }
    answer.status = result->status;
    answer.headers = result->headers;
    answer.body = result->body;
    answer.json = nlohmann::json::parse(answer.body, nullptr, false);
    return answer;
  }

  void queueFault(const nlohmann::json& fault) {
    Answer queued = send("POST", "/_gateway/faults", kKey, fault.dump());
    ASSERT_EQ(queued.status, 200) << queued.body;
  }

  nlohmann::json requests() { return send("GET", "/_gateway/requests").json["data"]; }

  std::unique_ptr<gateway::Gateway> gateway_;
  std::unique_ptr<httplib::Client> client_;
};

// Sends bytes on a fresh connection and returns all that comes back until the server closes.
std::string exchangeRaw(int port, const std::string& bytes);

// A client socket on 127.0.0.1:`port`, closed with the object, for clients that misbehave.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the bytes could not all be written (the server closed or reset).
  bool send(std::string_view bytes);
  // One whole answer with a Content-Length; what came when the server closed first.
  std::string receiveAnswer();
  // What arrives until the server closes; none when the server kept the connection open and
  // silent for `quiet`.
  std::optional<std::string> receiveAll(std::chrono::seconds quiet = std::chrono::seconds(10));

 private:
  int fd_ = -1;
};

// The resident memory of this process in bytes, now and at its peak since the last reset
// (`resetPeakMemory`), so that a test can see what the in-process gateway holds.
std::size_t residentMemory();
std::size_t peakMemory();
void resetPeakMemory();
// False under AddressSanitizer, whose quarantine keeps freed memory resident.
bool memoryIsMeasurable();

}  // namespace gatewaytest
