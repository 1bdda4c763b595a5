// The configuration file and the resolution of credentials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app.hpp"
#include "config/config.hpp"
#include "config_fixture.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "larkspan/private/text.hpp"
#include "support/process.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

using configtest::Fixture;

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
                          "{\"profiles\": {\"a\": {\"api_key\": 1}}}", "{} {}",
                          "{\"a\":", "{\"default_profile\": \"\xff\"}"}) {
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
      {"larkspan_live_abc", "larkspan_live_ab…"},
      // Two characters or fewer after the prefix would show the whole key.
      {"larkspan_test_ab", "larkspan_test_…"},
      {"larkspan_live_xy", "larkspan_live_…"},
      {"larkspan_live_x", "larkspan_live_…"},
      {"larkspan_test_éé", "larkspan_test_…"},
      {"larkspan_test_ééé", "larkspan_test_éé…"},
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

TEST(Config, SaveIsPrivateAtomicAndTouchesNothingPlanted) {
  Fixture f;
  f.vars["LARKSPAN_CONFIG_DIR"] = f.dir.path() + "/nested/dir";
  std::string path = f.dir.path() + "/nested/dir/config.json";
  config c;
  c.Profiles["default"] = {"larkspan_test_k", "", ""};
  auto saved = f.a.saveConfig(c);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, path);
  struct stat st {};
  ASSERT_EQ(::stat((f.dir.path() + "/nested/dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A wider file left at the old temporary name, and a link planted beside it: each writer has
  // a fresh name of its own, so neither is opened, followed or changed.
  std::ofstream(path + ".tmp") << "old";
  ::chmod((path + ".tmp").c_str(), 0644);
  std::string target = f.dir.path() + "/elsewhere";
  std::filesystem::create_symlink(target, path + ".tmp-link");
  c.Profiles["second"] = {"larkspan_test_k2", "", ""};
  saved = f.a.saveConfig(c);
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream written(path);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(written), {}).find("larkspan_test_k2"),
            std::string::npos);
  ASSERT_EQ(::stat((path + ".tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(target));
  // Only what was there and the file itself: no temporary file is left behind.
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(f.dir.path() + "/nested/dir")) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"config.json", "config.json.tmp", "config.json.tmp-link"}));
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

// The password a report hides is what redactURL masks where the shell prints the URL.
TEST(Credentials, URLPasswordIsWhatRedactionMasks) {
  struct Case {
    std::string url;
    std::string password;
    std::string redacted;
  };
  Case cases[] = {
      {"https://alice:S3cret@api.example.com", "S3cret", "https://alice:***@api.example.com"},
      {"https://alice:p@ss:w@host:8443/v1?x=y", "p@ss:w", "https://alice:***@host:8443/v1?x=y"},
      {"https://:only@host", "only", "https://:***@host"},
      {"https://alice@host", "", "https://alice@host"},
      {"https://host:8443/a:b@c", "", "https://host:8443/a:b@c"},
      {"https://host?u=a:b@c", "", "https://host?u=a:b@c"},
      {"alice:S3cret@host", "", "alice:S3cret@host"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(urlPassword(c.url), c.password) << c.url;
    EXPECT_EQ(redactURL(c.url), c.redacted) << c.url;
  }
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

// A value that would add a header of its own is refused before any client exists, naming where
// it came from and never showing it.
TEST(Credentials, ControlCharactersAreRefusedNamingTheSource) {
  const std::string hostile = "larkspan_test_ab\r\nX-Injected: 1";
  struct Case {
    const char* name;
    std::function<void(Fixture&)> set;
    std::string want;
  };
  auto profileWith = [](const char* member, const std::string& value) {
    return [=](Fixture& f) {
      config c;
      c.DefaultProfile = "work";
      c.Profiles["work"] = {"larkspan_test_good", "", ""};
      profile& p = c.Profiles["work"];
      (std::string_view(member) == "api_key"  ? p.APIKey
       : std::string_view(member) == "tenant" ? p.Tenant
                                              : p.BaseURL) = value;
      f.write(encodeConfig(c));
    };
  };
  Case cases[] = {
      {"key flag", [&](Fixture& f) { f.a.apiKey = hostile; },
       "the API key from --api-key holds a control character"},
      {"key variable", [&](Fixture& f) { f.vars["LARKSPAN_API_KEY"] = hostile; },
       "the API key from LARKSPAN_API_KEY holds a control character"},
      {"key profile", profileWith("api_key", hostile),
       "the API key from profile \"work\" holds a control character"},
      {"key with NUL", [&](Fixture& f) { f.a.apiKey = std::string("ab\0cd", 5); },
       "the API key from --api-key holds a control character"},
      {"key with DEL",
       [&](Fixture& f) {
         f.vars["LARKSPAN_API_KEY"] =
             "ab\x7f"
             "cd";
       },
       "the API key from LARKSPAN_API_KEY holds a control character"},
      {"tenant flag", [&](Fixture& f) { f.a.tenant = "acme\nX-Injected: 1"; },
       "the workspace from --tenant holds a control character"},
      {"tenant variable", [&](Fixture& f) { f.vars["LARKSPAN_TENANT"] = "acme\tX-Injected"; },
       "the workspace from LARKSPAN_TENANT holds a control character"},
      {"tenant profile", profileWith("tenant", "acme\rX-Injected: 1"),
       "the workspace from profile \"work\" holds a control character"},
      {"base URL variable",
       [&](Fixture& f) { f.vars["LARKSPAN_BASE_URL"] = "http://h/\r\nX-Injected: 1"; },
       "the base URL from LARKSPAN_BASE_URL holds a control character"},
      {"base URL profile", profileWith("base_url", "http://h/\nX-Injected: 1"),
       "the base URL from profile \"work\" holds a control character"},
  };
  for (auto& c : cases) {
    Fixture f;
    c.set(f);
    for (bool anonymous : {false, true}) {
      auto result = anonymous ? f.a.anonymousClient() : f.a.client();
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(), c.want) << c.name;
      EXPECT_EQ(exitCodeFor(result.error()), 2) << c.name;
      EXPECT_EQ(result.error().message().find("X-Injected"), std::string::npos) << c.name;
    }
  }
}

TEST(Credentials, OnlyTheValueInUseIsChecked) {
  Fixture f;
  f.write(R"({"default_profile": "work", "profiles": {"work": {"api_key": "bad\r\nkey",
    "tenant": "bad\ntenant"}}})");
  f.vars["LARKSPAN_API_KEY"] = "larkspan_test_good";
  f.a.tenant = "acme";
  auto c = f.a.resolveCredentials();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->apiKey, "larkspan_test_good");
  EXPECT_EQ(c->tenant, "acme");
  // Blanks around a value are trimmed away, not refused.
  f.a.apiKey = "\t larkspan_test_flag \r\n";
  EXPECT_EQ(f.a.resolveCredentials()->apiKey, "larkspan_test_flag");
}

TEST(Credentials, AUserAgentWithControlCharactersIsRefused) {
  Fixture f;
  std::string saved = version;
  version = "1.0\r\nX-Injected: 1";
  auto c = f.a.newClient("larkspan_test_abc", "", "");
  version = saved;
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(),
            "the user agent from the build's version holds a control character");
  EXPECT_EQ(exitCodeFor(c.error()), 2);
}

}  // namespace
