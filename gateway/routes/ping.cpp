// The one route open to all: which gateway answers, its version and its clock.
#include "gateway/framework/routes.hpp"
#include "larkspan/version.hpp"

namespace gateway {
namespace {

Reply ping(const State& state, const Call& call) {
  JsonWriter out = call.writer();
  out.beginObject();
  out.key("name").string("larkspan-gateway");
  out.key("version").string(LARKSPAN_VERSION);
  out.key("time").time(state.now());
  return okText(out.endObject().take());
}

const RouteFamily kPingRoutes("ping", {
                                          {"GET", "/v1/ping", Access::Open, ping},
                                      });

}  // namespace
}  // namespace gateway
