// The configuration file and the resolution of credentials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app.hpp"
#include "config.hpp"
#include "larkspan/client.hpp"
#include "errors.hpp"
#include "support/process.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

struct Fixture {
  testsupport::TempDir dir;
  std::map<std::string, std::string> vars;
  app a;
  Fixture() {
    vars["LARKSPAN_CONFIG_DIR"] = dir.path();
    a.env = [this](std::string_view k) {
      auto it = vars.find(std::string(k));
      return it == vars.end() ? std::string() : it->second;
    };
  }
  std::string file() const { return dir.path() + "/config.json"; }
  void write(const std::string& text) const { std::ofstream(file()) << text; }
  std::string read() const {
    std::ifstream in(file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(Config, FileTextRoundTrips) {
  config c;
  c.DefaultProfile = "work";
  c.Profiles["work"] = {"larkspan_live_abc", "https://gw.example", "acme"};
  c.Profiles["b<&>"] = {"k2", "", ""};
  std::string text = encodeConfig(c);
  EXPECT_EQ(text,
            "{\n"
            "  \"default_profile\": \"work\",\n"
            "  \"profiles\": {\n"
            "    \"b\\u003c\\u0026\\u003e\": {\n"
            "      \"api_key\": \"k2\"\n"
            "    },\n"
            "    \"work\": {\n"
            "      \"api_key\": \"larkspan_live_abc\",\n"
            "      \"base_url\": \"https://gw.example\",\n"
            "      \"tenant\": \"acme\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  auto back = decodeConfig(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->DefaultProfile, "work");
  EXPECT_EQ(back->profileNames(), (std::vector<std::string>{"b<&>", "work"}));
  EXPECT_EQ(back->Profiles["work"].Tenant, "acme");
  EXPECT_EQ(encodeConfig(config{}), "{\n  \"default_profile\": \"\",\n  \"profiles\": {}\n}\n");
}

TEST(Config, DecodeIsLenientWhereSafeAndStrictWhereNot) {
  auto empty = decodeConfig(R"({"profiles": null, "extra": [1, {"x": 2}]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Profiles.empty());
  for (const char* bad : {"", "[]", "{\"profiles\": []}", "{\"default_profile\": 3}",
                          "{\"profiles\": {\"a\": {\"api_key\": 1}}}", "{} {}", "{\"a\":",
                          "{\"default_profile\": \"\xff\"}"}) {
    EXPECT_FALSE(decodeConfig(bad)) << bad;
  }
}

TEST(Config, MaskKey) {
  struct Case {
    std::string key;
    std::string want;
  };
  Case cases[] = {
      {"larkspan_test_abcdef", "larkspan_test_ab…"},
      {"larkspan_live_xyz", "larkspan_live_xy…"},
      {"larkspan_live_xy", "larkspan_live_xy…"},
      {"larkspan_test_", "larkspan_test_…"},
      {"  abcdef ", "abcd…"},
      {"abcde", "abcd…"},
      {"abcd", "…"},
      {"abc", "…"},
      {"", ""},
      {"   ", ""},
      {"ééééé", "éééé…"},
  };
  for (auto& c : cases) EXPECT_EQ(maskKey(c.key), c.want) << c.key;
}

TEST(Config, PathFollowsTheVariablesAndTheUserFolder) {
  Fixture f;
  EXPECT_EQ(*f.a.configPath(), f.dir.path() + "/config.json");
  f.vars["LARKSPAN_CONFIG_DIR"] = "   ";
  f.vars["XDG_CONFIG_HOME"] = "/xdg";
  EXPECT_EQ(*f.a.configPath(), "/xdg/larkspan/config.json");
  f.vars.erase("XDG_CONFIG_HOME");
  f.vars["HOME"] = "/home/u";
  EXPECT_EQ(*f.a.configPath(), "/home/u/.config/larkspan/config.json");
  f.vars.erase("HOME");
  auto none = f.a.configPath();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "resolve the user config directory: neither $XDG_CONFIG_HOME nor $HOME are defined "
            "(set LARKSPAN_CONFIG_DIR)");
}

TEST(Config, SaveIsPrivateAtomicAndRefusesLinks) {
  Fixture f;
  f.vars["LARKSPAN_CONFIG_DIR"] = f.dir.path() + "/nested/dir";
  std::string path = f.dir.path() + "/nested/dir/config.json";
  // A wider temporary file left over from an earlier failure.
  std::filesystem::create_directories(f.dir.path() + "/nested/dir");
  std::ofstream(path + ".tmp") << "old";
  ::chmod((path + ".tmp").c_str(), 0644);
  config c;
  c.Profiles["default"] = {"larkspan_test_k", "", ""};
  auto saved = f.a.saveConfig(c);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  ASSERT_EQ(::stat((f.dir.path() + "/nested/dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted at the temporary name is not followed.
  std::string target = f.dir.path() + "/elsewhere";
  std::filesystem::create_symlink(target, path + ".tmp");
  auto refused = f.a.saveConfig(c);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("write " + path + ".tmp: ")) << refused.error().message();
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(Config, LoadReportsWhatWentWrong) {
  Fixture f;
  auto missing = f.a.loadConfig();
  EXPECT_FALSE(missing.err);
  EXPECT_TRUE(missing.cfg.Profiles.empty());
  f.write("{\"profiles\": 7}");
  auto broken = f.a.loadConfig();
  ASSERT_TRUE(broken.err);
  EXPECT_TRUE(broken.err.message().starts_with("parse " + f.file() + ": ")) << broken.err.message();
  std::filesystem::remove(f.file());
  std::filesystem::create_directory(f.file());
  auto unreadable = f.a.loadConfig();
  ASSERT_TRUE(unreadable.err);
  EXPECT_TRUE(unreadable.err.message().starts_with("read " + f.file() + ": "));
}

TEST(Credentials, LayersMergeFieldByField) {
  Fixture f;
  f.write(R"({"default_profile": "main", "profiles": {
    "main": {"api_key": "key_main", "base_url": "https://main.example", "tenant": "acme"},
    "other": {"api_key": "key_other"}}})");
  auto c = f.a.resolveCredentials();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->apiKey, "key_main");
  EXPECT_EQ(c->baseURL, "https://main.example");
  EXPECT_EQ(c->tenant, "acme");
  EXPECT_EQ(c->profile, "main");
  EXPECT_EQ(c->source, "profile main");

  f.a.apiKey = " key_flag ";
  f.vars["LARKSPAN_TENANT"] = " env-tenant ";
  c = f.a.resolveCredentials();
  EXPECT_EQ(c->apiKey, "key_flag");
  EXPECT_EQ(c->tenant, "env-tenant");
  EXPECT_EQ(c->baseURL, "https://main.example");
  EXPECT_EQ(c->source, "flags or environment");

  f.a.apiKey.clear();
  f.vars["LARKSPAN_PROFILE"] = "other";
  c = f.a.resolveCredentials();
  EXPECT_EQ(c->apiKey, "key_other");
  EXPECT_EQ(c->baseURL, std::string(kDefaultBaseURL));
  f.a.profile = "main";  // the flag wins over the variable
  EXPECT_EQ(f.a.resolveCredentials()->apiKey, "key_main");
}

TEST(Credentials, MissingProfiles) {
  Fixture f;
  f.write(R"({"default_profile": "gone", "profiles": {}})");
  // A default that no longer exists is ignored.
  auto c = f.a.resolveCredentials();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->profile, "gone");
  EXPECT_EQ(c->apiKey, "");
  // Without a key anywhere, client() refuses with exit 3 and anonymousClient() goes on.
  auto client = f.a.client();
  ASSERT_FALSE(client);
  EXPECT_EQ(exitCodeFor(client.error()), 3);
  EXPECT_EQ(client.error().message(),
            "no API key: pass --api-key, set LARKSPAN_API_KEY or run \"larkspan auth login\"");
  EXPECT_TRUE(f.a.anonymousClient());
  // A profile named explicitly must exist unless a key was given.
  f.a.profile = "work";
  auto named = f.a.resolveCredentials();
  ASSERT_FALSE(named);
  EXPECT_EQ(exitCodeFor(named.error()), 3);
  f.a.apiKey = "k";
  EXPECT_TRUE(f.a.resolveCredentials());
}

}  // namespace
