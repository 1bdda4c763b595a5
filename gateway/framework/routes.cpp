#include "gateway/framework/routes.hpp"

#include <algorithm>

namespace gateway {
namespace {

// Filled while the program starts, before any gateway runs; built on first use, so that a
// family in any file finds it ready whatever order the files are started in.
std::vector<const RouteFamily*>& registeredFamilies() {
  static std::vector<const RouteFamily*> families;
  return families;
}

}  // namespace

RouteFamily::RouteFamily(std::string name, std::vector<RouteSpec> routes)
    : name_(std::move(name)), routes_(std::move(routes)) {
  registeredFamilies().push_back(this);
}

void addRoutes(Router& router, State& state) {
  std::vector<const RouteFamily*> families = registeredFamilies();
  // Names are unique, so a plain sort fixes the order. (Not stable_sort: with libstdc++ 12 in
  // C++23 it calls the deprecated std::get_temporary_buffer, which clang reports.)
  std::ranges::sort(families, {}, &RouteFamily::name);
  for (const RouteFamily* family : families) {
    for (const RouteSpec& spec : family->routes()) {
      Handler handler = [&state, bound = spec.handler](const Call& call) {
        return bound(state, call);
      };
      if (spec.body == BodyReading::Streamed) {
        router.addStreamed(spec.method, spec.pattern, spec.access, std::move(handler));
      } else {
        router.add(spec.method, spec.pattern, spec.access, std::move(handler));
      }
    }
  }
}

}  // namespace gateway
