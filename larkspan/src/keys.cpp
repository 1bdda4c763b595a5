#include "larkspan/keys.hpp"

#include "encode.hpp"
#include "pipeline.hpp"
#include "query.hpp"
#include "records.hpp"
#include "urls.hpp"

namespace larkspan {

// ---- Records ----------------------------------------------------------------------------

void encode(Encoder& e, const CreatedKey& k) {
  e.beginObject();
  put::str(e, "id", k.ID);
  put::str(e, "prefix", k.Prefix);
  put::str(e, "secret", k.Secret);
  put::str(e, "scope", k.Scope);
  put::str(e, "label", k.Label);
  put::time(e, "created_at", k.CreatedAt);
  e.endObject();
}

void encode(Encoder& e, const Key& k) {
  e.beginObject();
  put::str(e, "id", k.ID);
  put::str(e, "prefix", k.Prefix);
  put::str(e, "scope", k.Scope);
  put::str(e, "label", k.Label);
  put::str(e, "status", k.Status);
  put::time(e, "created_at", k.CreatedAt);
  put::optTime(e, "last_used", k.LastUsed);
  e.endObject();
}

void encode(Encoder& e, const std::vector<Key>& list) {
  e.beginArray();
  for (const auto& k : list) encode(e, k);
  e.endArray();
}

namespace decode {

Err createdKey(od::value& v, CreatedKey& k) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, k.ID);
    if (key == "prefix") return string(f, k.Prefix);
    if (key == "secret") return string(f, k.Secret);
    if (key == "scope") return string(f, k.Scope);
    if (key == "label") return string(f, k.Label);
    if (key == "created_at") return time(f, k.CreatedAt);
    return nullptr;
  });
}

Err keyRecord(od::value& v, Key& k) {
  return members(v, [&](std::string_view name, od::value& f) -> Err {
    if (name == "id") return string(f, k.ID);
    if (name == "prefix") return string(f, k.Prefix);
    if (name == "scope") return string(f, k.Scope);
    if (name == "label") return string(f, k.Label);
    if (name == "status") return string(f, k.Status);
    if (name == "created_at") return time(f, k.CreatedAt);
    if (name == "last_used") return optTime(f, k.LastUsed);
    return nullptr;
  });
}

}  // namespace decode

// ---- Operations -------------------------------------------------------------------------

Result<CreatedKey> KeysService::Create(const Context& ctx, const CreateKeyParams& params) const {
  query q;
  q.tenant(params.Tenant, *c_);
  Encodable body = [&params](Encoder& e) {
    e.beginObject();
    put::strIf(e, "scope", params.Scope);
    put::strIf(e, "label", params.Label);
    e.endObject();
  };
  CreatedKey k;
  Decoder into = [&k](JsonValue& data) { return decode::createdKey(data.v, k); };
  if (Err e = pipeline(*c_).post(ctx, "/v1/keys", &q, retryMode::retryNever, &body, &into)) {
    return fail(e);
  }
  return k;
}

Result<std::vector<Key>> KeysService::List(const Context& ctx,
                                           const std::vector<CallOption>& opts) const {
  query q;
  q.tenant(applyCallOptions(opts).tenant, *c_);
  std::optional<std::vector<Key>> list;
  Decoder into = [&list](JsonValue& data) {
    return decode::member(data.v, "keys", list,
                          [](od::value& f, std::optional<std::vector<Key>>& out) {
                            return decode::list(f, out, decode::keyRecord);
                          });
  };
  if (Err e = pipeline(*c_).get(ctx, "/v1/keys", &q, &into)) return fail(e);
  return list ? std::move(*list) : std::vector<Key>{};
}

Err KeysService::Revoke(const Context& ctx, const std::string& id,
                        const std::vector<CallOption>& opts) const {
  if (id.empty()) return localError("invalid_request", "key id is required");
  query q;
  q.tenant(applyCallOptions(opts).tenant, *c_);
  // Read so that an answer of the wrong shape is still an error; its value changes nothing, as
  // a second revoke succeeds too.
  bool revoked = false;
  Decoder into = [&revoked](JsonValue& data) {
    return decode::member(data.v, "revoked", revoked, decode::boolean);
  };
  return pipeline(*c_).delete_(ctx, "/v1/keys/" + pathEscape(id), &q, &into);
}

}  // namespace larkspan
