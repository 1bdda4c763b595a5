// The workspace's overview counts over a recent window (24 hours unless the gateway says
// otherwise): messages received, deliveries that gave up, and each endpoint's outcomes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"
#include "larkspan/json.hpp"

namespace LARKSPAN_API larkspan {

class Client;

// One endpoint's deliveries in the window.
struct EndpointStats {
  std::string EndpointID;
  std::int64_t Delivered = 0;
  std::int64_t Failed = 0;
  std::int64_t DLQ = 0;
};

struct Stats {
  std::int64_t Messages24h = 0;  // messages received in the window
  std::int64_t DLQTotal = 0;     // deliveries that gave up, workspace-wide
  std::int64_t WindowHours = 0;
  std::optional<std::vector<EndpointStats>> Endpoints;  // null on the wire stays absent
};

void encode(Encoder& e, const EndpointStats& s);
void encode(Encoder& e, const Stats& s);

class StatsService {
 public:
  explicit StatsService(const Client* c) : c_(c) {}

  Result<larkspan::Stats> Get(const Context& ctx, const std::vector<CallOption>& opts = {}) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
