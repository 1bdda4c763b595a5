#include "gateway/framework/routes.hpp"
#include "larkspan/version.hpp"

namespace gateway {

void addPingRoutes(Router& router, State& state) {
  router.add("GET", "/v1/ping", Access::Open, [&state](const Call& call) {
    JsonWriter out = call.writer();
    out.beginObject();
    out.key("name").string("larkspan-gateway");
    out.key("version").string(LARKSPAN_VERSION);
    out.key("time").time(state.now());
    return okText(out.endObject().take());
  });
}

}  // namespace gateway
