// The delivery log and replays. The two routes that take a window read its times in different
// forms: the summary wants RFC 3339, a bulk replay epoch milliseconds.
#include "larkspan/deliveries.hpp"

#include "calls.hpp"
#include "urls.hpp"

namespace larkspan {

namespace {

// An empty id is not rejected here and would leave an empty path segment, so each caller checks
// the id before building the path.
std::string deliveriesPath(const std::string& endpointID) {
  return "/v1/webhooks/" + pathEscape(endpointID) + "/deliveries";
}

// Joins with commas and no trailing one: "a" and "b" give "a,b", one status gives itself, and an
// empty list gives an empty string.
std::string joinStatuses(const std::vector<DeliveryStatus>& statuses) {
  std::string joined;
  for (const auto& s : statuses) joined += (joined.empty() ? "" : ",") + s;
  return joined;
}

}  // namespace

Result<Page<DeliverySummary>> DeliveriesService::List(const Context& ctx,
                                                      const std::string& endpointID,
                                                      const ListDeliveriesParams& params) const {
  if (Err e = requireID("endpoint", endpointID)) return fail(e);
  return page<DeliverySummary>(*c_, ctx, getAt(deliveriesPath(endpointID), pageQuery(*c_, params)),
                               "deliveries");
}

ItemSeq<DeliverySummary> DeliveriesService::All(const Context& ctx, const std::string& endpointID,
                                                const ListDeliveriesParams& params,
                                                const std::vector<IterOption>& opts) const {
  // The lambda owns copies of the service object and the id, because a reference to endpointID
  // could dangle once this call has returned. Each page goes through List, so an empty id comes
  // back as List's error rather than being checked here.
  auto list = [self = *this, endpointID](const Context& c, const ListDeliveriesParams& p) {
    return self.List(c, endpointID, p);
  };
  return allPages<DeliverySummary>(ctx, params, std::move(list), opts);
}

Result<FailedDeliveries> DeliveriesService::Summary(const Context& ctx,
                                                    const std::string& endpointID,
                                                    const SummaryParams& params) const {
  if (Err e = requireID("endpoint", endpointID)) return fail(e);
  query q = tenantQuery(*c_, params.Tenant);
  q.set("status", joinStatuses(params.Statuses));
  if (!params.Since.isZero()) {
    // The parameters are const, so the offset is cleared on a copy. A zero Since adds no "since"
    // to the query at all.
    Time utc = params.Since;
    utc.offset = 0;
    q.set("since", formatRFC3339(utc));
  }
  return record<FailedDeliveries>(*c_, ctx,
                                  getAt(deliveriesPath(endpointID) + "/summary", std::move(q)));
}

Result<ReplayResult> DeliveriesService::Replay(const Context& ctx, const std::string& endpointID,
                                               const std::string& deliveryID,
                                               const std::vector<CallOption>& opts) const {
  // Both ids become path segments, so either one being empty fails here, before a request is
  // built.
  if (endpointID.empty() || deliveryID.empty()) {
    return fail(localError("invalid_request", "endpoint id and delivery id are required"));
  }
  // The options are read twice: tenantQuery starts the query from them, and applyCallOptions
  // supplies the force flag.
  query q = tenantQuery(*c_, opts);
  q.setBool("force", applyCallOptions(opts).force);
  std::string path = deliveriesPath(endpointID) + "/" + pathEscape(deliveryID) + "/replay";
  return record<ReplayResult>(*c_, ctx,
                              postTo(std::move(path), std::move(q), retryMode::retryRateLimited));
}

Result<BulkReplayResult> DeliveriesService::ReplayAll(const Context& ctx,
                                                      const std::string& endpointID,
                                                      const ReplayAllParams& params) const {
  if (Err e = requireID("endpoint", endpointID)) return fail(e);
  // The start of the window is mandatory, while a zero To below just leaves "to" out of the query.
  if (params.From.isZero()) return fail(localError("invalid_request", "from is required"));
  query q = pageQuery(*c_, params);
  // Sent as they are, whatever the sign: a window before 1970 is the gateway's to refuse.
  q.set("from", std::to_string(unixMillis(params.From)));
  if (!params.To.isZero()) q.set("to", std::to_string(unixMillis(params.To)));
  q.set("status", joinStatuses(params.Statuses)).setBool("force", params.Force);
  // Kept as a named constant and not moved into postTo, because the error built below reports the
  // same path.
  const std::string path = deliveriesPath(endpointID) + "/replay";
  auto r =
      record<BulkReplayResult>(*c_, ctx, postTo(path, std::move(q), retryMode::retryRateLimited));
  // A batch that matched nothing moved the replay no further: following its cursor would let a
  // gateway that names a new one every time keep a caller's loop posting for ever.
  if (r && r->Matched == 0 && !r->NextCursor.empty()) {
    // Reached only after a successful call. Zero matches with an empty cursor is a normal end and
    // is returned as is; three matches with a cursor is too, and the caller can go on from it.
    Error e;
    e.Code = "invalid_response";
    e.Message = "the batch matched nothing, yet named a next cursor";
    e.Method = "POST";
    e.Path = path;
    return fail(apiError(std::move(e)));
  }
  // A failed call also leaves here, with its own error unchanged.
  return r;
}

}  // namespace larkspan
