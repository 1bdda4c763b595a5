// Faults that tests queue through the test hooks: an answer in place of the route's, added
// headers, a delay, a dropped connection or an answer cut short.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/framework/envelope.hpp"

namespace gateway {

// A misbehaviour queued by a test for the next request that matches its method and path.
// After its delay a fault either answers in place of the route (when it has a status), or
// lets the route answer and only adds its headers or cuts the answer short.
struct Fault {
  std::string method;
  std::string path;  // as sent, without query; a final "*" matches any rest
  std::optional<int> status;
  std::string body;  // sent as it is
  HeaderList headers;
  std::chrono::milliseconds delay{0};
  bool drop = false;      // close the connection without an answer
  bool truncate = false;  // announce more body than is sent, then close

  bool matches(std::string_view requestMethod, std::string_view requestPath) const;
  nlohmann::json toJson() const;
};

// How much more a truncated answer announces in Content-Length than it sends.
inline constexpr std::size_t kTruncatedShortfall = 64;

// Reads one fault as the test hooks take it; unknown members are refused so that a misspelt
// field fails the test that queued it instead of being ignored.
std::expected<Fault, std::string> parseFault(const nlohmann::json& value);

// Faults in the order queued; each is used once, by the first request that matches it.
class FaultQueue {
 public:
  void push(std::vector<Fault> faults);
  std::optional<Fault> take(std::string_view method, std::string_view path);
  nlohmann::json pending() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<Fault> faults_;
};

}  // namespace gateway
