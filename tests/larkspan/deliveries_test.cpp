// The delivery log and replays against a scripted gateway: routes and queries byte for byte
// (the two window forms included), the checks that cost no request, page walks, and which
// calls may be sent twice.
#include <gtest/gtest.h>

#include "service_drivers.hpp"
#include "services_fixture.hpp"
#include "support/matchers.hpp"

using namespace larkspan;
using testsupport::HasApiError;

namespace {

using fake::bg;
using fake::Call;
using fake::errOf;

// Dereferences the parse result unchecked, so pass only text that parses.
Time at(const char* rfc3339) {
  return *parseRFC3339(rfc3339);
}

// One record as compact JSON, its keys in the order the encoder writes them: DecodesTheRecords
// compares re-encoded text with this string byte for byte, so moving a key or adding a space here
// fails that test. `id` and `status` are pasted in as they are and must need no JSON escaping.
std::string delivery(const std::string& id, const std::string& status) {
  return R"({"delivery_id":")" + id +
         R"(","event_id":"evt_1","event_type":"message.received",)"
         R"("status":")" +
         status +
         R"(","attempt_number":3,"next_retry_at":0,)"
         R"("last_response_status":null,"created_at":1756893600123,)"
         R"("updated_at":1756893601000,"body_expires_at":1757498400000})";
}

// The client has the default tenant t_default, so each expected URL shows whether the call's own
// tenant replaced it. Query keys are expected in alphabetical order, whatever order the parameters
// were set in.
TEST(Deliveries, RoutesAndQueries) {
  // The endpoint id "we/1 x" has to stay one path segment, so its slash becomes %2F and its space
  // %20. In a query a space becomes a plus sign instead: the cursor "c 2" is sent as c+2.
  const std::string base = "https://gw.example/v1/webhooks/we%2F1%20x/deliveries";
  ListDeliveriesParams page{.Tenant = "acme", .Limit = 20, .Cursor = "c 2"};
  SummaryParams window;
  // The summary window travels as RFC 3339 text in UTC: 10:00:00.120 at +02:00 becomes
  // 08:00:00.12Z, with the trailing zero of the fraction dropped and the colons escaped as %3A.
  window.Since = at("2026-09-03T10:00:00.120+02:00");
  window.Statuses = {"dlq", "failed"};
  ReplayAllParams bulk;
  // The replay window travels as Unix milliseconds, and a part of a millisecond is cut off, not
  // rounded: 04:00:00Z is 1788408000000, and 1.9 ms later is sent as 1788408000001. `To`, five
  // hours on, adds 18000000 and gives 1788426000000.
  bulk.From = at("2026-09-03T04:00:00.0019Z");
  bulk.To = at("2026-09-03T09:00:00Z");
  // Statuses go out as one parameter joined by commas, in the order given. Sorting them would put
  // "delivered" first, and the expected dlq%2Cdelivered would not match.
  bulk.Statuses = {"dlq", "delivered"};
  bulk.Force = true;
  bulk.Limit = 50;
  bulk.Cursor = "b/2";
  // Only `From` is set. The other fields must then leave no trace in the query, not even an empty
  // parameter; just the default tenant is added.
  ReplayAllParams least;
  least.From = at("2026-09-03T04:00:00Z");
  struct Case {
    const char* name;
    Call call;
    std::string answer;
    std::string method;
    std::string url;
  };
  const std::string id = "we/1 x";
  // The lambdas capture the parameter objects above by reference, so those must stay alive and
  // unchanged until the loop has run. Each answer also has to pass the client's own checks on
  // replies, since the loop expects every call to succeed.
  const Case cases[] = {
      {"list", [&](const Client& c) { return errOf(c.Webhooks.Deliveries.List(bg(), id, {})); },
       R"({"deliveries":[],"next_cursor":""})", "GET", base + "?tenant=t_default"},
      {"list a page",
       [&](const Client& c) { return errOf(c.Webhooks.Deliveries.List(bg(), id, page)); },
       R"({"deliveries":[]})", "GET", base + "?cursor=c+2&limit=20&tenant=acme"},
      {"summary with nothing",
       [&](const Client& c) { return errOf(c.Webhooks.Deliveries.Summary(bg(), id, {})); },
       R"({"deliveries":[],"truncated":false})", "GET", base + "/summary?tenant=t_default"},
      {"summary of a window",
       [&](const Client& c) { return errOf(c.Webhooks.Deliveries.Summary(bg(), id, window)); },
       R"({"deliveries":[],"truncated":false})", "GET",
       base + "/summary?since=2026-09-03T08%3A00%3A00.12Z&status=dlq%2Cfailed&tenant=t_default"},
      {"replay",
       [&](const Client& c) { return errOf(c.Webhooks.Deliveries.Replay(bg(), id, "dl/1")); },
       R"({"delivery_id":"dl/1","status":"pending"})", "POST",
       base + "/dl%2F1/replay?tenant=t_default"},
      {"replay forced",
       [&](const Client& c) {
         // A tenant given as a call option wins over the client's default, so this URL carries
         // acme and not t_default.
         return errOf(c.Webhooks.Deliveries.Replay(bg(), id, "dl_1", {Force(), ForTenant("acme")}));
       },
       R"({"delivery_id":"dl_1","status":"pending"})", "POST",
       base + "/dl_1/replay?force=true&tenant=acme"},
      {"replay-all with everything",
       [&](const Client& c) { return errOf(c.Webhooks.Deliveries.ReplayAll(bg(), id, bulk)); },
       R"({"matched":1,"enqueued":1,"skipped":0,"next_cursor":""})", "POST",
       base + "/replay?cursor=b%2F2&force=true&from=1788408000001&limit=50&status=dlq%2Cdelivered&"
              "tenant=t_default&to=1788426000000"},
      {"replay-all with the least",
       [&](const Client& c) { return errOf(c.Webhooks.Deliveries.ReplayAll(bg(), id, least)); },
       R"({"matched":0,"enqueued":0,"skipped":0,"next_cursor":""})", "POST",
       base + "/replay?from=1788408000000&tenant=t_default"},
  };
  // Fresh services for each case keep request 0 the request of that case.
  for (const auto& c : cases) {
    fake::Services s({WithTenant("t_default")});
    s.add(fake::ok(c.answer));
    Err e = c.call(*s.client);
    ASSERT_FALSE(e) << c.name << ": " << e.message();
    // Asserted, not just expected, because the lines below index request 0.
    ASSERT_EQ(s.requests(), 1u) << c.name;
    EXPECT_EQ(s.request(0).method, c.method) << c.name;
    EXPECT_EQ(s.request(0).url, c.url) << c.name;
    // Holds for the POST cases too: replays send all their parameters in the query and nothing in
    // the body.
    EXPECT_EQ(s.body(0), "") << c.name;
  }
}

TEST(Deliveries, DecodesTheRecords) {
  fake::Services s;
  // The second record leaves out most members, which must not fail the page. It also carries a
  // number where the first has null for `last_response_status`.
  s.add(fake::ok(R"({"deliveries":[)" + delivery("dl_1", "dlq") +
                 R"(,{"delivery_id":"dl_2","last_response_status":500}],"next_cursor":"n1"})"));
  auto page = s.client->Webhooks.Deliveries.List(bg(), "we_1", {});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Cursor, "n1");
  ASSERT_EQ(page->Items.size(), 2u);
  const DeliverySummary& d = page->Items[0];
  EXPECT_EQ(d.Status, "dlq");
  EXPECT_EQ(d.AttemptNumber, 3);
  EXPECT_FALSE(d.LastResponseStatus);
  EXPECT_EQ(page->Items[1].LastResponseStatus, 500);
  // The wire value 1756893600123 is in milliseconds, and its last three digits come back as the
  // fraction .123.
  EXPECT_EQ(formatRFC3339(d.CreatedAt), "2025-09-03T10:00:00.123Z");
  // 0 on the wire is no time at all, and encodes as 0 again.
  EXPECT_TRUE(d.NextRetryAt.isZero());
  // Encoding the record again must give the very text it was read from. That also covers the
  // members not asserted one by one, such as `event_id` and `body_expires_at`.
  auto json = toJson(encodable(d));
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, delivery("dl_1", "dlq"));

  // The reply has no `deliveries` at all. It still decodes, and encodes as an empty array rather
  // than as null or a missing key.
  s.add(fake::ok(R"({"truncated":true})"));
  auto summary = s.client->Webhooks.Deliveries.Summary(bg(), "we_1", {});
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_TRUE(summary->Truncated);
  EXPECT_EQ(*toJson(encodable(*summary)), R"({"deliveries":[],"truncated":true})");

  s.add(fake::ok(R"({"matched":5,"enqueued":3,"skipped":2,"next_cursor":"b2"})"));
  ReplayAllParams p;
  p.From = at("2026-09-03T04:00:00Z");
  auto bulk = s.client->Webhooks.Deliveries.ReplayAll(bg(), "we_1", p);
  ASSERT_TRUE(bulk) << bulk.error().message();
  EXPECT_EQ(*toJson(encodable(*bulk)),
            R"({"matched":5,"enqueued":3,"skipped":2,"next_cursor":"b2"})");
}

// A batch that replayed nothing and still names a next cursor is no progress: following it let
// a gateway keep a caller's loop posting for ever. Only that combination is refused.
TEST(Deliveries, ABatchThatMatchedNothingNamesNoNextCursor) {
  struct Case {
    std::string answer;
    bool valid;
  };
  // What counts is `matched`, and a missing one reads as zero, so the second answer is refused
  // like the first. The last one enqueued nothing but matched two and skipped both; that is
  // progress, and its cursor is accepted.
  const Case cases[] = {
      {R"({"matched":0,"enqueued":0,"skipped":0,"next_cursor":"b2"})", false},
      {R"({"enqueued":0,"next_cursor":"b2"})", false},
      {R"({"matched":0,"enqueued":0,"skipped":0,"next_cursor":""})", true},
      {R"({"matched":2,"enqueued":0,"skipped":2,"next_cursor":"b2"})", true},
  };
  ReplayAllParams p;
  p.From = at("2026-09-03T04:00:00Z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    fake::Services s;
    s.add(fake::ok(c.answer));
    auto bulk = s.client->Webhooks.Deliveries.ReplayAll(bg(), "we_1", p);
    // The check runs on the reply, so one POST has gone out in either case, and a refused answer
    // does not cause another.
    EXPECT_EQ(s.requests(), 1u);
    if (c.valid) {
      EXPECT_TRUE(bulk) << bulk.error().message();
      continue;
    }
    ASSERT_FALSE(bulk);
    EXPECT_THAT(bulk, HasApiError("invalid_response"));
    EXPECT_EQ(bulk.error().message(),
              "larkspan: POST /v1/webhooks/we_1/deliveries/replay: invalid_response: the batch "
              "matched nothing, yet named a next cursor");
  }
}

// Every page of a walk carries the same tenant and page size, from the start cursor on.
TEST(Deliveries, AllWalksThePagesWithTheSameParameters) {
  // The middle page is empty but names p3, so the walk must go by the cursor and not stop at a
  // page without items. The empty cursor of the third page ends it, which makes two items from
  // three requests.
  fake::Services s;
  s.add(fake::ok(R"({"deliveries":[)" + delivery("dl_1", "failed") + R"(],"next_cursor":"p2"})"));
  s.add(fake::ok(R"({"deliveries":[],"next_cursor":"p3"})"));
  s.add(fake::ok(R"({"deliveries":[)" + delivery("dl_3", "dlq") + R"(],"next_cursor":""})"));
  // The braces give tenant, limit and start cursor by position, in the order of the fields.
  auto [items, err] = Collect(s.client->Webhooks.Deliveries.All(bg(), "we_1", {"acme", 2, "p1"}));
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].DeliveryID, "dl_3");
  ASSERT_EQ(s.requests(), 3u);
  const std::string base = "https://gw.example/v1/webhooks/we_1/deliveries?cursor=";
  EXPECT_EQ(s.request(0).url, base + "p1&limit=2&tenant=acme");
  EXPECT_EQ(s.request(1).url, base + "p2&limit=2&tenant=acme");
  EXPECT_EQ(s.request(2).url, base + "p3&limit=2&tenant=acme");
}

// No reply is scripted here: each call has to fail on its arguments before it reaches the
// transport.
TEST(Deliveries, ArgumentChecksCostNoRequest) {
  ReplayAllParams zero;  // no From either: the endpoint id is named first
  // Has an end but no start, to show that `To` alone does not satisfy the check.
  ReplayAllParams noFrom;
  noFrom.To = at("2026-09-03T04:00:00Z");
  struct Case {
    const char* name;
    Call call;
    std::string message;
  };
  // Replay gives this same message whichever of its two ids is empty.
  const std::string both = "endpoint id and delivery id are required";
  const Case cases[] = {
      {"list", [](const Client& c) { return errOf(c.Webhooks.Deliveries.List(bg(), "", {})); },
       "endpoint id is required"},
      {"all",
       [](const Client& c) {
         // The walk reports its error through Collect. Should any item come out, the case returns
         // a different error, which then fails the match below.
         auto [items, err] = Collect(c.Webhooks.Deliveries.All(bg(), "", {}));
         return items.empty() ? err : newError("items from nowhere");
       },
       "endpoint id is required"},
      {"summary",
       [](const Client& c) { return errOf(c.Webhooks.Deliveries.Summary(bg(), "", {})); },
       "endpoint id is required"},
      {"replay without endpoint",
       [](const Client& c) { return errOf(c.Webhooks.Deliveries.Replay(bg(), "", "dl_1")); }, both},
      {"replay without delivery",
       [](const Client& c) { return errOf(c.Webhooks.Deliveries.Replay(bg(), "we_1", "")); }, both},
      {"replay-all without endpoint",
       [&](const Client& c) { return errOf(c.Webhooks.Deliveries.ReplayAll(bg(), "", zero)); },
       "endpoint id is required"},
      {"replay-all without from",
       [&](const Client& c) {
         return errOf(c.Webhooks.Deliveries.ReplayAll(bg(), "we_1", noFrom));
       },
       "from is required"},
  };
  for (const auto& c : cases) {
    fake::Services s;
    EXPECT_THAT(c.call(*s.client), HasApiError({.Code = "invalid_request", .Message = c.message}))
        << c.name;
    EXPECT_EQ(s.requests(), 0u) << c.name;
  }
}

// A replay is resent only after a 429 (the gateway refused before acting); after a 5xx or a
// lost answer it may have gone out, and is never sent again. Reads retry on any of them.
TEST(Deliveries, RetryModes) {
  // `From` must be set, or ReplayAll would refuse the call before sending anything and there would
  // be no retry to observe.
  ReplayAllParams p;
  p.From = at("2026-09-03T04:00:00Z");
  fake::expectRetryModes({
      {"replay",
       [](const Client& c) { return errOf(c.Webhooks.Deliveries.Replay(bg(), "we_1", "dl_1")); },
       fake::kAfterRateLimit},
      {"replay-all",
       [&](const Client& c) { return errOf(c.Webhooks.Deliveries.ReplayAll(bg(), "we_1", p)); },
       fake::kAfterRateLimit},
      {"list", [](const Client& c) { return errOf(c.Webhooks.Deliveries.List(bg(), "we_1", {})); },
       fake::kAfterAnyFailure},
      {"summary",
       [](const Client& c) { return errOf(c.Webhooks.Deliveries.Summary(bg(), "we_1", {})); },
       fake::kAfterAnyFailure},
  });
}

}  // namespace
