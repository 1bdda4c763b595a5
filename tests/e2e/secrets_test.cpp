// A canary sweep: a key, a password in the base URL and a webhook signing secret are planted
// through every way a run takes them (flags, variables, a profile), the gateway is made to echo
// them back, and every byte the run leaves (standard output and error, any file under its home,
// its temporary folder and its configuration folder) is searched. Only the configuration file
// may hold the key and the base URL, and only the output that exists to hand over a new secret
// (a created key, a webhook's signing secret, a hold's link) shows one, once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include "larkspan/verify.hpp"
#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"
#include "support/workspace.hpp"

using nlohmann::json;
using testsupport::Child;
using testsupport::Gateway;
using testsupport::RunResult;
using testsupport::TempDir;
using namespace std::chrono_literals;

namespace {

// Each canary carries a mark that no mask keeps: a masked key shows two characters after its
// prefix ("K9"), a key's listed prefix four ("K9CA").
const std::string kKey = "larkspan_test_K9CANARYKEYc4n4ryk3y000000000";
const std::string kPassword = "CANARYPW";
const std::string kSigningSecret = "whs_CANARYWHSs3cr3t00000000000000";
const std::vector<std::string> kMarks = {"CANARYKEY", kPassword, "CANARYWHS"};

// Whole secrets of the kinds the gateway hands out, and the token of a hold's link.
const std::regex kFullKey("larkspan_(live|test)_[A-Za-z0-9]{20,}");
const std::regex kFullSigningSecret("whs_[A-Za-z0-9]{20,}");
const std::regex kHoldLink("/verify/[A-Za-z0-9_-]{8,}");

using testsupport::kHumanAgent;
using testsupport::kOpen;

std::size_t count(const std::string& text, const std::regex& re) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

using testsupport::fileText;

// The one gateway of a sweep: the canary key is its key, and every send and upload is at hand.
struct World : testsupport::Workspace {
  std::string endpoint;  // a webhook endpoint to read, rotate and test
  std::string withPassword;
  World() : Workspace(options()) {
    withPassword = "http://larkspan:" + kPassword + "@" + gw.baseURL().substr(7);
    endpoint =
        runJSON({"webhooks", "create", "--url", "https://127.0.0.1:9/hooks"})["endpoint"]["id"];
  }
  static Gateway::Options options() {
    Gateway::Options o;
    o.seed = "demo";
    o.apiKey = kKey;
    o.extraArgs = {"--allow-loopback-webhooks", "--upload-delay", "0", "--send-budget", "1000"};
    return o;
  }
};

// How the key and the base URL reach the run.
enum class Via { flags, variables, profile };
const char* name(Via v) {
  return v == Via::flags ? "flags" : v == Via::variables ? "variables" : "profile";
}

// What a run must show: nothing secret, or one new secret of a kind on standard output.
enum class Shows { nothing, newKey, newSigningSecret, holdLink };

struct Row {
  std::string name;
  std::vector<std::string> args;
  int exit = 0;
  std::vector<json> faults;  // queued before the run; the run meets at least one
  Shows shows = Shows::nothing;
  bool unreachable = false;          // the base URL (with its password) names a closed port
  std::optional<std::string> input;  // standard input

  Row() = default;
  Row(std::string n, std::vector<std::string> a, int code, std::vector<json> f = {},
      Shows s = Shows::nothing, bool down = false, std::optional<std::string> in = std::nullopt)
      : name(std::move(n)),
        args(std::move(a)),
        exit(code),
        faults(std::move(f)),
        shows(s),
        unreachable(down),
        input(std::move(in)) {}
};

// One run with the canaries planted `via` one way, in a home, a temporary folder and a
// configuration folder of its own; every file left in them, by path.
struct Outcome {
  RunResult r;
  std::map<std::string, std::string> files;
  std::string configFile;  // the one file that may hold the key and the base URL
};

Outcome plantAndRun(World& w, Via via, const Row& row) {
  TempDir home, tmp;
  testsupport::Cli cli("");
  cli.opts.env["HOME"] = home.path();
  cli.opts.env["TMPDIR"] = tmp.path();
  cli.opts.env["XDG_CONFIG_HOME"] = home.path() + "/.config";
  const std::string base = row.unreachable ? "http://larkspan:" + kPassword + "@" +
                                                 testsupport::closedPortURL().substr(7)
                                           : w.withPassword;
  std::vector<std::string> args = row.args;
  switch (via) {
    case Via::flags:
      args.insert(args.end(), {"--api-key", kKey, "--base-url", base});
      break;
    case Via::variables:
      cli.opts.env["LARKSPAN_API_KEY"] = kKey;
      cli.opts.env["LARKSPAN_BASE_URL"] = base;
      break;
    case Via::profile:
      std::ofstream(cli.configFile())
          << json{{"default_profile", "work"},
                  {"profiles", {{"work", {{"api_key", kKey}, {"base_url", base}}}}}}
                 .dump();
      break;
  }
  w.gw.hook("DELETE", "/_gateway/faults");
  if (!row.faults.empty()) w.gw.queueFault(row.faults);
  Outcome o;
  o.r = cli.run(args, row.input);
  o.configFile = cli.configFile();
  for (const std::string& dir : {home.path(), tmp.path(), cli.config.path()}) {
    for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) o.files[e.path().string()] = fileText(e.path().string());
    }
  }
  return o;
}

// Everything a run left, searched for every canary and every whole secret.
void expectNothingLeaks(const Outcome& o, const Row& row) {
  const std::string& out = o.r.out;
  const std::string& err = o.r.err;
  for (const auto& mark : kMarks) {
    EXPECT_EQ(out.find(mark), std::string::npos) << mark << " on standard output:\n" << out;
    EXPECT_EQ(err.find(mark), std::string::npos) << mark << " on standard error:\n" << err;
  }
  EXPECT_EQ(count(out, kFullKey), row.shows == Shows::newKey ? 1u : 0u) << out;
  EXPECT_EQ(count(out, kFullSigningSecret), row.shows == Shows::newSigningSecret ? 1u : 0u) << out;
  EXPECT_EQ(count(out, kHoldLink), row.shows == Shows::holdLink ? 1u : 0u) << out;
  for (const auto* re : {&kFullKey, &kFullSigningSecret, &kHoldLink}) {
    EXPECT_EQ(count(err, *re), 0u) << "a secret on standard error:\n" << err;
  }
  for (const auto& [path, text] : o.files) {
    // The configuration file is where the key and its base URL live; nothing else does.
    const bool config = path == o.configFile;
    for (const auto& mark : kMarks) {
      if (config && mark != "CANARYWHS") continue;
      EXPECT_EQ(text.find(mark), std::string::npos) << mark << " in " << path;
    }
    for (const auto* re : {&kFullSigningSecret, &kHoldLink}) {
      EXPECT_EQ(count(text, *re), 0u) << "a secret in " << path;
    }
    if (!config) {
      EXPECT_EQ(count(text, kFullKey), 0u) << "a key in " << path;
    }
  }
}

void sweep(World& w, const std::vector<Row>& rows,
           std::vector<Via> ways = {Via::flags, Via::variables, Via::profile}) {
  for (const auto& row : rows) {
    for (Via via : ways) {
      SCOPED_TRACE(row.name + ", key and base URL from " + name(via));
      Outcome o = plantAndRun(w, via, row);
      // Every row reaches the end it names, and meets what the gateway was made to echo.
      EXPECT_EQ(o.r.exitCode, row.exit) << o.r.out << o.r.err;
      if (!row.faults.empty()) {
        EXPECT_LT(w.gw.hook("GET", "/_gateway/faults").size(), row.faults.size());
      }
      expectNothingLeaks(o, row);
    }
  }
}

// An error envelope whose message and detail repeat the key and the password, as a careless
// gateway or proxy might.
json echoError(const std::string& method, const std::string& path, int status,
               const std::string& code) {
  const std::string both = "key " + kKey + " at http://larkspan:" + kPassword + "@host";
  return {{"method", method},
          {"path", path},
          {"status", status},
          {"error", {{"code", code}, {"message", "rejected " + both}, {"detail", both}}},
          {"headers", {{"X-Request-Id", "req_" + kKey}, {"X-Correlation-Id", "req_" + kKey}}}};
}

// A page that is not an envelope, from something in front of the gateway, with the key in it.
json echoPage(const std::string& method, const std::string& path, int status) {
  return {{"method", method},
          {"path", path},
          {"status", status},
          {"body", "<html><body>Bad gateway for " + kKey + " / " + kPassword + "</body></html>"},
          {"headers", {{"Content-Type", "text/html"}}}};
}

// A whole answer of the right envelope whose value is wrong, and quotes the canaries.
json echoValue(const std::string& path) {
  return {{"method", "GET"},
          {"path", path},
          {"status", 200},
          {"body",
           json{{"ok", true},
                {"data", {{"name", "gateway"}, {"version", "1"}, {"time", kKey + " " + kPassword}}}}
               .dump()}};
}

// Every command group that reads, on its way to success, refused, and in each output form.
TEST(Secrets, NoReadingCommandShowsThePlantedKeyOrPassword) {
  World w;
  std::vector<Row> rows = {
      {"ping", {"ping"}, 0},
      {"ping as JSON", {"ping", "-o", "json"}, 0},
      {"ping as YAML", {"ping", "-o", "yaml"}, 0},
      {"version", {"version"}, 0},
      {"help", {"help", "messages"}, 0},
      {"completion script", {"completion", "bash"}, 0},
      {"auth status", {"auth", "status"}, 0},
      {"auth status as JSON", {"auth", "status", "-o", "json"}, 0},
      {"auth status as YAML", {"auth", "status", "-o", "yaml"}, 0},
      {"keys list", {"keys", "list"}, 0},
      {"keys list as YAML", {"keys", "list", "-o", "yaml"}, 0},
      {"webhooks list", {"webhooks", "list", "-o", "json"}, 0},
      {"webhooks get", {"webhooks", "get", w.endpoint}, 0},
      {"webhooks deliveries list", {"webhooks", "deliveries", "list", w.endpoint}, 0},
      {"webhooks deliveries summary", {"webhooks", "deliveries", "summary", w.endpoint}, 0},
      {"webhooks get of nothing", {"webhooks", "get", "we_none", "-o", "json"}, 4},
      {"conversations list", {"conversations", "list", "--all"}, 0},
      {"conversations get", {"conversations", "get", kOpen, "-o", "yaml"}, 0},
      {"messages list", {"messages", "list", "--limit", "3", "-o", "json"}, 0},
      {"messages get of nothing", {"messages", "get", "mid.none"}, 4},
      {"attachments get of nothing", {"attachments", "get", "up_none"}, 4},
      {"accounts list", {"accounts", "list", "-o", "yaml"}, 0},
      {"audit list", {"audit", "list", "-o", "json"}, 0},
      {"stats", {"stats"}, 0},
      {"unknown flag", {"messages", "list", "--bogus"}, 2},
      {"unreachable", {"messages", "list"}, 10, {}, Shows::nothing, true},
      {"unreachable, JSON report", {"ping", "-o", "json"}, 10, {}, Shows::nothing, true},
      {"unreachable, status", {"auth", "status", "-o", "yaml"}, 10, {}, Shows::nothing, true},
  };
  sweep(w, rows);
  // A shell asks for ids with the words typed so far: the credentials come from elsewhere.
  std::vector<Row> completions = {
      {"ids for completion", {"__complete", "webhooks", "get", ""}, 0},
      {"ids for completion, refused",
       {"__complete", "webhooks", "get", ""},
       0,
       {echoError("GET", "/v1/webhooks", 401, "unauthorized")}},
  };
  sweep(w, completions, {Via::variables, Via::profile});
}

// Every command that changes something, with the outputs that must hand over a new secret.
TEST(Secrets, NoChangingCommandShowsThePlantedKeyOrPassword) {
  World w;
  TempDir files;
  const std::string photo = files.path() + "/photo.png";
  std::ofstream(photo, std::ios::binary) << std::string(512, 'x');
  std::vector<Row> rows = {
      {"keys create", {"keys", "create", "--label", "sweep"}, 0, {}, Shows::newKey},
      {"keys create as JSON", {"keys", "create", "-o", "json"}, 0, {}, Shows::newKey},
      {"keys create, quiet", {"keys", "create", "-q"}, 0, {}, Shows::newKey},
      {"keys revoke of nothing", {"keys", "revoke", "key_none", "--yes"}, 4},
      {"webhooks delete of nothing", {"webhooks", "delete", "we_none", "--yes"}, 4},
      {"deliveries replay of nothing",
       {"webhooks", "deliveries", "replay", w.endpoint, "dl_none"},
       4},
      {"webhooks create",
       {"webhooks", "create", "--url", "https://127.0.0.1:9/sweep"},
       0,
       {},
       Shows::newSigningSecret},
      {"webhooks create as YAML",
       {"webhooks", "create", "--url", "https://127.0.0.1:9/sweep", "-o", "yaml"},
       0,
       {},
       Shows::newSigningSecret},
      {"webhooks create refused", {"webhooks", "create", "--url", "http://example.com/x"}, 5},
      {"webhooks rotate",
       {"webhooks", "rotate", w.endpoint, "--yes", "-o", "json"},
       0,
       {},
       Shows::newSigningSecret},
      {"webhooks test", {"webhooks", "test", w.endpoint}, 0},
      {"messages reply", {"messages", "reply", "--conversation", kOpen, "--text", "hi"}, 0},
      {"messages reply out of its window",
       {"messages", "reply", "--conversation", kHumanAgent, "--text", "late"},
       6},
      {"messages react",
       {"messages", "react", "--conversation", kOpen, "--message", "mid.none", "--emoji", "x"},
       4},
      {"attachments upload",
       {"attachments", "upload", "--conversation", kOpen, "--file", photo},
       0},
      {"realtime ticket", {"realtime", "ticket"}, 0},
      {"docs generate", {"docs", "generate", "--out", files.path() + "/reference.md"}, 0},
  };
  sweep(w, rows);

  // A login stores what flags and variables give; the profile is only what a logout removes.
  std::vector<Row> logins = {
      {"auth login", {"auth", "login", "--profile", "second"}, 0},
      {"auth login as JSON", {"auth", "login", "--profile", "second", "-o", "json"}, 0},
      {"unreachable, login", {"auth", "login"}, 10, {}, Shows::nothing, true},
  };
  sweep(w, logins, {Via::flags, Via::variables});
  std::vector<Row> profileOnly = {
      {"auth login with a key in a profile only", {"auth", "login"}, 3},
      {"auth logout", {"auth", "logout", "--profile", "work"}, 0},
  };
  sweep(w, profileOnly, {Via::profile});
}

// The gateway (or what stands before it) repeats the secrets in what it answers: an error's
// message, detail and request id, a page that is no envelope, a value a decoder quotes.
TEST(Secrets, AnEchoingGatewayIsNotRepeated) {
  World w;
  std::vector<Row> rows = {
      {"401 on ping", {"ping"}, 3, {echoError("GET", "/v1/ping", 401, "unauthorized")}},
      {"401 on ping, JSON report",
       {"ping", "-o", "json"},
       3,
       {echoError("GET", "/v1/ping", 401, "unauthorized")}},
      {"401 in the status",
       {"auth", "status"},
       3,
       {echoError("GET", "/v1/ping", 401, "unauthorized")}},
      {"401 in the status as JSON",
       {"auth", "status", "-o", "json"},
       3,
       {echoError("GET", "/v1/ping", 401, "unauthorized")}},
      {"403 on a list",
       {"keys", "list", "-o", "yaml"},
       3,
       {echoError("GET", "/v1/keys", 403, "forbidden")}},
      {"500 on every attempt",
       {"messages", "list"},
       10,
       std::vector<json>(6, echoError("GET", "/v1/messages", 500, "internal_error"))},
      {"500 on every attempt, JSON report",
       {"conversations", "list", "-o", "json"},
       10,
       std::vector<json>(6, echoError("GET", "/v1/conversations", 500, "internal_error"))},
      {"a proxy's page", {"stats"}, 10, std::vector<json>(6, echoPage("GET", "/v1/stats", 502))},
      {"a proxy's page, 404", {"accounts", "list"}, 4, {echoPage("GET", "/v1/accounts", 404)}},
      {"a value quoted by the decoder", {"ping"}, 1, {echoValue("/v1/ping")}},
      {"a value quoted by the decoder, JSON report",
       {"ping", "-o", "json"},
       1,
       {echoValue("/v1/ping")}},
      {"a value quoted in the status", {"auth", "status"}, 1, {echoValue("/v1/ping")}},
      {"a refused send",
       {"messages", "reply", "--conversation", kOpen, "--text", "hi"},
       5,
       {echoError("POST", "/v1/messages/reply", 400, "invalid_request")}},
      {"a refused endpoint",
       {"webhooks", "create", "--url", "https://127.0.0.1:9/x", "-o", "json"},
       5,
       {echoError("POST", "/v1/webhooks", 400, "invalid_request")}},
      {"a refused erase",
       {"conversations", "erase", kOpen, "--yes"},
       1,
       {echoError("DELETE", "/v1/conversations/*", 409, "conflict")}},
      {"a refused ticket",
       {"realtime", "ticket", "-o", "yaml"},
       7,
       {echoError("POST", "/v1/realtime/ticket", 429, "rate_limited")}},
  };
  sweep(w, rows);
  // A login reaches the gateway only with a key of its own.
  sweep(w,
        {Row{"401 on login",
             {"auth", "login"},
             3,
             {echoError("GET", "/v1/accounts", 401, "unauthorized")}}},
        {Via::flags, Via::variables});
}

// A hold's link lets anyone who holds it send as the agent: it is printed once, on standard
// output, and in no report, note or file.
TEST(Secrets, AHoldsLinkIsShownOnceAndOnlyOnStandardOutput) {
  World w;
  const std::vector<std::string> send = {"messages", "human-agent", "--conversation", kHumanAgent,
                                         "--actor",  "agent_mira",  "--text",         "sorry"};
  auto with = [&](std::vector<std::string> more) {
    auto args = send;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  std::vector<Row> rows = {
      {"no wait", with({"--no-wait"}), 0, {}, Shows::holdLink},
      {"no wait as JSON", with({"--no-wait", "-o", "json"}), 0, {}, Shows::holdLink},
      {"no wait, quiet", with({"--no-wait", "-q"}), 0, {}, Shows::holdLink},
      {"a wait that ends", with({"--wait-timeout", "1s"}), 10, {}, Shows::holdLink},
      {"a wait that ends, JSON report",
       with({"--wait-timeout", "1s", "-o", "json"}),
       10,
       {},
       Shows::holdLink},
      {"a check that failed",
       with({"-o", "yaml"}),
       4,
       {echoError("GET", "/v1/messages/holds/*", 404, "hold_not_found")},
       Shows::holdLink},
  };
  // Holds count against the conversation's sends: one way is enough for what the key does not
  // change.
  sweep(w, rows, {Via::variables});
}

// A signing secret given to verify and to listen is never printed, nor answered to the sender,
// nor written into a capture.
TEST(Secrets, ASigningSecretStaysWithTheVerifier) {
  World w;
  TempDir files;
  const std::string body =
      R"({"id":"evt_1","type":"test.event","created_at":"2025-01-01T00:00:00Z","data":{}})";
  const std::int64_t now = std::time(nullptr);
  auto capture = [&](const std::string& secret) {
    json c = {{"headers",
               {{"larkspan-signature",
                 "t=" + std::to_string(now) + ",v1=" + larkspan::Sign(secret, now, body).value()}}},
              {"body", body}};
    return c.dump();
  };
  const std::string good = files.path() + "/good.json";
  std::ofstream(good) << capture(kSigningSecret);
  const std::string other = files.path() + "/other.json";
  std::ofstream(other) << capture("whs_another0000000000000000000000");
  const std::string raw = files.path() + "/raw.json";
  std::ofstream(raw) << body;
  std::vector<Row> rows = {
      {"verify a good capture", {"verify", "--secret", kSigningSecret, "--file", good}, 0},
      {"verify a good capture as JSON",
       {"verify", "--secret", kSigningSecret, "--file", good, "-o", "json"},
       0},
      {"verify a capture of another secret",
       {"verify", "--secret", kSigningSecret, "--file", other},
       9},
      {"verify a capture of another secret, JSON report",
       {"verify", "--secret", kSigningSecret, "--file", other, "-o", "json"},
       9},
      {"verify a raw body without its header",
       {"verify", "--secret", kSigningSecret, "--raw", "--file", raw},
       9},
      {"verify input that is not a capture",
       {"verify", "--secret", kSigningSecret},
       1,
       {},
       Shows::nothing,
       false,
       "not json " + kSigningSecret},
  };
  sweep(w, rows, {Via::variables});

  // A listener with the canary (by flag, then by variable) gets a delivery signed with the
  // endpoint's real secret: it refuses it, and says why to the gateway without the secret.
  for (bool byFlag : {true, false}) {
    SCOPED_TRACE(byFlag ? "listen --secret" : "listen, LARKSPAN_WEBHOOK_SECRET");
    TempDir home, saved;
    testsupport::Cli cli(w.gw.baseURL(), kKey);
    cli.opts.env["HOME"] = home.path();
    std::vector<std::string> args = {"webhooks", "listen", "--save", saved.path()};
    if (byFlag) {
      args.insert(args.end(), {"--secret", kSigningSecret});
    } else {
      cli.opts.env["LARKSPAN_WEBHOOK_SECRET"] = kSigningSecret;
    }
    Child listener(LARKSPAN_BIN, args, cli.opts);
    auto first = listener.readErrLine(10s);
    ASSERT_TRUE(first && first->starts_with("Listening on ")) << first.value_or("(none)");
    const std::string url = first->substr(std::string("Listening on ").size());
    w.gw.hook("DELETE", "/_gateway/faults");
    ASSERT_EQ(cli.run({"webhooks", "update", w.endpoint, "--url", url + "/hook"}).exitCode, 0);
    ASSERT_EQ(cli.run({"webhooks", "test", w.endpoint}).exitCode, 0);
    auto line = listener.readLine(20s);
    EXPECT_TRUE(line.has_value());
    // What the gateway keeps of the answer, as the deliveries list shows it.
    RunResult deliveries =
        cli.run({"webhooks", "deliveries", "list", w.endpoint, "-o", "json", "--limit", "100"});
    listener.signal(SIGINT);
    RunResult r = listener.wait();
    Outcome o{{0, r.out + line.value_or("") + "\n" + deliveries.out, r.err + deliveries.err},
              {},
              cli.configFile()};
    for (const std::string& dir : {home.path(), saved.path(), cli.config.path()}) {
      for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) o.files[e.path().string()] = fileText(e.path().string());
      }
    }
    expectNothingLeaks(o, Row{});
  }
}

}  // namespace
