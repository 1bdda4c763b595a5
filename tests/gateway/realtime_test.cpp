// Realtime connect tickets: random, bound to the workspace, good once and for about a minute
// by either clock.
#include "send_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

class RealtimeTest : public SendTest {
 protected:
  // Looks for the member names in the raw text, with quotes and colon, so another spelling or
  // spacing fails. The checks don't stop the test, and `data` is returned even after a failure.
  json issue(const std::string& query = "", const std::string& key = kKey) {
    Answer issued = send("POST", "/v1/realtime/ticket" + query, key);
    EXPECT_EQ(issued.status, 200) << issued.body;
    for (const char* member : {"\"ticket\":", "\"expires_at\":", "\"expires_in_ms\":"}) {
      EXPECT_NE(issued.body.find(member), std::string::npos) << member << " in " << issued.body;
    }
    return issued.json["data"];
  }
  // The hook's answer to taking the ticket as the socket would.
  Answer redeem(const std::string& ticket) {
    return send("POST", "/_gateway/realtime/redeem", kKey, json({{"ticket", ticket}}).dump());
  }
  // Counts from `kNow` alone and leaves out what `advance` has added, so it matches the gateway's
  // clock only until a test moves it.
  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(kNow.time_since_epoch()).count();
  }
};

TEST_F(RealtimeTest, ATicketIsGoodOnceForTheWorkspaceItWasIssuedFor) {
  const json ticket = issue();
  EXPECT_EQ(ticket["expires_in_ms"], 60000);
  EXPECT_EQ(ticket["expires_at"], nowMs() + 60000);
  const std::string text = ticket["ticket"];
  EXPECT_GE(text.size(), 32u);
  EXPECT_NE(issue()["ticket"], text);

  Answer used = redeem(text);
  ASSERT_EQ(used.status, 200) << used.body;
  EXPECT_EQ(used.json["data"]["tenant"], "demo");
  // The first redemption spent the ticket, so the same text is now refused like an unknown one.
  Answer again = redeem(text);
  EXPECT_EQ(again.status, 401) << again.body;
  EXPECT_EQ(again.json["error"]["code"], "unauthorized");
  EXPECT_EQ(redeem(text + "x").status, 401);

  // The operator key has to name a workspace, and the ticket is bound to the one named. A
  // workspace's own key can't ask for another's.
  Answer harbor = redeem(issue("?tenant=harbor", kOperatorKey)["ticket"]);
  EXPECT_EQ(harbor.json["data"]["tenant"], "harbor") << harbor.body;
  EXPECT_EQ(send("POST", "/v1/realtime/ticket", kOperatorKey).json["error"]["code"],
            "tenant_required");
  EXPECT_EQ(send("POST", "/v1/realtime/ticket?tenant=harbor").status, 403);
}

TEST_F(RealtimeTest, ATicketExpiresAMinuteAfterIssueByEitherClock) {
  struct Case {
    const char* name;
    std::chrono::milliseconds both;   // the gateway's clock and the time that passes
    std::chrono::milliseconds timer;  // only the time that passes, as under --now
    int status;
  };
  using std::chrono::milliseconds;
  // The limit itself is outside: 59,900 ms passes and 60,000 ms doesn't. In the fourth row the
  // gateway's clock never reaches `expires_at`, so only the time that passed can refuse the
  // ticket.
  const std::vector<Case> cases = {
      {"at once", milliseconds(0), milliseconds(0), 200},
      {"59.9 s later", milliseconds(59'900), milliseconds(0), 200},
      {"a minute later", milliseconds(60'000), milliseconds(0), 401},
      {"a minute later with the clock fixed", milliseconds(0), milliseconds(60'000), 401},
      {"an hour later", milliseconds(3'600'000), milliseconds(0), 401},
  };
  for (const Case& c : cases) {
    // The clocks are never set back between rows; a ticket issued after the earlier moves makes
    // only the row's own shift count.
    const std::string ticket = issue()["ticket"];
    advance(c.both);
    advanceTimer(c.timer);
    Answer used = redeem(ticket);
    EXPECT_EQ(used.status, c.status) << c.name << ": " << used.body;
  }
}

}  // namespace
}  // namespace gatewaytest
