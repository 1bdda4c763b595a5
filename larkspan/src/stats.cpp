/*
 * Fetches stats through the shared call helpers.
 */
#include "larkspan/stats.hpp"

#include "calls.hpp"

namespace larkspan {

// The tenant query draws on both client and opts.
Result<Stats> StatsService::Get(const Context& ctx, const std::vector<CallOption>& opts) const {
  return record<Stats>(*c_, ctx, getAt("/v1/stats", tenantQuery(*c_, opts)));
}

}  // namespace larkspan
