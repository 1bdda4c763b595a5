// The stats command: the workspace's overview counts over the gateway's recent window.
#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "registry.hpp"

namespace larkspan::cli {

namespace {

// Fetches the workspace's counts once and prints them in one of two ways. Structured or quiet
// output gets a single record, while a table gets the totals followed by a second table with a row
// per endpoint.
std::unique_ptr<Command> statsCommand(app& a) {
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
  c->run = a.runWithClient([&a](Command& cmd, const Args&, const Client& client) -> Err {
    auto s = client.Stats.Get(cmd.context());
    if (!s) return s.error();
    // Only value is set on this record, with no quiet text, which is why --quiet prints nothing.
    // Quiet is tested here as well so that it never reaches the tables below.
    if (a.outputAs != outputFormat::table || a.quiet) {
      const larkspan::Stats& record = *s;
      return a.emitRecord({.value = encodable(record)});
    }
    if (Err e = a.emitRecord({.fields = {{"messages_24h", itoa(s->Messages24h)},
                                         {"dlq_total", itoa(s->DLQTotal)},
                                         {"window_hours", itoa(s->WindowHours)}}})) {
      return e;
    }
    // An absent list and an empty one are treated alike: the output ends after the totals, with no
    // blank line and no bare header row.
    if (!s->Endpoints || s->Endpoints->empty()) return nullptr;
    if (Err e = a.stdout_->write("\n")) return e;
    listView endpoints;
    endpoints.headers = {"ENDPOINT", "DELIVERED", "FAILED", "DLQ"};
    for (const auto& ep : *s->Endpoints) {
      // The cells follow the order of the headers above.
      endpoints.rows.push_back({ep.EndpointID, itoa(ep.Delivered), itoa(ep.Failed), itoa(ep.DLQ)});
    }
    return a.emitList(endpoints);
  });
  return c;
}

}  // namespace

void registerStatsCommands(commandRegistry& r) {
  // Added straight to the registry and not through a group, since stats is a single command
  // without subcommands.
  r.add(statsCommand, {{overviewSentence::api, 90, "shows overview counts (stats)"}});
}

}  // namespace larkspan::cli
