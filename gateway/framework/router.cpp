/*
 * Finds the route for a path by comparing it with every pattern, segment by segment. Patterns and
 * request paths both go through `splitPath`, so they are cut alike, and `fit` scores each pair for
 * `find`. A match points into `routes_`, so adding a route later may leave it dangling.
 */
#include "gateway/framework/router.hpp"

#include <algorithm>
#include <optional>

namespace gateway {
namespace {

// The number of literal segments when the route fits, nullopt otherwise.
std::optional<int> fit(const Route& route, const std::vector<std::string>& segments,
                       std::map<std::string, std::string>& params) {
  if (route.segments.size() != segments.size()) return std::nullopt;
  int literals = 0;
  // Collected apart, so that a route failing at a later segment leaves `params` untouched.
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& want = route.segments[i];
    if (want.starts_with(':')) {
      if (segments[i].empty()) return std::nullopt;
      // Decoded only after the split: "a%2Fb" reaches the handler as "a/b" in one parameter.
      found[want.substr(1)] = percentDecode(segments[i], false);
    } else if (want == segments[i]) {
      ++literals;
    } else {
      return std::nullopt;
    }
  }
  params = std::move(found);
  return literals;
}

}  // namespace

// A trailing slash counts: "/v1/" gives "v1" and "", so it does not fit "/v1". Both "/" and ""
// give one empty segment.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

void Router::add(std::string method, std::string_view pattern, Access access, Handler handler) {
  routes_.push_back({std::move(method), splitPath(pattern), access, std::move(handler)});
}

void Router::addStreamed(std::string method, std::string_view pattern, Access access,
                         Handler handler) {
  routes_.push_back({std::move(method), splitPath(pattern), access, std::move(handler), true});
}

Router::Match Router::find(std::string_view method, std::string_view path) const {
  // HEAD is answered as GET without the body, which the HTTP layer strips.
  std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  std::vector<std::string> segments = splitPath(path);
  Match best;
  // Below zero, so that a route made of parameters alone, with no literals, can still win.
  int bestLiterals = -1;
  for (const Route& route : routes_) {
    std::map<std::string, std::string> params;
    std::optional<int> literals = fit(route, segments, params);
    if (!literals) continue;
    if (route.method != wanted) {
      if (std::ranges::find(best.allowed, route.method) == best.allowed.end()) {
        best.allowed.push_back(route.method);
      }
      continue;
    }
    // Strictly more, so on a tie the route added first stays.
    if (*literals > bestLiterals) {
      bestLiterals = *literals;
      best.route = &route;
      best.params = std::move(params);
    }
  }
  if (best.route) best.allowed.clear();
  return best;
}

}  // namespace gateway
