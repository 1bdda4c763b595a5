// The route table: who may call a route, path patterns with `:name` parameters, and the
// lookup of a request's route (or of the methods its path allows).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/framework/call.hpp"
#include "gateway/framework/envelope.hpp"

namespace gateway {

// Who may call a route.
enum class Access {
  Open,     // anyone (GET /v1/ping)
  Key,      // any key the store knows
  Gateway,  // only the key the gateway was started with (the /_gateway test hooks)
};

using Handler = std::function<Reply(const Call&)>;

struct Route {
  std::string method;
  std::vector<std::string> segments;  // literal text, or ":name" for one path parameter
  Access access = Access::Key;
  Handler handler;
  bool streamed = false;  // reads its own body through `Call::stream`
};

// The route table. Patterns are paths whose ":name" segments match any one segment, so
// "/v1/webhooks/:id/test" gives the handler `params["id"]`, decoded. Where a literal and a
// parameter both fit, the route with more literal segments wins.
class Router {
 public:
  void add(std::string method, std::string_view pattern, Access access, Handler handler);
  // A route that reads its body as it arrives instead of having it read first.
  void addStreamed(std::string method, std::string_view pattern, Access access, Handler handler);

  struct Match {
    const Route* route = nullptr;  // null when nothing fits the method and path
    std::map<std::string, std::string> params;
    std::vector<std::string> allowed;  // methods that would fit the path, when the method did not
  };
  // `path` is the path as sent, percent-encoding included: an escaped "/" stays inside its
  // segment.
  Match find(std::string_view method, std::string_view path) const;

 private:
  std::vector<Route> routes_;
};

std::vector<std::string> splitPath(std::string_view path);

}  // namespace gateway
