// The test hooks: fault injection and the request log, under /_gateway/ so that no /v1 route
// can ever collide with them. Only the gateway's own key may call them.
#include <vector>

#include "gateway/routes.hpp"

namespace gateway {
namespace {

Reply queueFaults(State& state, const Call& call) {
  auto body = call.jsonBody();
  if (!body) return body.error();
  // One fault or a list; all are checked before any is queued, so a bad list queues nothing.
  nlohmann::json list = body->is_array() ? *body : nlohmann::json::array({*body});
  std::vector<Fault> faults;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto fault = parseFault(list[i]);
    if (!fault) {
      return fail(400, "invalid_request", "fault " + std::to_string(i) + ": " + fault.error());
    }
    faults.push_back(std::move(*fault));
  }
  state.faults.push(std::move(faults));
  return ok({{"queued", list.size()}});
}

}  // namespace

void addHookRoutes(Router& router, State& state) {
  router.add("POST", "/_gateway/faults", Access::Gateway,
             [&state](const Call& call) { return queueFaults(state, call); });
  router.add("GET", "/_gateway/faults", Access::Gateway,
             [&state](const Call&) { return ok(state.faults.pending()); });
  router.add("DELETE", "/_gateway/faults", Access::Gateway, [&state](const Call&) {
    state.faults.clear();
    return ok({{"cleared", true}});
  });
  router.add("GET", "/_gateway/requests", Access::Gateway,
             [&state](const Call&) { return ok(state.log.entries()); });
  router.add("DELETE", "/_gateway/requests", Access::Gateway, [&state](const Call&) {
    state.log.clear();
    return ok({{"cleared", true}});
  });
}

}  // namespace gateway
