#include "larkspan/accounts.hpp"

#include "encode.hpp"
#include "pipeline.hpp"
#include "query.hpp"
#include "records.hpp"
#include "urls.hpp"

namespace larkspan {

// ---- Records ----------------------------------------------------------------------------

void encode(Encoder& e, const Account& a) {
  e.beginObject();
  put::str(e, "account_key", a.AccountKey);
  put::str(e, "platform", a.Platform);
  put::str(e, "external_id", a.ExternalID);
  put::str(e, "handle", a.Handle);
  put::optStr(e, "display_name", a.DisplayName);
  put::optStr(e, "page_id", a.PageID);
  put::str(e, "status", a.Status);
  put::optStr(e, "refresh_error", a.RefreshError);
  put::optTime(e, "last_refreshed_at", a.LastRefreshedAt);
  e.endObject();
}

void encode(Encoder& e, const std::vector<Account>& list) {
  e.beginArray();
  for (const auto& a : list) encode(e, a);
  e.endArray();
}

namespace decode {

Err account(od::value& v, Account& a) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "account_key") return string(f, a.AccountKey);
    if (key == "platform") return string(f, a.Platform);
    if (key == "external_id") return string(f, a.ExternalID);
    if (key == "handle") return string(f, a.Handle);
    if (key == "display_name") return optString(f, a.DisplayName);
    if (key == "page_id") return optString(f, a.PageID);
    if (key == "status") return string(f, a.Status);
    if (key == "refresh_error") return optString(f, a.RefreshError);
    if (key == "last_refreshed_at") return optTime(f, a.LastRefreshedAt);
    return nullptr;
  });
}

}  // namespace decode

// ---- Operations -------------------------------------------------------------------------

Result<std::vector<Account>> AccountsService::List(const Context& ctx,
                                                   const std::vector<CallOption>& opts) const {
  query q;
  q.tenant(applyCallOptions(opts).tenant, *c_);
  std::optional<std::vector<Account>> list;
  Decoder into = [&list](JsonValue& data) {
    return decode::member(data.v, "accounts", list,
                          [](od::value& f, std::optional<std::vector<Account>>& out) {
                            return decode::list(f, out, decode::account);
                          });
  };
  if (Err e = pipeline(*c_).get(ctx, "/v1/accounts", &q, &into)) return fail(e);
  return list ? std::move(*list) : std::vector<Account>{};
}

Err AccountsService::Disconnect(const Context& ctx, const std::string& accountKey,
                                const std::vector<CallOption>& opts) const {
  if (accountKey.empty()) return localError("invalid_request", "account key is required");
  query q;
  q.tenant(applyCallOptions(opts).tenant, *c_);
  // Read so that an answer of the wrong shape is still an error; its value changes nothing.
  bool disconnected = false;
  Decoder into = [&disconnected](JsonValue& data) {
    return decode::member(data.v, "disconnected", disconnected, decode::boolean);
  };
  return pipeline(*c_).delete_(ctx, "/v1/accounts/" + pathEscape(accountKey), &q, &into);
}

}  // namespace larkspan
