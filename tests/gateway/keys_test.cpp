// API keys: made with the scope's prefix, the secret answered once, revoked keys refused from
// the next request on and still listed.
#include "send_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

// Helpers for making a key, finding it in the list and trying it out. They take the caller's key
// and the workspace query separately, because an operator key has to name the workspace in each
// request.
class KeysTest : public SendTest {
 protected:
  // The new key's answer; `query` names the workspace for an operator key.
  json createKey(const json& body, const std::string& key = kKey, const std::string& query = "") {
    return posted("/v1/keys" + query, body, key);
  }
  json listedKey(const std::string& id, const std::string& query = "",
                 const std::string& key = kKey) {
    const json keys = data("GET", "/v1/keys" + query, key)["keys"];
    for (const json& row : keys) {
      if (row["id"] == id) return row;
    }
    // A missing key fails the test here and gives a null value; indexing that yields null, so the
    // caller's own comparison fails too instead of crashing.
    ADD_FAILURE() << "key " << id << " is not listed in " << keys;
    return json();
  }
  int statusWith(const std::string& key) {
    // Any authenticated route would do; one row keeps the answer small. The request counts as a
    // use of the key, which the test of last_used depends on.
    return send("GET", "/v1/conversations?limit=1", key).status;
  }
};

TEST_F(KeysTest, ACreatedKeyAuthenticatesAndIsShownOnlyByItsPrefixAfterwards) {
  struct Case {
    std::string caller;
    std::string query;
    json body;
    std::string scope;  // the scope the key gets
  };
  // Without a scope in the body, a workspace key makes a test key and an operator key makes a live
  // one; an operator may also ask for either by name. The last label checks that quotes, angle
  // brackets and text past ASCII come back unchanged.
  const std::vector<Case> cases = {
      {kKey, "", json::object(), "test"},
      {kKey, "", {{"scope", "test"}, {"label", "ci runner"}}, "test"},
      {kOperatorKey, "?tenant=demo", json::object(), "live"},
      {kOperatorKey, "?tenant=demo", {{"scope", "test"}}, "test"},
      {kOperatorKey, "?tenant=demo", {{"scope", "live"}, {"label", "Zoë's <key>"}}, "live"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump() + " by " + c.caller.substr(0, 14));
    // Sent with post() rather than createKey(), because the checks below need the status and the
    // raw body.
    Answer created = post("/v1/keys" + c.query, c.body, c.caller);
    ASSERT_EQ(created.status, 200) << created.body;
    for (const char* member :
         {"\"id\":", "\"prefix\":", "\"secret\":", "\"scope\":", "\"label\":", "\"created_at\":"}) {
      EXPECT_NE(created.body.find(member), std::string::npos) << member << " in " << created.body;
    }
    const json key = created.json["data"];
    const std::string secret = key["secret"];
    EXPECT_TRUE(secret.starts_with("larkspan_" + c.scope + "_")) << secret;
    // "larkspan_test_" and "larkspan_live_" are both 14 characters long, which leaves at least 32
    // for the random-looking rest.
    EXPECT_GE(secret.size(), 14u + 32u);
    EXPECT_EQ(key["scope"], c.scope);
    EXPECT_TRUE(secret.starts_with(key["prefix"].get<std::string>())) << key;
    // At least 17 characters of the secret must stay out of the prefix: for a secret of 46, the
    // prefix may have 29 at most.
    EXPECT_LT(key["prefix"].get<std::string>().size(), secret.size() - 16) << key;
    EXPECT_EQ(key["label"], c.body.value("label", "key for demo"));

    EXPECT_EQ(statusWith(secret), 200);
    Answer listed = send("GET", "/v1/keys", kKey);
    ASSERT_EQ(listed.status, 200) << listed.body;
    // The whole body is searched, so the secret may not turn up under any member, whatever its
    // name.
    EXPECT_EQ(listed.body.find(secret), std::string::npos) << listed.body;
    json row = listedKey(key["id"]);
    EXPECT_EQ(row["prefix"], key["prefix"]);
    EXPECT_EQ(row["status"], "active");
    EXPECT_EQ(row["scope"], c.scope);
  }
  // Every key of the workspace: the gateway's own and the five new ones, and none of harbor.
  EXPECT_EQ(data("GET", "/v1/keys")["keys"].size(), 6u);
  EXPECT_EQ(data("GET", "/v1/keys?tenant=harbor", kOperatorKey)["keys"], json::array());
}

TEST_F(KeysTest, RefusedRequestsMakeNoKey) {
  struct Case {
    std::string caller;
    json body;
    int status;
    std::string code;
  };
  // "live" is a valid scope that a workspace key may not give, hence 403, while "LIVE" is no scope
  // at all, hence 400. A member the route does not take, such as a secret chosen by the caller, is
  // refused rather than dropped.
  const std::vector<Case> cases = {
      {kKey, {{"scope", "live"}}, 403, "forbidden"},
      {kKey, {{"scope", "LIVE"}}, 400, "invalid_request"},
      {kKey, {{"scope", 1}}, 400, "invalid_request"},
      {kKey, {{"label", std::string(201, 'x')}}, 400, "invalid_request"},
      {kKey, {{"secret", "larkspan_test_mine"}}, 400, "invalid_request"},
      {kKey, json::array(), 400, "invalid_request"},
      {kOperatorKey, json::object(), 400, "tenant_required"},
  };
  for (const Case& c : cases) {
    Answer refused = post("/v1/keys", c.body, c.caller);
    EXPECT_EQ(refused.status, c.status) << c.body << ": " << refused.body;
    EXPECT_EQ(refused.json["error"]["code"], c.code) << refused.body;
  }
  // Only the key the workspace started with is left, so no refusal came after a key had been
  // stored.
  EXPECT_EQ(data("GET", "/v1/keys")["keys"].size(), 1u);
}

TEST_F(KeysTest, ARevokedKeyIsRefusedOnItsNextRequestAndStaysListed) {
  const json key = createKey(json::object());
  const std::string secret = key["secret"], id = key["id"];
  // The key has to work first, or the 401s below would prove nothing about revoking.
  ASSERT_EQ(statusWith(secret), 200);

  Answer revoked = send("DELETE", "/v1/keys/" + id);
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(revoked.json["data"]["revoked"], true);
  // The revoked key must fail as unauthorized everywhere, even when it asks to delete itself, and
  // must not be able to make a new key in its place.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/v1/conversations"},
                                                        {"GET", "/v1/keys"},
                                                        {"POST", "/v1/keys"},
                                                        {"DELETE", "/v1/keys/" + id},
                                                        {"POST", "/v1/realtime/ticket"}}) {
    Answer refused = send(method, path, secret, method == "POST" ? "{}" : "");
    EXPECT_EQ(refused.status, 401) << method << " " << path << ": " << refused.body;
    EXPECT_EQ(refused.json["error"]["code"], "unauthorized") << refused.body;
  }
  // Revoking again succeeds and changes nothing; the key stays listed as revoked.
  Answer again = send("DELETE", "/v1/keys/" + id);
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(listedKey(id)["status"], "revoked");
  // The original key and the revoked one: revoking removes no row.
  EXPECT_EQ(data("GET", "/v1/keys")["keys"].size(), 2u);
  EXPECT_EQ(statusWith(kKey), 200);
}

TEST_F(KeysTest, AKeyMayRevokeItselfAndIsRefusedRightAfter) {
  const json key = createKey(json::object());
  // The key is still valid when this request is authenticated, so the answer is 200; the next
  // request with it is the first to be refused.
  Answer revoked = send("DELETE", "/v1/keys/" + key["id"].get<std::string>(), key["secret"]);
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(statusWith(key["secret"]), 401);
}

TEST_F(KeysTest, UnknownKeysAndAnotherWorkspacesAreNotFound) {
  const std::string harbors =
      createKey(json::object(), kOperatorKey, "?tenant=harbor")["id"].get<std::string>();
  // A real key of another workspace gets the same answer as an id that does not exist, so ids
  // cannot be probed across workspaces. "%23" decodes to "#", an id that needs escaping.
  for (const std::string& id : {harbors, std::string("key_doesnotexist"), std::string("%23")}) {
    Answer missing = send("DELETE", "/v1/keys/" + id);
    EXPECT_EQ(missing.status, 404) << id << ": " << missing.body;
    EXPECT_EQ(missing.json["error"]["code"], "key_not_found") << missing.body;
  }
  // Looked up by the operator, the key is still active: the 404 did not hide a revocation.
  EXPECT_EQ(listedKey(harbors, "?tenant=harbor", kOperatorKey)["status"], "active");
}

TEST_F(KeysTest, LastUsedIsNullUntilAKeyIsUsedAndFollowsItsUse) {
  const json key = createKey(json::object());
  const std::string id = key["id"];
  // listedKey() authenticates with the workspace's own key, so looking at the row is no use of the
  // new key.
  json row = listedKey(id);
  EXPECT_TRUE(!row.contains("last_used") || row["last_used"].is_null()) << row;

  advance(std::chrono::minutes(5));
  ASSERT_EQ(statusWith(key["secret"]), 200);
  // The fixture's clock starts at 15:09:26, and five minutes more give 15:14:26. The two hours
  // added next give 17:14:26, which shows that later uses move the time forward.
  EXPECT_EQ(contractView(listedKey(id))["last_used"], "2025-03-14T15:14:26Z");
  advance(std::chrono::hours(2));
  ASSERT_EQ(statusWith(key["secret"]), 200);
  EXPECT_EQ(contractView(listedKey(id))["last_used"], "2025-03-14T17:14:26Z");
  // A refused request is no use.
  send("DELETE", "/v1/keys/" + id);
  // The clock moves on first, so that a refused request counted as a use would show as 18:14:26.
  advance(std::chrono::hours(1));
  ASSERT_EQ(statusWith(key["secret"]), 401);
  EXPECT_EQ(contractView(listedKey(id))["last_used"], "2025-03-14T17:14:26Z");
}

}  // namespace
}  // namespace gatewaytest
