// ping through the real binary against the local gateway: the request pipeline end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <regex>

#include "larkspan/version.hpp"
#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"

using nlohmann::json;
using testsupport::Gateway;
using testsupport::RunOptions;
using testsupport::TempDir;
using Env = testsupport::Cli;

namespace {

// A configuration file written by hand, as a user might.
void writeConfig(const testsupport::Cli& cli, const std::string& text) {
  std::ofstream(cli.configFile()) << text;
}

std::vector<json> pings(Gateway& gw) {
  std::vector<json> out;
  for (auto& r : gw.requests()) {
    if (r["path"] == "/v1/ping") out.push_back(r);
  }
  return out;
}

TEST(Ping, WorksWithoutAKeyInEveryForm) {
  Gateway gw;
  Env env(gw.baseURL());
  auto table = testsupport::larkspan({"ping"}, env.opts);
  EXPECT_EQ(table.exitCode, 0) << table.err;
  EXPECT_TRUE(std::regex_match(table.out,
                               std::regex("name     larkspan-gateway\nversion  [0-9.]+\ntime     "
                                          "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z\n")))
      << table.out;
  EXPECT_EQ(table.err, "");
  auto quiet = testsupport::larkspan({"ping", "--quiet"}, env.opts);
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  auto j = testsupport::larkspan({"ping", "-o", "json"}, env.opts);
  ASSERT_EQ(j.exitCode, 0);
  auto parsed = json::parse(j.out);
  EXPECT_EQ(parsed["name"], "larkspan-gateway");
  EXPECT_TRUE(j.out.starts_with("{\n  \"name\": ")) << j.out;
  // The placeholder key goes out, and the user agent names the command line.
  auto log = pings(gw);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["headers"]["user-agent"],
            std::string("LarkSpan/") + LARKSPAN_VERSION + " (Quorv; cli)");
}

TEST(Ping, NetworkFailuresExit10) {
  std::string closed = testsupport::closedPortURL();
  Env env(closed);
  auto r = testsupport::larkspan({"ping"}, env.opts);
  EXPECT_EQ(r.exitCode, 10);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: network: Get " + closed + "/v1/ping: ")) << r.err;
  EXPECT_NE(r.err.find("\n  hint: check the base URL with larkspan ping\n  docs: "),
            std::string::npos);
  auto j = testsupport::larkspan({"ping", "-o", "json"}, env.opts);
  EXPECT_EQ(j.exitCode, 10);
  EXPECT_EQ(json::parse(j.err)["error"]["code"], "network_error");
}

TEST(Ping, SlowAnswersTimeOutAfterThreeAttempts) {
  Gateway gw;
  Env env(gw.baseURL());
  for (int i = 0; i < 3; ++i)
    gw.queueFault({{"method", "GET"}, {"path", "/v1/ping"}, {"delay_ms", 2000}});
  auto r = testsupport::larkspan({"ping", "--timeout", "300ms"}, env.opts);
  EXPECT_EQ(r.exitCode, 10);
  EXPECT_TRUE(r.err.starts_with("error: timeout: GET /v1/ping: Get \"" + gw.baseURL() +
                                "/v1/ping\": context deadline exceeded\n  hint: raise --timeout"))
      << r.err;
  // The gateway logs each request as it arrives, before the delay: one per attempt.
  auto log = pings(gw);
  EXPECT_EQ(log.size(), 3u) << "a timed-out attempt is retried, twice";
}

TEST(Ping, RetriesOverOneConnection) {
  Gateway gw;
  Env env(gw.baseURL());
  gw.queueFault(json::array({{{"method", "GET"}, {"path", "/v1/ping"}, {"status", 503}},
                             {{"method", "GET"}, {"path", "/v1/ping"}, {"status", 503}}}));
  auto r = testsupport::larkspan({"ping"}, env.opts);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto log = pings(gw);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["status"], 503);
  EXPECT_EQ(log[2]["status"], 200);
  EXPECT_EQ(log[0]["connection"], log[2]["connection"]) << "one keep-alive connection";
}

TEST(Ping, RetryAfterIsHonoured) {
  Gateway gw;
  Env env(gw.baseURL());
  gw.queueFault({{"method", "GET"},
                 {"path", "/v1/ping"},
                 {"status", 429},
                 {"headers", {{"Retry-After", "1"}}}});
  auto start = std::chrono::steady_clock::now();
  auto r = testsupport::larkspan({"ping"}, env.opts);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(pings(gw).size(), 2u);
  EXPECT_GE(waited, std::chrono::milliseconds(900)) << "the server's delay, not backoff";
}

TEST(Ping, AnswersThatAreNotEnvelopes) {
  struct Case {
    json fault;
    int exit;
    std::string report;
  };
  Case cases[] = {
      {{{"status", 404},
        {"body", "<html><body>Not Found</body></html>"},
        {"headers", {{"Content-Type", "text/html"}}}},
       4,
       "error: http_404: Not Found\n  request_id: "},
      {{{"status", 200}, {"body", ""}}, 1, "error: http_200: unexpected non-envelope response\n"},
      {{{"status", 200}, {"body", "{\"ok\":true,\"data\":{\"name\":5}}"}},
       1,
       "error: http_200: decode response data: member \"name\": want a string\n"},
  };
  for (auto& c : cases) {
    Gateway gw;
    Env env(gw.baseURL());
    json fault = c.fault;
    fault["method"] = "GET";
    fault["path"] = "/v1/ping";
    gw.queueFault(fault);
    auto r = testsupport::larkspan({"ping"}, env.opts);
    EXPECT_EQ(r.exitCode, c.exit) << c.fault;
    EXPECT_TRUE(r.err.starts_with(c.report)) << r.err;
    EXPECT_NE(r.err.find("  docs: https://"), std::string::npos) << r.err;
  }
}

TEST(Credentials, ProfilesFlagsAndEnvironment) {
  Gateway gw;
  Env env("");
  env.opts.env.erase("LARKSPAN_BASE_URL");
  writeConfig(env,
              "{\"default_profile\": \"main\", \"profiles\": {\"main\": {\"api_key\": "
              "\"larkspan_test_profilekey\", \"base_url\": \"" +
                  gw.baseURL() + "\"}}}");

  // A named profile that does not exist, and no key: exit 3.
  auto missing = testsupport::larkspan({"ping", "--profile", "work"}, env.opts);
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_EQ(missing.err,
            "error: profile \"work\" not found; run \"larkspan auth login --profile work\"\n");

  // A key from the flag and the base URL from the default profile combine.
  auto combined = testsupport::larkspan({"ping", "--api-key", gw.apiKey()}, env.opts);
  EXPECT_EQ(combined.exitCode, 0) << combined.err;
  auto log = pings(gw);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + gw.apiKey().substr(0, 16) + "…");

  // LARKSPAN_CONFIG_DIR of blanks is ignored: the file under the user's folder is used instead.
  env.opts.env["LARKSPAN_CONFIG_DIR"] = "   ";
  env.opts.env["XDG_CONFIG_HOME"] = env.config.path() + "/xdg";
  auto blank = testsupport::larkspan({"ping", "--profile", "main"}, env.opts);
  EXPECT_EQ(blank.exitCode, 3) << "the profile lives in the other folder: " << blank.err;

  // A broken file is a clear error that names it.
  env.opts.env["LARKSPAN_CONFIG_DIR"] = env.config.path();
  writeConfig(env, "{\"profiles\": [");
  auto broken = testsupport::larkspan({"ping"}, env.opts);
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_TRUE(broken.err.starts_with("error: parse " + env.config.path() + "/config.json: "))
      << broken.err;

  // An unusable base URL is a usage error with the library's message, without its prefix.
  writeConfig(env, "{}");
  env.opts.env["LARKSPAN_BASE_URL"] = "api.example.com";
  auto bad = testsupport::larkspan({"ping"}, env.opts);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(bad.err.starts_with(
      "error: invalid base URL \"api.example.com\": scheme and host are required\n\nUsage:"))
      << bad.err;
}

}  // namespace

namespace {

// Certificates are always verified; a private CA is trusted through the usual variables.
TEST(Ping, HttpsVerifiesTheCertificate) {
  TempDir dir;
  auto tls = testsupport::makeTestCertificate(dir.path());
  Gateway::Options options;
  options.extraArgs = {"--tls-cert", tls.cert, "--tls-key", tls.key};
  Gateway gw(options);
  Env env(gw.baseURL());
  auto untrusted = testsupport::larkspan({"ping"}, env.opts);
  EXPECT_EQ(untrusted.exitCode, 10);
  EXPECT_TRUE(untrusted.err.starts_with("error: network: Get " + gw.baseURL() + "/v1/ping: "))
      << untrusted.err;
  EXPECT_TRUE(pings(gw).empty()) << "no request went through an unverified connection";
  env.opts.env["SSL_CERT_FILE"] = tls.cert;
  auto trusted = testsupport::larkspan({"ping"}, env.opts);
  EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
}

}  // namespace

namespace {

// Ctrl-C during a request ends the run at once, through the request's own error path.
TEST(Ping, InterruptEndsARequestInFlight) {
  Gateway gw;
  Env env(gw.baseURL());
  gw.queueFault({{"method", "GET"}, {"path", "/v1/ping"}, {"delay_ms", 20000}});
  testsupport::Child run(LARKSPAN_BIN, {"ping"}, env.opts);
  // The request is in flight once the gateway has it.
  for (int i = 0; i < 200 && pings(gw).empty(); ++i) usleep(10000);
  ASSERT_EQ(pings(gw).size(), 1u) << "the request never reached the gateway";
  run.signal(SIGINT);
  auto r = run.wait();
  // Without the interrupt the gateway would answer after 20 s and the run would succeed.
  EXPECT_EQ(r.exitCode, 10);
  EXPECT_EQ(r.err, "error: GET /v1/ping: Get \"" + gw.baseURL() + "/v1/ping\": context canceled\n");
}

}  // namespace
