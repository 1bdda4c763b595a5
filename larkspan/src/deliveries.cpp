// The delivery log and replays. The two routes that take a window read its times in different
// forms: the summary wants RFC 3339, a bulk replay epoch milliseconds.
#include "larkspan/deliveries.hpp"

#include "encode.hpp"
#include "listing.hpp"
#include "urls.hpp"

namespace larkspan {

namespace {

Err requireEndpoint(const std::string& id) {
  return id.empty() ? localError("invalid_request", "endpoint id is required") : nullptr;
}

std::string deliveriesPath(const std::string& endpointID) {
  return "/v1/webhooks/" + pathEscape(endpointID) + "/deliveries";
}

std::string joinStatuses(const std::vector<DeliveryStatus>& statuses) {
  std::string joined;
  for (const auto& s : statuses) joined += (joined.empty() ? "" : ",") + s;
  return joined;
}

}  // namespace

// ---- Records ----------------------------------------------------------------------------

void encode(Encoder& e, const DeliverySummary& d) {
  e.beginObject();
  put::str(e, "delivery_id", d.DeliveryID);
  put::str(e, "event_id", d.EventID);
  put::str(e, "event_type", d.EventType);
  put::str(e, "status", d.Status);
  put::integer(e, "attempt_number", d.AttemptNumber);
  put::integer(e, "next_retry_at", d.NextRetryAt);
  e.key("last_response_status");
  if (d.LastResponseStatus) {
    e.integer(*d.LastResponseStatus);
  } else {
    e.null();
  }
  put::integer(e, "created_at", d.CreatedAt);
  put::integer(e, "updated_at", d.UpdatedAt);
  put::integer(e, "body_expires_at", d.BodyExpiresAt);
  e.endObject();
}

void encode(Encoder& e, const std::vector<DeliverySummary>& list) {
  e.beginArray();
  for (const auto& d : list) encode(e, d);
  e.endArray();
}

void encode(Encoder& e, const FailedDeliveries& f) {
  e.beginObject();
  e.key("deliveries");
  encode(e, f.Deliveries);
  e.key("truncated");
  e.boolean(f.Truncated);
  e.endObject();
}

void encode(Encoder& e, const ReplayResult& r) {
  e.beginObject();
  put::str(e, "delivery_id", r.DeliveryID);
  put::str(e, "status", r.Status);
  e.endObject();
}

void encode(Encoder& e, const BulkReplayResult& r) {
  e.beginObject();
  put::integer(e, "matched", r.Matched);
  put::integer(e, "enqueued", r.Enqueued);
  put::integer(e, "skipped", r.Skipped);
  put::str(e, "next_cursor", r.NextCursor);
  e.endObject();
}

namespace decode {

Err deliverySummary(od::value& v, DeliverySummary& d) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "delivery_id") return string(f, d.DeliveryID);
    if (key == "event_id") return string(f, d.EventID);
    if (key == "event_type") return string(f, d.EventType);
    if (key == "status") return string(f, d.Status);
    if (key == "attempt_number") return integer(f, d.AttemptNumber);
    if (key == "next_retry_at") return integer(f, d.NextRetryAt);
    if (key == "last_response_status") return optInteger(f, d.LastResponseStatus);
    if (key == "created_at") return integer(f, d.CreatedAt);
    if (key == "updated_at") return integer(f, d.UpdatedAt);
    if (key == "body_expires_at") return integer(f, d.BodyExpiresAt);
    return nullptr;
  });
}

Err failedDeliveries(od::value& v, FailedDeliveries& out) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "deliveries") {
      std::optional<std::vector<DeliverySummary>> list;
      if (Err e = decode::list(f, list, deliverySummary)) return e;
      if (list) out.Deliveries = std::move(*list);
      return nullptr;
    }
    if (key == "truncated") return boolean(f, out.Truncated);
    return nullptr;
  });
}

Err replayResult(od::value& v, ReplayResult& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "delivery_id") return string(f, r.DeliveryID);
    if (key == "status") return string(f, r.Status);
    return nullptr;
  });
}

Err bulkReplayResult(od::value& v, BulkReplayResult& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "matched") return integer(f, r.Matched);
    if (key == "enqueued") return integer(f, r.Enqueued);
    if (key == "skipped") return integer(f, r.Skipped);
    if (key == "next_cursor") return string(f, r.NextCursor);
    return nullptr;
  });
}

}  // namespace decode

// ---- Operations -------------------------------------------------------------------------

Result<Page<DeliverySummary>> DeliveriesService::List(const Context& ctx,
                                                      const std::string& endpointID,
                                                      const ListDeliveriesParams& params) const {
  if (Err e = requireEndpoint(endpointID)) return fail(e);
  query q;
  q.tenant(params.Tenant, *c_).setInt("limit", params.Limit).set("cursor", params.Cursor);
  return listPage<DeliverySummary>(*c_, ctx, deliveriesPath(endpointID), q, "deliveries",
                                   decode::deliverySummary);
}

ItemSeq<DeliverySummary> DeliveriesService::All(const Context& ctx, const std::string& endpointID,
                                                const ListDeliveriesParams& params,
                                                const std::vector<IterOption>& opts) const {
  return allPages<DeliverySummary>(
      ctx, params,
      [self = *this, endpointID](const Context& c, const ListDeliveriesParams& p) {
        return self.List(c, endpointID, p);
      },
      opts);
}

Result<FailedDeliveries> DeliveriesService::Summary(const Context& ctx,
                                                    const std::string& endpointID,
                                                    const SummaryParams& params) const {
  if (Err e = requireEndpoint(endpointID)) return fail(e);
  query q;
  q.tenant(params.Tenant, *c_).set("status", joinStatuses(params.Statuses));
  if (!params.Since.isZero()) {
    Time utc = params.Since;
    utc.offset = 0;
    q.set("since", formatRFC3339(utc));
  }
  FailedDeliveries r;
  Decoder into = [&r](JsonValue& data) { return decode::failedDeliveries(data.v, r); };
  if (Err e = pipeline(*c_).get(ctx, deliveriesPath(endpointID) + "/summary", &q, &into)) {
    return fail(e);
  }
  return r;
}

Result<ReplayResult> DeliveriesService::Replay(const Context& ctx, const std::string& endpointID,
                                               const std::string& deliveryID,
                                               const std::vector<CallOption>& opts) const {
  if (endpointID.empty() || deliveryID.empty()) {
    return fail(localError("invalid_request", "endpoint id and delivery id are required"));
  }
  const callOptions o = applyCallOptions(opts);
  query q;
  q.tenant(o.tenant, *c_).setBool("force", o.force);
  ReplayResult r;
  Decoder into = [&r](JsonValue& data) { return decode::replayResult(data.v, r); };
  const std::string path = deliveriesPath(endpointID) + "/" + pathEscape(deliveryID) + "/replay";
  if (Err e = pipeline(*c_).post(ctx, path, &q, retryMode::retryRateLimited, nullptr, &into)) {
    return fail(e);
  }
  return r;
}

Result<BulkReplayResult> DeliveriesService::ReplayAll(const Context& ctx,
                                                      const std::string& endpointID,
                                                      const ReplayAllParams& params) const {
  if (Err e = requireEndpoint(endpointID)) return fail(e);
  if (params.From.isZero()) return fail(localError("invalid_request", "from is required"));
  query q;
  // Sent as they are, whatever the sign: a window before 1970 is the gateway's to refuse.
  q.tenant(params.Tenant, *c_).set("from", std::to_string(unixMillis(params.From)));
  if (!params.To.isZero()) q.set("to", std::to_string(unixMillis(params.To)));
  q.set("status", joinStatuses(params.Statuses))
      .setBool("force", params.Force)
      .setInt("limit", params.Limit)
      .set("cursor", params.Cursor);
  BulkReplayResult r;
  Decoder into = [&r](JsonValue& data) { return decode::bulkReplayResult(data.v, r); };
  const std::string path = deliveriesPath(endpointID) + "/replay";
  if (Err e = pipeline(*c_).post(ctx, path, &q, retryMode::retryRateLimited, nullptr, &into)) {
    return fail(e);
  }
  // A batch that matched nothing moved the replay no further: following its cursor would let a
  // gateway that names a new one every time keep a caller's loop posting for ever.
  if (r.Matched == 0 && !r.NextCursor.empty()) {
    Error e;
    e.Code = "invalid_response";
    e.Message = "the batch matched nothing, yet named a next cursor";
    e.Method = "POST";
    e.Path = path;
    return fail(apiError(std::move(e)));
  }
  return r;
}

}  // namespace larkspan
