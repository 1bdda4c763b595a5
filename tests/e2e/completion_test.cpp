// Completion as each shell does it: bash (with bash-completion) and zsh typed into at a terminal
// and asked with Tab, fish through its own completion engine. The program answers from its tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"
#include "support/terminal.hpp"
#include "support/workspace.hpp"

using testsupport::RunOptions;
using testsupport::TempDir;
using testsupport::Terminal;

namespace {

const std::string kBinDir = std::filesystem::path(LARKSPAN_BIN).parent_path().string();

bool installed(const std::string& path) {
  return std::filesystem::exists(path);
}

// The environment of a fresh login: larkspan first on PATH, nothing of ours configured.
std::map<std::string, std::string> shellEnv(const TempDir& home) {
  const char* path = std::getenv("PATH");
  return {{"PATH", kBinDir + ":" + (path ? path : "/usr/bin:/bin")},
          {"HOME", home.path()},
          {"LANG", "C.UTF-8"},
          {"TERM", "dumb"},
          {"INPUTRC", "/dev/null"},
          {"LARKSPAN_CONFIG_DIR", home.path()}};
}

// An interactive shell with larkspan's completion loaded and Ctrl-T bound to print the line
// being edited as LINE[...] and empty it.
class Shell {
 public:
  Shell(const std::string& program, const std::vector<std::string>& args, const std::string& setup,
        const std::map<std::string, std::string>& extraEnv = {})
      : term_(program, args, withExtra(shellEnv(home_), extraEnv)) {
    // READ''Y: the echo of the typed line must not count as the answer.
    term_.type(setup + "; echo READ''Y\n");
    EXPECT_NE(term_.readUntil("READY").find("READY"), std::string::npos) << "shell did not start";
  }

  // The line after typing `keys` (Tab included) at an empty prompt; Ctrl-T empties it after.
  std::string lineAfter(const std::string& keys) {
    term_.type(keys + "\x14");
    term_.readUntil("LINE[");
    std::string rest = term_.readUntil("]\r\n");
    return rest.substr(0, rest.size() - 3);
  }

  // What the shell shows after typing `keys`, up to the line that Ctrl-T prints.
  std::string screenAfter(const std::string& keys) {
    term_.type(keys + "\x14");
    std::string screen = term_.readUntil("LINE[");
    term_.readUntil("]\r\n");
    return screen;
  }

 private:
  static std::map<std::string, std::string> withExtra(
      std::map<std::string, std::string> env, const std::map<std::string, std::string>& extra) {
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }

  TempDir home_;
  Terminal term_;
};

Shell bash(const std::map<std::string, std::string>& env = {}) {
  return Shell("/bin/bash", {"--norc", "--noprofile", "-i"},
               "PS1='$ '; source /usr/share/bash-completion/bash_completion; "
               "source <(larkspan completion bash); "
               "bind -x '\"\\C-t\": printf \"LINE[%s]\\n\" \"$READLINE_LINE\"; READLINE_LINE='",
               env);
}

Shell zsh(const std::map<std::string, std::string>& env = {}) {
  return Shell("/usr/bin/zsh", {"-f", "-i"},
               "PS1='$ '; autoload -U compinit; compinit -u; "
               "source <(larkspan completion zsh); "
               "capture() { zle -I; print -r -- \"LINE[$BUFFER]\"; BUFFER= }; zle -N capture; "
               "bindkey '^T' capture",
               env);
}

struct LineCase {
  std::string typed;
  std::string line;  // the line after Tab
};

const LineCase kLineCases[] = {
    {"larkspan webh\t", "larkspan webhooks "},
    {"larkspan webhooks deliveries replay-all --fr\t",
     "larkspan webhooks deliveries replay-all --from "},
    {"larkspan webhooks deli\t", "larkspan webhooks deliveries "},
    {"larkspan completion f\t", "larkspan completion fish "},
    {"larkspan completion p\t", "larkspan completion powershell "},
    {"larkspan --output=ya\t", "larkspan --output=yaml "},
    {"larkspan -o js\t", "larkspan -o json "},
    {"larkspan help webhooks deliveries replay-\t",
     "larkspan help webhooks deliveries replay-all "},
};

struct ListCase {
  std::string typed;
  std::vector<std::string> shown;  // each of these in the list the shell shows
};

const ListCase kListCases[] = {
    {"larkspan webhooks ",
     {"create", "Register an endpoint and get its signing secret", "deliveries",
      "Inspect and replay an endpoint's deliveries"}},
    {"larkspan webhooks deliveries replay-all --",
     {"--from", "start of the window", "--status", "--output",
      "output format: table, json or yaml"}},
    {"larkspan completion ", {"bash", "fish", "powershell", "zsh"}},
};

void expectLines(Shell& shell, const char* name) {
  for (const auto& c : kLineCases) {
    EXPECT_EQ(shell.lineAfter(c.typed), c.line) << name << ": " << c.typed;
  }
}

TEST(Completion, BashCompletesWordsAtTheTerminal) {
  if (!installed("/usr/share/bash-completion/bash_completion")) {
    GTEST_SKIP() << "bash-completion is not installed (scripts/deps.sh installs it)";
  }
  Shell shell = bash();
  expectLines(shell, "bash");
  for (const auto& c : kListCases) {
    // The first Tab inserts what all share, the second lists them.
    std::string screen = shell.screenAfter(c.typed + "\t\t");
    for (const auto& s : c.shown) EXPECT_NE(screen.find(s), std::string::npos) << s << screen;
  }
}

TEST(Completion, ZshCompletesWordsAtTheTerminal) {
  if (!installed("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed (scripts/deps.sh)";
  Shell shell = zsh();
  expectLines(shell, "zsh");
  for (const auto& c : kListCases) {
    std::string screen = shell.screenAfter(c.typed + "\t");
    for (const auto& s : c.shown) EXPECT_NE(screen.find(s), std::string::npos) << s << screen;
  }
}

// fish's `complete -C` is the engine its Tab key runs.
std::string fishComplete(const TempDir& home, const std::string& line) {
  RunOptions o;
  for (auto& [k, v] : shellEnv(home)) o.env[k] = v;
  o.env["XDG_CONFIG_HOME"] = home.path() + "/config";
  auto r = testsupport::run("fish", {"-c", "complete -C '" + line + "'"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(Completion, FishCompletesWordsWithDescriptions) {
  if (!installed("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed (scripts/deps.sh)";
  TempDir home;
  std::filesystem::create_directories(home.path() + "/config/fish/completions");
  auto script = testsupport::larkspan({"completion", "fish"});
  ASSERT_EQ(script.exitCode, 0);
  std::ofstream(home.path() + "/config/fish/completions/larkspan.fish") << script.out;

  struct Case {
    std::string line;
    std::vector<std::string> lines;  // each a whole line of the answer
  };
  Case cases[] = {
      {"larkspan webhooks deliveries replay-all --fr",
       {"--from\tstart of the window: RFC 3339, a date, a unix epoch or an age such as 6h "
        "(required)"}},
      {"larkspan webhooks ",
       {"create\tRegister an endpoint and get its signing secret",
        "deliveries\tInspect and replay an endpoint's deliveries"}},
      {"larkspan completion ", {"bash", "fish", "powershell", "zsh"}},
      {"larkspan --output=", {"--output=json", "--output=table", "--output=yaml"}},
  };
  for (const auto& c : cases) {
    std::string out = "\n" + fishComplete(home, c.line);
    for (const auto& l : c.lines) {
      EXPECT_NE(out.find("\n" + l + "\n"), std::string::npos) << c.line << " -> " << out;
    }
  }
}

// ---- Ids from the gateway ----

// A workspace with one webhook endpoint, whose id completion offers.
struct WithEndpoint : testsupport::Workspace {
  std::string endpoint;
  WithEndpoint() : Workspace(testsupport::demoGateway({"--allow-loopback-webhooks"})) {
    endpoint =
        runJSON({"webhooks", "create", "--url", "https://127.0.0.1:9/hooks"})["endpoint"]["id"];
  }
  std::map<std::string, std::string> env() const {
    return {{"LARKSPAN_BASE_URL", gw.baseURL()}, {"LARKSPAN_API_KEY", gw.apiKey()}};
  }
};

TEST(IdCompletion, OffersTheGatewaysIdsWithDescriptions) {
  WithEndpoint w;
  ASSERT_FALSE(w.endpoint.empty());
  const std::string line = w.endpoint + "\thttps://127.0.0.1:9/hooks\n";
  for (const auto& cmd : std::vector<std::vector<std::string>>{
           {"webhooks", "get"}, {"webhooks", "deliveries", "list"}, {"webhooks", "test"}}) {
    auto words = cmd;
    words.insert(words.begin(), "__complete");
    words.push_back("");
    auto r = w.cli.run(words);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, line + ":1\n") << cmd.back();
  }
  // Only the id's own position: a second argument gets nothing.
  EXPECT_EQ(w.cli.run({"__complete", "webhooks", "get", w.endpoint, ""}).out, ":1\n");
  auto convs = w.cli.run({"__complete", "conversations", "get", "ig"});
  EXPECT_NE(convs.out.find("ig#123#"), std::string::npos) << convs.out;
  EXPECT_NE(convs.out.find(" on instagram\n"), std::string::npos) << convs.out;

  if (installed("/usr/share/bash-completion/bash_completion")) {
    Shell b = bash(w.env());
    std::string screen = b.screenAfter("larkspan webhooks get \t\t");
    EXPECT_NE(screen.find(w.endpoint), std::string::npos) << screen;
    EXPECT_EQ(b.lineAfter("larkspan webhooks get \t"), "larkspan webhooks get " + w.endpoint + " ");
  }
  if (installed("/usr/bin/zsh")) {
    Shell z = zsh(w.env());
    EXPECT_EQ(z.lineAfter("larkspan webhooks get \t"), "larkspan webhooks get " + w.endpoint + " ");
  }
}

TEST(IdCompletion, OffersNothingSilentlyWithoutKeyNetworkOrAnswerInTime) {
  WithEndpoint w;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  };
  Case cases[] = {
      {"no key", {{"LARKSPAN_BASE_URL", w.gw.baseURL()}}},
      {"nothing listening",
       {{"LARKSPAN_BASE_URL", testsupport::closedPortURL()}, {"LARKSPAN_API_KEY", w.gw.apiKey()}}},
      {"slow gateway", w.env()},
  };
  for (auto& c : cases) {
    if (std::string(c.name) == "slow gateway") {
      w.gw.queueFault(
          {{"method", "GET"}, {"path", "/v1/webhooks"}, {"delay_ms", 60000}, {"status", 200}});
    }
    testsupport::Cli cli("");
    for (auto& [k, v] : c.env) cli.opts.env[k] = v;
    // Far below the gateway's delay: only the completion's own limit ends the run in time.
    cli.opts.timeout = std::chrono::seconds(15);
    auto r = cli.run({"__complete", "webhooks", "get", ""});
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out, ":1\n") << c.name;
  }
}

}  // namespace
