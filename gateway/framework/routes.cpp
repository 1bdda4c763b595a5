#include "gateway/framework/routes.hpp"

namespace gateway {

void addRoutes(Router& router, State& state) {
  addPingRoutes(router, state);
  addHookRoutes(router, state);
  addConversationRoutes(router, state);
  addMessageRoutes(router, state);
  addSendRoutes(router, state);
  addUploadRoutes(router, state);
  addStorageRoutes(router, state);
  addHoldPageRoutes(router, state);
  addWebhookRoutes(router, state);
  addDeliveryRoutes(router, state);
  addKeyRoutes(router, state);
  addAccountRoutes(router, state);
  addAuditRoutes(router, state);
  addStatsRoutes(router, state);
  addRealtimeRoutes(router, state);
}

}  // namespace gateway
