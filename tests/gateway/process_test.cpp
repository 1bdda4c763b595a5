// larkspan-gateway as a process: its flags, its ready line, TLS and a clean stop on a signal.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <regex>

#include "send_fixture.hpp"
#include "support/gateway.hpp"
#include "support/wire_time.hpp"
#include "webhook_fixture.hpp"

namespace {

using testsupport::Gateway;

// Makes a new client, and so a new connection, on each call; a test that needs one connection for
// several requests must keep the client it gets. Verification is off because the HTTPS test serves
// a certificate made on the spot, which no trust store knows. Over plain HTTP the setting changes
// nothing.
httplib::Client clientFor(const Gateway& gw) {
  httplib::Client client(gw.baseURL());
  client.enable_server_certificate_verification(false);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  return client;
}

TEST(GatewayProcess, PrintsReadyLineServesAndStopsOnSignal) {
  // The gateway is built inside the loop, so each signal stops a process of its own.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Gateway gw;
    // `regex_match` has to cover the whole string, so a trailing slash, path or newline after the
    // port fails too.
    EXPECT_TRUE(std::regex_match(gw.baseURL(), std::regex(R"(http://127\.0\.0\.1:\d+)")))
        << gw.baseURL();
    EXPECT_TRUE(std::regex_match(gw.apiKey(), std::regex("larkspan_test_[A-Za-z0-9]{32}")))
        << gw.apiKey();
    EXPECT_EQ(gw.tenant(), "demo");
    httplib::Result ping = clientFor(gw).Get("/v1/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    // Only the ping counts: reading the log must not add an entry to it.
    EXPECT_EQ(gw.requests().size(), 1u);

    gw.process().signal(sig);
    testsupport::RunResult result = gw.process().wait();
    // Exit code 0 shows that the signal was handled, since a process that dies of SIGTERM or
    // SIGINT has no normal exit status.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "") << "only one line on stdout";
    EXPECT_EQ(result.err, "");
  }
}

TEST(GatewayProcess, TakesTheKeyAndTenantItIsGiven) {
  Gateway::Options options;
  // The prefix differs from the one the test above expects of a made key, so this passes only if
  // the gateway takes a given key as it stands.
  options.apiKey = "larkspan_live_givenKey0123456789abcdefghij";
  options.tenant = "acme";
  Gateway given(options);
  EXPECT_EQ(given.apiKey(), "larkspan_live_givenKey0123456789abcdefghij");
  EXPECT_EQ(given.tenant(), "acme");
  EXPECT_EQ(given.requests().size(), 0u) << "the given key opens the hooks";

  // Both temporaries live until the end of the statement, so two gateways run side by side here
  // and must not need the same port.
  EXPECT_NE(Gateway().apiKey(), Gateway().apiKey()) << "made keys are random";
}

TEST(GatewayProcess, RefusesBadFlags) {
  // `exitCode` is 2 where a flag's form or combination is wrong, and 1 where the flags read well
  // but can't be carried out, such as a certificate file that doesn't exist. `message` need only
  // occur somewhere in stderr.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // Several rows sit just outside a rule: port 70000 is over 65535, 30 February has the right form
  // but is no date, and `12abc` starts as a number but doesn't end as one. `--seed-messages 10` is
  // refused for the seed beside it, not for its value.
  const Case cases[] = {
      {{"--bogus"}, 2, "unknown flag --bogus"},
      {{"--listen", "nowhere"}, 2, "invalid --listen nowhere"},
      {{"--listen", "127.0.0.1:70000"}, 2, "invalid --listen"},
      {{"--tls-cert", "cert.pem"}, 2, "--tls-cert and --tls-key go together"},
      {{"--api-key", "secret with blanks"}, 2, "--api-key must be printable"},
      {{"--tenant", "Not A Slug"}, 2, "--tenant must be"},
      {{"--seed", "huge"}, 1, "unknown seed \"huge\""},
      {{"--seed-messages", "0"}, 2, "--seed-messages must be a whole number"},
      {{"--seed-messages", "12abc"}, 2, "--seed-messages must be a whole number"},
      {{"--seed", "demo", "--seed-messages", "10"}, 2, "--seed-messages goes with --seed large"},
      {{"--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.key"},
       1,
       "read TLS certificate /nonexistent.pem"},
      {{"--variety-seed", "-1"}, 2, "--variety-seed must be a whole number"},
      {{"--tidy", "--variety-seed", "2"}, 2, "--tidy and --variety-seed exclude each other"},
      {{"--now", "2025-03-14 15:09:26"}, 2, "--now must be a time"},
      {{"--now", "2025-02-30T00:00:00Z"}, 2, "--now must be a time"},
      {{"--upload-delay", "soon"}, 2, "--upload-delay must be a duration"},
      {{"--upload-delay", "8d"}, 2, "--upload-delay must be a duration"},
      {{"--hold-ttl", "0"}, 2, "--hold-ttl must be a duration"},
      {{"--hold-ttl", "2 s"}, 2, "--hold-ttl must be a duration"},
      {{"--send-budget", "0"}, 2, "--send-budget must be a whole number"},
      {{"--delivery-backoff", "fast"}, 2, "--delivery-backoff must be a duration"},
      {{"--delivery-timeout", "0"}, 2, "--delivery-timeout must be a duration"},
      {{"--delivery-attempts", "0"}, 2, "--delivery-attempts must be a whole number"},
      {{"--delivery-attempts", "101"}, 2, "--delivery-attempts must be a whole number"},
  };
  for (const Case& c : cases) {
    // Reads the first argument, so a row needs at least one. Rows that share a flag share this
    // trace and are told apart by the stderr text.
    SCOPED_TRACE(c.args[0]);
    testsupport::RunResult r = testsupport::run(LARKSPAN_GATEWAY_BIN, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // A refused start must leave stdout empty, so that nobody waiting for the ready line takes
    // other output for it.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Checked for every row, though it can only fail for the one that passes this key: the message
    // has to name the flag and leave out its value.
    EXPECT_EQ(r.err.find("secret with blanks"), std::string::npos) << "a key was echoed";
  }
}

// Variety is on unless --tidy turns it off; --now fixes the clock that answers follow.
TEST(GatewayProcess, TidyTurnsTheVarietyOffAndNowFixesTheClock) {
  struct Case {
    std::vector<std::string> args;
    bool varied;
  };
  // The first row has no variety flag at all and still expects variety, which pins the default.
  const Case cases[] = {
      {{"--now", "2025-03-14T15:09:26Z"}, true},
      {{"--now", "2025-03-14T15:09:26Z", "--variety-seed", "7"}, true},
      {{"--now", "2025-03-14T15:09:26Z", "--tidy"}, false},
  };
  for (const Case& c : cases) {
    // The last argument is the one that differs between the rows; the first is `--now` in all of
    // them.
    SCOPED_TRACE(c.args.back());
    Gateway::Options options;
    // The seed fills the message and conversation lists that are searched below.
    options.seed = "demo";
    options.extraArgs = c.args;
    Gateway gw(options);
    httplib::Client client = clientFor(gw);
    httplib::Result ping = client.Get("/v1/ping");
    ASSERT_TRUE(ping);
    std::string time = nlohmann::json::parse(ping->body)["data"]["time"];
    // With variety the time may be written with another offset, which can move the date: 15:09:26Z
    // is 00:09:26 on 15 March at +09:00. The prefix `2025-03-1` therefore accepts the 10th to the
    // 19th, while the tidy form must match exactly.
    if (!c.varied) {
      EXPECT_EQ(time, "2025-03-14T15:09:26Z");
    } else {
      EXPECT_TRUE(time.starts_with("2025-03-1")) << time;
    }
    // Both lists are searched as one text and the header is looked for across all the answers,
    // because variety need not show in each of them.
    std::string page;
    bool correlation = false;
    for (const char* path : {"/v1/messages?limit=100", "/v1/conversations?limit=100"}) {
      httplib::Result listed = client.Get(path, {{"Authorization", "Bearer " + gw.apiKey()}});
      ASSERT_TRUE(listed);
      page += listed->body;
      correlation = correlation || listed->has_header("X-Correlation-Id");
    }
    // Comparing with `c.varied` tests both directions: the variation must appear when it is on and
    // must be absent under `--tidy`.
    EXPECT_EQ(page.find("\"x_") != std::string::npos, c.varied) << "an added member";
    // Matches seconds with a fraction before a zone, such as `:26.5Z` or `:26.123+02:00`, but not
    // `:26Z`.
    EXPECT_EQ(std::regex_search(page, std::regex(R"(:\d\d\.\d+[Z+-])")), c.varied)
        << "a fractional second";
    EXPECT_EQ(correlation || ping->has_header("X-Correlation-Id"), c.varied);
  }
}

// The send side's flags: an upload ready at its finish, a hold's life, and the budget.
TEST(GatewayProcess, SendFlagsSetUploadDelayHoldLifeAndBudget) {
  Gateway::Options options;
  options.seed = "demo";
  // Each value is checked by one step below: no delay makes the finish answer carry the
  // attachment, 1m30s gives a hold 90 seconds, and a budget of 1 lets one reply through.
  options.extraArgs = {"--now",          "2025-03-14T15:09:26Z",
                       "--upload-delay", "0",
                       "--hold-ttl",     "1m30s",
                       "--send-budget",  "1"};
  Gateway gw(options);
  httplib::Client client = clientFor(gw);
  httplib::Headers key = {{"Authorization", "Bearer " + gw.apiKey()}};
  // Gives status 0 and a null body when no answer came, and a discarded value when the body isn't
  // JSON, so neither case throws inside the helper.
  auto post = [&](const std::string& path, const nlohmann::json& body) {
    httplib::Result result = client.Post(path, key, body.dump(), "application/json");
    EXPECT_TRUE(result) << path;
    return result
               ? std::make_pair(result->status, nlohmann::json::parse(result->body, nullptr, false))
               : std::make_pair(0, nlohmann::json());
  };

  // The declared size of 3 is the length of the content `png` posted as the file below.
  auto [status, started] = post("/v1/attachments/uploads", {{"conversation_id", "ig#123#456"},
                                                            {"filename", "a.png"},
                                                            {"content_type", "image/png"},
                                                            {"size", 3}});
  ASSERT_EQ(status, 200) << started;
  nlohmann::json ticket = started["data"]["upload"];
  // The ticket's fields go back unchanged, ahead of the file part.
  std::vector<gatewaytest::FormPart> parts;
  for (const auto& [name, value] : ticket["fields"].items())
    parts.push_back({name, {}, "", value.get<std::string>()});
  parts.push_back({"file", "a.png", "image/png", "png"});
  std::string url = ticket["url"];
  // The ticket's link is absolute and the client wants a path, so the base URL is cut off. No API
  // key is sent: the form fields have to be enough. The boundary in the header must be the one
  // `formBody` used.
  httplib::Result stored =
      clientFor(gw).Post(url.substr(gw.baseURL().size()), gatewaytest::formBody(parts),
                         std::string("multipart/form-data; boundary=") + gatewaytest::kBoundary);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 204) << stored->body;
  auto [finishStatus, finished] = post("/v1/attachments", {{"upload_id", ticket["id"]}});
  EXPECT_EQ(finishStatus, 200);
  EXPECT_TRUE(finished["data"].contains("attachment")) << finished;

  auto [holdStatus, held] =
      post("/v1/messages/human-agent", {{"conversation_id", "ig#17841400000000002#5550001"},
                                        {"text", "hello"},
                                        {"actor_id", "agent_mira"}});
  ASSERT_EQ(holdStatus, 200) << held;
  // Fractions would spoil a plain subtraction: 15:09:26.4 to 15:10:56.1 is 89.7 seconds, while the
  // floors, 15:09:26 and 15:10:56, are 90 apart.
  auto created = testsupport::parseWireTime(held["data"]["hold"]["created_at"].get<std::string>());
  auto expires = testsupport::parseWireTime(held["data"]["hold"]["expires_at"].get<std::string>());
  ASSERT_TRUE(created && expires) << held;
  // Both to the second: the answer may give each time a fraction of its own.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*expires) -
                std::chrono::floor<std::chrono::seconds>(*created),
            std::chrono::seconds(90));

  // The same reply is sent twice, so only the spent budget can explain the different answers.
  nlohmann::json reply = {{"conversation_id", "ig#123#456"}, {"text", "hi"}};
  EXPECT_EQ(post("/v1/messages/reply", reply).first, 200);
  EXPECT_EQ(post("/v1/messages/reply", reply).first, 429);
}

TEST(GatewayProcess, DeliveryFlagsAllowLoopbackAndSetTheRetries) {
  gatewaytest::Receiver receiver;
  // Every delivery fails, so the gateway has to use up its attempts.
  receiver.answer(500);
  nlohmann::json endpoint = {{"url", receiver.url()}};
  // Takes the gateway as an argument because each one has its own address and key; the endpoint
  // body is the same for both.
  auto create = [&](const Gateway& gw) {
    return clientFor(gw).Post("/v1/webhooks", {{"Authorization", "Bearer " + gw.apiKey()}},
                              endpoint.dump(), "application/json");
  };

  // Without the flag the receiver's loopback address is refused; the same body is accepted below.
  Gateway strict;
  httplib::Result refused = create(strict);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400) << refused->body;

  Gateway::Options options;
  // No backoff keeps the test quick, and two attempts are the fewest that show a retry.
  options.extraArgs = {"--allow-loopback-webhooks",
                       "--delivery-backoff",
                       "0",
                       "--delivery-attempts",
                       "2",
                       "--delivery-timeout",
                       "2s"};
  Gateway gw(options);
  httplib::Result created = create(gw);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 200) << created->body;
  std::string id = nlohmann::json::parse(created->body)["data"]["endpoint"]["id"];
  httplib::Headers key = {{"Authorization", "Bearer " + gw.apiKey()}};
  httplib::Result tested = clientFor(gw).Post("/v1/webhooks/" + id + "/test", key, "", "");
  ASSERT_TRUE(tested);
  std::string delivery = nlohmann::json::parse(tested->body)["data"]["delivery_id"];
  nlohmann::json row;
  // Delivery runs on after the test call has answered, so the row is polled until it reaches
  // `dlq`. A failed read leaves null and simply polls again. `row` lives outside the lambda so
  // that the checks below see the last state read.
  EXPECT_TRUE(gatewaytest::eventually([&] {
    httplib::Result read = clientFor(gw).Get("/v1/webhooks/" + id + "/deliveries/" + delivery, key);
    row = read ? nlohmann::json::parse(read->body, nullptr, false)["data"]["delivery"]
               : nlohmann::json();
    return row.is_object() && row["status"] == "dlq";
  })) << row;
  // The gateway's own record and the receiver's count must agree on two attempts.
  EXPECT_EQ(row["attempt_number"], 2);
  EXPECT_EQ(receiver.hits().size(), 2u);
}

TEST(GatewayProcess, AnOccupiedPortFailsToStart) {
  Gateway first;
  std::string port = first.baseURL().substr(first.baseURL().rfind(':') + 1);
  testsupport::RunResult second =
      testsupport::run(LARKSPAN_GATEWAY_BIN, {"--listen", "127.0.0.1:" + port});
  // The address is well formed but can't be bound, hence 1 and not the 2 of a bad flag.
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("127.0.0.1:" + port), std::string::npos) << second.err;
}

TEST(GatewayProcess, ServesHttpsWithTheGivenCertificate) {
  // Declared before the gateway, so it is destroyed after it and the certificate files outlast the
  // process that uses them.
  testsupport::TempDir dir;
  auto [cert, key] = testsupport::makeTestCertificate(dir.path());

  Gateway::Options options;
  options.extraArgs = {"--tls-cert", cert, "--tls-key", key};
  Gateway gw(options);
  ASSERT_TRUE(gw.baseURL().starts_with("https://127.0.0.1:")) << gw.baseURL();
  // The fault is spent on the first matching request, so the second ping gets the real answer.
  gw.queueFault({{"method", "GET"}, {"path", "/v1/ping"}, {"status", 503}});
  // One client for both pings: a second `clientFor` would open another connection and the
  // comparison below would fail.
  httplib::Client client = clientFor(gw);
  httplib::Result faulted = client.Get("/v1/ping");
  httplib::Result answered = client.Get("/v1/ping");
  ASSERT_TRUE(faulted && answered);
  EXPECT_EQ(faulted->status, 503);
  EXPECT_EQ(answered->status, 200);
  nlohmann::json log = gw.requests();
  // Neither queueing the fault nor reading the log is logged, but the faulted ping is.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["connection"], log[1]["connection"]) << "TLS keeps the connection alive";
}

}  // namespace
