// The stats command: the workspace's overview counts over the gateway's recent window.
#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"

namespace larkspan::cli {

std::unique_ptr<Command> app::statsCommand() {
  auto c = std::make_unique<Command>();
  c->use = "stats";
  c->shortText = "Show the workspace's overview counts";
  c->longText =
      "Show the workspace's overview counts (GET /v1/stats): the messages received, the\n"
      "deliveries that gave up (dlq) across the workspace, and for each webhook endpoint its\n"
      "delivered, failed and dlq counts. Every count covers the reported window (window_hours,\n"
      "24 by default), not all history.\n"
      "\n"
      "A table shows the counts, then one row per endpoint; --output json or yaml prints the\n"
      "whole record. --quiet prints nothing.";
  c->example =
      "  # The counts as tables\n"
      "  larkspan stats\n"
      "\n"
      "  # As JSON\n"
      "  larkspan stats -o json";
  c->args = noArgs;
  c->run = run([this](Command& cmd, const Args&) -> Err {
    auto client = this->client();
    if (!client) return client.error();
    auto s = (*client)->Stats.Get(cmd.context());
    if (!s) return s.error();
    if (outputAs != outputFormat::table || quiet) {
      recordView v;
      const larkspan::Stats& record = *s;
      v.value = encodable(record);
      return emitRecord(v);
    }
    recordView counts;
    counts.fields = {{"messages_24h", itoa(s->Messages24h)},
                     {"dlq_total", itoa(s->DLQTotal)},
                     {"window_hours", itoa(s->WindowHours)}};
    if (Err e = emitRecord(counts)) return e;
    if (!s->Endpoints || s->Endpoints->empty()) return nullptr;
    if (Err e = stdout_->write("\n")) return e;
    listView endpoints;
    endpoints.headers = {"ENDPOINT", "DELIVERED", "FAILED", "DLQ"};
    for (const auto& ep : *s->Endpoints) {
      endpoints.rows.push_back({ep.EndpointID, itoa(ep.Delivered), itoa(ep.Failed), itoa(ep.DLQ)});
    }
    return emitList(endpoints);
  });
  return c;
}

}  // namespace larkspan::cli
