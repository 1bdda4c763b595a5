// Route families: each routes file lists its routes in one table, which adds itself to the
// gateway's route table. A new family is a new file; no central list names it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gateway/framework/router.hpp"
#include "gateway/framework/state.hpp"

namespace gateway {

// Whether the body of a request is read whole before its handler runs, or by the handler
// itself as it arrives (`Call::stream`), so that a large upload costs no more than the route
// keeps of it.
enum class BodyReading { Whole, Streamed };

// One route as a family lists it. A handler takes the gateway's state with the call.
struct RouteSpec {
  std::string method;
  std::string pattern;
  Access access = Access::Key;
  std::function<Reply(State&, const Call&)> handler;
  BodyReading body = BodyReading::Whole;
};

// The routes of one resource family. Declare one at namespace scope in the family's file: it
// registers itself while the program starts, and must outlive every `addRoutes`.
class RouteFamily {
 public:
  RouteFamily(std::string name, std::vector<RouteSpec> routes);
  RouteFamily(const RouteFamily&) = delete;
  RouteFamily& operator=(const RouteFamily&) = delete;

  const std::string& name() const { return name_; }
  const std::vector<RouteSpec>& routes() const { return routes_; }

 private:
  std::string name_;
  std::vector<RouteSpec> routes_;
};

// Adds the routes of every family to `router`, their handlers bound to `state`. Families go in
// the order of their names and each family's routes in the order listed, whatever order the
// linker put the files in: where two routes fit one path, the table's order decides which
// methods an Allow header names first, so it must be the same on every build.
void addRoutes(Router& router, State& state);

}  // namespace gateway
