#include "larkspan/stats.hpp"

#include "encode.hpp"
#include "pipeline.hpp"
#include "query.hpp"
#include "records.hpp"

namespace larkspan {

// ---- Records ----------------------------------------------------------------------------

void encode(Encoder& e, const EndpointStats& s) {
  e.beginObject();
  put::str(e, "endpoint_id", s.EndpointID);
  put::integer(e, "delivered", s.Delivered);
  put::integer(e, "failed", s.Failed);
  put::integer(e, "dlq", s.DLQ);
  e.endObject();
}

void encode(Encoder& e, const Stats& s) {
  e.beginObject();
  put::integer(e, "messages_24h", s.Messages24h);
  put::integer(e, "dlq_total", s.DLQTotal);
  put::integer(e, "window_hours", s.WindowHours);
  e.key("endpoints");
  if (s.Endpoints) {
    e.beginArray();
    for (const auto& ep : *s.Endpoints) encode(e, ep);
    e.endArray();
  } else {
    e.null();
  }
  e.endObject();
}

namespace decode {

Err endpointStats(od::value& v, EndpointStats& s) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "endpoint_id") return string(f, s.EndpointID);
    if (key == "delivered") return integer(f, s.Delivered);
    if (key == "failed") return integer(f, s.Failed);
    if (key == "dlq") return integer(f, s.DLQ);
    return nullptr;
  });
}

Err stats(od::value& v, Stats& s) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "messages_24h") return integer(f, s.Messages24h);
    if (key == "dlq_total") return integer(f, s.DLQTotal);
    if (key == "window_hours") return integer(f, s.WindowHours);
    if (key == "endpoints") return list(f, s.Endpoints, endpointStats);
    return nullptr;
  });
}

}  // namespace decode

// ---- Operations -------------------------------------------------------------------------

Result<Stats> StatsService::Get(const Context& ctx, const std::vector<CallOption>& opts) const {
  query q;
  q.tenant(applyCallOptions(opts).tenant, *c_);
  Stats s;
  Decoder into = [&s](JsonValue& data) { return decode::stats(data.v, s); };
  if (Err e = pipeline(*c_).get(ctx, "/v1/stats", &q, &into)) return fail(e);
  return s;
}

}  // namespace larkspan
