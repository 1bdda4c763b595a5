#include "larkspan/realtime.hpp"

#include "encode.hpp"
#include "pipeline.hpp"
#include "query.hpp"
#include "records.hpp"

namespace larkspan {

// ---- Records ----------------------------------------------------------------------------

Time RealtimeTicket::ExpiresTime() const {
  return inLocalZone(timeFromUnixMillis(ExpiresAt));
}

void encode(Encoder& e, const RealtimeTicket& t) {
  e.beginObject();
  put::str(e, "ticket", t.Ticket);
  put::integer(e, "expires_at", t.ExpiresAt);
  put::integer(e, "expires_in_ms", t.ExpiresInMS);
  e.endObject();
}

namespace decode {

Err realtimeTicket(od::value& v, RealtimeTicket& t) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "ticket") return string(f, t.Ticket);
    if (key == "expires_at") return integer(f, t.ExpiresAt);
    if (key == "expires_in_ms") return integer(f, t.ExpiresInMS);
    return nullptr;
  });
}

}  // namespace decode

// ---- Operations -------------------------------------------------------------------------

Result<RealtimeTicket> RealtimeService::Ticket(const Context& ctx,
                                               const std::vector<CallOption>& opts) const {
  query q;
  q.tenant(applyCallOptions(opts).tenant, *c_);
  RealtimeTicket t;
  Decoder into = [&t](JsonValue& data) { return decode::realtimeTicket(data.v, t); };
  if (Err e = pipeline(*c_).post(ctx, "/v1/realtime/ticket", &q, retryMode::retryNever, nullptr,
                                 &into)) {
    return fail(e);
  }
  return t;
}

}  // namespace larkspan
