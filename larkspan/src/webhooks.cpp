/*
 * Turns each webhook operation into a request under /v1/webhooks and its reply into a typed result
 * or an error. Arguments that can be judged locally are checked first, so a bad one returns before
 * any request is built. What passes becomes a path, a tenant query and sometimes a body, which go
 * with the client and the caller's context to a shared call helper. The POST calls also choose
 * their own retry mode.
 */
#include "larkspan/webhooks.hpp"

#include "calls.hpp"
#include "urls.hpp"

namespace larkspan {

void UpdateWebhookParams::body(Encoder& e) const {
  rec::write(e, *this);
}

namespace {

// Only the id is escaped. Callers append suffixes such as /rotate afterwards, so their slash still
// separates segments.
std::string endpointPath(const std::string& id) {
  return "/v1/webhooks/" + pathEscape(id);
}

}  // namespace

Result<EndpointWithSecret> WebhooksService::Create(const Context& ctx,
                                                   const CreateWebhookParams& params) const {
  if (params.URL.empty()) return fail(localError("invalid_request", "url is required"));
  // No member name is passed, unlike in Get, because EndpointWithSecret reads "endpoint" and
  // "signing_secret" itself. Repeating a create whose reply was lost could make a second endpoint,
  // hence retryNever.
  return record<EndpointWithSecret>(*c_, ctx,
                                    postTo("/v1/webhooks", tenantQuery(*c_, params.Tenant),
                                           retryMode::retryNever, rec::body(params)));
}

Result<std::vector<Endpoint>> WebhooksService::List(const Context& ctx,
                                                    const std::vector<CallOption>& opts) const {
  return unpagedList<Endpoint>(*c_, ctx, getAt("/v1/webhooks", tenantQuery(*c_, opts)),
                               "endpoints");
}

Result<Endpoint> WebhooksService::Get(const Context& ctx, const std::string& id,
                                      const std::vector<CallOption>& opts) const {
  if (Err e = requireID("endpoint", id)) return fail(e);
  return record<Endpoint>(*c_, ctx, getAt(endpointPath(id), tenantQuery(*c_, opts)), "endpoint");
}

Result<Endpoint> WebhooksService::Update(const Context& ctx, const std::string& id,
                                         const UpdateWebhookParams& params) const {
  if (Err e = requireID("endpoint", id)) return fail(e);
  // An empty status passes, as it means no change was asked for. The comparison is exact, so
  // "Active" is refused.
  if (!params.Status.empty() && params.Status != "active" && params.Status != "paused") {
    return fail(localError("invalid_request", "status must be active or paused"));
  }
  return record<Endpoint>(
      *c_, ctx, patchAt(endpointPath(id), tenantQuery(*c_, params.Tenant), rec::body(params)),
      "endpoint");
}

Err WebhooksService::Delete(const Context& ctx, const std::string& id,
                            const std::vector<CallOption>& opts) const {
  if (Err e = requireID("endpoint", id)) return e;
  return acknowledged(*c_, ctx, deleteAt(endpointPath(id), tenantQuery(*c_, opts)), "deleted");
}

Result<EndpointWithSecret> WebhooksService::RotateSecret(
    const Context& ctx, const std::string& id, const std::vector<CallOption>& opts) const {
  if (Err e = requireID("endpoint", id)) return fail(e);
  // A repeated rotation could replace a secret the caller never saw, hence retryNever.
  return record<EndpointWithSecret>(
      *c_, ctx,
      postTo(endpointPath(id) + "/rotate", tenantQuery(*c_, opts), retryMode::retryNever));
}

Result<TestResult> WebhooksService::Test(const Context& ctx, const std::string& id,
                                         const std::vector<CallOption>& opts) const {
  if (Err e = requireID("endpoint", id)) return fail(e);
  return record<TestResult>(
      *c_, ctx,
      postTo(endpointPath(id) + "/test", tenantQuery(*c_, opts), retryMode::retryRateLimited));
}

}  // namespace larkspan
