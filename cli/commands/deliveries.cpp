// The deliveries subgroup of webhooks: an endpoint's delivery log (list), its failing deliveries
// (summary), and replays of one delivery or of a whole window.
#include <set>

#include "app.hpp"
#include "commands/webhooks.hpp"
#include "errors/errors.hpp"
#include "idcompletion.hpp"
#include "larkspan/client.hpp"
#include "larkspan/private/cursors.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

// Used by both the list and the summary, so a change of columns shows in both tables. The object
// is built on the first call and shared after that.
const listShape<DeliverySummary>& deliveryShape() {
  static const listShape<DeliverySummary> shape{
      {"DELIVERY_ID", "EVENT_ID", "EVENT_TYPE", "STATUS", "ATTEMPT", "LAST_STATUS", "NEXT_RETRY_AT",
       "CREATED_AT", "UPDATED_AT"},
      [](const DeliverySummary& d) -> std::vector<std::string> {
        // The nine cells follow the nine headers above by position only. The last response status
        // has a dash form for a delivery without one, while the three times are formatted
        // directly.
        return {d.DeliveryID,
                d.EventID,
                d.EventType,
                d.Status,
                itoa(d.AttemptNumber),
                intOrDash(d.LastResponseStatus),
                fmtTime(d.NextRetryAt),
                fmtTime(d.CreatedAt),
                fmtTime(d.UpdatedAt)};
      },
      [](const DeliverySummary& d) { return d.DeliveryID; }};
  return shape;
}

// The deliveries of the endpoint named before.
std::vector<command::Candidate> deliveryIds(const Context& ctx, const Client& client,
                                            const Args& before) {
  std::vector<command::Candidate> out;
  ListDeliveriesParams params;
  params.Limit = kCompletionPageSize;
  // The endpoint id is the argument typed before the one being completed, so this function fits
  // only a place that follows an endpoint id. at() throws if there is none, where plain indexing
  // would be undefined behaviour. A failed request leaves the list empty.
  if (auto page = client.Webhooks.Deliveries.List(ctx, before.at(0), params)) {
    for (const auto& d : page->Items) out.push_back({d.DeliveryID, d.EventType + ", " + d.Status});
  }
  return out;
}

// Statuses are passed on unchecked: the gateway may know more than this program.
std::vector<DeliveryStatus> parseStatuses(const std::vector<std::string>& values) {
  // Turns what the flag collected into single statuses, so that `--status failed,dlq` counts as
  // two. With no flag the list is empty: `list` then keeps everything, and the other commands send
  // no statuses and leave the choice to the gateway.
  return splitList(values);
}

// The caller passes the present time in, so that two flags can be measured from the same moment.
// With 12:00 as now, an age of 6h means 06:00. A value that does not parse becomes a usage error
// that starts with the flag's name, which tells --from and --to apart.
Result<Time> timeFlag(std::string_view flag, const std::string& value, const Time& now) {
  auto t = parseTimeOrAge(value, now);
  if (!t) return fail(usagef("%s: %v", {flag, t.error()}));
  return *t;
}

std::unique_ptr<Command> deliveriesListCommand(app& a) {
  struct Flags {
    listOptions page;
    std::vector<std::string> status;
  };
  // Shared with the run function, because the flags write into this object after the factory has
  // returned.
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "list <endpointId>";
  c->shortText = "List an endpoint's deliveries, newest first";
  c->longText =
      "List an endpoint's delivery log (GET /v1/webhooks/<endpointId>/deliveries), newest\n"
      "first. One page is printed, with next_cursor on standard error (table) or in the output\n"
      "(json, yaml); --all walks every page.\n"
      "\n"
      "--status keeps only the deliveries of those statuses (compared exactly). It filters what\n"
      "was fetched, so a page may come out short or empty while a next cursor is still printed.";
  c->example =
      "  # The newest page of the log\n"
      "  larkspan webhooks deliveries list we_123\n"
      "\n"
      "  # The ids of every delivery that gave up, across all pages\n"
      "  larkspan webhooks deliveries list we_123 --status failed,dlq --all -q";
  c->args = exactArgs(1, {"<endpointId>"});
  c->completeArgs = completeIds(a, {endpointIds});
  f->page.bind(*c);
  c->flags().addStringSlice(&f->status, "status", 0, {},
                            "keep only these statuses, comma separated (pending, attempting, "
                            "retrying, delivered, failed, blocked, dlq)");
  c->run = a.run([&a, f](Command& cmd, const Args& args) -> Err {
    if (Err e = f->page.validate()) return e;
    auto client = a.client();
    if (!client) return client.error();
    const std::vector<DeliveryStatus> statuses = parseStatuses(f->status);
    // The set drops repeated statuses and makes the test for each delivery a plain lookup. An
    // empty set stands for no filter, which is why the test below asks for that first; otherwise a
    // call without --status would print nothing.
    const std::set<DeliveryStatus> keep(statuses.begin(), statuses.end());
    // The statuses are not part of the request. They are applied to what comes back, so a page of
    // 50 with 3 matches prints 3 rows and the cursor still belongs to the page of 50.
    const auto params = f->page.params<ListDeliveriesParams>();
    // The lambdas below hold this reference, the parameters and the set by reference, so all of
    // them must stay in scope until printPages returns. It is given one way to fetch a single page
    // and one to go through all of them, and --all decides between the two.
    const DeliveriesService& service = (*client)->Webhooks.Deliveries;
    // Filtered as they arrive: a walk holds the output, never the records.
    return printPages(
        a, f->page.all, deliveryShape(),
        [&] { return service.List(cmd.context(), args[0], params); },
        [&] { return service.All(cmd.context(), args[0], params); },
        [&](const DeliverySummary& d) { return keep.empty() || keep.contains(d.Status); });
  });
  return c;
}

std::unique_ptr<Command> deliveriesSummaryCommand(app& a) {
  struct Flags {
    std::string since;
    std::vector<std::string> status;
  };
  // The run function captures this pointer by value, so the strings that the flags point at live
  // as long as the command can run.
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "summary <endpointId>";
  c->shortText = "Count an endpoint's failing deliveries by status";
  c->longText =
      "Show the failing deliveries of a window (GET\n"
      "/v1/webhooks/<endpointId>/deliveries/summary), as the gateway examines them. By default\n"
      "the gateway covers the last 24 hours and the statuses dlq, failed, blocked and retrying.\n"
      "When it hits its cap on examined rows the answer is marked truncated, and older failures\n"
      "may be missing: a table is then followed by a line on standard error, and json or yaml\n"
      "carry \"truncated\": true.";
  c->example =
      "  # Failures of the last 24 hours\n"
      "  larkspan webhooks deliveries summary we_123\n"
      "\n"
      "  # Dead-lettered deliveries since a date, as JSON\n"
      "  larkspan webhooks deliveries summary we_123 --since 2026-09-01 --status dlq -o json";
  c->args = exactArgs(1, {"<endpointId>"});
  c->completeArgs = completeIds(a, {endpointIds});
  c->flags().addString(&f->since, "since", 0, "",
                       "start of the window: RFC 3339, a date, a unix epoch or an age such as 6h "
                       "(default: 24h)");
  c->flags().addStringSlice(&f->status, "status", 0, {},
                            "statuses to include, comma separated (default: "
                            "dlq,failed,blocked,retrying)");
  c->run = a.run([&a, f](Command& cmd, const Args& args) -> Err {
    SummaryParams params;
    params.Statuses = parseStatuses(f->status);
    // An empty string means that the flag was not given. Since is then left unset, and the gateway
    // applies its own window.
    if (!f->since.empty()) {
      // Parsed before the client is made, so a mistyped time is reported without a request.
      auto since = timeFlag("--since", f->since, a.now());
      if (!since) return since.error();
      params.Since = *since;
    }
    auto client = a.client();
    if (!client) return client.error();
    auto r = (*client)->Webhooks.Deliveries.Summary(cmd.context(), args[0], params);
    if (!r) return r.error();
    // json and yaml print the answer as one document, with the truncated mark inside it. Quiet is
    // left out of this test because it prints ids, which emitAll does below whatever the format.
    if (!a.quiet && a.outputAs != outputFormat::table) return a.emitStructured(encodable(*r));
    if (Err e = emitAll(a, r->Deliveries, deliveryShape())) return e;
    // Reached only for a table or for quiet, and quiet gets no notice. The line goes to standard
    // error after the rows, so that standard output holds just the table. The result of the write
    // is dropped: failing to print the notice does not fail the command.
    if (!a.quiet && r->Truncated) {
      (void)a.stderr_->write(
          "truncated: the examined-row cap was hit; older failures may be missing\n");
    }
    return nullptr;
  });
  return c;
}

std::unique_ptr<Command> deliveriesReplayCommand(app& a) {
  // A single flag needs no struct, but it is shared for the same reason: the flag set keeps a
  // plain pointer to it, and the run function's copy keeps it alive.
  auto force = std::make_shared<bool>(false);
  auto c = std::make_unique<Command>();
  c->use = "replay <endpointId> <deliveryId>";
  c->shortText = "Retry one delivery with a fresh attempt budget";
  c->longText =
      "Replay one delivery (POST /v1/webhooks/<endpointId>/deliveries/<deliveryId>/replay)\n"
      "with a fresh attempt budget; there is no question first. A delivery that already\n"
      "succeeded is refused with replay_conflict unless --force, and then the receiver sees the\n"
      "same event id again; one in the middle of an attempt is always refused. After 7 days the\n"
      "event body is gone and a replay is replay_expired (both exit 8). --quiet prints the\n"
      "delivery id.";
  c->example =
      "  # Retry a delivery that went to the dead-letter queue\n"
      "  larkspan webhooks deliveries replay we_123 dl_456\n"
      "\n"
      "  # Send one that succeeded again\n"
      "  larkspan webhooks deliveries replay we_123 dl_456 --force";
  c->args = exactArgs(2, {"<endpointId>", "<deliveryId>"});
  // The order matches the arguments. The second function looks up deliveries of the endpoint
  // already typed in the first place, so the two cannot be swapped.
  c->completeArgs = completeIds(a, {endpointIds, deliveryIds});
  c->flags().addBool(force.get(), "force", 0, false,
                     "replay even if the delivery already succeeded");
  // This form hands the run function a ready client, so there is no client error to deal with here
  // as there is in the commands that use run().
  c->run =
      a.runWithClient([&a, force](Command& cmd, const Args& args, const Client& client) -> Err {
        std::vector<CallOption> opts;
        // Without the flag no option is added at all, and whether a delivery may be replayed is
        // left to the gateway.
        if (*force) opts.push_back(Force());
        auto replayed = client.Webhooks.Deliveries.Replay(cmd.context(), args[0], args[1], opts);
        // As with ping, the result goes on untested, error included. The function passed along
        // only says how a replay is shown, with the delivery id as the quiet text.
        return emitResult(a, replayed, [](const auto& r) {
          return recordView{.fields = {{"delivery_id", r.DeliveryID}, {"status", r.Status}},
                            .quiet = r.DeliveryID,
                            .value = encodable(r)};
        });
      });
  return c;
}

std::unique_ptr<Command> deliveriesReplayAllCommand(app& a) {
  struct Flags {
    std::string from, to, cursor;
    std::vector<std::string> status;
    bool force = false, all = false;
    int limit = 0;
  };
  // One object holds the values of all the flags below. It must outlive this function, as the
  // flags store pointers to its members and the run function reads them later.
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "replay-all <endpointId>";
  c->shortText = "Retry every failing delivery in a time window";
  c->longText =
      "Replay the failing deliveries of a window (POST\n"
      "/v1/webhooks/<endpointId>/deliveries/replay), one bounded batch per call. The default\n"
      "statuses are dlq and failed; including delivered needs --force (exit 8 otherwise).\n"
      "\n"
      "Without --all one batch is replayed and the cursor of the next one is printed on standard\n"
      "error; pass it back with --cursor, or use --all to go on until the batch is exhausted. The\n"
      "counts are totals over the batches. If a batch fails after others went through, their\n"
      "counts are not printed, though they were replayed. --quiet prints the enqueued count.";
  c->example =
      "  # Replay the last six hours of failures\n"
      "  larkspan webhooks deliveries replay-all we_123 --from 6h --all\n"
      "\n"
      "  # Dead letters of one day, in batches of 50\n"
      "  larkspan webhooks deliveries replay-all we_123 --from 2026-09-03 --to 2026-09-04 \\\n"
      "    --status dlq --limit 50";
  c->args = exactArgs(1, {"<endpointId>"});
  c->completeArgs = completeIds(a, {endpointIds});
  auto& fl = c->flags();
  fl.addString(&f->from, "from", 0, "",
               "start of the window: RFC 3339, a date, a unix epoch or an age such as 6h "
               "(required)");
  fl.addString(&f->to, "to", 0, "", "end of the window, same forms as --from (default: now)");
  fl.addStringSlice(&f->status, "status", 0, {},
                    "statuses to replay, comma separated (default: dlq,failed; delivered needs "
                    "--force)");
  fl.addBool(&f->force, "force", 0, false, "allow delivered deliveries to be re-sent");
  fl.addInt(&f->limit, "limit", 0, 0, "batch page size, 1 to 100 (default: server default)");
  fl.addString(&f->cursor, "cursor", 0, "", "continue a batch from a previous next_cursor");
  fl.addBool(&f->all, "all", 0, false, "keep replaying until the batch is exhausted");
  c->run = a.run([&a, f](Command& cmd, const Args& args) -> Err {
    // The flag's default is the empty string, so this test is what makes it required. It comes
    // before everything else, so nothing is parsed or sent without a start for the window.
    if (f->from.empty()) return usagef("--from is required", {});
    // One now for both ends, so that --from 6h --to 1h is exactly five hours.
    const Time at = a.now();
    ReplayAllParams params;
    auto from = timeFlag("--from", f->from, at);
    if (!from) return from.error();
    params.From = *from;
    params.Statuses = parseStatuses(f->status);
    // With no --to the end of the window stays unset in the request; it is not filled in from the
    // time taken above.
    if (!f->to.empty()) {
      auto to = timeFlag("--to", f->to, at);
      if (!to) return to.error();
      params.To = *to;
    }
    // 0 is the flag's default and stands for no limit given, so the test lets it through and the
    // server uses its own size. 1 and 100 pass, while -1 and 101 are refused.
    if (f->limit < 0 || f->limit > 100) return usagef("--limit must be between 1 and 100", {});
    params.Force = f->force;
    params.Limit = f->limit;
    params.Cursor = f->cursor;
    auto client = a.client();
    if (!client) return client.error();
    BulkReplayResult total;
    // Each batch's cursor was issued for the one before it; a gateway that hands one back
    // again would keep this loop replaying the same batch for ever.
    cursorGuard used(params.Cursor);
    // Each pass replays one batch and changes only the cursor in params; the window, statuses,
    // limit and force stay as they were. Say the first batch matches 50 and returns a cursor, and
    // the second matches 20 and returns none: with --all the total is 70 and the loop ends,
    // without it the loop stops at 50 and keeps the cursor.
    for (;;) {
      auto r = (*client)->Webhooks.Deliveries.ReplayAll(cmd.context(), args[0], params);
      // The error returns straight away and the totals so far go with it. Batches already replayed
      // are not undone.
      if (!r) return r.error();
      total.Matched += r->Matched;
      total.Enqueued += r->Enqueued;
      total.Skipped += r->Skipped;
      // The cursor is replaced, not added up, since only the latest one can continue the replay.
      total.NextCursor = r->NextCursor;
      // This test must come before the guard: an empty cursor is the normal end, not a repeated
      // one. With --all the break happens only on an empty cursor, so the note below appears only
      // when a single batch left something to continue.
      if (!f->all || r->NextCursor.empty()) break;
      // The guard was started with the cursor of the first request, so a gateway that returns that
      // same one is caught on the first pass too. The command then ends with an error, though the
      // batches before it were replayed.
      if (!used.fresh(r->NextCursor)) return cursorDidNotAdvance();
      params.Cursor = r->NextCursor;
    }
    // The structured value is the running total, not the last answer, so json and the table agree
    // on the counts. The note carries the cursor for the next call and is empty when there is
    // none.
    return a.emitRecord(
        {.fields = {{"matched", itoa(total.Matched)},
                    {"enqueued", itoa(total.Enqueued)},
                    {"skipped", itoa(total.Skipped)}},
         .quiet = itoa(total.Enqueued),
         .value = encodable(total),
         .note = total.NextCursor.empty() ? "" : "next_cursor: " + total.NextCursor});
  });
  return c;
}

}  // namespace

void registerDeliveriesCommands(commandRegistry& r) {
  // The group is placed under its parent by name, which is why these commands are typed after
  // `webhooks`.
  commandGroup& g = r.addGroupUnder(
      "webhooks",
      {.name = "deliveries", .shortText = "Inspect and replay an endpoint's deliveries"});
  // The factories are listed, not called. A new deliveries command becomes part of the group only
  // once it is named here.
  g.commands = {deliveriesListCommand, deliveriesSummaryCommand, deliveriesReplayCommand,
                deliveriesReplayAllCommand};
  g.longText =
      "Every event delivered to an endpoint is logged as a delivery with a status: pending,\n"
      "attempting, retrying, delivered, failed, blocked or dlq. The log is listed newest first,\n"
      "one cursor page at a time; delivery times are epoch milliseconds in the API and RFC 3339\n"
      "in tables.\n"
      "\n"
      "A replay retries a delivery with a fresh attempt budget. The gateway keeps the event body\n"
      "for 7 days and the delivery record for 90: a replay after the body is gone is\n"
      "replay_expired, and one of a delivery that already succeeded is replay_conflict unless\n"
      "forced (both exit 8).";
  g.example =
      "  # The latest deliveries of an endpoint\n"
      "  larkspan webhooks deliveries list we_123\n"
      "\n"
      "  # Replay what failed in the last six hours\n"
      "  larkspan webhooks deliveries replay-all we_123 --from 6h --all";
}

}  // namespace larkspan::cli
