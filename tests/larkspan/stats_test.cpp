// Stats and realtime tickets against a scripted gateway: routes and queries byte for byte, the
// records both ways, and a ticket that is never asked for twice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "service_drivers.hpp"
#include "services_fixture.hpp"

using namespace larkspan;

namespace {

using fake::bg;
using fake::Call;
using fake::errOf;

const std::string kStats = R"({"messages_24h":42,"dlq_total":3,"window_hours":24,"endpoints":[)"
                           R"({"endpoint_id":"we_1","delivered":40,"failed":2,"dlq":1},)"
                           R"({"endpoint_id":"we_2","delivered":0,"failed":0,"dlq":2}]})";
const std::string kTicket =
    R"({"ticket":"rt_abc","expires_at":1788429660250,"expires_in_ms":60000})";

TEST(StatsAndRealtime, RoutesAndQueries) {
  struct Case {
    const char* name;
    Call call;
    std::string answer;
    std::string method;
    std::string url;
  };
  const Case cases[] = {
      {"stats", [](const Client& c) { return errOf(c.Stats.Get(bg())); }, kStats, "GET",
       "https://gw.example/v1/stats?tenant=t_default"},
      {"stats for a tenant",
       [](const Client& c) { return errOf(c.Stats.Get(bg(), {ForTenant("acme")})); }, kStats, "GET",
       "https://gw.example/v1/stats?tenant=acme"},
      {"ticket", [](const Client& c) { return errOf(c.Realtime.Ticket(bg())); }, kTicket, "POST",
       "https://gw.example/v1/realtime/ticket?tenant=t_default"},
      {"ticket for a tenant",
       [](const Client& c) { return errOf(c.Realtime.Ticket(bg(), {ForTenant("acme")})); }, kTicket,
       "POST", "https://gw.example/v1/realtime/ticket?tenant=acme"},
  };
  for (const auto& c : cases) {
    fake::Services s({WithTenant("t_default")});
    s.add(fake::ok(c.answer));
    Err e = c.call(*s.client);
    ASSERT_FALSE(e) << c.name << ": " << e.message();
    ASSERT_EQ(s.requests(), 1u) << c.name;
    EXPECT_EQ(s.request(0).method, c.method) << c.name;
    EXPECT_EQ(s.request(0).url, c.url) << c.name;
    EXPECT_EQ(s.body(0), "") << c.name;
    EXPECT_EQ(s.request(0).headers.get("Content-Type"), "") << c.name;
  }
}

TEST(StatsAndRealtime, DecodesTheRecords) {
  fake::Services s;
  s.add(fake::ok(kStats));
  auto stats = s.client->Stats.Get(bg());
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->Messages24h, 42);
  EXPECT_EQ(stats->DLQTotal, 3);
  EXPECT_EQ(stats->WindowHours, 24);
  ASSERT_TRUE(stats->Endpoints);
  ASSERT_EQ(stats->Endpoints->size(), 2u);
  EXPECT_EQ((*stats->Endpoints)[0].EndpointID, "we_1");
  EXPECT_EQ((*stats->Endpoints)[0].Delivered, 40);
  EXPECT_EQ((*stats->Endpoints)[0].Failed, 2);
  EXPECT_EQ((*stats->Endpoints)[1].DLQ, 2);
  EXPECT_EQ(toJson(encodable(*stats)).value_or(""), kStats);

  // An absent list stays absent and encodes as null.
  s.add(fake::ok(R"({"messages_24h":0,"dlq_total":0,"window_hours":24})"));
  auto bare = s.client->Stats.Get(bg());
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->Endpoints);
  EXPECT_EQ(toJson(encodable(*bare)).value_or(""),
            R"({"messages_24h":0,"dlq_total":0,"window_hours":24,"endpoints":null})");

  s.add(fake::ok(kTicket));
  auto ticket = s.client->Realtime.Ticket(bg());
  ASSERT_TRUE(ticket) << ticket.error().message();
  EXPECT_EQ(ticket->Ticket, "rt_abc");
  EXPECT_EQ(unixMillis(ticket->ExpiresAt), 1788429660250);
  EXPECT_EQ(ticket->ExpiresInMS, 60000);
  EXPECT_EQ(toJson(encodable(*ticket)).value_or(""), kTicket);

  // A count of the wrong type is an error naming it.
  s.add(fake::ok(R"({"messages_24h":"many"})"));
  auto wrong = s.client->Stats.Get(bg());
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("messages_24h"), std::string::npos);
}

// The expiry keeps its milliseconds and reads in the local zone as the same instant, with the
// zone's offset; one just before the epoch keeps its sign, and both encode as they came.
TEST(StatsAndRealtime, ExpiresAtKeepsItsMillisecondsInTheLocalZone) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  ::setenv("TZ", "XST-05:30", 1);
  ::tzset();
  fake::Services s;
  s.add(fake::ok(kTicket));
  auto t = s.client->Realtime.Ticket(bg());
  ASSERT_TRUE(t) << t.error().message();
  const Time at = inLocalZone(t->ExpiresAt);
  EXPECT_EQ(at.sec, 1788429660);
  EXPECT_EQ(at.nsec, 250'000'000);
  EXPECT_EQ(at.offset, 5 * 3600 + 30 * 60);
  EXPECT_EQ(formatRFC3339(at), "2026-09-03T15:31:00.25+05:30");
  const std::string early = R"({"ticket":"rt_abc","expires_at":-1,"expires_in_ms":60000})";
  s.add(fake::ok(early));
  t = s.client->Realtime.Ticket(bg());
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->ExpiresAt.sec, -1);
  EXPECT_EQ(t->ExpiresAt.nsec, 999'000'000);
  EXPECT_EQ(toJson(encodable(*t)).value_or(""), early);
  if (saved) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// A ticket is never asked for twice, whatever the failure; the stats are retried on any
// transient failure.
TEST(StatsAndRealtime, RetryModes) {
  fake::expectRetryModes({
      {"ticket", [](const Client& c) { return errOf(c.Realtime.Ticket(bg())); }, fake::kSentOnce},
      {"stats", [](const Client& c) { return errOf(c.Stats.Get(bg())); }, fake::kAfterAnyFailure},
  });
}

}  // namespace
