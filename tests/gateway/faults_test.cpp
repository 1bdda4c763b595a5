// Queued faults: each used once, in order, by the first request that matches it.
#include <functional>
#include <regex>

#include "fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

// One object and an array are both queued here, and the array keeps its order. The first fault
// names another path, so the ping requests pass over it and it stays pending. Leaving out "body"
// and giving an empty one differ: the 503 gets the error envelope, while the empty body goes out
// as zero bytes. The last fault has "get" in lower case and no status, yet it matches GET and
// answers 200.
TEST_F(GatewayTest, FaultsAnswerOnceInTheOrderQueued) {
  queueFault({{"method", "GET"}, {"path", "/v1/elsewhere"}, {"status", 500}});
  queueFault(json::array({
      {{"method", "GET"},
       {"path", "/v1/ping"},
       {"status", 503},
       {"headers", {{"Retry-After", "1"}}}},
      {{"method", "GET"},
       {"path", "/v1/ping"},
       {"status", 404},
       {"body", "<html>gone</html>"},
       {"headers", {{"Content-Type", "text/html"}}}},
      {{"method", "GET"}, {"path", "/v1/ping"}, {"status", 200}, {"body", ""}},
      {{"method", "get"}, {"path", "/v1/ping"}, {"body", R"({"ok":tr)"}},
  }));

  // The empty key sends no Authorization header, so these faults, and the route itself on the
  // fifth request, answer without one.
  Answer first = send("GET", "/v1/ping", "");
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.header("Retry-After"), "1");
  EXPECT_EQ(first.json["error"]["code"], "internal_error") << first.body;
  EXPECT_FALSE(first.requestId().empty());

  Answer second = send("GET", "/v1/ping", "");
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.body, "<html>gone</html>");
  EXPECT_EQ(second.header("Content-Type"), "text/html");

  Answer third = send("GET", "/v1/ping", "");
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.body, "");

  Answer fourth = send("GET", "/v1/ping", "");
  EXPECT_EQ(fourth.status, 200);
  EXPECT_EQ(fourth.body, R"({"ok":tr)");

  Answer fifth = send("GET", "/v1/ping", "");
  EXPECT_EQ(fifth.json["data"]["name"], "larkspan-gateway") << "faults are used once";

  json pending = send("GET", "/_gateway/faults").json["data"];
  ASSERT_EQ(pending.size(), 1u) << pending;
  EXPECT_EQ(pending[0]["path"], "/v1/elsewhere");

  // Answers made by faults are logged like any other.
  json log = requests();
  // Five entries for five pings: the two POSTs that queued faults and the GET that listed them are
  // not in the log.
  ASSERT_EQ(log.size(), 5u) << log;
  std::vector<int> statuses;
  for (const json& entry : log) statuses.push_back(entry["status"]);
  EXPECT_EQ(statuses, (std::vector<int>{503, 404, 200, 200, 200}));
  // The fifth ping came from the route, so its entry is the one marked false.
  EXPECT_EQ(log[0]["fault"], true);
  EXPECT_EQ(log[4]["fault"], false);
}

TEST_F(GatewayTest, FaultShapes) {
  struct Case {
    const char* what;
    json fault;
    std::string path;
    int status;
    std::function<void(const Answer&)> check;
  };
  // An entry sets "path" inside its fault only when the pattern differs from the path requested,
  // as "/v1/conv*" does; the loop fills in the rest.
  const Case cases[] = {
      {"an error object becomes the envelope",
       {{"status", 409}, {"error", {{"code", "window_closed"}, {"message", "closed"}}}},
       "/v1/ping",
       409,
       [](const Answer& a) { EXPECT_EQ(a.json["error"]["code"], "window_closed") << a.body; }},
      {"a path ending in * matches any rest",
       {{"path", "/v1/conv*"}, {"status", 502}},
       "/v1/conversations/c_1",
       502,
       [](const Answer& a) { EXPECT_EQ(a.json["error"]["code"], "internal_error") << a.body; }},
      {"headers alone leave the answer to the route",
       {{"headers", {{"X-Request-Id", ""}, {"X-Correlation-Id", "corr_1"}}}},
       "/v1/ping",
       200,
       [](const Answer& a) {
         // An empty header value removes the header that the route would have sent, while a
         // non-empty one is added. The body stays the route's own because the fault has neither a
         // status nor a body.
         EXPECT_EQ(a.json["data"]["name"], "larkspan-gateway");
         EXPECT_EQ(a.header("X-Correlation-Id"), "corr_1");
         EXPECT_FALSE(a.headers.contains("X-Request-Id"));
       }},
      {"a body can be repeated into a large or deep one",
       {{"status", 200}, {"body", "["}, {"body_repeat", 100000}},
       "/v1/ping",
       200,
       [](const Answer& a) { EXPECT_EQ(a.body, std::string(100000, '[')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is const, so each fault is copied before its method and path are filled in.
    json fault = c.fault;
    fault["method"] = "GET";
    if (!fault.contains("path")) fault["path"] = c.path;
    queueFault(fault);
    Answer answer = send("GET", c.path);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    c.check(answer);
  }
}

TEST_F(GatewayTest, DropClosesTheConnectionWithoutAnAnswer) {
  queueFault({{"method", "GET"}, {"path", "/v1/ping"}, {"drop", true}});
  // This calls the client directly because send() records a test failure when no answer arrives,
  // which is the expected result here.
  httplib::Result dropped = client_->Get("/v1/ping");
  // The streamed message is evaluated only if the expectation fails, that is, when there is a
  // result whose status can be read.
  EXPECT_FALSE(dropped) << "an answer came: " << dropped->status;

  EXPECT_EQ(send("GET", "/v1/ping").status, 200) << "the next request is answered";
  json log = requests();
  ASSERT_EQ(log.size(), 2u) << log;
  // No status line went out, so the log holds 0; the differing connection below shows that the
  // client had to reconnect.
  EXPECT_EQ(log[0]["status"], 0);
  EXPECT_EQ(log[0]["fault"], true);
  EXPECT_NE(log[0]["connection"], log[1]["connection"]);
}

TEST_F(GatewayTest, TruncateAnnouncesMoreThanItSends) {
  queueFault({{"method", "GET"},
              {"path", "/v1/ping"},
              {"status", 200},
              {"body", R"({"ok":true,"data":{)"},
              {"truncate", true}});
  // A raw socket is needed because an HTTP client would report a short body as a read error and
  // hide the bytes that did arrive.
  std::string raw = exchangeRaw(gateway_->port(), "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n");

  std::smatch length;
  // The match keeps iterators into `raw`, so `raw` must stay unchanged until length[1] has been
  // read below.
  ASSERT_TRUE(std::regex_search(raw, length, std::regex("\r\nContent-Length: (\\d+)\r\n"))) << raw;
  std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, R"({"ok":true,"data":{)");
  // The body is 19 bytes, so the announced length must be at least 20.
  EXPECT_GT(std::stoul(length[1]), body.size());
}

TEST_F(GatewayTest, DelayHoldsTheAnswerThenTheRouteAnswers) {
  queueFault(json::array({{{"method", "GET"}, {"path", "/v1/ping"}, {"delay_ms", 1500}},
                          {{"method", "GET"}, {"path", "/v1/ping"}, {"delay_ms", 200}}}));
  // A client of its own times out after 300,000 microseconds, well inside the 1500 ms delay, and
  // leaves the fixture's connection undisturbed. The second fault waits 200 ms, which the fixture
  // client's 10 second limit allows.
  std::unique_ptr<httplib::Client> impatient = newClient();
  impatient->set_read_timeout(0, 300'000);
  httplib::Result timedOut = impatient->Get("/v1/ping");
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error(), httplib::Error::Read);

  Answer late = send("GET", "/v1/ping");
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.json["data"]["name"], "larkspan-gateway");
}

TEST_F(GatewayTest, MalformedFaultsQueueNothing) {
  // In order: no method, no path, a status below 100, an unknown member, drop combined with a
  // status, a Content-Length header, a line break in a header value, a path under /_gateway, and
  // an array with one bad element.
  const json cases[] = {
      {{"path", "/v1/ping"}, {"status", 500}},
      {{"method", "GET"}, {"status", 500}},
      {{"method", "GET"}, {"path", "/v1/ping"}, {"status", 99}},
      {{"method", "GET"}, {"path", "/v1/ping"}, {"delay", 100}},
      {{"method", "GET"}, {"path", "/v1/ping"}, {"drop", true}, {"status", 500}},
      {{"method", "GET"}, {"path", "/v1/ping"}, {"headers", {{"Content-Length", "9"}}}},
      {{"method", "GET"}, {"path", "/v1/ping"}, {"headers", {{"X-Bad", "a\r\nInjected: 1"}}}},
      {{"method", "GET"}, {"path", "/_gateway/requests"}, {"status", 500}},
      json::array({{{"method", "GET"}, {"path", "/v1/ping"}, {"status", 500}}, "not a fault"}),
  };
  for (const json& fault : cases) {
    SCOPED_TRACE(fault.dump());
    // queueFault() would assert a 200, so the refused bodies are posted directly.
    Answer refused = send("POST", "/_gateway/faults", kKey, fault.dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json["error"]["code"], "invalid_request");
  }
  // The last case began with a valid fault, so an empty queue also shows that an array is taken
  // whole or not at all.
  EXPECT_EQ(send("GET", "/_gateway/faults").json["data"], json::array());
}

}  // namespace
}  // namespace gatewaytest
