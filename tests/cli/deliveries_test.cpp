// The deliveries commands in process against a loopback stub: usage errors before credentials,
// the client-side status filter, the two window forms on the wire, and the batch loop.
#include <gtest/gtest.h>

#include "stub_gateway.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

// Builds one delivery as the gateway sends it. The arguments last and retry go in as raw JSON text
// without quotes, so "null", "200" and "0" become a null or a number. The event id is derived from
// the delivery id: dl_1 gets evt_dl_1. Times are in milliseconds, and created_at ends in 999 so
// that a test can see what happens to the part below a second.
std::string delivery(const std::string& id, const std::string& status,
                     const std::string& last = "null", const std::string& retry = "0") {
  return R"({"delivery_id":")" + id + R"(","event_id":"evt_)" + id +
         R"(","event_type":"message.received","status":")" + status +
         R"(","attempt_number":2,"next_retry_at":)" + retry + R"(,"last_response_status":)" + last +
         R"(,"created_at":1788429600999,"updated_at":1788429661000,)"
         R"("body_expires_at":1789034400000})";
}

// The start of every route in these tests. A route's key is the method, path and query, with the
// parameters in alphabetical order, so a parameter that is added or left out makes a different
// key.
const std::string kPath = "/v1/webhooks/we_1/deliveries";

// The limits 0 and 101 lie just outside the range that list accepts. For replay-all the low case
// is -1 and not 0, because replay-all takes 0 and then sends no limit, as
// ReplayAllWindowAndBatches shows.
TEST(DeliveriesCommands, UsageErrorsComeBeforeCredentialsAndRequests) {
  const std::string timeHelp =
      "use RFC 3339 (2026-09-03T10:00:00Z), a date (2026-09-03), a unix epoch, or an age such "
      "as 6h";
  // The two words are put before each case's arguments. A window flag is named at the start of its
  // own error, a lone space counts as an empty time and not as an unreadable one, and a missing
  // --from is reported even when --to is given.
  clitest::expectUsageErrors(
      {"webhooks", "deliveries"},
      {
          {{"list", "we_1", "--limit", "0"}, "--limit must be between 1 and 100"},
          {{"list", "we_1", "--limit", "101"}, "--limit must be between 1 and 100"},
          {{"list"}, "larkspan webhooks deliveries list takes 1 argument(s): <endpointId>"},
          {{"replay", "we_1"},
           "larkspan webhooks deliveries replay takes 2 argument(s): <endpointId> <deliveryId>"},
          {{"summary", "we_1", "--since", "yesterday"},
           "--since: cannot parse \"yesterday\" as a time: " + timeHelp},
          {{"summary", "we_1", "--since", " "}, "--since: empty time"},
          {{"replay-all", "we_1"}, "--from is required"},
          {{"replay-all", "we_1", "--to", "1h"}, "--from is required"},
          {{"replay-all", "we_1", "--from", "6x"},
           "--from: cannot parse \"6x\" as a time: " + timeHelp},
          {{"replay-all", "we_1", "--from", "6h", "--to", "later"},
           "--to: cannot parse \"later\" as a time: " + timeHelp},
          {{"replay-all", "we_1", "--from", "6h", "--limit", "101"},
           "--limit must be between 1 and 100"},
          {{"replay-all", "we_1", "--from", "6h", "--limit", "-1"},
           "--limit must be between 1 and 100"},
      });
}

TEST(DeliveriesCommands, ListTableJSONAndTheStatusFilter) {
  // One route answers all four runs below. It has the default page size of 50 and no status
  // parameter, so the rows that differ between the runs are picked after the answer arrives.
  stub::Gateway gw({{"GET " + kPath + "?limit=50",
                     stub::Gateway::ok(R"({"deliveries":[)" + delivery("dl_1", "dlq") + "," +
                                       delivery("dl_2", "delivered", "200", "1788429700000") +
                                       R"(],"next_cursor":"n2"})")}});
  auto table = gw.run({"webhooks", "deliveries", "list", "we_1"});
  ASSERT_EQ(table.code, 0) << table.err;
  // A retry time of 0 and a null response status both print as a dash. Times are cut to whole
  // seconds, not rounded: 1788429600999 is 10:00:00.999 and prints as 10:00:00.
  EXPECT_EQ(table.out,
            "DELIVERY_ID  EVENT_ID  EVENT_TYPE        STATUS     ATTEMPT  LAST_STATUS  "
            "NEXT_RETRY_AT         CREATED_AT            UPDATED_AT\n"
            "dl_1         evt_dl_1  message.received  dlq        2        -            -       "
            "              2026-09-03T10:00:00Z  2026-09-03T10:01:01Z\n"
            "dl_2         evt_dl_2  message.received  delivered  2        200          "
            "2026-09-03T10:01:40Z  2026-09-03T10:00:00Z  2026-09-03T10:01:01Z\n");
  // The cursor goes to standard error, which leaves standard output with the table alone for a
  // script to read.
  EXPECT_EQ(table.err, "next_cursor: n2\n");

  // Matched exactly: DLQ keeps nothing, and the cursor is still printed.
  auto upper = gw.run({"webhooks", "deliveries", "list", "we_1", "--status", "DLQ"});
  // When the first newline is also the last character, the table is its header line with no rows.
  EXPECT_EQ(upper.out.find('\n'), upper.out.size() - 1) << upper.out;
  EXPECT_EQ(upper.err, "next_cursor: n2\n");
  auto none = gw.run({"webhooks", "deliveries", "list", "we_1", "--status", "DLQ", "-o", "json"});
  // With no match, items is an empty list and not null, and the cursor is part of the document.
  EXPECT_EQ(none.out, "{\n  \"items\": [],\n  \"next_cursor\": \"n2\"\n}\n");

  // The space after the comma must be trimmed: the value " dlq" would not match dl_1, and items
  // would be empty.
  auto json =
      gw.run({"webhooks", "deliveries", "list", "we_1", "--status", "failed, dlq", "-o", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // JSON keeps what the table rewrites: the 0, the null and the full milliseconds. It also has
  // body_expires_at, which has no column in the table.
  EXPECT_EQ(json.out,
            "{\n  \"items\": [\n    {\n      \"delivery_id\": \"dl_1\",\n"
            "      \"event_id\": \"evt_dl_1\",\n      \"event_type\": \"message.received\",\n"
            "      \"status\": \"dlq\",\n      \"attempt_number\": 2,\n"
            "      \"next_retry_at\": 0,\n      \"last_response_status\": null,\n"
            "      \"created_at\": 1788429600999,\n      \"updated_at\": 1788429661000,\n"
            "      \"body_expires_at\": 1789034400000\n    }\n  ],\n"
            "  \"next_cursor\": \"n2\"\n}\n");
}

TEST(DeliveriesCommands, ListAllFiltersEveryPageAndPrintsNoCursor) {
  // The second request repeats the limit beside the cursor. The empty next_cursor in its answer
  // marks the last page.
  stub::Gateway gw({
      {"GET " + kPath + "?limit=2",
       stub::Gateway::ok(R"({"deliveries":[)" + delivery("dl_1", "failed") + "," +
                         delivery("dl_2", "delivered") + R"(],"next_cursor":"p2"})")},
      {"GET " + kPath + "?cursor=p2&limit=2",
       stub::Gateway::ok(R"({"deliveries":[)" + delivery("dl_3", "dlq") +
                         R"(],"next_cursor":""})")},
  });
  // The limit of 2 is a page size and not a total: three deliveries are fetched in two pages. The
  // filter then drops dl_2, which leaves one id from each page.
  auto r = gw.run({"webhooks", "deliveries", "list", "we_1", "--status", "failed,dlq", "--all",
                   "--quiet", "--limit", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "dl_1\ndl_3\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(gw.requests().size(), 2u);
}

TEST(DeliveriesCommands, SummarySendsOnlyWhatWasGiven) {
  const std::string answer =
      R"({"deliveries":[)" + delivery("dl_1", "dlq") + R"(],"truncated":true})";
  // Without flags the request has no query at all. Unlike list, summary sends the status filter to
  // the gateway, with the comma escaped as %2C and the colons of the time as %3A.
  stub::Gateway gw({
      {"GET " + kPath + "/summary", stub::Gateway::ok(answer)},
      {"GET " + kPath + "/summary?since=2026-09-03T04%3A00%3A00.25Z&status=dlq%2Cretrying",
       stub::Gateway::ok(R"({"truncated":false})")},
  });
  // The age 6h is counted back from this clock, so it must be set before the run. 12:00:00.25 at
  // +02:00 is 10:00:00.25 in UTC, and six hours earlier is the 04:00:00.25Z in the second route.
  gw.now = *parseRFC3339("2026-09-03T12:00:00.25+02:00");
  auto table = gw.run({"webhooks", "deliveries", "summary", "we_1"});
  ASSERT_EQ(table.code, 0) << table.err;
  // Column widths follow the longest cell. With only dlq in the column, STATUS needs less padding
  // than in the list test, where delivered widens it.
  EXPECT_TRUE(table.out.starts_with("DELIVERY_ID  EVENT_ID  EVENT_TYPE        STATUS  ATTEMPT"));
  EXPECT_NE(table.out.find("\ndl_1 "), std::string::npos);
  EXPECT_EQ(table.err, "truncated: the examined-row cap was hit; older failures may be missing\n");

  // The JSON document carries the truncated flag itself, so the note that the table run puts on
  // standard error is left out. Quiet output leaves it out too.
  auto json = gw.run({"webhooks", "deliveries", "summary", "we_1", "-o", "json"});
  EXPECT_TRUE(json.out.ends_with("  ],\n  \"truncated\": true\n}\n")) << json.out;
  EXPECT_EQ(json.err, "");
  auto quiet = gw.run({"webhooks", "deliveries", "summary", "we_1", "-q"});
  EXPECT_EQ(quiet.out, "dl_1\n");
  EXPECT_EQ(quiet.err, "");

  // Six hours before the fixed clock, in UTC, with the clock's fraction.
  auto since = gw.run({"webhooks", "deliveries", "summary", "we_1", "--since", "6h", "--status",
                       "dlq,retrying", "-o", "json"});
  ASSERT_EQ(since.code, 0) << since.err;
  // This answer has no deliveries field, and the output still shows an empty list.
  EXPECT_EQ(since.out, "{\n  \"deliveries\": [],\n  \"truncated\": false\n}\n");
}

TEST(DeliveriesCommands, Replay) {
  // The two routes differ only in force=true and answer with different statuses, so the printed
  // status tells which request was made.
  stub::Gateway gw({
      {"POST " + kPath + "/dl_1/replay",
       stub::Gateway::ok(R"({"delivery_id":"dl_1","status":"pending"})")},
      {"POST " + kPath + "/dl_1/replay?force=true",
       stub::Gateway::ok(R"({"delivery_id":"dl_1","status":"attempting"})")},
  });
  auto table = gw.run({"webhooks", "deliveries", "replay", "we_1", "dl_1"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out, "delivery_id  dl_1\nstatus       pending\n");
  EXPECT_EQ(
      gw.run({"webhooks", "deliveries", "replay", "we_1", "dl_1", "--force", "-o", "json"}).out,
      "{\n  \"delivery_id\": \"dl_1\",\n  \"status\": \"attempting\"\n}\n");
  EXPECT_EQ(gw.run({"webhooks", "deliveries", "replay", "we_1", "dl_1", "-q"}).out, "dl_1\n");

  // An empty id is the library's refusal, with no request.
  const std::size_t sent = gw.requests().size();
  // An empty string still counts as an argument, so the check for two arguments passes and the run
  // ends with 5, not with the usage error's 2.
  auto empty = gw.run({"webhooks", "deliveries", "replay", "we_1", ""});
  EXPECT_EQ(empty.code, 5);
  EXPECT_EQ(empty.err.substr(0, empty.err.find('\n')),
            "error: invalid_request: endpoint id and delivery id are required");
  EXPECT_EQ(gw.requests().size(), sent);
}

TEST(DeliveriesCommands, ReplayAllWindowAndBatches) {
  const std::string win = "from=1788386400000&to=1788404400000";
  // Matched and enqueued are both n and skipped is 1 in each batch, so a total shows which batches
  // went into it.
  auto batch = [](int n, const std::string& next) {
    const std::string k = std::to_string(n);
    return stub::Gateway::ok(R"({"matched":)" + k + R"(,"enqueued":)" + k +
                             R"(,"skipped":1,"next_cursor":")" + next + "\"}");
  };
  // The batches are chained by cursor: none, then b2, then b3, until an empty one ends the loop.
  // Each later request repeats the same window beside the cursor.
  stub::Gateway gw({
      {"POST " + kPath + "/replay?" + win, batch(3, "b2")},
      {"POST " + kPath + "/replay?cursor=b2&" + win, batch(4, "b3")},
      {"POST " + kPath + "/replay?cursor=b3&" + win, batch(5, "")},
      {"POST " + kPath + "/replay?force=true&from=1788386400000&limit=10&status=delivered",
       batch(1, "")},
  });
  // Six hours before 04:00 is 22:00 the day before, 1788386400000, and one hour before is 03:00,
  // 1788404400000. The extra 0.9 ms must be cut off: rounding up would send values ending in 001
  // and miss the routes.
  gw.now = *parseRFC3339("2026-09-03T04:00:00.0009Z");
  // One batch: the cursor to go on with is a note on standard error.
  auto one = gw.run({"webhooks", "deliveries", "replay-all", "we_1", "--from", "6h", "--to", "1h",
                     "--limit", "0"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, "matched   3\nenqueued  3\nskipped   1\n");
  EXPECT_EQ(one.err, "next_cursor: b2\n");

  auto all = gw.run(
      {"webhooks", "deliveries", "replay-all", "we_1", "--from", "6h", "--to", "1h", "--all"});
  ASSERT_EQ(all.code, 0) << all.err;
  // The sums over the three batches: 3+4+5 is 12, and 1+1+1 is 3.
  EXPECT_EQ(all.out, "matched   12\nenqueued  12\nskipped   3\n");
  EXPECT_EQ(all.err, "");
  // One request from the single batch above and three from this loop.
  EXPECT_EQ(gw.requests().size(), 4u);

  auto json = gw.run(
      {"webhooks", "deliveries", "replay-all", "we_1", "--from", "6h", "--to", "1h", "-o", "json"});
  EXPECT_EQ(json.out,
            "{\n  \"matched\": 3,\n  \"enqueued\": 3,\n  \"skipped\": 1,\n"
            "  \"next_cursor\": \"b2\"\n}\n");
  // No --to is given, so the request has a from and no to.
  auto quiet = gw.run({"webhooks", "deliveries", "replay-all", "we_1", "--from", "6h", "--status",
                       "delivered", "--force", "--limit", "10", "-q"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "1\n");
}

// Gateways that would keep the batch loop replaying for ever: one that hands back a batch cursor
// already used, and one that names a new cursor after a batch that matched nothing.
TEST(DeliveriesCommands, ReplayAllStopsWhereTheBatchesMakeNoProgress) {
  auto batch = [](int matched, const std::string& next) {
    return stub::Gateway::ok(R"({"matched":)" + std::to_string(matched) + R"(,"enqueued":)" +
                             std::to_string(matched) + R"(,"skipped":0,"next_cursor":")" + next +
                             "\"}");
  };
  // One gateway that makes no progress, with the first line of the error and the number of
  // requests after which the loop must have stopped.
  struct Case {
    const char* name;
    stub::Gateway::Routes routes;
    std::string report;
    std::size_t requests;
  };
  const std::string first = "POST " + kPath + "/replay?from=1788386400000";
  const std::string second = "POST " + kPath + "/replay?cursor=b2&from=1788386400000";
  // In the first case the request for b2 is answered with b2 again. In the second the cursor b3 is
  // new but the batch matched 0, so b3 must not be requested.
  const Case cases[] = {
      {"a repeated cursor",
       {{first, batch(1, "b2")}, {second, batch(1, "b2")}},
       "error: invalid_response: pagination cursor did not advance\n",
       2},
      {"nothing matched, and a new cursor",
       {{first, batch(1, "b2")}, {second, batch(0, "b3")}},
       "error: invalid_response: the batch matched nothing, yet named a next cursor\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub::Gateway gw(c.routes);
    gw.now = *parseRFC3339("2026-09-03T04:00:00Z");
    auto r = gw.run({"webhooks", "deliveries", "replay-all", "we_1", "--from", "6h", "--all"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.starts_with(c.report)) << r.err;
    // The first batch did replay one delivery, yet a failed loop prints no totals.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(gw.requests().size(), c.requests);
  }
}

}  // namespace
