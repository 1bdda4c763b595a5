// Credentials through the real binary: values that could add headers never leave the machine,
// flags win over the environment, passwords in base URLs stay hidden, hostile input ends at
// once, and concurrent logins and logouts all land in one whole file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"

using nlohmann::json;
using testsupport::Child;
using testsupport::Cli;
using testsupport::Gateway;
using testsupport::RunResult;

namespace {

using testsupport::fileText;
using testsupport::modeOf;

// A key, a workspace or a base URL holding CR LF would add a header of the sender's choosing.
// Whichever way it comes, the run stops with a usage error naming the way, shows nothing of the
// value, sends nothing and stores nothing.
TEST(Credentials, ControlCharactersNeverLeaveTheMachine) {
  const std::string hostile = "larkspan_test_ab\r\nX-Injected: 1";
  const std::string profileFile =
      R"({"default_profile": "work", "profiles": {"work": {"api_key": "larkspan_test_ab\r\nX-Injected: 1"}}})";
  const std::string profileTenant =
      R"({"default_profile": "work", "profiles": {"work": {"api_key": "larkspan_test_good", "tenant": "acme\nX-Injected: 1"}}})";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string config;                // written before the run when not empty
    std::optional<std::string> input;  // standard input
    std::string want;                  // the report's first line
  };
  Case cases[] = {
      {"key flag",
       {"ping", "--api-key", hostile},
       {},
       "",
       std::nullopt,
       "error: the API key from --api-key holds a control character"},
      {"key variable",
       {"ping"},
       {{"LARKSPAN_API_KEY", hostile}},
       "",
       std::nullopt,
       "error: the API key from LARKSPAN_API_KEY holds a control character"},
      {"key profile",
       {"ping"},
       {},
       profileFile,
       std::nullopt,
       "error: the API key from profile \"work\" holds a control character"},
      {"key profile, status",
       {"auth", "status"},
       {},
       profileFile,
       std::nullopt,
       "error: the API key from profile \"work\" holds a control character"},
      {"key profile, a command with a key",
       {"messages", "list"},
       {},
       profileFile,
       std::nullopt,
       "error: the API key from profile \"work\" holds a control character"},
      {"tenant flag",
       {"messages", "list", "--api-key", "larkspan_test_good", "--tenant", "acme\r\nX-Injected: 1"},
       {},
       "",
       std::nullopt,
       "error: the workspace from --tenant holds a control character"},
      {"tenant variable",
       {"messages", "list"},
       {{"LARKSPAN_API_KEY", "larkspan_test_good"}, {"LARKSPAN_TENANT", "acme\nX-Injected: 1"}},
       "",
       std::nullopt,
       "error: the workspace from LARKSPAN_TENANT holds a control character"},
      {"tenant profile",
       {"messages", "list"},
       {},
       profileTenant,
       std::nullopt,
       "error: the workspace from profile \"work\" holds a control character"},
      {"login key flag",
       {"auth", "login", "--api-key", hostile},
       {},
       "",
       std::nullopt,
       "error: the API key from --api-key holds a control character"},
      {"login key variable",
       {"auth", "login"},
       {{"LARKSPAN_API_KEY", hostile}},
       "",
       std::nullopt,
       "error: the API key from LARKSPAN_API_KEY holds a control character"},
      {"login key on standard input",
       {"auth", "login"},
       {},
       "",
       "larkspan_test_ab\rX-Injected: 1\n",
       "error: the API key from standard input holds a control character"},
      {"login key with NUL on standard input",
       {"auth", "login"},
       {},
       "",
       std::string("larkspan_test_ab\0cd\n", 21),
       "error: the API key from standard input holds a control character"},
      {"login tenant flag",
       {"auth", "login", "--api-key", "larkspan_test_good", "--tenant", "acme\r\nX-Injected: 1"},
       {},
       "",
       std::nullopt,
       "error: the workspace from --tenant holds a control character"},
  };
  for (auto& c : cases) {
    // A server that would accept whatever arrives, and keeps every byte it is sent.
    testsupport::RawServer server([](const testsupport::RawServer::Request&) {
      return testsupport::RawServer::answer(
          200,
          R"({"ok":true,"data":{"name":"recorder","version":"1","time":"2024-01-01T00:00:00Z"}})");
    });
    Cli cli(server.baseURL());
    for (auto& [k, v] : c.env) cli.opts.env[k] = v;
    if (!c.config.empty()) std::ofstream(cli.configFile()) << c.config;
    RunResult r = cli.run(c.args, c.input);
    EXPECT_EQ(r.exitCode, 2) << c.name << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with(c.want + "\n")) << c.name << "\n" << r.err;
    EXPECT_EQ((r.out + r.err).find("X-Injected"), std::string::npos) << c.name;
    EXPECT_EQ(server.connections(), 0) << c.name;
    EXPECT_EQ(fileText(cli.configFile()), c.config) << c.name << ": the file changed";
  }
}

// With a flag and its variable both set, the flag is what the gateway receives.
TEST(Credentials, FlagsBeatTheEnvironment) {
  Gateway::Options o;
  o.apiKey = "larkspan_test_FLagKeyFLagKeyFLagKeyFLagKey";
  Gateway gw(o);
  const std::string envKey = "larkspan_test_ENvKeyENvKeyENvKeyENvKeyENvK";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::function<void(const json& request)> check;
  };
  Case cases[] = {
      {"api key",
       {"--api-key", gw.apiKey()},
       {{"LARKSPAN_API_KEY", envKey}},
       [](const json& r) { EXPECT_EQ(r["headers"]["authorization"], "Bearer larkspan_test_FL…"); }},
      {"tenant",
       {"--api-key", gw.apiKey(), "--tenant", gw.tenant()},
       {{"LARKSPAN_TENANT", "harbor"}},
       [&](const json& r) { EXPECT_EQ(r["query"], "limit=1&tenant=" + gw.tenant()); }},
      {"base URL",
       {"--api-key", gw.apiKey(), "--base-url", gw.baseURL()},
       {{"LARKSPAN_BASE_URL", testsupport::closedPortURL()}},
       [](const json&) {}},
  };
  for (auto& c : cases) {
    Cli cli(gw.baseURL());
    for (auto& [k, v] : c.env) cli.opts.env[k] = v;
    gw.clearRequests();
    std::vector<std::string> args = {"messages", "list", "--limit", "1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = cli.run(args);
    EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
    json log = gw.requests();
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0]["path"], "/v1/messages") << c.name;
    c.check(log[0]);
  }
}

// A password in the base URL is "***" wherever the shell shows the URL.
TEST(Credentials, BaseURLPasswordsAreMasked) {
  Gateway gw;
  auto withPassword = [](const std::string& url) {
    return "http://alice:S3cret@" + url.substr(std::string("http://").size());
  };
  const std::string base = withPassword(gw.baseURL());
  const std::string shown = "http://alice:***@" + gw.baseURL().substr(7);
  Cli cli(base, gw.apiKey());

  auto table = cli.run({"auth", "status"});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("\nbase_url  " + shown + "\n"), std::string::npos) << table.out;
  auto asJson = cli.run({"auth", "status", "-o", "json"});
  EXPECT_EQ(json::parse(asJson.out)["base_url"], shown);
  auto yaml = cli.run({"auth", "status", "-o", "yaml"});
  EXPECT_NE(yaml.out.find("base_url: " + shown + "\n"), std::string::npos) << yaml.out;
  auto login = cli.run({"auth", "login", "--base-url", base, "-o", "json"});
  EXPECT_EQ(login.exitCode, 0) << login.err;
  EXPECT_EQ(json::parse(login.out)["base_url"], shown);
  // The file keeps the URL as given: it is the one place a secret belongs.
  EXPECT_NE(fileText(cli.configFile()).find(base), std::string::npos);

  std::string closed = testsupport::closedPortURL();
  Cli down(withPassword(closed));
  auto report = down.run({"ping"});
  EXPECT_EQ(report.exitCode, 10);
  EXPECT_TRUE(report.err.starts_with("error: network: Get http://alice:***@" + closed.substr(7) +
                                     "/v1/ping: "))
      << report.err;
  auto jsonReport = down.run({"ping", "-o", "json"});
  EXPECT_TRUE(json::parse(jsonReport.err)["error"]["message"].get<std::string>().starts_with(
      "Get http://alice:***@"));
  for (auto* r : {&table, &asJson, &yaml, &login, &report, &jsonReport}) {
    EXPECT_EQ((r->out + r->err).find("S3cret"), std::string::npos) << r->out << r->err;
  }
}

// Logging in never changes a folder that exists; the folders it makes are private at once.
TEST(Credentials, LoginLeavesExistingFoldersAsTheyWere) {
  Gateway gw;
  testsupport::TempDir root;
  std::filesystem::create_directory(root.path() + "/shared");
  ::chmod((root.path() + "/shared").c_str(), 01777);
  std::filesystem::create_directory(root.path() + "/target");
  ::chmod((root.path() + "/target").c_str(), 0755);
  std::filesystem::create_directory_symlink(root.path() + "/target", root.path() + "/link");
  struct Case {
    std::string dir;
    std::vector<std::pair<std::string, unsigned>> modes;
  };
  Case cases[] = {
      {root.path() + "/shared", {{root.path() + "/shared", 01777}}},
      {root.path() + "/link", {{root.path() + "/target", 0755}}},
      {root.path() + "/new/larkspan",
       {{root.path() + "/new", 0700}, {root.path() + "/new/larkspan", 0700}}},
  };
  for (auto& c : cases) {
    Cli cli(gw.baseURL());
    cli.opts.env["LARKSPAN_CONFIG_DIR"] = c.dir;
    auto r = cli.run({"auth", "login", "--api-key", gw.apiKey()});
    ASSERT_EQ(r.exitCode, 0) << c.dir << "\n" << r.err;
    for (auto& [path, mode] : c.modes) EXPECT_EQ(modeOf(path), mode) << path;
    EXPECT_EQ(modeOf(c.dir + "/config.json"), 0600u) << c.dir;
  }
}

// Input without end is refused after a bounded read, at once, and nothing is stored.
TEST(Credentials, EndlessInputIsRefusedAtOnce) {
  Gateway gw;
  Cli nul(gw.baseURL());
  auto key = nul.run({"auth", "login"}, std::string(10 << 20, '\0'));
  EXPECT_EQ(key.exitCode, 2);
  EXPECT_TRUE(
      key.err.starts_with("error: the API key from standard input is longer than 4096 bytes\n"))
      << key.err;
  EXPECT_FALSE(std::filesystem::exists(nul.configFile()));
  EXPECT_EQ(gw.requests().size(), 0u);

  Cli zero(gw.baseURL());
  std::filesystem::create_symlink("/dev/zero", zero.configFile());
  for (auto args : {std::vector<std::string>{"auth", "status"},
                    std::vector<std::string>{"auth", "login", "--api-key", gw.apiKey()}}) {
    auto r = zero.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error: read " + zero.configFile() + ": not a regular file\n");
  }
}

// Many logins and logouts at once: every one that succeeds is in the file, and the file is
// whole JSON at the end of each round.
TEST(Credentials, ConcurrentLoginsAndLogoutsAllLand) {
  Gateway gw;
  Cli cli(gw.baseURL(), gw.apiKey());
  auto name = [](char p, int i) {
    return std::string(1, p) + (i < 10 ? "0" : "") + std::to_string(i);
  };
  auto runAll = [&](const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::unique_ptr<Child>> children;
    for (auto& args : commands) {
      children.push_back(std::make_unique<Child>(LARKSPAN_BIN, args, cli.opts));
    }
    for (auto& child : children) {
      RunResult r = child->wait();
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
  };
  auto profiles = [&] {
    json cfg = json::parse(fileText(cli.configFile()));  // throws, and fails, if not whole
    std::set<std::string> names;
    for (auto& [k, v] : cfg["profiles"].items()) {
      names.insert(k);
      EXPECT_EQ(v["api_key"], gw.apiKey()) << k;
    }
    return names;
  };

  std::vector<std::vector<std::string>> logins;
  std::set<std::string> want;
  for (int i = 0; i < 20; ++i) {
    logins.push_back({"auth", "login", "--profile", name('p', i)});
    want.insert(name('p', i));
  }
  runAll(logins);
  EXPECT_EQ(profiles(), want);

  // Half of them log out while as many new ones log in.
  std::vector<std::vector<std::string>> mixed;
  for (int i = 0; i < 10; ++i) {
    mixed.push_back({"auth", "logout", "--profile", name('p', i)});
    mixed.push_back({"auth", "login", "--profile", name('q', i)});
    want.erase(name('p', i));
    want.insert(name('q', i));
  }
  runAll(mixed);
  EXPECT_EQ(profiles(), want);
  EXPECT_EQ(modeOf(cli.configFile()), 0600u);
  std::set<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(cli.config.path())) {
    files.insert(e.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"config.json", "config.json.lock"}));
}

}  // namespace
