// Linked accounts: the seed's accounts in every state of credential health, and a disconnect
// that goes out as account.disconnected while the account's conversations stay.
#include "webhook_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

// Adds one reader to the webhook fixture. The tests take the seeded accounts as their baseline,
// change them through DELETE, and read the list again to see what is left.
class AccountsTest : public WebhookTest {
 protected:
  // Sends a new GET on each call, so the result reflects any disconnect made before it. The query
  // has to bring its own question mark, and the operator key together with a tenant reads another
  // workspace.
  json accounts(const std::string& query = "", const std::string& key = kKey) {
    return data("GET", "/v1/accounts" + query, key)["accounts"];
  }
};

TEST_F(AccountsTest, TheSeededAccountsShowTheirCredentialHealth) {
  Answer listed = send("GET", "/v1/accounts");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // The raw body is searched, quotes and colon included, because the rows below are compared only
  // after contractView. One occurrence anywhere is enough: refresh_error is expected in a single
  // row.
  for (const char* member : {"\"account_key\":", "\"platform\":", "\"external_id\":", "\"handle\":",
                             "\"status\":", "\"refresh_error\":", "\"last_refreshed_at\":"}) {
    EXPECT_NE(listed.body.find(member), std::string::npos) << member << " in " << listed.body;
  }
  struct Row {
    std::string key, platform, externalId, status;
    bool refreshError;
    std::string lastRefreshed;  // empty: never
  };
  // The order counts, since rows are compared by index.
  const std::vector<Row> expected = {
      {"instagram#123", "instagram", "123", "active", false, "2025-03-14T13:00:00Z"},
      {"instagram#17841400000000002", "instagram", "17841400000000002", "active", false,
       "2025-03-14T10:00:00Z"},
      {"messenger#104000000000001", "messenger", "104000000000001", "active", false,
       "2025-03-14T10:00:00Z"},
      {"messenger#104000000000002", "messenger", "104000000000002", "error", true,
       "2025-03-05T15:00:00Z"},
      {"instagram#17841400000000001", "instagram", "17841400000000001", "disabled", false, ""},
  };
  const json rows = contractView(listed.json["data"]["accounts"]);
  // Stops here on a wrong count, so the loop never indexes past the end of the rows.
  ASSERT_EQ(rows.size(), expected.size()) << rows;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Row& want = expected[i];
    const json& row = rows[i];
    EXPECT_EQ(row["account_key"], want.key);
    EXPECT_EQ(row["platform"], want.platform);
    EXPECT_EQ(row["external_id"], want.externalId);
    EXPECT_EQ(row["status"], want.status) << row;
    // Only the presence of refresh_error is checked, and only the account in status error may have
    // it.
    EXPECT_EQ(row.contains("refresh_error"), want.refreshError) << row;
    // The default "" lets a row without the member equal the empty string expected of the disabled
    // account.
    EXPECT_EQ(row.value("last_refreshed_at", ""), want.lastRefreshed) << row;
    EXPECT_FALSE(row["handle"].get<std::string>().empty()) << row;
  }
  // A handle with accented letters has to come through as the same UTF-8 text.
  EXPECT_EQ(rows[2]["handle"], "Café Lumière");
  const json harbor = accounts("?tenant=harbor", kOperatorKey);
  ASSERT_EQ(harbor.size(), 1u) << harbor;
  EXPECT_EQ(harbor[0]["account_key"], "instagram#555");
}

TEST_F(AccountsTest, ADisconnectGoesOutAsAnEventAndTheConversationsStay) {
  const json subscribed =
      createEndpoint(receiver_.url("/accounts"), {{"events", {"account.disconnected"}}});
  // The second endpoint is a control: it subscribes to another event, so a disconnect that ignored
  // subscriptions would show up as a hit on /messages.
  createEndpoint(receiver_.url("/messages"), {{"events", {"message.received"}}});
  const std::string secret = subscribed["signing_secret"];

  // The # of the key is written %23, as a bare one would start a URL fragment and cut the key
  // short.
  Answer disconnected = send("DELETE", "/v1/accounts/instagram%23123");
  ASSERT_EQ(disconnected.status, 200) << disconnected.body;
  EXPECT_EQ(disconnected.json["data"]["account_key"], "instagram#123");
  EXPECT_EQ(disconnected.json["data"]["disconnected"], true);

  ASSERT_TRUE(eventually([&] { return !receiver_.hits().empty(); }));
  // The first hit ends the wait above. This pause gives a wrong second delivery time to arrive
  // before the hits are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::vector<Hit> hits = receiver_.hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "/accounts");
  const json event = json::parse(hits[0].body);
  EXPECT_EQ(event["type"], "account.disconnected");
  // The whole object is compared, so a member added to the event's account fails here too.
  EXPECT_EQ(event["data"]["account"], json({{"external_id", "123"},
                                            {"platform", "instagram"},
                                            {"tenant", "demo"},
                                            {"handle", "nordlicht.studio"}}));
  SignatureHeader signature = parseSignature(hits[0].signature);
  ASSERT_EQ(signature.v1.size(), 1u);
  // The signature covers t, a dot and the body exactly as received. Dumping the parsed event again
  // could reorder its members and change the digest.
  EXPECT_EQ(signature.v1[0], hmacHex(secret, signature.t + "." + hits[0].body));

  // No longer linked: gone from the list, and a second disconnect finds nothing.
  for (const json& account : accounts()) EXPECT_NE(account["account_key"], "instagram#123");
  // Five seeded accounts less the one disconnected.
  EXPECT_EQ(accounts().size(), 4u);
  Answer again = send("DELETE", "/v1/accounts/instagram%23123");
  EXPECT_EQ(again.status, 404) << again.body;
  EXPECT_EQ(again.json["error"]["code"], "account_not_found");

  // The conversations stay, with the unknown window of a lapsed link.
  const json thread = data("GET", "/v1/conversations/" + escapeSegment(kOpenThread));
  EXPECT_EQ(thread["conversation"]["id"], kOpenThread);
  EXPECT_EQ(thread["conversation"]["window"]["state"], "") << thread["conversation"];
  Answer reply = post("/v1/messages/reply", {{"conversation_id", kOpenThread}, {"text", "hi"}});
  // The thread can still be read, but a reply into it is refused as a conflict, not as an unknown
  // conversation.
  EXPECT_EQ(reply.status, 409) << reply.body;
  EXPECT_EQ(reply.json["error"]["code"], "window_closed");
}

TEST_F(AccountsTest, UnknownKeysAndAnotherWorkspacesAccountsAreNotFound) {
  // In turn: an account of harbor, a key nobody has, a key encoded twice, and an external id
  // without its platform. %2523 decodes once to %23, so a second decoding would reach the real
  // instagram#123 and disconnect it.
  for (const std::string path : {"/v1/accounts/instagram%23555", "/v1/accounts/instagram%23999",
                                 "/v1/accounts/instagram%2523123", "/v1/accounts/123"}) {
    Answer missing = send("DELETE", path);
    EXPECT_EQ(missing.status, 404) << path << ": " << missing.body;
    EXPECT_EQ(missing.json["error"]["code"], "account_not_found") << missing.body;
  }
  // The counts show that none of the refused calls removed an account, in either workspace.
  EXPECT_EQ(accounts().size(), 5u);
  EXPECT_EQ(accounts("?tenant=harbor", kOperatorKey).size(), 1u);
}

}  // namespace
}  // namespace gatewaytest
