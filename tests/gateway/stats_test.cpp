// Stats: counted from the rows the gateway holds over the last 24 hours (messages from
// participants, and each endpoint's delivered, failed and dead-lettered deliveries).
#include "webhook_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

// Checks that /v1/stats agrees with what the feed and the delivery lists show. The fixture counts
// seeded inbound messages, then adds messages and webhook deliveries that succeed, reach the
// dead-letter state or belong to a deleted endpoint. The clock is then moved so that those rows
// leave the 24-hour window. Deliveries run in the background, so a test waits for their final
// status before it reads the counts.
class StatsTest : public WebhookTest {
 protected:
  json stats() { return data("GET", "/v1/stats"); }
  // The participants' live messages of the last 24 hours, read from the feed.
  std::int64_t inboundInFeed() {
    Walk feed = walk("/v1/messages?direction=inbound&limit=100", "messages");
    // The cutoff is the clock's starting time minus 24 hours, written out as a fixed moment. The
    // helper therefore fits the window only until a test advances the clock.
    std::string since = testsupport::utcSeconds("2025-03-13T15:09:26Z");
    std::int64_t count = 0;
    for (const json& message : feed.rows) {
      // Both sides have passed through utcSeconds and share one format, so comparing the strings
      // compares the times. A message exactly at the cutoff is left out.
      if (testsupport::utcSeconds(message["sent_at"].get<std::string>()) > since) ++count;
    }
    return count;
  }
  std::string inbound(const std::string& text) {
    json made =
        posted("/_gateway/events/inbound", {{"conversation_id", kOpenThread}, {"text", text}});
    return made["message_id"];
  }

  // A second receiver, so that one endpoint can fail while receiver_ goes on accepting deliveries.
  Receiver failing_;
};

TEST_F(StatsTest, CountsFollowTheMessagesAndDeliveriesOfTheWindow) {
  failing_.answer(500);
  const std::int64_t seeded = inboundInFeed();
  // Without seeded messages in the window, a count stuck at zero would pass the first comparison.
  ASSERT_GT(seeded, 0);
  Answer empty = send("GET", "/v1/stats");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(contractView(empty.json["data"]), json({{"messages_24h", seeded},
                                                    {"dlq_total", 0},
                                                    {"window_hours", 24},
                                                    {"endpoints", json::array()}}));

  const std::string delivering = createEndpoint(receiver_.url())["endpoint"]["id"];
  const std::string failing = createEndpoint(failing_.url())["endpoint"]["id"];
  // Subscribed to test.event alone, so the two inbound messages make no deliveries for it.
  const std::string deleted =
      createEndpoint(failing_.url(), {{"events", {"test.event"}}})["endpoint"]["id"];
  inbound("first");
  inbound("second");
  const std::string test = testEvent(delivering);
  const std::string doomed = testEvent(deleted);
  // The delivery must have failed once before its endpoint is deleted, so that the endpoint leaves
  // behind a row the counts have to omit.
  awaitStatus(deleted, doomed, "retrying");
  ASSERT_EQ(send("DELETE", "/v1/webhooks/" + deleted).status, 200);
  // Retries fall due as the time that passes moves on; three attempts, then dlq.
  ASSERT_TRUE(eventually([&] {
    // Each poll moves the timer on by ten minutes, because a retry does not fall due while the
    // time stands still.
    advanceTimer(std::chrono::minutes(10));
    json rows = data("GET", "/v1/webhooks/" + failing + "/deliveries")["deliveries"];
    return rows.size() == 2 && rows[0]["status"] == "dlq" && rows[1]["status"] == "dlq";
  }));
  awaitStatus(delivering, test, "delivered");
  ASSERT_TRUE(eventually([&] {
    return data("GET", "/v1/webhooks/" + delivering + "/deliveries?status=delivered")["deliveries"]
               .size() == 3;
  }));

  Answer counted = send("GET", "/v1/stats");
  ASSERT_EQ(counted.status, 200) << counted.body;
  for (const char* member :
       {"\"messages_24h\":", "\"dlq_total\":", "\"window_hours\":", "\"endpoints\":",
        "\"endpoint_id\":", "\"delivered\":", "\"failed\":", "\"dlq\":"}) {
    EXPECT_NE(counted.body.find(member), std::string::npos) << member << " in " << counted.body;
  }
  // The delivering endpoint has two messages and one test event, so 3. The failing one has two
  // dead letters, which count under dlq and not under failed as well. The deleted endpoint is
  // missing from the list and from dlq_total.
  EXPECT_EQ(contractView(counted.json["data"]),
            json({{"messages_24h", seeded + 2},
                  {"dlq_total", 2},
                  {"window_hours", 24},
                  {"endpoints",
                   {{{"endpoint_id", delivering}, {"delivered", 3}, {"failed", 0}, {"dlq", 0}},
                    {{"endpoint_id", failing}, {"delivered", 0}, {"failed", 0}, {"dlq", 2}}}}}));

  // A day later all of it has left the window; what happens then counts again.
  advance(std::chrono::hours(25));
  inbound("a day later");
  ASSERT_TRUE(eventually([&] {
    return data("GET", "/v1/webhooks/" + delivering + "/deliveries?status=delivered")["deliveries"]
               .size() == 4;
  }));
  // The delivery list still shows all four, but the stats count the one inside the window. An
  // endpoint without recent deliveries stays listed, with zeros.
  json later = contractView(stats());
  EXPECT_EQ(later["messages_24h"], 1);
  EXPECT_EQ(later["dlq_total"], 0);
  EXPECT_EQ(later["endpoints"][0]["delivered"], 1) << later;
  EXPECT_EQ(later["endpoints"][1],
            json({{"endpoint_id", failing}, {"delivered", 0}, {"failed", 0}, {"dlq", 0}}))
      << later;
}

TEST_F(StatsTest, EachWorkspaceCountsItsOwn) {
  createEndpoint(receiver_.url());
  // Harbor's seeded messages are older than a day.
  EXPECT_EQ(contractView(data("GET", "/v1/stats?tenant=harbor", kOperatorKey))["messages_24h"], 0);
  posted("/_gateway/events/inbound?tenant=harbor",
         {{"conversation_id", kOtherWorkspaceThread}, {"text", "is the shop open?"}});
  json harbor = contractView(data("GET", "/v1/stats?tenant=harbor", kOperatorKey));
  EXPECT_EQ(harbor["endpoints"], json::array());
  EXPECT_EQ(harbor["dlq_total"], 0);
  EXPECT_EQ(harbor["messages_24h"], 1) << harbor;
  EXPECT_EQ(contractView(stats())["endpoints"].size(), 1u);
  // A workspace key may not ask for another workspace, while an operator key has to name one.
  EXPECT_EQ(send("GET", "/v1/stats?tenant=harbor").status, 403);
  EXPECT_EQ(send("GET", "/v1/stats", kOperatorKey).json["error"]["code"], "tenant_required");
}

}  // namespace
}  // namespace gatewaytest
