// Webhook endpoints: the secret shown once, changes, tombstoned deletes, and where a url may
// point (judged on the addresses it resolves to).
#include "webhook_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

// The endpoint sits on a numeric public address, so taking it needs no name lookup, and this test
// asks for no delivery.
TEST_F(WebhookTest, TheSecretIsShownOnceAndOnlyItsPrefixAfterwards) {
  json created = createEndpoint("https://93.184.216.34/hook",
                                {{"events", {"message.received", "test.event"}}});
  const std::string secret = created["signing_secret"];
  const json endpoint = created["endpoint"];
  const std::string id = endpoint["id"];
  EXPECT_TRUE(secret.starts_with("whs_") && secret.size() >= 32) << secret;
  // The shown prefix is the first eight characters: for a secret that starts with whs_, that
  // marker and four characters of the secret itself.
  EXPECT_EQ(endpoint["signing_secret_prefix"], secret.substr(0, 8));
  EXPECT_EQ(endpoint["status"], "active");
  EXPECT_EQ(endpoint["events"], json({"message.received", "test.event"}));
  // The default of true makes a missing field fail the check just as a true one would.
  EXPECT_EQ(endpoint.value("secondary_active", true), false);

  // The list and the single read are both searched. Finding the prefix proves that the endpoint is
  // in the answer, so the absence of the full secret is not just the absence of the endpoint.
  for (const std::string& path : {std::string("/v1/webhooks"), "/v1/webhooks/" + id}) {
    Answer read = send("GET", path);
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.body.find(secret), std::string::npos) << path << ": " << read.body;
    EXPECT_NE(read.body.find(secret.substr(0, 8)), std::string::npos) << read.body;
  }
  EXPECT_EQ(data("GET", "/v1/webhooks")["endpoints"].size(), 1u);
}

TEST_F(WebhookTest, AnUpdateChangesOnlyWhatItNames) {
  const std::string id =
      createEndpoint("https://93.184.216.34/hook", {{"description", "orders"}})["endpoint"]["id"];
  // The two updates build on each other. This one sets status and events and must leave url and
  // description alone; the next sends events only, so the paused status set here has to survive
  // it.
  Answer paused = send("PATCH", "/v1/webhooks/" + id, kKey,
                       json({{"status", "paused"}, {"events", {"message.sent"}}}).dump());
  ASSERT_EQ(paused.status, 200) << paused.body;
  json endpoint = paused.json["data"]["endpoint"];
  EXPECT_EQ(endpoint["status"], "paused");
  EXPECT_EQ(endpoint["events"], json({"message.sent"}));
  EXPECT_EQ(endpoint["url"], "https://93.184.216.34/hook");
  EXPECT_EQ(endpoint["description"], "orders");

  // An empty array counts as a value, not as a field left out: it replaces the one-entry list.
  Answer all = send("PATCH", "/v1/webhooks/" + id, kKey, json({{"events", json::array()}}).dump());
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.json["data"]["endpoint"]["events"], json::array());
  EXPECT_EQ(all.json["data"]["endpoint"]["status"], "paused");

  struct Refusal {
    json body;
    std::string message;
  };
  // The first list pairs message.received, which creation accepts above, with one unknown name, so
  // a single bad entry refuses the whole update.
  for (const Refusal& refusal : std::vector<Refusal>{
           {{{"events", {"message.received", "Message.Failed"}}}, "unknown event type"},
           {{{"status", "enabled"}}, "status must be active or paused"},
           {{{"url", "https://10.0.0.1/x"}}, "url must be HTTPS on a public host"},
           {{{"signing_secret", "mine"}}, "unknown field"}}) {
    Answer refused = send("PATCH", "/v1/webhooks/" + id, kKey, refusal.body.dump());
    EXPECT_EQ(refused.status, 400) << refusal.body;
    EXPECT_EQ(refused.json["error"]["code"], "invalid_request");
    EXPECT_NE(refused.json["error"].value("message", "").find(refusal.message), std::string::npos)
        << refused.body;
  }
  // Reading the endpoint again shows that a refused status was not stored: after "enabled" it is
  // still paused.
  EXPECT_EQ(data("GET", "/v1/webhooks/" + id)["endpoint"]["status"], "paused");
}

TEST_F(WebhookTest, ADeleteLeavesATombstoneAndASecondDeleteIsANoOp) {
  const std::string id = createEndpoint(receiver_.url())["endpoint"]["id"];
  // The failing answer has to be set before the test event is sent. With three attempts and a
  // one-minute backoff, the 500 leaves a retry pending for the delete to cancel.
  receiver_.answer(500);
  const std::string deliveryId = testEvent(id);
  // Waiting for "retrying" means the first attempt is over, so the delete cannot overtake it and
  // the count of posts taken later is settled.
  awaitStatus(id, deliveryId, "retrying");

  // Both rounds expect the same 200 and deleted: true, so a client may repeat a delete whose
  // answer it lost.
  for (int round = 0; round < 2; ++round) {
    Answer deleted = send("DELETE", "/v1/webhooks/" + id);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json["data"]["deleted"], true);
  }
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/v1/webhooks/" + id},
                                                        {"PATCH", "/v1/webhooks/" + id},
                                                        {"POST", "/v1/webhooks/" + id + "/rotate"},
                                                        {"POST", "/v1/webhooks/" + id + "/test"}}) {
    // PATCH carries a valid change, so its 404 comes from the deleted endpoint and not from a
    // refused body.
    Answer gone = send(method, path, kKey, method == "PATCH" ? "{\"status\":\"active\"}" : "");
    EXPECT_EQ(gone.status, 404) << method << " " << path;
    EXPECT_EQ(gone.json["error"]["code"], "endpoint_not_found") << gone.body;
  }
  EXPECT_EQ(data("GET", "/v1/webhooks")["endpoints"], json::array());

  // The history stays; the retry that was due never goes out.
  json row = delivery(id, deliveryId);
  // The delete moved the delivery from "retrying" to "failed". The record is still readable under
  // the deleted endpoint's id.
  EXPECT_EQ(row["status"], "failed") << row;
  // The count is taken before the clock moves. An hour is far beyond the one-minute backoff, so a
  // retry left in place would come due, and the real sleep gives its post time to reach the
  // receiver.
  std::size_t posted = receiver_.hits().size();
  advanceTimer(std::chrono::hours(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(receiver_.hits().size(), posted);
  // Unlike the routes above, the delivery list still answers for a deleted endpoint.
  EXPECT_EQ(data("GET", "/v1/webhooks/" + id + "/deliveries")["deliveries"].size(), 1u);
}

TEST_F(WebhookTest, AnotherWorkspacesEndpointIsNotFound) {
  const std::string id = createEndpoint("https://93.184.216.34/hook")["endpoint"]["id"];
  // The operator key looks from tenant harbor. The answer is the same endpoint_not_found that a
  // deleted endpoint gives, so it does not reveal that the id exists elsewhere.
  for (const std::string method : {"GET", "DELETE"}) {
    Answer other = send(method, "/v1/webhooks/" + id + "?tenant=harbor", kOperatorKey);
    EXPECT_EQ(other.status, 404) << other.body;
    EXPECT_EQ(other.json["error"]["code"], "endpoint_not_found");
  }
  EXPECT_EQ(data("GET", "/v1/webhooks?tenant=harbor", kOperatorKey)["endpoints"], json::array());
}

// Without the development flag, as the hosted gateway runs.
class EndpointUrlTest : public GatewayTest {};

TEST_F(EndpointUrlTest, UrlsThatDoNotReachAPublicHostAreRefused) {
  struct Case {
    std::string url;
    std::string reason;  // part of the refusal's detail
  };
  // The localhost row stops at "resolves to" because the first address, IPv4 or IPv6, depends on
  // the machine. The .invalid top-level domain is reserved, so that name does not resolve in
  // public DNS.
  const std::vector<Case> cases = {
      {"http://93.184.216.34/hook", "https"},
      {"ftp://93.184.216.34/hook", "https"},
      {"https://user:pw@93.184.216.34/hook", "credentials"},
      {"https://127.0.0.1/hook", "loopback"},
      {"https://127.8.9.10:8443/hook", "loopback"},
      {"https://localhost/hook", "localhost resolves to"},
      {"https://10.0.0.1/hook", "private"},
      {"https://172.16.5.4/hook", "private"},
      {"https://192.168.1.1/hook", "private"},
      {"https://169.254.169.254/latest", "link-local"},
      {"https://0.0.0.0/hook", "unspecified"},
      {"https://224.0.0.1/hook", "multicast"},
      {"https://100.64.0.1/hook", "CGNAT"},
      {"https://[::1]/hook", "loopback"},
      {"https://[::]/hook", "unspecified"},
      {"https://[fd12:3456::1]/hook", "unique-local"},
      {"https://[fe80::1]/hook", "link-local"},
      {"https://[ff02::1]/hook", "multicast"},
      {"https://[::ffff:127.0.0.1]/hook", "IPv4-mapped form of a loopback"},
      {"https://[::ffff:10.1.2.3]/hook", "IPv4-mapped form of a private"},
      {"https://[::ffff:169.254.1.1]/hook", "IPv4-mapped form of a link-local"},
      {"https://no-such-host.invalid/hook", "does not resolve"},
  };
  for (const Case& c : cases) {
    Answer refused = send("POST", "/v1/webhooks", kKey, json({{"url", c.url}}).dump());
    EXPECT_EQ(refused.status, 400) << c.url << ": " << refused.body;
    EXPECT_EQ(refused.json["error"]["code"], "invalid_request") << c.url;
    // The specific reason is in "detail". A missing detail reads as an empty string, in which no
    // reason is found, so the check fails.
    EXPECT_NE(refused.json["error"].value("detail", "").find(c.reason), std::string::npos)
        << c.url << ": " << refused.body;
  }
  // None of the refused urls left an endpoint behind.
  EXPECT_EQ(send("GET", "/v1/webhooks").json["data"]["endpoints"], json::array());

  // A port other than 443, a query string and a bracketed IPv6 address are all allowed as long as
  // the host is public.
  for (const std::string url : {"https://93.184.216.34/hook", "https://93.184.216.34:8443/a?b=c",
                                "https://[2606:4700::1111]/x"}) {
    Answer created = send("POST", "/v1/webhooks", kKey, json({{"url", url}}).dump());
    EXPECT_EQ(created.status, 200) << url << ": " << created.body;
  }
}

class LoopbackUrlTest : public GatewayTest {
 protected:
  void configure(gateway::Options& options) override { options.allowLoopbackWebhooks = true; }
};

// The flag lifts two rules for loopback hosts, the address rule and the need for https. Only
// creation is tested, so nothing has to listen on port 9.
TEST_F(LoopbackUrlTest, TheDevelopmentFlagTakesLoopbackOnly) {
  for (const std::string url : {"http://127.0.0.1:9/hook", "https://127.0.0.1/hook",
                                "http://[::1]:9/hook", "http://localhost:9/hook"}) {
    Answer created = send("POST", "/v1/webhooks", kKey, json({{"url", url}}).dump());
    EXPECT_EQ(created.status, 200) << url << ": " << created.body;
  }
  // Private addresses stay refused under either scheme, and a public host still needs https: the
  // last url differs from an accepted one only in its scheme.
  for (const std::string url :
       {"http://10.0.0.1/hook", "https://192.168.0.1/hook", "http://93.184.216.34/hook"}) {
    Answer refused = send("POST", "/v1/webhooks", kKey, json({{"url", url}}).dump());
    EXPECT_EQ(refused.status, 400) << url << ": " << refused.body;
  }
}

}  // namespace
}  // namespace gatewaytest
