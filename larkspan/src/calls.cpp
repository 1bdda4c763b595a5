/*
 * Builds the requests of the service operations and hands them to the pipeline. The builders fix
 * the method and the retry mode, so an operation chooses only a POST's mode. The helpers then give
 * the argument check, the tenant query and the plain acknowledgement.
 */
#include "calls.hpp"

namespace larkspan {

request getAt(std::string path, query q) {
  return {"GET", std::move(path), std::move(q), retryMode::retryIdempotent, nullptr};
}

request postTo(std::string path, query q, retryMode mode, Encodable body) {
  return {"POST", std::move(path), std::move(q), mode, std::move(body)};
}

request patchAt(std::string path, query q, Encodable body) {
  return {"PATCH", std::move(path), std::move(q), retryMode::retryNever, std::move(body)};
}

request deleteAt(std::string path, query q) {
  return {"DELETE", std::move(path), std::move(q), retryMode::retryNever, nullptr};
}

Err requireID(std::string_view what, const std::string& id) {
  return id.empty() ? localError("invalid_request", std::string(what) + " id is required")
                    : nullptr;
}

query tenantQuery(const Client& c, std::string_view own) {
  query q;
  q.tenant(own, c);
  return q;
}

// Only the tenant is taken from the options; an operation that needs the others applies them
// itself, as Get of a conversation does.
query tenantQuery(const Client& c, const std::vector<CallOption>& opts) {
  return tenantQuery(c, applyCallOptions(opts).tenant);
}

Err exchange(const Client& c, const Context& ctx, const request& r, const Decoder* into) {
  return pipeline(c).do_(ctx, r.method, r.path, &r.q, r.mode, r.body ? &r.body : nullptr, into);
}

Err acknowledged(const Client& c, const Context& ctx, const request& r, std::string_view member) {
  bool done = false;
  Decoder into = [&done, member](JsonValue& data) {
    return decode::members(data.v, [&](std::string_view key, od::value& f) -> Err {
      // Other members pass unread, and an answer without this member is no error here.
      return key == member ? decode::boolean(f, done) : nullptr;
    });
  };
  return exchange(c, ctx, r, &into);
}

}  // namespace larkspan
