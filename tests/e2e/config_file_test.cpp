// The configuration file through the real binary, as processes treat it: writers killed at any
// moment, links planted where the file or its temporary copy would go, and files that are
// broken or hostile, which are reported and never rewritten.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"

using nlohmann::json;
using testsupport::Child;
using testsupport::Cli;
using testsupport::Gateway;
using testsupport::RunResult;

namespace {

using testsupport::fileText;
using testsupport::modeOf;

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The profile names of a whole file; a file cut short or mixed fails the test here.
std::set<std::string> profilesOf(const std::string& text) {
  json cfg = json::parse(text, nullptr, false);
  EXPECT_FALSE(cfg.is_discarded()) << "not whole JSON:\n" << text;
  std::set<std::string> names;
  if (cfg.is_discarded()) return names;
  for (auto& [name, p] : cfg["profiles"].items()) names.insert(name);
  return names;
}

// A hundred logins and logouts, each killed with SIGKILL after a delay drawn from a fixed seed
// (replay a failure with the same seed). Whenever the process dies, the file is the old one or
// the new one, whole, and a temporary copy it left is private and gone after the next save.
TEST(ConfigFileProcesses, AKillAtAnyMomentLeavesTheOldFileOrTheNew) {
  Gateway gw;
  Cli cli(gw.baseURL(), gw.apiKey());
  ASSERT_EQ(cli.run({"auth", "login", "--profile", "keep"}).exitCode, 0);

  // Long enough to reach past the end of a run, so that the kills fall before, inside and
  // after the write alike.
  constexpr unsigned kSeed = 17;
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int> delayMicros(0, 120000);
  int killed = 0, killedAfterRename = 0, leftovers = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string before = fileText(cli.configFile());
    std::set<std::string> old = profilesOf(before);
    std::set<std::string> next = old;
    std::vector<std::string> args;
    // Every fourth run logs out a profile the file holds, the rest log in a new one.
    if (i % 4 == 3 && old.size() > 1) {
      std::string gone = *std::next(old.begin());  // never "keep", the first by name
      args = {"auth", "logout", "--profile", gone};
      next.erase(gone);
    } else {
      std::string name = "p" + std::to_string(i);
      args = {"auth", "login", "--profile", name};
      next.insert(name);
    }
    const int delay = delayMicros(random);
    SCOPED_TRACE("run " + std::to_string(i) + " (seed " + std::to_string(kSeed) + ", " +
                 std::to_string(delay) + " us): " + args[1] + " " + args[3]);
    Child child(LARKSPAN_BIN, args, cli.opts);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    child.signal(SIGKILL);
    RunResult r = child.wait();
    const std::string after = fileText(cli.configFile());
    if (r.exitCode == 128 + SIGKILL) {
      ++killed;
      if (after != before) {
        ++killedAfterRename;
        EXPECT_EQ(profilesOf(after), next);
      }
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(profilesOf(after), next);
    }
    EXPECT_EQ(modeOf(cli.configFile()), 0600u);
    for (const auto& name : namesIn(cli.config.path())) {
      if (name == "config.json" || name == "config.json.lock") continue;
      ++leftovers;
      EXPECT_TRUE(name.starts_with("config.json.tmp-")) << name;
      EXPECT_EQ(modeOf(cli.config.path() + "/" + name), 0600u) << name;
    }
  }
  RecordProperty("killed", killed);
  RecordProperty("killed_after_rename", killedAfterRename);
  RecordProperty("leftovers", leftovers);

  // The next save finds the file whole and takes away what the dead writers left.
  RunResult last = cli.run({"auth", "login", "--profile", "last"});
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_TRUE(profilesOf(fileText(cli.configFile())).contains("last"));
  EXPECT_EQ(namesIn(cli.config.path()), (std::set<std::string>{"config.json", "config.json.lock"}));
}

// A link at the file's name or at the name a temporary copy could take is never written
// through: its target keeps its bytes and its mode. A linked file is replaced by a file of our
// own, and a logout of the last profile removes the link, not what it points to.
TEST(ConfigFileProcesses, LinksAreNeverWrittenThrough) {
  Gateway gw;
  const std::string original =
      "{\"default_profile\": \"mine\", \"profiles\": {\"mine\": {\"api_key\": \"" + gw.apiKey() +
      "\"}}}\n";
  struct Case {
    const char* name;
    const char* link;               // inside the configuration folder
    std::vector<std::string> args;  // the run
    bool fileIsOurs;                // afterwards config.json is a regular file, mode 0600
  };
  Case cases[] = {
      {"login over a linked file", "config.json", {"auth", "login", "--profile", "new"}, true},
      {"logout of the last profile of a linked file",
       "config.json",
       {"auth", "logout", "--profile", "mine"},
       false},
      {"login beside a link at the temporary name",
       "config.json.tmp",
       {"auth", "login", "--profile", "new"},
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cli cli(gw.baseURL(), gw.apiKey());
    testsupport::TempDir elsewhere;
    const std::string target = elsewhere.path() + "/target.json";
    std::ofstream(target) << original;
    ::chmod(target.c_str(), 0644);
    std::filesystem::create_symlink(target, cli.config.path() + "/" + c.link);
    if (std::string(c.link) != "config.json") {
      std::ofstream(cli.configFile()) << original;
      ::chmod(cli.configFile().c_str(), 0600);
    }

    RunResult r = cli.run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fileText(target), original);
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(namesIn(elsewhere.path()), std::set<std::string>{"target.json"});
    if (c.fileIsOurs) {
      EXPECT_FALSE(std::filesystem::is_symlink(cli.configFile()));
      EXPECT_EQ(modeOf(cli.configFile()), 0600u);
      EXPECT_EQ(profilesOf(fileText(cli.configFile())), (std::set<std::string>{"mine", "new"}));
    }
  }
}

// A file that is not a configuration stops every command that reads it with exit 1 and a report
// that names the file and what is wrong with it; nothing writes it, moves it or changes its
// mode, and a login sends its key nowhere to be stored.
TEST(ConfigFileProcesses, ABrokenFileIsReportedAndLeftUntouched) {
  Gateway gw;
  struct Case {
    const char* name;
    std::string text;
    unsigned mode;
    std::string want;  // the report after "error: " and the path
  };
  std::string huge(64 << 20, ' ');
  huge.replace(0, 2, "{}");
  Case cases[] = {
      {"garbage", "not a configuration\n", 0600, ": want an object or an array"},
      {"binary noise",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       0640, ": want an object or an array"},
      {"NUL bytes alone", std::string(4096, '\0'), 0600, ": want an object or an array"},
      {"a NUL inside a string",
       std::string("{\"default_profile\": \"a\0b\", \"profiles\": {}}\n", 43), 0600,
       ": invalid JSON: Within strings, some characters must be escaped, we found unescaped "
       "characters"},
      {"a NUL after the object", std::string("{\"profiles\": {}}\n\0", 18), 0644,
       ": invalid JSON: Unexpected trailing content in the JSON input."},
      {"cut short", "{\"default_profile\": \"a\", \"profiles\": {\"a\": {\"api_key\": \"k", 0600,
       ": invalid JSON: A string is opened, but never closed."},
      {"a profile of the wrong type", "{\"profiles\": {\"a\": [\"k\"]}}", 0600,
       ": member \"profiles\": member \"a\": want an object"},
      {"64 MiB", huge, 0600, ": larger than 4 MiB"},
  };
  const std::vector<std::vector<std::string>> runs = {
      {"auth", "login", "--api-key", gw.apiKey()},
      {"auth", "login", "--api-key", gw.apiKey(), "--profile", "other", "--set-default"},
      {"auth", "logout"},
      {"auth", "status"},
      {"messages", "list"},
  };
  for (auto& c : cases) {
    Cli cli(gw.baseURL());
    std::ofstream(cli.configFile(), std::ios::binary) << c.text;
    ::chmod(cli.configFile().c_str(), c.mode);
    const std::string verb = c.want == ": larger than 4 MiB" ? "read " : "parse ";
    for (auto& args : runs) {
      SCOPED_TRACE(std::string(c.name) + ": " + args[0] + " " + args[1]);
      RunResult r = cli.run(args);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_EQ(r.err, "error: " + verb + cli.configFile() + c.want + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(fileText(cli.configFile()) == c.text) << "the file changed";
      EXPECT_EQ(modeOf(cli.configFile()), c.mode);
      for (const auto& name : namesIn(cli.config.path())) {
        EXPECT_TRUE(name == "config.json" || name == "config.json.lock") << name;
      }
    }
  }
}

}  // namespace
