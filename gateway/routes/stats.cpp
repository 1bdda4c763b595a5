// The workspace's overview counts over the last 24 hours, read from the rows themselves:
// inbound messages from the feed, and each endpoint's outcomes from its delivery log.
#include <algorithm>

#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"

namespace gateway {
namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 24h;

Reply stats(const State& state, const Call& call) {
  return inWorkspace(state.store, call, [&](const StoreData& data, const std::string& workspace) {
    Seconds now = state.now();
    Seconds since = now - kWindow;
    // Messages from participants, as the inbox counts them: test-scope rows are not traffic.
    std::int64_t received = 0;
    for (const auto& [at, message] : data.inbox(workspace).feed()) {
      if (message->sentAt <= since) break;  // newest first: nothing older is in the window
      if (message->sentAt <= now && message->direction == Direction::Inbound &&
          !message->testScope) {
        ++received;
      }
    }

    std::int64_t nowMs = nowMillis(state);
    std::int64_t sinceMs =
        nowMs - std::chrono::duration_cast<std::chrono::milliseconds>(kWindow).count();
    struct Row {
      const Endpoint* endpoint;
      DeliveryCounts counts;
    };
    std::vector<Row> rows;
    std::int64_t dlqTotal = 0;
    for (const auto& [id, endpoint] : data.webhooks.endpoints) {
      if (endpoint.workspace != workspace) continue;
      DeliveryCounts counts;
      for (const auto& [at, delivery] : endpoint.log) {
        if (delivery->createdAt < sinceMs) break;
        switch (delivery->status) {
          case DeliveryStatus::Delivered:
            ++counts.delivered;
            break;
          case DeliveryStatus::Failed:
          case DeliveryStatus::Blocked:
            ++counts.failed;
            break;
          case DeliveryStatus::Dlq:
            ++counts.dlq;
            break;
          default:
            break;
        }
      }
      // A deleted endpoint's dead letters still count for the workspace; the endpoint is no
      // longer listed.
      dlqTotal += counts.dlq;
      if (!endpoint.deleted) rows.push_back({&endpoint, counts});
    }
    std::ranges::sort(rows,
                      [](const Row& a, const Row& b) { return a.endpoint->seq < b.endpoint->seq; });

    JsonWriter out = call.writer();
    out.beginObject();
    out.key("messages_24h").number(received);
    out.key("dlq_total").number(dlqTotal);
    out.key("window_hours").number(std::chrono::duration_cast<std::chrono::hours>(kWindow).count());
    out.key("endpoints").beginArray();
    for (const Row& row : rows) {
      out.beginObject();
      out.key("endpoint_id").string(row.endpoint->id);
      out.key("delivered").number(row.counts.delivered);
      out.key("failed").number(row.counts.failed);
      out.key("dlq").number(row.counts.dlq);
      out.endObject();
    }
    return okText(out.endArray().endObject().take());
  });
}

const RouteFamily kStatsRoutes("stats", {
                                            {"GET", "/v1/stats", Access::Key, stats},
                                        });

}  // namespace
}  // namespace gateway
