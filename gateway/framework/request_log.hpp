// The log of requests received, for tests that count attempts or check what a client sent;
// credentials and one-time secrets masked on the way in.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "gateway/framework/envelope.hpp"

namespace gateway {

// One request as it arrived, for tests that count attempts or check what a client sent.
struct LoggedRequest {
  std::string method;
  std::string path;   // as sent, still percent-encoded
  std::string query;  // as sent, without "?"
  std::string body;
  HeaderList headers;
  std::string connection;  // the same for every request on one TCP connection
  std::string requestId;
};

// The log of requests received, oldest first. Credentials are masked on the way in, so no
// reader (and no copy the log hands out) ever holds a key, nor the one-time secret of a hold's
// check (a `secret` parameter of the query or of a form body). It keeps the newest entries only,
// enough for any one test, and of each body only its start and its size: neither a long
// benchmark run nor a flood of large requests can make it exhaust memory.
class RequestLog {
 public:
  static constexpr std::size_t kCapacity = 10'000;
  static constexpr std::size_t kBodyBytesKept = 4u << 10;
  // The text all kept entries may hold together (heads are bounded by the HTTP layer).
  static constexpr std::size_t kBytesKept = 32u << 20;

  // Returns the entry's sequence number, for `answered`.
  std::uint64_t record(LoggedRequest request);
  // Completes an entry with the status sent (0 when the connection was dropped) and whether a
  // queued fault answered in place of the route.
  void answered(std::uint64_t seq, int status, bool byFault);
  // Completes an entry whose route read the body as it arrived: its start and its full size.
  void setBody(std::uint64_t seq, std::string start, std::size_t bytes);
  nlohmann::json entries() const;
  void clear();

 private:
  struct Entry {
    std::uint64_t seq = 0;
    LoggedRequest request;
    std::size_t bodyBytes = 0;
    int status = -1;  // -1: not answered yet
    bool byFault = false;
    std::size_t keptBytes = 0;
  };

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::size_t keptBytes_ = 0;
  std::uint64_t nextSeq_ = 1;
};

}  // namespace gateway
