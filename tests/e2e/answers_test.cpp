// Hostile and broken answers through the real binary: bodies cut short or with bytes after
// them, members of the wrong type, invalid UTF-8, bodies and headers over their bounds, far-off
// Retry-After dates and passwords in the base URL.
#include <gtest/gtest.h>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"

using nlohmann::json;
using testsupport::Gateway;
using testsupport::RawServer;

namespace {

const std::string kNonEnvelope = "error: http_200: unexpected non-envelope response\n";

// Once a segfault (the reader kept asking the parser after an error) or a success with empty
// fields: each body is refused as a whole, and a refusal keeps its code.
TEST(Answers, BrokenBodiesAreNotEnvelopes) {
  struct Case {
    int status;
    std::string body;
    int exit;
    std::string report;  // the start of standard error
  };
  const Case cases[] = {
      {200, R"({"":{})", 1, kNonEnvelope},
      {200, R"({"x":{"y":2})", 1, kNonEnvelope},
      {200, R"({"ok":true,"data":{})", 1, kNonEnvelope},
      {200, R"({"ok":true,"data":{"messages":[],"next_cursor":""}} x)", 1, kNonEnvelope},
      {200, R"({"ok":"yes","data":{"messages":[],"next_cursor":""}})", 1, kNonEnvelope},
      {403, R"({"ok":false,"error":{"code":5,"message":"m"}})", 3, "error: http_403: Forbidden\n"},
      {403, R"({"ok":false,"error":{"code":"forbidden","message":"bad \ud800 key"}})", 3,
       "error: forbidden: bad \uFFFD key\n"},
  };
  Gateway gw;
  testsupport::Cli cli(gw.baseURL(), gw.apiKey());
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ping"}, std::vector<std::string>{"messages", "list"}}) {
      std::string path = args[0] == "ping" ? "/v1/ping" : "/v1/messages";
      gw.queueFault({{"method", "GET"}, {"path", path}, {"status", c.status}, {"body", c.body}});
      auto r = cli.run(args);
      EXPECT_EQ(r.exitCode, c.exit) << args[0] << " " << c.body << "\n" << r.err;
      EXPECT_EQ(r.out, "") << args[0] << " " << c.body;
      EXPECT_TRUE(r.err.starts_with(c.report)) << args[0] << " " << c.body << "\n" << r.err;
    }
  }
}

// Bytes FF FE in a refusal's message once turned it into a non-envelope and lost its code.
TEST(Answers, InvalidUTF8KeepsTheRefusal) {
  RawServer server([](const RawServer::Request&) {
    return RawServer::answer(
        403, "{\"ok\":false,\"error\":{\"code\":\"forbidden\",\"message\":\"no \xff\xfe\"}}");
  });
  testsupport::Cli cli(server.baseURL(), "larkspan_test_key");
  auto r = cli.run({"ping"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_TRUE(r.err.starts_with("error: forbidden: no \uFFFD\uFFFD\n")) << r.err;
}

std::vector<std::pair<std::string, std::string>> manyHeaders() {
  std::vector<std::pair<std::string, std::string>> h;
  for (int i = 0; i < 5000; ++i) h.emplace_back("X-H" + std::to_string(i), std::string(100, 'a'));
  return h;
}

// An endless body was downloaded three times (768 MiB for one ping); a header over libcurl's
// limit read "Out of memory". Both are one request, reported as network failures that say
// what happened.
TEST(Answers, AnswersOverTheBoundsAreRefusedOnce) {
  struct Case {
    RawServer::Reply reply;
    std::string message;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const Case cases[] = {
      {RawServer::endless(head + "Connection: close\r\n\r\n"),
       "GET /v1/ping: read response: the body is larger than 32 MiB; refused"},
      {RawServer::endless(head + "Content-Length: 300000000\r\n\r\n"),
       "GET /v1/ping: read response: the body is larger than 32 MiB; refused"},
      {RawServer::answer(200, "{}", {{"X-Big", std::string(200 * 1024, 'a')}}),
       "GET /v1/ping: read response: a header line of the answer is longer than libcurl accepts "
       "(100 KiB); refused"},
      {RawServer::answer(200, "{}", manyHeaders()),
       "GET /v1/ping: read response: the answer's headers are larger than 256 KiB; refused"},
  };
  for (const auto& c : cases) {
    RawServer server([&](const RawServer::Request&) { return c.reply; });
    testsupport::Cli cli(server.baseURL());
    auto r = cli.run({"ping"});
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_EQ(r.err, "error: network: " + c.message +
                         "\n  hint: check the base URL with larkspan ping\n  docs: "
                         "https://larkspan.dev/docs/troubleshooting/#network_error\n");
    EXPECT_EQ(server.requests().size(), 1u) << c.message;
  }
}

// A date centuries in the past once overflowed into a wait of 60 s per retry: it is a delay of
// 0, so the retries follow the short backoff and the run ends long before its time limit.
TEST(Answers, RetryAfterDatesInThePastDoNotWait) {
  Gateway gw;
  testsupport::Cli cli(gw.baseURL());
  cli.opts.timeout = std::chrono::seconds(20);
  for (const char* date : {"Sun, 06 Nov 1194 08:49:37 GMT", "Sun Nov  6 08:49:37 1194"}) {
    gw.queueFault({{"method", "GET"},
                   {"path", "/v1/ping"},
                   {"status", 503},
                   {"headers", {{"Retry-After", date}}}});
  }
  auto r = cli.run({"ping"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(Answers, PasswordsInTheBaseURLAreNeverShown) {
  // A server that never answers, for the time-out.
  RawServer silent([](const RawServer::Request&) { return RawServer::Reply{}; });
  std::string closed = testsupport::closedPortURL();
  struct Case {
    std::string url;
    std::vector<std::string> args;
    std::string report;
  };
  const Case cases[] = {
      {"http://alice:S3cret@" + closed.substr(7),
       {"ping"},
       "error: network: Get http://alice:***@" + closed.substr(7) + "/v1/ping: "},
      {"http://alice:S3cret@" + silent.baseURL().substr(7),
       {"ping", "--timeout", "200ms"},
       "error: timeout: GET /v1/ping: Get \"http://alice:***@" + silent.baseURL().substr(7) +
           "/v1/ping\": context deadline exceeded\n"},
      {"http://alice:S3cret@gw.example:port",
       {"ping"},
       "error: invalid base URL \"http://alice:***@gw.example:port\""},
  };
  for (const auto& c : cases) {
    testsupport::Cli cli(c.url);
    auto r = cli.run(c.args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.err.find("S3cret"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.report)) << r.err;
  }
}

}  // namespace
