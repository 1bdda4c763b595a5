// auth login, status and logout through the real binary against the local gateway.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"

using nlohmann::json;
using testsupport::Gateway;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

using Env = testsupport::Cli;

json readConfig(const Env& env) {
  return json::parse(std::ifstream(env.configFile()));
}

std::string configText(const Env& env) {
  std::ifstream in(env.configFile());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every output of a run, for checks that a secret never shows.
std::string everything(const RunResult& r) {
  return r.out + r.err;
}

// A gateway whose key belongs to the workspace "acme", which the logins below name.
Gateway::Options acme() {
  Gateway::Options o;
  o.tenant = "acme";
  return o;
}

TEST(AuthLogin, StoresPipedKeysAsProfiles) {
  Gateway gw(acme());
  Env env(gw.baseURL());
  const std::string key = gw.apiKey();

  auto first = env.run({"auth", "login", "--tenant", "acme"}, "  " + key + "  \nsecond line\n");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out,
            "profile   default\n"
            "api_key   " +
                key.substr(0, 16) +
                "…\n"
                "base_url  " +
                gw.baseURL() +
                "\n"
                "tenant    acme\n"
                "config    " +
                env.configFile() +
                "\n"
                "default   true\n");
  EXPECT_EQ(first.err, "Logged in: profile \"default\" saved to " + env.configFile() + "\n");
  json cfg = readConfig(env);
  EXPECT_EQ(cfg["default_profile"], "default");
  EXPECT_EQ(cfg["profiles"]["default"]["api_key"], key) << "the first line only, trimmed";
  EXPECT_EQ(cfg["profiles"]["default"]["tenant"], "acme");
  EXPECT_EQ(std::filesystem::status(env.configFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A second profile leaves the default alone unless asked.
  auto second = env.run({"auth", "login", "--profile", "work", "-o", "json"}, key + "\n");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  json out = json::parse(second.out);
  EXPECT_EQ(out["default"], false);
  EXPECT_EQ(out["profile"], "work");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(readConfig(env)["default_profile"], "default");
  auto third = env.run(
      {"auth", "login", "--profile", "other", "--set-default", "--tenant", "acme", "-q"}, key);
  ASSERT_EQ(third.exitCode, 0) << third.err;
  EXPECT_EQ(third.out, "other\n");
  EXPECT_EQ(readConfig(env)["default_profile"], "other");
  EXPECT_EQ(readConfig(env)["profiles"]["other"]["tenant"], "acme");

  // Logging in again without --profile replaces the default profile and drops its workspace.
  auto again = env.run({"auth", "login", "--api-key", key});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  cfg = readConfig(env);
  EXPECT_EQ(cfg["profiles"]["other"].contains("tenant"), false);
  EXPECT_EQ(cfg["profiles"]["default"]["tenant"], "acme");

  for (auto* r : {&first, &second, &third, &again}) {
    EXPECT_EQ(everything(*r).find(key), std::string::npos) << "the full key was printed";
  }
}

// The gateway answers /v1/ping whatever the key, so a login proves the key (and the workspace
// it names) with a read that needs a valid one. Whatever fails, nothing is written.
TEST(AuthLogin, FailuresLeaveTheFileAsItWas) {
  Gateway gw;
  Env env(gw.baseURL());
  ASSERT_EQ(env.run({"auth", "login"}, gw.apiKey()).exitCode, 0);
  std::string before = configText(env);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string report;  // the start of standard error
  };
  const Case cases[] = {
      {"no key",
       {"auth", "login", "--profile", "x"},
       "\n",
       3,
       "error: no API key given: pass --api-key or pipe the key on stdin\n"},
      {"a key the gateway does not know",
       {"auth", "login", "--profile", "x"},
       "larkspan_test_wrongwrongwrong",
       3,
       "error: unauthorized: the API key was not accepted\n"},
      {"a key not of its own shape",
       {"auth", "login", "--profile", "x"},
       "not-a-key",
       3,
       "error: unauthorized: "},
      {"a workspace the key does not belong to",
       {"auth", "login", "--profile", "x", "--tenant", "globex"},
       gw.apiKey(),
       3,
       "error: forbidden: "},
      {"nothing listening",
       {"auth", "login", "--profile", "x", "--base-url", testsupport::closedPortURL()},
       gw.apiKey(),
       10,
       "error: network: "},
  };
  for (const auto& c : cases) {
    auto r = env.run(c.args, c.input);
    EXPECT_EQ(r.exitCode, c.code) << c.name << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with(c.report)) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(configText(env), before) << c.name;
    EXPECT_EQ(everything(r).find("wrongwrongwrong"), std::string::npos) << c.name;
    EXPECT_EQ(everything(r).find(gw.apiKey()), std::string::npos) << c.name;
  }
}

TEST(AuthStatus, DoublesAsAHealthCheck) {
  Gateway gw(acme());
  Env env(gw.baseURL());
  auto none = env.run({"auth", "status"});
  EXPECT_EQ(none.exitCode, 3);
  EXPECT_TRUE(none.out.starts_with("profile   default\nsource    none\napi_key   -\nbase_url  " +
                                   gw.baseURL() + "\ntenant    -\nconfig    " + env.configFile() +
                                   "\nping      ok (larkspan-gateway "))
      << none.out;
  EXPECT_EQ(none.err, "error: no API key configured: run \"larkspan auth login\"\n");

  ASSERT_EQ(env.run({"auth", "login", "--tenant", "acme"}, gw.apiKey()).exitCode, 0);
  auto ok = env.run({"auth", "status", "-o", "json"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  json s = json::parse(ok.out);
  EXPECT_EQ(s["source"], "profile default");
  EXPECT_EQ(s["api_key"], gw.apiKey().substr(0, 16) + "…");
  EXPECT_EQ(s["tenant"], "acme");
  EXPECT_EQ(s["ping"]["ok"], true);
  EXPECT_EQ(s["ping"]["name"], "larkspan-gateway");
  EXPECT_FALSE(s["ping"].contains("error"));
  std::vector<std::string> order;
  for (auto& [k, v] : s.items()) order.push_back(k);

  std::string closed = testsupport::closedPortURL();
  auto down = env.run({"auth", "status", "-o", "json", "--base-url", closed});
  EXPECT_EQ(down.exitCode, 10);
  json d = json::parse(down.out);
  EXPECT_EQ(d["ping"]["ok"], false);
  EXPECT_TRUE(d["ping"]["error"].get<std::string>().starts_with("GET /v1/ping: Get \"" + closed));
  EXPECT_EQ(json::parse(down.err)["error"]["code"], "network_error");
  for (auto* r : {&none, &ok, &down}) {
    EXPECT_EQ(everything(*r).find(gw.apiKey()), std::string::npos);
  }
}

// A key the gateway refuses fails the check as it fails a login: the ping alone would pass.
TEST(AuthStatus, ARejectedKeyFailsTheCheck) {
  Gateway gw;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string report;  // the start of standard error
  };
  const Case cases[] = {
      {"a key the gateway does not know",
       {{"LARKSPAN_API_KEY", "larkspan_test_wrongwrongwrong"}},
       "error: unauthorized: the API key was not accepted\n"},
      {"a workspace the key does not belong to",
       {{"LARKSPAN_API_KEY", gw.apiKey()}, {"LARKSPAN_TENANT", "globex"}},
       "error: forbidden: "},
  };
  for (const auto& c : cases) {
    Env env(gw.baseURL());
    for (const auto& [k, v] : c.env) env.opts.env[k] = v;
    auto r = env.run({"auth", "status", "-o", "json"});
    EXPECT_EQ(r.exitCode, 3) << c.name << ": " << r.err;
    json s = json::parse(r.out);
    EXPECT_EQ(s["ping"]["ok"], false) << c.name;
    EXPECT_FALSE(s["ping"]["error"].get<std::string>().empty()) << c.name;
    auto human = env.run({"auth", "status"});
    EXPECT_EQ(human.exitCode, 3) << c.name;
    EXPECT_NE(human.out.find("\nping      failed: "), std::string::npos) << human.out;
    EXPECT_TRUE(human.err.starts_with(c.report)) << c.name << ": " << human.err;
    for (auto* run : {&r, &human}) {
      EXPECT_EQ(everything(*run).find("wrongwrongwrong"), std::string::npos) << c.name;
      EXPECT_EQ(everything(*run).find(gw.apiKey()), std::string::npos) << c.name;
    }
  }
}

// An operator key belongs to no workspace: a login without one is still a proven key (the
// gateway asks for a workspace only of a key it knows), and each command names its workspace.
TEST(AuthLogin, AnOperatorKeyLogsInWithOrWithoutAWorkspace) {
  const std::string operatorKey = "larkspan_live_e2eOperatorKey0123456789abcdefg";
  Gateway::Options o;
  o.extraArgs = {"--operator-key", operatorKey};
  Gateway gw(o);
  Env env(gw.baseURL());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"auth", "login"},
        std::vector<std::string>{"auth", "login", "--profile", "t", "--tenant", gw.tenant()}}) {
    auto r = env.run(args, operatorKey + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_EQ(readConfig(env)["profiles"].size(), 2u);
  EXPECT_EQ(env.run({"auth", "status"}).exitCode, 0);
  auto named = env.run({"keys", "list", "--tenant", gw.tenant(), "-q"});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  auto unnamed = env.run({"keys", "list"});
  EXPECT_EQ(unnamed.exitCode, 3) << "an operator key must name its workspace on each command";
}

TEST(AuthLogout, RemovesProfilesAndTheLastOneTakesTheFile) {
  Gateway gw;
  Env env(gw.baseURL());
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(env.run({"auth", "login", "--profile", name}, gw.apiKey()).exitCode, 0);
  }
  ASSERT_EQ(readConfig(env)["default_profile"], "a");
  auto out = env.run({"auth", "logout"});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, "profile  a\nremoved  true\n");
  EXPECT_EQ(readConfig(env)["default_profile"], "b");
  auto quiet = env.run({"auth", "logout", "--profile", "c", "--quiet"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  auto missing = env.run({"auth", "logout", "--profile", "zzz"});
  EXPECT_EQ(missing.exitCode, 4);
  EXPECT_EQ(missing.err, "error: profile \"zzz\" not found in " + env.configFile() + "\n");
  auto last = env.run({"auth", "logout", "-o", "json"});
  EXPECT_EQ(last.exitCode, 0);
  EXPECT_EQ(last.out, "{\n  \"profile\": \"b\",\n  \"removed\": true\n}\n");
  EXPECT_FALSE(std::filesystem::exists(env.configFile()));
}

// `larkspan auth login` on a pseudo-terminal of its own, as a user at a terminal runs it.
class TerminalLogin {
 public:
  TerminalLogin(const Gateway& gw, const TempDir& config) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    std::string slaveName = ptsname(master_);
    slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + config.path(),
                                    "LARKSPAN_CONFIG_DIR=" + config.path(),
                                    "LARKSPAN_BASE_URL=" + gw.baseURL()};
    pid_ = fork();
    if (pid_ == 0) {
      setsid();  // the terminal becomes the controlling one, so Ctrl-C reaches the process
      int tty = open(slaveName.c_str(), O_RDWR);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      std::vector<char*> argv = {const_cast<char*>(LARKSPAN_BIN), const_cast<char*>("auth"),
                                 const_cast<char*>("login"), nullptr};
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(LARKSPAN_BIN, argv.data(), envp.data());
      _exit(127);
    }
  }
  ~TerminalLogin() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(slave_);
    close(master_);
  }

  // Reads what the terminal shows until `marker` appears (or a few seconds pass).
  bool waitFor(const std::string& marker, int timeoutMs = 5000) {
    pollfd p{master_, POLLIN, 0};
    while (seen.find(marker) == std::string::npos && poll(&p, 1, timeoutMs) > 0) {
      char buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<size_t>(n));
    }
    return seen.find(marker) != std::string::npos;
  }
  void type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The exit code, or -1 when the process did not end within a few seconds.
  int exitCode() {
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        waitFor("\x01", 100);  // drain what is left to read
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20000);
    }
    return -1;
  }
  bool echoIsOn() const {
    termios t{};
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO);
  }

  std::string seen;

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// At a terminal the key is asked for without echo, and the echo comes back afterwards.
TEST(AuthLogin, PromptsWithoutEchoAtATerminal) {
  Gateway gw;
  TempDir config;
  TerminalLogin login(gw, config);
  ASSERT_TRUE(login.waitFor("API key: ")) << login.seen;
  login.type(gw.apiKey() + "\n");
  EXPECT_EQ(login.exitCode(), 0) << login.seen;
  EXPECT_EQ(login.seen.find(gw.apiKey()), std::string::npos)
      << "the key was echoed: " << login.seen;
  EXPECT_NE(login.seen.find("Logged in: profile \"default\""), std::string::npos) << login.seen;
  EXPECT_TRUE(login.echoIsOn());
}

TEST(AuthLogin, CtrlCAtThePromptRestoresTheTerminal) {
  Gateway gw;
  TempDir config;
  TerminalLogin login(gw, config);
  ASSERT_TRUE(login.waitFor("API key: ")) << login.seen;
  login.type("secret_half");
  login.type("\x03");  // Ctrl-C: the terminal sends SIGINT
  EXPECT_EQ(login.exitCode(), 10) << login.seen;
  EXPECT_NE(login.seen.find("error:\033[0m read API key: context canceled"), std::string::npos)
      << login.seen;
  EXPECT_EQ(login.seen.find("secret_half"), std::string::npos) << login.seen;
  EXPECT_TRUE(login.echoIsOn());
  EXPECT_FALSE(std::filesystem::exists(config.path() + "/config.json"));
}

}  // namespace
