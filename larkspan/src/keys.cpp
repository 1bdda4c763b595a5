/*
 * Creates, lists and revokes keys, each call carrying the query that tenantQuery builds from the
 * client and the call's tenant or options.
 */
#include "larkspan/keys.hpp"

#include "calls.hpp"
#include "urls.hpp"

namespace larkspan {

Result<CreatedKey> KeysService::Create(const Context& ctx, const CreateKeyParams& params) const {
  // Sent with retryNever because a repeated POST could create a second key.
  return record<CreatedKey>(*c_, ctx,
                            postTo("/v1/keys", tenantQuery(*c_, params.Tenant),
                                   retryMode::retryNever, rec::body(params)));
}

Result<std::vector<Key>> KeysService::List(const Context& ctx,
                                           const std::vector<CallOption>& opts) const {
  return unpagedList<Key>(*c_, ctx, getAt("/v1/keys", tenantQuery(*c_, opts)), "keys");
}

Err KeysService::Revoke(const Context& ctx, const std::string& id,
                        const std::vector<CallOption>& opts) const {
  // Runs before the path is built, since an empty id would turn the target into /v1/keys/.
  if (Err e = requireID("key", id)) return e;
  return acknowledged(*c_, ctx, deleteAt("/v1/keys/" + pathEscape(id), tenantQuery(*c_, opts)),
                      "revoked");
}

}  // namespace larkspan
