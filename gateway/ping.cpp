/*
 * Registers GET /v1/ping with open access, answering with the gateway's name, its version and the
 * current system time.
 */
#include <chrono>

#include "gateway/routes.hpp"
#include "gateway/wire_time.hpp"
#include "larkspan/version.hpp"

namespace gateway {

void addPingRoutes(Router& router, State&) {
  router.add("GET", "/v1/ping", Access::Open, [](const Call&) {
    return ok({{"name", "larkspan-gateway"},
               {"version", LARKSPAN_VERSION},
               {"time", rfc3339(std::chrono::system_clock::now())}});
  });
}

}  // namespace gateway
