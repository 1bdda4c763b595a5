// The configuration file as something several processes share: the folders a save makes, the
// folders it must leave alone, the bound on reading, and the lock writers take turns on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config_fixture.hpp"
#include "errors/errors.hpp"
#include "larkspan/context.hpp"

using namespace larkspan;
using namespace larkspan::cli;
using configtest::Fixture;

namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The widest umask a user can have: whatever a save creates must still come out private.
class NoUmask {
 public:
  NoUmask() : saved_(::umask(0)) {}
  ~NoUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(ConfigFile, SaveCreatesPrivateFoldersAndChangesNoneThatExist) {
  struct Case {
    const char* name;
    // Prepares folders under `root` and returns the configuration folder to use.
    std::function<std::string(const std::string& root)> prepare;
    std::vector<std::pair<std::string, unsigned>> modes;  // relative to root
  };
  Case cases[] = {
      {"missing parents",
       [](const std::string& root) { return root + "/a/b/c"; },
       {{"a", 0700}, {"a/b", 0700}, {"a/b/c", 0700}, {"a/b/c/config.json", 0600}}},
      {"an existing shared folder",
       [](const std::string& root) {
         std::filesystem::create_directory(root + "/shared");
         ::chmod((root + "/shared").c_str(), 01777);
         return root + "/shared";
       },
       {{"shared", 01777}, {"shared/config.json", 0600}}},
      {"a linked folder",
       [](const std::string& root) {
         std::filesystem::create_directory(root + "/target");
         ::chmod((root + "/target").c_str(), 0755);
         std::filesystem::create_directory_symlink(root + "/target", root + "/link");
         return root + "/link";
       },
       {{"target", 0755}, {"target/config.json", 0600}}},
      {"an existing parent",
       [](const std::string& root) {
         std::filesystem::create_directory(root + "/parent");
         ::chmod((root + "/parent").c_str(), 0751);
         return root + "/parent/larkspan/";
       },
       {{"parent", 0751}, {"parent/larkspan", 0700}, {"parent/larkspan/config.json", 0600}}},
  };
  NoUmask wide;
  for (auto& c : cases) {
    Fixture f;
    f.vars["LARKSPAN_CONFIG_DIR"] = c.prepare(f.dir.path());
    config cfg;
    cfg.Profiles["default"] = {"larkspan_test_key", "", ""};
    auto saved = f.a.saveConfig(cfg);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().message();
    for (auto& [rel, mode] : c.modes) {
      EXPECT_EQ(modeOf(f.dir.path() + "/" + rel), mode) << c.name << ": " << rel;
    }
  }
}

TEST(ConfigFile, SaveReportsAFolderItCannotMake) {
  Fixture f;
  std::ofstream(f.dir.path() + "/file") << "";
  f.vars["LARKSPAN_CONFIG_DIR"] = f.dir.path() + "/file/sub";
  auto saved = f.a.saveConfig(config{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "create " + f.dir.path() + "/file/sub: Not a directory");
}

TEST(ConfigFile, ReadingIsBounded) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> make;
    std::string wantCause;  // empty: the file loads
  };
  Case cases[] = {
      {"a file at the bound",
       [](const std::string& file) {
         std::string text = "{\"default_profile\": \"a\"}";
         text.resize(kMaxConfigBytes, ' ');
         std::ofstream(file) << text;
       },
       ""},
      {"a file over the bound",
       [](const std::string& file) {
         std::ofstream(file) << std::string(kMaxConfigBytes + 1, ' ');
       },
       "larger than 4 MiB"},
      {"an endless device",
       [](const std::string& file) { std::filesystem::create_symlink("/dev/zero", file); },
       "not a regular file"},
      {"a pipe without a writer",
       [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "not a regular file"},
  };
  for (auto& c : cases) {
    Fixture f;
    c.make(f.file());
    auto loaded = f.a.loadConfig();
    if (c.wantCause.empty()) {
      EXPECT_FALSE(loaded.err) << c.name << ": " << loaded.err.message();
      EXPECT_EQ(loaded.cfg.DefaultProfile, "a") << c.name;
      continue;
    }
    ASSERT_TRUE(loaded.err) << c.name;
    EXPECT_EQ(loaded.err.message(), "read " + f.file() + ": " + c.wantCause) << c.name;
    // Credentials stop on it too, before any request.
    auto creds = f.a.resolveCredentials();
    ASSERT_FALSE(creds) << c.name;
    EXPECT_EQ(exitCodeFor(creds.error()), 1) << c.name;
  }
}

TEST(ConfigFile, WritersTakeTurnsOnALockBesideTheFile) {
  NoUmask wide;
  Fixture f;
  f.vars["LARKSPAN_CONFIG_DIR"] = f.dir.path() + "/new";
  std::string path = f.dir.path() + "/new/config.json";
  std::string lockPath = path + ".lock";
  auto first = lockConfigFile(path, Context::background());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(modeOf(f.dir.path() + "/new"), 0700u);
  EXPECT_EQ(modeOf(lockPath), 0600u);

  // While it is held, a second writer waits; one whose run is cancelled stops waiting.
  auto cancelled = Context::background().withCancel();
  cancelled.cancel();
  auto second = lockConfigFile(path, cancelled);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "lock " + lockPath + ": context canceled");
  EXPECT_TRUE(is(second.error(), Canceled()));

  *first = configLock();  // released
  auto third = lockConfigFile(path, cancelled);
  EXPECT_TRUE(third) << third.error().message();
}

// A writer killed between its temporary file and the rename leaves a copy of the keys; the next
// save (which holds the lock, so no live writer owns one) takes it away, and nothing else.
TEST(ConfigFile, ASaveTakesAwayTheCopiesOfKilledWriters) {
  Fixture f;
  auto put = [&](const std::string& name, unsigned mode) {
    std::ofstream(f.dir.path() + "/" + name) << "{\"profiles\": {\"a\": {\"api_key\": \"k\"}}}";
    ::chmod((f.dir.path() + "/" + name).c_str(), mode);
  };
  put("config.json.tmp-Ab3xY9", 0600);  // a dead writer's
  put("config.json.tmp-000000", 0600);  // another's
  // Not ours: another mode, another length, another file's name, a link, a folder.
  put("config.json.tmp-Zz9Zz9", 0644);
  put("config.json.tmp-Ab3xY", 0600);
  put("config.json.tmp-Ab3xY90", 0600);
  put("config.json.tmp", 0600);
  put("other.json.tmp-Ab3xY9", 0600);
  std::string target = f.dir.path() + "/target";
  put("target", 0600);
  std::filesystem::create_symlink(target, f.dir.path() + "/config.json.tmp-link00");
  std::filesystem::create_directory(f.dir.path() + "/config.json.tmp-dir000");

  config cfg;
  cfg.Profiles["default"] = {"larkspan_test_key", "", ""};
  auto saved = f.a.saveConfig(cfg);
  ASSERT_TRUE(saved) << saved.error().message();
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(f.dir.path())) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"config.json", "config.json.tmp-Zz9Zz9",
                                          "config.json.tmp-Ab3xY", "config.json.tmp-Ab3xY90",
                                          "config.json.tmp", "other.json.tmp-Ab3xY9", "target",
                                          "config.json.tmp-link00", "config.json.tmp-dir000"}));
  EXPECT_EQ(modeOf(target), 0600u);
}

TEST(ConfigFile, ALinkPlantedAtTheLockIsNotFollowed) {
  Fixture f;
  std::string target = f.dir.path() + "/elsewhere";
  std::filesystem::create_symlink(target, f.file() + ".lock");
  auto lock = lockConfigFile(f.file(), Context::background());
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().message().starts_with("lock " + f.file() + ".lock: "))
      << lock.error().message();
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
