// Every answer is an envelope with a request id; keys and routes decide which one.
#include <regex>
#include <set>

#include "fixture.hpp"
#include "larkspan/version.hpp"
#include "support/wire_time.hpp"

namespace gatewaytest {
namespace {

// Has the form of a made key, the prefix and 32 letters or digits, so it is refused for being
// unknown and not for its shape.
constexpr const char* kUnknownKey = "larkspan_test_notAKeyTheGatewayKnows0123456789";

// Checks the envelope rules that hold for every answer, whatever the route.
void expectEnvelope(const Answer& answer, const std::string& code) {
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  EXPECT_TRUE(std::regex_match(answer.requestId(), std::regex("req_[A-Za-z0-9]{16,}")))
      << answer.requestId();
  // Where both headers come, they name the same request.
  if (!answer.header("X-Request-Id").empty()) {
    // Either header may be missing, so they are compared only when this one is there.
    EXPECT_EQ(answer.header("X-Request-Id"), answer.requestId());
  }
  // Leaves only this function, so the caller goes on to its next row. Without it, indexing a body
  // that is an array or a string would throw.
  ASSERT_TRUE(answer.json.is_object()) << answer.body;
  if (code.empty()) {
    EXPECT_EQ(answer.json["ok"], true) << answer.body;
    EXPECT_TRUE(answer.json.contains("data")) << answer.body;
  } else {
    EXPECT_EQ(answer.json["ok"], false) << answer.body;
    EXPECT_EQ(answer.json["error"]["code"], code) << answer.body;
    EXPECT_TRUE(answer.json["error"]["message"].is_string()) << answer.body;
  }
}

TEST_F(GatewayTest, KeysAndRoutesDecideTheAnswer) {
  struct Case {
    const char* what;
    std::string method, path, authorization;
    int status;
    std::string code;  // empty: a success
  };
  const std::string own = std::string("Bearer ") + kKey;
  const std::string unknown = std::string("Bearer ") + kUnknownKey;
  const std::string operatorKey = std::string("Bearer ") + kOperatorKey;
  // The pairs show what is decided first. Under `/v1`, a known key on an unknown route gives 404,
  // so the operator's 404 there proves its key was accepted, while the hooks answer the same key
  // with 401. Outside `/v1` the route alone decides, key or no key.
  const Case cases[] = {
      {"ping needs no key", "GET", "/v1/ping", "", 200, ""},
      {"ping ignores an unknown key", "GET", "/v1/ping", unknown, 200, ""},
      {"other /v1 routes need a key", "GET", "/v1/conversations", "", 401, "unauthorized"},
      {"an unknown key is refused", "GET", "/v1/conversations", unknown, 401, "unauthorized"},
      {"a key outside the Bearer scheme is refused", "GET", "/v1/conversations",
       std::string("Basic ") + kKey, 401, "unauthorized"},
      {"an unknown route with a key", "GET", "/v1/nothing-here", own, 404, "route_not_found"},
      {"the operator key is a known key", "GET", "/v1/nothing-here", operatorKey, 404,
       "route_not_found"},
      {"a wrong method on a known path", "DELETE", "/v1/ping", own, 404, "route_not_found"},
      {"a trailing slash is another path", "GET", "/v1/ping/", own, 404, "route_not_found"},
      {"outside /v1 a missing key does not matter", "GET", "/v2/ping", "", 404, "route_not_found"},
      {"the hooks refuse a missing key", "GET", "/_gateway/requests", "", 401, "unauthorized"},
      {"the hooks refuse any key but the gateway's", "GET", "/_gateway/requests", operatorKey, 401,
       "unauthorized"},
      {"an unknown hook", "GET", "/_gateway/nothing", own, 404, "route_not_found"},
      {"the hooks take the gateway's key", "GET", "/_gateway/requests", own, 200, ""},
  };
  std::set<std::string> requestIds;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `exchange` takes the whole Authorization value, not just a key as `send` does, which is what
    // lets a row use the Basic scheme.
    Answer answer = exchange(c.method, c.path, c.authorization);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    expectEnvelope(answer, c.code);
    requestIds.insert(answer.requestId());
    // Each body is searched for all three keys, whichever one the row sent.
    for (const char* key : {kKey, kOperatorKey, kUnknownKey}) {
      EXPECT_EQ(answer.body.find(key), std::string::npos) << "a key was echoed";
    }
  }
  // A set drops duplicates, so the sizes are equal only if every row got an id of its own.
  EXPECT_EQ(requestIds.size(), std::size(cases)) << "request ids repeat";
}

TEST_F(GatewayTest, PingNamesTheGatewayAndItsClock) {
  Answer answer = send("GET", "/v1/ping", "");
  const nlohmann::json& data = answer.json["data"];
  EXPECT_EQ(data["name"], "larkspan-gateway");
  // `value` turns a missing member into an empty string, which fails the comparison in the
  // ordinary way.
  EXPECT_EQ(data.value("version", ""), LARKSPAN_VERSION);
  std::optional<testsupport::WireInstant> time = testsupport::parseWireTime(data.value("time", ""));
  ASSERT_TRUE(time) << data;
  // This gateway follows the real clock, so the time can't be matched exactly. The absolute
  // difference catches a clock that is ahead as well as one behind, and five minutes leaves room
  // for a slow machine.
  EXPECT_LT(std::chrono::abs(*time - std::chrono::system_clock::now()), std::chrono::minutes(5))
      << data;
}

TEST_F(GatewayTest, WrongMethodNamesTheAllowedOnes) {
  struct Case {
    std::string method, path, allow;
  };
  // In the order the route table lists them: within a family as the family lists its routes,
  // and across families (messages and sends share /v1/messages/...) in the families' order.
  const Case cases[] = {
      {"POST", "/v1/ping", "GET"},
      {"PUT", "/v1/webhooks", "POST, GET"},
      {"PUT", "/v1/webhooks/we_x", "GET, PATCH, DELETE"},
      {"PUT", "/v1/webhooks/we_x/deliveries/replay", "GET, POST"},
      {"PUT", "/v1/messages/reply", "GET, POST"},
      {"PUT", "/_gateway/faults", "POST, GET, DELETE"},
      {"PUT", "/verify/hold_x", "GET, POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Answer answer = send(c.method, c.path);
    // A wrong method gets the same 404 as an unknown route, not a 405; the Allow header is what
    // tells them apart.
    EXPECT_EQ(answer.status, 404);
    // Compared as one string, so changing the order of the routes breaks this test even when the
    // set of methods stays the same.
    EXPECT_EQ(answer.header("Allow"), c.allow);
  }
}

// Requests that the HTTP layer answers by itself, or that are junk, still get an envelope.
TEST_F(GatewayTest, MalformedRequestsGetAnEnvelopeToo) {
  // Ends with its own line break so that it can be placed between other header lines.
  const std::string auth = std::string("Authorization: Bearer ") + kKey + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string code;
  };
  // The rows that could otherwise keep the connection open ask for it to be closed. The junk line
  // and the oversized body don't ask, so there the gateway has to close it by itself. The
  // oversized row really sends the 2,000,000 bytes it announces.
  const Case cases[] = {
      {"a junk request line", "HELLO\r\n\r\n", 400, "invalid_request"},
      {"a body over the limit",
       "POST /v1/ping HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n" +
           std::string(2'000'000, 'x'),
       413, "invalid_request"},
      // Without Content-Length a request has no body; the gateway must not wait for one.
      {"a POST without Content-Length",
       "POST /v1/ping HTTP/1.1\r\nHost: x\r\n" + auth + "Connection: close\r\n\r\n", 404,
       "route_not_found"},
      {"bytes that are not UTF-8 in the path",
       "GET /v1/\xff\xfe HTTP/1.1\r\nHost: x\r\n" + auth + "Connection: close\r\n\r\n", 404,
       "route_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes the bytes as they are, since an HTTP client would correct or reject requests like
    // these.
    std::string raw = exchangeRaw(gateway_->port(), c.request);
    std::smatch status;
    ASSERT_TRUE(std::regex_search(raw, status, std::regex(R"(^HTTP/1\.1 (\d{3}) )"))) << raw;
    EXPECT_EQ(std::stoi(status[1]), c.status) << raw;
    // The id may come under either header name. The line breaks on both sides make the pattern
    // match a complete header line.
    EXPECT_TRUE(std::regex_search(
        raw, std::regex("\r\n(X-Request-Id|X-Correlation-Id): req_[A-Za-z0-9]+\r\n")))
        << raw;
    // Everything after the first blank line has to parse as one JSON document. A second answer
    // behind the first would make the parse fail and give a discarded value, which is not an
    // object.
    nlohmann::json body =
        nlohmann::json::parse(raw.substr(raw.find("\r\n\r\n") + 4), nullptr, false);
    ASSERT_TRUE(body.is_object()) << "one answer, then the connection closes: " << raw;
    EXPECT_EQ(body["error"]["code"], c.code) << raw;
  }
}

}  // namespace
}  // namespace gatewaytest
