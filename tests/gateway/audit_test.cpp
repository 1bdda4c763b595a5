// The audit trail: every admin action, newest first, by which key and from where, paged with
// sealed cursors, and never a secret or a message's content.
#include "webhook_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

// Reads the trail back through contractView. The tests first cause actions through the API and
// then compare the entries by position, so the order of their calls is part of what they expect.
class AuditTest : public WebhookTest {
 protected:
  json entries(const std::string& query = "", const std::string& key = kKey) {
    return contractView(data("GET", "/v1/audit" + query, key)["audit"]);
  }
};

TEST_F(AuditTest, EveryAdminActionIsRecordedNewestFirstWithoutSecrets) {
  // The same text goes in as an inbound message and out as a reply. Its digits are searched for
  // later, so even an entry holding just that part of the message would be caught.
  const std::string message = "please keep this between us: 4242-1111";
  const json key = posted("/v1/keys", {{"label", "ci"}});
  const std::string keyId = key["id"], keySecret = key["secret"];
  const json created = createEndpoint(receiver_.url());
  const std::string endpoint = created["endpoint"]["id"];
  const std::string firstSecret = created["signing_secret"];
  // This one call uses the new key instead of kKey, so that one entry has a different actor. It
  // has to come before that key is revoked.
  ASSERT_EQ(
      send("PATCH", "/v1/webhooks/" + endpoint, keySecret, json({{"description", "orders"}}).dump())
          .status,
      200);
  // A rotation hands out a second secret; both are kept, as neither may appear in the trail.
  const std::string rotatedSecret =
      posted("/v1/webhooks/" + endpoint + "/rotate", json::object())["signing_secret"];
  // Injecting a message and replying to it leave no entries of their own. The injection is here
  // for its delivery id, which the replay below needs.
  const json inbound =
      posted("/_gateway/events/inbound", {{"conversation_id", kOpenThread}, {"text", message}});
  posted("/v1/messages/reply", {{"conversation_id", kOpenThread}, {"text", message}});
  const std::string delivery = inbound["delivery_ids"][0];
  // A replay during an attempt is a conflict, so the delivery has to settle first. Once delivered,
  // it can be replayed only with force.
  awaitStatus(endpoint, delivery, "delivered");
  posted("/v1/webhooks/" + endpoint + "/deliveries/" + delivery + "/replay?force=true",
         json::object());
  // A bulk replay is recorded once, under the endpoint, while the single replay above is recorded
  // under its delivery.
  posted("/v1/webhooks/" + endpoint + "/deliveries/replay?from=0", json::object());
  ASSERT_EQ(send("DELETE", "/v1/webhooks/" + endpoint).status, 200);
  ASSERT_EQ(send("DELETE", "/v1/accounts/messenger%23104000000000002").status, 200);
  ASSERT_EQ(send("DELETE", "/v1/keys/" + keyId).status, 200);
  // Refusals and repeats that change nothing are no actions.
  ASSERT_EQ(send("DELETE", "/v1/keys/" + keyId).status, 200);
  // Deleting a key or an endpoint again answers 200, so a successful status alone does not mean
  // that an entry was written.
  ASSERT_EQ(send("DELETE", "/v1/webhooks/" + endpoint).status, 200);
  ASSERT_EQ(send("DELETE", "/v1/accounts/instagram%23999").status, 404);
  ASSERT_EQ(post("/v1/keys", {{"scope", "live"}}).status, 403);

  Answer listed = send("GET", "/v1/audit");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // kKey must not appear whole, although its first 18 characters are expected as the actor.
  for (const std::string& secret :
       {std::string(kKey), keySecret, firstSecret, rotatedSecret, std::string("4242-1111")}) {
    EXPECT_EQ(listed.body.find(secret), std::string::npos) << secret << " in " << listed.body;
  }
  for (const char* member : {"\"id\":", "\"action\":", "\"resource\":", "\"actor\":", "\"ip\":",
                             "\"at\":", "\"next_cursor\":"}) {
    EXPECT_NE(listed.body.find(member), std::string::npos) << member << " in " << listed.body;
  }

  struct Expected {
    std::string action, resource, actor;
  };
  const std::string own = std::string(kKey).substr(0, 18);
  // The calls above in reverse: the key revoked last comes first. Nine entries, so the four
  // repeats and refusals added none.
  const std::vector<Expected> expected = {
      {"key.revoked", keyId, own},
      {"account.disconnected", "messenger#104000000000002", own},
      {"webhook.deleted", endpoint, own},
      {"deliveries.replayed", endpoint, own},
      {"delivery.replayed", delivery, own},
      {"webhook.secret_rotated", endpoint, own},
      {"webhook.updated", endpoint, key["prefix"]},
      {"webhook.created", endpoint, own},
      {"key.created", keyId, own},
  };
  const json rows = contractView(listed.json["data"]["audit"]);
  ASSERT_EQ(rows.size(), expected.size()) << rows;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].action);
    EXPECT_EQ(rows[i]["action"], expected[i].action);
    EXPECT_EQ(rows[i]["resource"], expected[i].resource);
    EXPECT_EQ(rows[i]["actor"], expected[i].actor);
    EXPECT_EQ(rows[i]["ip"], "127.0.0.1");
    // The test clock stands still here, so all nine entries show the same second and their order
    // cannot be told from this time.
    EXPECT_EQ(rows[i]["at"], "2025-03-14T15:09:26Z");
    EXPECT_TRUE(rows[i]["id"].get<std::string>().starts_with("aud_")) << rows[i];
  }
  // The demo workspace's actions do not show in harbor's trail.
  EXPECT_EQ(entries("?tenant=harbor", kOperatorKey), json::array());
}

TEST_F(AuditTest, PagesWalkNewestFirstAndCursorsKeepToTheirTrail) {
  std::vector<std::string> made;
  for (int i = 0; i < 7; ++i) {
    // The clock moves before each key is made, so the seventh falls seven minutes after 15:09:26,
    // at the 15:16:26 checked below.
    advance(std::chrono::minutes(1));
    // Inserting at the front keeps the ids newest first, the order in which the trail is expected.
    made.insert(made.begin(), posted("/v1/keys", json::object())["id"].get<std::string>());
  }
  Walk walked = walk("/v1/audit?limit=3", "audit");
  // Seven entries at three to a page make 3, 3 and 1.
  EXPECT_EQ(walked.pageSizes, std::vector<std::size_t>({3, 3, 1}));
  ASSERT_EQ(walked.rows.size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(walked.rows[i]["resource"], made[i]);
  EXPECT_EQ(contractView(walked.rows.front())["at"], "2025-03-14T15:16:26Z");

  // An entry recorded during the walk is not met by it; the walk goes on where it was.
  const std::string cursor = walked.cursors.front();
  // Changes the last character to one that is sure to differ: A becomes E, anything else becomes
  // A. The length stays the same, so only the content can give the edit away.
  const std::string edited =
      cursor.substr(0, cursor.size() - 1) + (cursor.back() == 'A' ? "E" : "A");
  posted("/v1/keys", json::object());
  Walk rest = walk("/v1/audit?limit=3", "audit", kKey, cursor);
  // The first page held made[0] to made[2], which leaves four. The key just created would make it
  // five, or shift the start, if pages were counted from the newest entry.
  ASSERT_EQ(rest.rows.size(), 4u);
  EXPECT_EQ(rest.rows.front()["resource"], made[3]);

  struct Refusal {
    std::string query;
    std::string key;
  };
  // A cursor with a character added, one with a character changed, a genuine one used for another
  // tenant, and a limit just outside each end of the range.
  for (const Refusal& refusal :
       std::vector<Refusal>{{"?limit=3&cursor=" + cursor + "x", kKey},
                            {"?limit=3&cursor=" + edited, kKey},
                            {"?tenant=harbor&cursor=" + cursor, kOperatorKey},
                            {"?limit=0", kKey},
                            {"?limit=101", kKey}}) {
    Answer refused = send("GET", "/v1/audit" + refusal.query, refusal.key);
    EXPECT_EQ(refused.status, 400) << refusal.query << ": " << refused.body;
    EXPECT_EQ(refused.json["error"]["code"], "invalid_request") << refused.body;
  }
  // A cursor of another list is refused too.
  const std::string feedCursor = data("GET", "/v1/messages?limit=1")["next_cursor"];
  // This cursor is genuine and unaltered, so it is refused for the list it came from.
  EXPECT_EQ(send("GET", "/v1/audit?cursor=" + feedCursor).status, 400);
}

}  // namespace
}  // namespace gatewaytest
