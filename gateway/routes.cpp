/*
 * Registers the route groups on one router, handing each the same state.
 */
#include "gateway/routes.hpp"

namespace gateway {

void addRoutes(Router& router, State& state) {
  addPingRoutes(router, state);
  addHookRoutes(router, state);
  addConversationRoutes(router, state);
  addMessageRoutes(router, state);
}

}  // namespace gateway
