/*
 * Asks for a realtime ticket in one tenant-scoped call, marked retryNever so that it is not sent
 * twice.
 */
#include "larkspan/realtime.hpp"

#include "calls.hpp"

namespace larkspan {

Result<RealtimeTicket> RealtimeService::Ticket(const Context& ctx,
                                               const std::vector<CallOption>& opts) const {
  return record<RealtimeTicket>(
      *c_, ctx, postTo("/v1/realtime/ticket", tenantQuery(*c_, opts), retryMode::retryNever));
}

}  // namespace larkspan
