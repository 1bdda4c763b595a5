// An endpoint's delivery log: pages of it newest first, one delivery, replaying one or every
// failing delivery of a time window in bounded batches, and the summary of recent failures.
#include <algorithm>
#include <set>

#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/model/paging.hpp"
#include "gateway/routes/audit.hpp"
#include "gateway/routes/webhooks.hpp"
#include "gateway/workers/delivery_worker.hpp"

namespace gateway {
namespace {

using namespace std::chrono_literals;

// The product is 86,400,000, which still fits in an int before it is widened.
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;

Reply deliveryNotFound(std::string_view id) {
  return fail(404, "delivery_not_found", "no delivery " + quotedId(id) + " of this endpoint");
}

// Deliveries of all endpoints share one map, so finding the id is not enough: one that belongs to
// another endpoint gives null, and the caller answers as for an unknown id.
Delivery* deliveryOf(StoreData& data, const Endpoint& endpoint, std::string_view id) {
  auto found = data.webhooks.deliveries.find(std::string(id));
  if (found == data.webhooks.deliveries.end() || found->second.endpointId != endpoint.id) {
    return nullptr;
  }
  return &found->second;
}

using StatusSet = std::set<DeliveryStatus>;

// `status`: names separated by commas; `fallback` when absent or empty.
std::expected<StatusSet, Reply> statusParam(const Call& call, StatusSet fallback) {
  std::string text = call.queryValue("status");
  if (text.empty()) return fallback;
  StatusSet statuses;
  std::size_t start = 0;
  // With `<=`, a trailing comma gives one more, empty name, which is skipped. For "dlq, failed"
  // the first name is cut at 0 to 3, start becomes 4, and " failed" loses its blank; then start
  // passes the size and the loop ends.
  while (start <= text.size()) {
    std::size_t comma = std::min(text.find(',', start), text.size());
    std::string name = text.substr(start, comma - start);
    std::erase(name, ' ');
    if (!name.empty()) {
      auto status = deliveryStatusNamed(name);
      if (!status) {
        return std::unexpected(invalidRequest("unknown delivery status " + quotedId(name),
                                              "pick from pending, attempting, retrying, delivered, "
                                              "failed, blocked, dlq"));
      }
      statuses.insert(*status);
    }
    start = comma + 1;
  }
  // Text made only of commas and blanks names nothing and counts as absent.
  return statuses.empty() ? fallback : statuses;
}

// The statuses in one fixed text, for a cursor's seal.
std::string statusText(const StatusSet& statuses) {
  std::string text;
  // A set iterates in one order without duplicates, so "failed,dlq" and "dlq,failed,dlq" give the
  // same text, and a cursor does not depend on how the client ordered the names.
  for (DeliveryStatus status : statuses) text += std::string(deliveryStatusName(status)) + ",";
  return text;
}

// Epoch milliseconds as digits; none for anything else.
std::optional<std::int64_t> millisParam(const std::string& text) {
  // Fifteen digits stay below 10^15, far inside 64 bits, so the loop below cannot overflow.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// RFC 3339 ("2025-03-14T15:09:26.5+01:00") as epoch milliseconds; none for any other text.
std::optional<std::int64_t> parseRfc3339(std::string_view text) {
  // Reads exactly `count` digits at a fixed place, and gives none if the text ends too early or
  // holds anything else there.
  auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
       s = digits(17, 2);
  // The digit checks come first: once the seconds at 17 and 18 were read, the text has at least 19
  // characters, so the separators can be indexed. Second 60, a leap second, is let through and
  // counts as the first second of the next minute.
  if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' || *h > 23 ||
      *mi > 59 || *s > 60) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year{*y},
                                   std::chrono::month{static_cast<unsigned>(*mo)},
                                   std::chrono::day{static_cast<unsigned>(*d)}};
  // Refuses days that the calendar lacks, such as 30 February or month 13.
  if (!date.ok()) return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t first = ++at;
    std::int64_t scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // The scale falls 100, 10, 1, 0, so digits after the third add nothing: ".5" gives 500 and
      // ".1239" gives 123, cut and not rounded.
      millis += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A dot needs at least one digit after it and at most nine.
    if (at == first || at - first > 9) return std::nullopt;
  }
  int offsetMinutes = 0;
  std::string_view zone = text.substr(std::min(at, text.size()));
  if (zone == "Z" || zone == "z") {
    offsetMinutes = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-' || zone[0] == ' ') &&
             zone[3] == ':') {
    // A "+" the client left unescaped arrives as a blank.
    auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-01:30" is -90, not -60 + 30.
    offsetMinutes = (zone[0] == '-' ? -1 : 1) * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  // Local time minus its offset is UTC: 15:09:26 at +01:00 becomes 14:09:26.
  auto seconds = std::chrono::sys_days{date}.time_since_epoch() + std::chrono::hours(*h) +
                 std::chrono::minutes(*mi) + std::chrono::seconds(*s) -
                 std::chrono::minutes(offsetMinutes);
  return std::chrono::duration_cast<std::chrono::milliseconds>(seconds).count() + millis;
}

// Lists and the summary pass `full` as false and leave out the endpoint id, the last error and the
// response excerpt; getDelivery passes true.
void writeDelivery(JsonWriter& out, const Delivery& delivery, bool full) {
  out.beginObject(delivery.id);
  out.key("delivery_id").string(delivery.id);
  out.key("event_id").string(delivery.eventId);
  out.key("event_type").string(delivery.eventType);
  out.key("status").string(deliveryStatusName(delivery.status));
  out.key("attempt_number").number(delivery.attemptNumber);
  out.key("next_retry_at").number(delivery.nextRetryAt);
  out.optionalKey("last_response_status");
  if (delivery.lastResponseStatus) {
    out.number(*delivery.lastResponseStatus);
  } else {
    out.null();
  }
  out.key("created_at").number(delivery.createdAt);
  out.key("updated_at").number(delivery.updatedAt);
  out.key("body_expires_at").number(delivery.bodyExpiresAt);
  if (full) {
    out.key("endpoint_id").string(delivery.endpointId);
    // Empty text is stored where there is nothing to tell, and is answered as null.
    auto text = [](const std::string& value) {
      return value.empty() ? std::nullopt : std::optional(value);
    };
    out.optionalKey("last_error").stringOrNull(text(delivery.lastError));
    out.optionalKey("response_excerpt").stringOrNull(text(delivery.responseExcerpt));
  }
  out.endObject();
}

Reply listDeliveries(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    // The fallback is an empty set, which the filter below reads as every status, while the replay
    // and the summary fall back to failing ones.
    auto statuses = statusParam(call, {});
    if (!statuses) return statuses.error();
    auto query = listQuery(call, data, state.cursors, CursorList::Deliveries, id,
                           "status=" + statusText(*statuses));
    if (!query) return query.error();
    // Settling comes before any row is read, so the status filter and the answer both work on the
    // statuses it leaves. This is why even the reading routes here take the store for writing.
    settleDeliveries(data.webhooks, nowMillis(state));
    const Endpoint* endpoint = endpointOf(data, workspace, id, false);
    if (!endpoint) return endpointNotFound(id);
    Page<Delivery> page =
        takePage(endpoint->log, query->start, query->limit, [&](const Delivery& delivery) {
          return statuses->empty() || statuses->contains(delivery.status);
        });
    JsonWriter out = call.writer();
    out.beginObject().key("deliveries").beginArray();
    for (const Delivery* delivery : page.rows) writeDelivery(out, *delivery, false);
    out.endArray();
    out.key("next_cursor")
        .string(nextCursor(state.cursors, CursorList::Deliveries, *query, page.next));
    return okText(out.endObject().take());
  });
}

Reply getDelivery(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  const std::string& deliveryId = call.params.at("deliveryId");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    settleDeliveries(data.webhooks, nowMillis(state));
    const Endpoint* endpoint = endpointOf(data, workspace, id, false);
    if (!endpoint) return endpointNotFound(id);
    const Delivery* delivery = deliveryOf(data, *endpoint, deliveryId);
    if (!delivery) return deliveryNotFound(deliveryId);
    JsonWriter out = call.writer();
    out.beginObject().key("delivery");
    writeDelivery(out, *delivery, true);
    return okText(out.endObject().take());
  });
}

// Queues the delivery again with a fresh attempt budget; the receiver sees the same event id.
void requeue(Webhooks& hooks, const State& state, Delivery& delivery) {
  delivery.status = DeliveryStatus::Pending;
  // Only the budget starts over; attemptNumber is left as it is. The fields are set before
  // scheduleDelivery, which is handed the delivery in its new state.
  delivery.budgetUsed = 0;
  delivery.nextRetryAt = 0;
  delivery.updatedAt = nowMillis(state);
  scheduleDelivery(hooks, state, delivery);
}

Reply replayOne(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  const std::string& deliveryId = call.params.at("deliveryId");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    auto force = flagParam(call, "force");
    if (!force) return force.error();
    settleDeliveries(data.webhooks, nowMillis(state));
    Endpoint* endpoint = endpointOf(data, workspace, id, true);
    if (!endpoint) return endpointNotFound(id);
    Delivery* delivery = deliveryOf(data, *endpoint, deliveryId);
    if (!delivery) return deliveryNotFound(deliveryId);
    // Checked before `force` is considered: force does not lift this refusal, nor the one for a
    // body that is gone, since there would be nothing to send.
    if (delivery->status == DeliveryStatus::Attempting) {
      return fail(409, "replay_conflict", "the delivery is being attempted right now",
                  "replay it once the attempt has ended");
    }
    if (delivery->status == DeliveryStatus::Delivered && !*force) {
      return fail(409, "replay_conflict", "the delivery already succeeded",
                  "force=true sends it again; the receiver sees the same event id twice");
    }
    if (!delivery->bodyKept()) {
      return fail(410, "replay_expired", "the event body of this delivery is no longer kept",
                  "bodies are kept for 7 days");
    }
    requeue(data.webhooks, state, *delivery);
    // Reached only when the replay was queued, so a refused one leaves no entry in the trail.
    recordAudit(data, call, state.now(), workspace, "delivery.replayed", delivery->id);
    JsonWriter out = call.writer();
    out.beginObject().key("delivery_id").string(delivery->id);
    out.key("status").string(deliveryStatusName(delivery->status));
    return okText(out.endObject().take());
  });
}

Reply replayAll(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    std::string fromText = call.queryValue("from");
    std::string toText = call.queryValue("to");
    if (fromText.empty()) return invalidRequest("from is required", "epoch milliseconds");
    std::optional<std::int64_t> from = millisParam(fromText);
    // An absent `to` means now, read afresh for each batch. That adds no rows to a later batch,
    // because the cursor only leads on to older ones.
    std::optional<std::int64_t> to = toText.empty() ? nowMillis(state) : millisParam(toText);
    if (!from || !to) return invalidRequest("from and to must be epoch milliseconds");
    auto force = flagParam(call, "force");
    if (!force) return force.error();
    auto statuses = statusParam(call, {DeliveryStatus::Dlq, DeliveryStatus::Failed});
    if (!statuses) return statuses.error();
    // Judged by the statuses asked for, before any row is read, so the request is refused even if
    // no delivered row lies in the window.
    if (statuses->contains(DeliveryStatus::Delivered) && !*force) {
      return fail(409, "replay_conflict", "replaying delivered deliveries needs force",
                  "add force=true; receivers then see those event ids twice");
    }
    // The raw texts go in, so an absent `to` stays empty from batch to batch, where the current
    // time would change the filters each time. Both have passed millisParam or are empty, so
    // neither can hold a newline that would blur the parts.
    std::string filters = "from=" + fromText + "\nto=" + toText +
                          "\nstatus=" + statusText(*statuses) +
                          "\nforce=" + (*force ? "true" : "false");
    auto query = listQuery(call, data, state.cursors, CursorList::Replay, id, filters);
    if (!query) return query.error();
    settleDeliveries(data.webhooks, nowMillis(state));
    Endpoint* endpoint = endpointOf(data, workspace, id, true);
    if (!endpoint) return endpointNotFound(id);

    int matched = 0, enqueued = 0, skipped = 0;
    std::optional<Position> next;
    // The budget bounds a batch's walk, but a batch ends on it only once it has matched a
    // delivery: one that matched nothing yet named a cursor would be a batch that makes no
    // progress, which clients refuse. Such a batch walks the rest of the window instead.
    std::size_t budget = query->limit + state.deliveryRules.replayScan;
    // The cursor names the last row walked, so upper_bound goes on with the one after it.
    auto it = query->start ? endpoint->log.upper_bound(*query->start) : endpoint->log.begin();
    for (; it != endpoint->log.end(); ++it) {
      const Delivery& row = *it->second;
      if (row.createdAt < *from) break;  // the log is newest first: nothing older can match
      const bool spent = budget == 0;
      // The budget is unsigned, so it stops at 0 and does not wrap around.
      if (!spent) --budget;
      // A full batch ends only at a further row that would match. With a limit of 2 and rows
      // match, match, other, match, it stops at the fourth with `next` on the third. Without that
      // fourth row the walk reaches the end of the window, and the client gets no cursor to an
      // empty batch.
      if ((spent && matched > 0) || (static_cast<std::size_t>(matched) == query->limit &&
                                     row.createdAt <= *to && statuses->contains(row.status))) {
        break;
      }
      // Set for rows that do not match as well, so the next batch does not walk them again.
      next = it->first;
      if (row.createdAt > *to || !statuses->contains(row.status)) continue;
      ++matched;
      // The log's row is read as const here; the map gives the delivery that requeue may change.
      // The loop stands on an iterator into the log meanwhile, so requeueing must not remove that
      // row.
      Delivery& delivery = data.webhooks.deliveries.at(row.id);
      // These are counted and passed over where replayOne would refuse, so one of them does not
      // stop the batch. `matched` is thus `enqueued` plus `skipped`, and the limit applies to the
      // sum.
      if (delivery.status == DeliveryStatus::Attempting || !delivery.bodyKept()) {
        ++skipped;
      } else {
        requeue(data.webhooks, state, delivery);
        ++enqueued;
      }
    }
    // True only if the walk stopped at a row still inside the window; at the end of the log or at
    // a row older than `from`, the replay is complete.
    bool more = it != endpoint->log.end() && it->second->createdAt >= *from;
    // Each batch leaves one entry naming the endpoint, even if it queued nothing.
    recordAudit(data, call, state.now(), workspace, "deliveries.replayed", endpoint->id);
    JsonWriter out = call.writer();
    out.beginObject();
    out.key("matched").number(matched);
    out.key("enqueued").number(enqueued);
    out.key("skipped").number(skipped);
    out.key("next_cursor")
        .string(nextCursor(state.cursors, CursorList::Replay, *query, more ? next : std::nullopt));
    return okText(out.endObject().take());
  });
}

// Walks the log from the newest row back to `since` and answers in one piece, without a cursor;
// `truncated` tells the client that the scan limit cut the walk short.
Reply summary(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    std::int64_t now = nowMillis(state);
    std::string sinceText = call.queryValue("since");
    // The default reaches back 24 hours. A given value is RFC 3339 text here, unlike the epoch
    // milliseconds that replayAll takes.
    std::optional<std::int64_t> since = sinceText.empty() ? now - kDayMs : parseRfc3339(sinceText);
    if (!since)
      return invalidRequest("since must be an RFC 3339 time", "such as 2025-03-14T15:09:26Z");
    auto statuses = statusParam(call, {DeliveryStatus::Dlq, DeliveryStatus::Failed,
                                       DeliveryStatus::Blocked, DeliveryStatus::Retrying});
    if (!statuses) return statuses.error();
    settleDeliveries(data.webhooks, now);
    const Endpoint* endpoint = endpointOf(data, workspace, id, false);
    if (!endpoint) return endpointNotFound(id);
    std::vector<const Delivery*> failing;
    std::size_t examined = 0;
    bool truncated = false;
    for (const auto& [at, row] : endpoint->log) {
      if (row->createdAt < *since) break;
      // Tested after the age check, so `truncated` means that a row inside the window was left
      // out. With a scan limit of 3, three rows in the window give false and a fourth gives true.
      // Rows of other statuses count towards the limit too.
      if (examined == state.deliveryRules.summaryScan) {
        truncated = true;
        break;
      }
      ++examined;
      if (statuses->contains(row->status)) failing.push_back(row);
    }
    JsonWriter out = call.writer();
    out.beginObject().key("deliveries").beginArray();
    for (const Delivery* delivery : failing) writeDelivery(out, *delivery, false);
    out.endArray().key("truncated").boolean(truncated);
    return okText(out.endObject().take());
  });
}

// The path ending in "summary" also fits the pattern with :deliveryId; if that route took it,
// getDelivery would look for a delivery of that name.
const RouteFamily kDeliveryRoutes(
    "deliveries",
    {
        {"GET", "/v1/webhooks/:id/deliveries", Access::Key, listDeliveries},
        {"GET", "/v1/webhooks/:id/deliveries/summary", Access::Key, summary},
        {"GET", "/v1/webhooks/:id/deliveries/:deliveryId", Access::Key, getDelivery},
        {"POST", "/v1/webhooks/:id/deliveries/replay", Access::Key, replayAll},
        {"POST", "/v1/webhooks/:id/deliveries/:deliveryId/replay", Access::Key, replayOne},
    });

}  // namespace
}  // namespace gateway
