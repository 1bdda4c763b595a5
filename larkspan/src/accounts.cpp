#include "larkspan/accounts.hpp"

#include "calls.hpp"
#include "urls.hpp"

namespace larkspan {

Result<std::vector<Account>> AccountsService::List(const Context& ctx,
                                                   const std::vector<CallOption>& opts) const {
  return unpagedList<Account>(*c_, ctx, getAt("/v1/accounts", tenantQuery(*c_, opts)), "accounts");
}

Err AccountsService::Disconnect(const Context& ctx, const std::string& accountKey,
                                const std::vector<CallOption>& opts) const {
  if (accountKey.empty()) return localError("invalid_request", "account key is required");
  return acknowledged(*c_, ctx,
                      deleteAt("/v1/accounts/" + pathEscape(accountKey), tenantQuery(*c_, opts)),
                      "disconnected");
}

}  // namespace larkspan
