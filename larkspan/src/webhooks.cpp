#include "larkspan/webhooks.hpp"

#include "pipeline.hpp"
#include "query.hpp"
#include "records.hpp"
#include "urls.hpp"

namespace larkspan {

namespace {

Err requireID(const std::string& id) {
  return id.empty() ? localError("invalid_request", "endpoint id is required") : nullptr;
}

std::string endpointPath(const std::string& id) {
  return "/v1/webhooks/" + pathEscape(id);
}

query tenantQuery(std::string_view tenant, const Client& c) {
  query q;
  q.tenant(tenant, c);
  return q;
}

}  // namespace

Result<EndpointWithSecret> WebhooksService::Create(const Context& ctx,
                                                   const CreateWebhookParams& params) const {
  if (params.URL.empty()) return fail(localError("invalid_request", "url is required"));
  const query q = tenantQuery(params.Tenant, *c_);
  Encodable body = [&](Encoder& e) {
    e.beginObject();
    e.key("url");
    e.string(params.URL);
    if (!params.Events.empty()) {
      e.key("events");
      e.beginArray();
      for (const auto& ev : params.Events) e.string(ev);
      e.endArray();
    }
    e.endObject();
  };
  EndpointWithSecret r;
  Decoder into = [&r](JsonValue& data) { return decode::endpointWithSecret(data.v, r); };
  if (Err e = pipeline(*c_).post(ctx, "/v1/webhooks", &q, retryMode::retryNever, &body, &into)) {
    return fail(e);
  }
  return r;
}

Result<std::vector<Endpoint>> WebhooksService::List(const Context& ctx,
                                                    const std::vector<CallOption>& opts) const {
  const query q = tenantQuery(applyCallOptions(opts).tenant, *c_);
  std::optional<std::vector<Endpoint>> list;
  Decoder into = [&list](JsonValue& data) {
    return decode::members(data.v, [&](std::string_view key, od::value& f) -> Err {
      return key == "endpoints" ? decode::list(f, list, decode::endpoint) : nullptr;
    });
  };
  if (Err e = pipeline(*c_).get(ctx, "/v1/webhooks", &q, &into)) return fail(e);
  return list ? std::move(*list) : std::vector<Endpoint>{};
}

Result<Endpoint> WebhooksService::Get(const Context& ctx, const std::string& id,
                                      const std::vector<CallOption>& opts) const {
  if (Err e = requireID(id)) return fail(e);
  const query q = tenantQuery(applyCallOptions(opts).tenant, *c_);
  Endpoint ep;
  Decoder into = [&ep](JsonValue& data) {
    return decode::member(data.v, "endpoint", ep, decode::endpoint);
  };
  if (Err e = pipeline(*c_).get(ctx, endpointPath(id), &q, &into)) return fail(e);
  return ep;
}

Result<Endpoint> WebhooksService::Update(const Context& ctx, const std::string& id,
                                         const UpdateWebhookParams& params) const {
  if (Err e = requireID(id)) return fail(e);
  if (!params.Status.empty() && params.Status != "active" && params.Status != "paused") {
    return fail(localError("invalid_request", "status must be active or paused"));
  }
  const query q = tenantQuery(params.Tenant, *c_);
  Encodable body = [&params](Encoder& e) { params.body(e); };
  Endpoint ep;
  Decoder into = [&ep](JsonValue& data) {
    return decode::member(data.v, "endpoint", ep, decode::endpoint);
  };
  if (Err e = pipeline(*c_).patch(ctx, endpointPath(id), &q, &body, &into)) return fail(e);
  return ep;
}

Err WebhooksService::Delete(const Context& ctx, const std::string& id,
                            const std::vector<CallOption>& opts) const {
  if (Err e = requireID(id)) return e;
  const query q = tenantQuery(applyCallOptions(opts).tenant, *c_);
  // The member is read so that an answer of the wrong shape is still an error; a second delete
  // answers false, which is success all the same.
  bool deleted = false;
  Decoder into = [&deleted](JsonValue& data) {
    return decode::member(data.v, "deleted", deleted, decode::boolean);
  };
  return pipeline(*c_).delete_(ctx, endpointPath(id), &q, &into);
}

Result<EndpointWithSecret> WebhooksService::RotateSecret(
    const Context& ctx, const std::string& id, const std::vector<CallOption>& opts) const {
  if (Err e = requireID(id)) return fail(e);
  const query q = tenantQuery(applyCallOptions(opts).tenant, *c_);
  EndpointWithSecret r;
  Decoder into = [&r](JsonValue& data) { return decode::endpointWithSecret(data.v, r); };
  if (Err e = pipeline(*c_).post(ctx, endpointPath(id) + "/rotate", &q, retryMode::retryNever,
                                 nullptr, &into)) {
    return fail(e);
  }
  return r;
}

Result<TestResult> WebhooksService::Test(const Context& ctx, const std::string& id,
                                         const std::vector<CallOption>& opts) const {
  if (Err e = requireID(id)) return fail(e);
  const query q = tenantQuery(applyCallOptions(opts).tenant, *c_);
  TestResult r;
  Decoder into = [&r](JsonValue& data) { return decode::testResult(data.v, r); };
  if (Err e = pipeline(*c_).post(ctx, endpointPath(id) + "/test", &q, retryMode::retryRateLimited,
                                 nullptr, &into)) {
    return fail(e);
  }
  return r;
}

}  // namespace larkspan
