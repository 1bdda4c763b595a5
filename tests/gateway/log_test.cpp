// The request log: what each request carried, with credentials masked.
#include "fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

// The path and query are expected still escaped: a%2Fb is not turned into a/b, and the plus in
// q=a+b is not turned into a blank.
TEST_F(GatewayTest, LogKeepsRequestsAsSentWithCredentialsMasked) {
  httplib::Headers headers = {{"Authorization", std::string("Bearer ") + kKey}, {"X-Trace", "t1"}};
  client_->Post("/v1/things/a%2Fb?tenant=acme&q=a+b", headers, R"({"x":1})", "application/json");
  exchange("GET", "/v1/ping", "Bearer some-other-token");
  exchange("GET", "/v1/ping", "");

  json log = requests();
  ASSERT_EQ(log.size(), 3u) << "hook calls are not logged: " << log;
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/v1/things/a%2Fb");
  EXPECT_EQ(log[0]["query"], "tenant=acme&q=a+b");
  EXPECT_EQ(log[0]["body"], R"({"x":1})");
  EXPECT_EQ(log[0]["headers"]["x-trace"], "t1");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(log[0]["status"], 404);
  // Two masks are told apart: the key used here keeps a recognisable prefix before the ellipsis,
  // while another token shrinks to three stars.
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer larkspan_test_01\u2026");
  EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer ***");
  EXPECT_FALSE(log[2]["headers"].contains("authorization"));
  // The whole dump is searched, so a key copied into a field other than the header fails as well.
  EXPECT_EQ(log.dump().find(kKey), std::string::npos) << "the key is in the log";
  EXPECT_EQ(log.dump().find("some-other-token"), std::string::npos);

  send("DELETE", "/_gateway/requests");
  EXPECT_EQ(requests(), json::array());
}

TEST_F(GatewayTest, ConnectionIdFollowsTheTcpConnection) {
  for (int i = 0; i < 3; ++i) send("GET", "/v1/ping");
  newClient()->Get("/v1/ping");

  json log = requests();
  ASSERT_EQ(log.size(), 4u) << log;
  // The default turns a missing member into an empty string, which fails here; without this check
  // two absent ids would compare equal below.
  EXPECT_FALSE(log[0].value("connection", "").empty());
  EXPECT_EQ(log[0]["connection"], log[1]["connection"]) << "keep-alive requests share one";
  EXPECT_EQ(log[1]["connection"], log[2]["connection"]);
  EXPECT_NE(log[2]["connection"], log[3]["connection"]) << "a new client opens another";
}

}  // namespace
}  // namespace gatewaytest
