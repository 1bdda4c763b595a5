// The stats and realtime commands in process against a loopback stub: arguments refused before
// credentials, the two tables of stats, and a ticket in every form, asked for once.
#include <gtest/gtest.h>

#include "stub_gateway.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

// The same ticket feeds several cases below: the table turns expires_at into a date, while JSON
// prints the number of milliseconds unchanged.
const std::string kTicket =
    R"({"ticket":"rt_abc","expires_at":1788429660250,"expires_in_ms":60000})";

TEST(StatsCommands, ArgumentsComeBeforeCredentialsAndRequests) {
  clitest::expectUsageErrors(
      {}, {
              {{"stats", "x"}, "larkspan stats takes no arguments"},
              {{"realtime", "ticket", "x"}, "larkspan realtime ticket takes no arguments"},
          });
}

TEST(StatsCommands, TablesQuietAndJSON) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> flags;
    std::string out;
  };
  // Labels are padded to the longest, 12 characters, plus two blanks: dlq_total has 9 characters
  // and so gets 5 blanks. The counts look the same with or without endpoints, so the table cases
  // share them.
  const std::string counts = "messages_24h  42\ndlq_total     3\nwindow_hours  24\n";
  // The ids differ in length to show that the widest cell sets the column: we_long_id has 10
  // characters, so DELIVERED starts 12 in and we_1 gets 8 blanks.
  const std::string two = R"({"messages_24h":42,"dlq_total":3,"window_hours":24,"endpoints":[)"
                          R"({"endpoint_id":"we_1","delivered":40,"failed":2,"dlq":1},)"
                          R"({"endpoint_id":"we_long_id","delivered":0,"failed":0,"dlq":2}]})";
  // An empty list and a null one look alike in the table, with neither the blank line nor the
  // header row. The other formats keep them apart: JSON prints a missing list as null, YAML an
  // empty one as [].
  const Case cases[] = {
      {"no endpoints",
       R"({"messages_24h":42,"dlq_total":3,"window_hours":24,"endpoints":[]})",
       {},
       counts},
      {"a null list",
       R"({"messages_24h":42,"dlq_total":3,"window_hours":24,"endpoints":null})",
       {},
       counts},
      {"two endpoints",
       two,
       {},
       counts + "\n"
                "ENDPOINT    DELIVERED  FAILED  DLQ\n"
                "we_1        40         2       1\n"
                "we_long_id  0          0       2\n"},
      {"quiet", two, {"-q"}, ""},
      {"json",
       two,
       {"-o", "json"},
       "{\n  \"messages_24h\": 42,\n  \"dlq_total\": 3,\n  \"window_hours\": 24,\n"
       "  \"endpoints\": [\n    {\n      \"endpoint_id\": \"we_1\",\n      \"delivered\": 40,\n"
       "      \"failed\": 2,\n      \"dlq\": 1\n    },\n    {\n"
       "      \"endpoint_id\": \"we_long_id\",\n      \"delivered\": 0,\n      \"failed\": 0,\n"
       "      \"dlq\": 2\n    }\n  ]\n}\n"},
      {"json without a list",
       R"({"messages_24h":1,"dlq_total":0,"window_hours":12})",
       {"-o", "json"},
       "{\n  \"messages_24h\": 1,\n  \"dlq_total\": 0,\n  \"window_hours\": 12,\n"
       "  \"endpoints\": null\n}\n"},
      {"yaml",
       R"({"messages_24h":1,"dlq_total":0,"window_hours":12,"endpoints":[]})",
       {"-o", "yaml"},
       "messages_24h: 1\ndlq_total: 0\nwindow_hours: 12\nendpoints: []\n"},
  };
  for (const auto& c : cases) {
    // Routes match on the exact method and target, so a command that added a query would get the
    // stub's 404 instead of this data.
    stub::Gateway gw({{"GET /v1/stats", stub::Gateway::ok(c.data)}});
    std::vector<std::string> args = {"stats"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = gw.run(args);
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(RealtimeCommands, TicketInEveryForm) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> flags;
    std::string out;
  };
  // An expires_at of 0 is shown as a dash, but an expires_in_ms of 0 is printed as a number.
  const Case cases[] = {
      // The milliseconds are dropped, not rounded.
      {"table",
       kTicket,
       {},
       "ticket         rt_abc\nexpires_at     2026-09-03T10:01:00Z\nexpires_in_ms  60000\n"},
      {"table with no expiry",
       R"({"ticket":"rt_abc","expires_at":0,"expires_in_ms":0})",
       {},
       "ticket         rt_abc\nexpires_at     -\nexpires_in_ms  0\n"},
      {"quiet", kTicket, {"-q"}, "rt_abc\n"},
      {"json",
       kTicket,
       {"-o", "json"},
       "{\n  \"ticket\": \"rt_abc\",\n  \"expires_at\": 1788429660250,\n"
       "  \"expires_in_ms\": 60000\n}\n"},
  };
  for (const auto& c : cases) {
    stub::Gateway gw({{"POST /v1/realtime/ticket", stub::Gateway::ok(c.data)}});
    std::vector<std::string> args = {"realtime", "ticket"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = gw.run(args);
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    // This must end the test when it fails: with no request recorded, body(0) below would throw
    // from at().
    ASSERT_EQ(gw.requests().size(), 1u) << c.name;
    EXPECT_EQ(gw.body(0), "") << c.name;
  }
}

// A 503 ends the command at once: exactly one request, exit 10, nothing on standard output.
TEST(RealtimeCommands, AFailedTicketIsNeverAskedForAgain) {
  // The stub gives this answer to every request on the route, so a retry would meet the same 503
  // and raise the request count checked at the end.
  stub::Gateway gw(
      {{"POST /v1/realtime/ticket",
        testsupport::RawServer::answer(
            503, R"({"ok":false,"error":{"code":"internal_error","message":"busy"}})")}});
  auto r = gw.run({"realtime", "ticket"});
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.out, "");
  // The code and message come from the answer's envelope. Only the start is compared, so more
  // lines may follow.
  EXPECT_TRUE(r.err.starts_with("error: internal_error: busy\n")) << r.err;
  EXPECT_EQ(gw.requests().size(), 1u);
}

}  // namespace
