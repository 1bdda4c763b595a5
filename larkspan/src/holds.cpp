// Held human-agent messages: reading one, and waiting until it is sent, fails or expires.
#include "calls.hpp"
#include "failures.hpp"
#include "larkspan/messages.hpp"
#include "poll.hpp"
#include "urls.hpp"

namespace larkspan {

namespace {

using namespace std::chrono_literals;

// As long as the gateway keeps a hold waiting for its check.
constexpr Duration kDefaultHoldWait = 15min;

}  // namespace

Result<Hold> MessagesService::GetHold(const Context& ctx, const std::string& holdID,
                                      const std::vector<CallOption>& opts) const {
  if (holdID.empty()) return fail(localError("invalid_request", "hold id is required"));
  return record<Hold>(*c_, ctx, getAt(holdPath(holdID), tenantQuery(*c_, opts)), "hold");
}

Result<Hold> MessagesService::WaitForHold(const Context& ctx, const std::string& holdID,
                                          Duration limit,
                                          const std::vector<CallOption>& opts) const {
  auto hold = GetHold(ctx, holdID, opts);
  if (!hold) return hold;
  // The wait starts once the hold is known.
  pollPacer pacer(*c_, limit > 0ns ? limit : kDefaultHoldWait);
  for (;;) {
    if (hold->Status == "sent") return hold;
    if (hold->Status == "failed") return fail(holdFailureError(holdID, hold->Error));
    if (hold->Status == "expired") return fail(holdExpiredError(holdID));
    auto slept = pacer.wait(ctx);
    if (!slept) return fail(slept.error());
    if (!*slept) {
      return fail(makeErr<HoldTimeoutError>(hold->ID, hold->Status, pacer.elapsed()));
    }
    hold = GetHold(ctx, holdID, opts);
    if (!hold) return hold;
  }
}

}  // namespace larkspan
