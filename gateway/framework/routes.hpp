#pragma once

#include "gateway/framework/router.hpp"
#include "gateway/framework/state.hpp"

namespace gateway {

// Each family of routes registers itself in its own file; `addRoutes` calls them all.
void addRoutes(Router& router, State& state);

void addPingRoutes(Router& router, State& state);
void addHookRoutes(Router& router, State& state);
void addConversationRoutes(Router& router, State& state);
void addMessageRoutes(Router& router, State& state);
void addSendRoutes(Router& router, State& state);
void addUploadRoutes(Router& router, State& state);
void addStorageRoutes(Router& router, State& state);
void addHoldPageRoutes(Router& router, State& state);
void addWebhookRoutes(Router& router, State& state);
void addDeliveryRoutes(Router& router, State& state);
void addKeyRoutes(Router& router, State& state);
void addAccountRoutes(Router& router, State& state);
void addAuditRoutes(Router& router, State& state);
void addStatsRoutes(Router& router, State& state);
void addRealtimeRoutes(Router& router, State& state);

}  // namespace gateway
