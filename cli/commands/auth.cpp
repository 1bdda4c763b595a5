// The auth group: log in (validate a key and store it as a profile), show the active profile,
// log out. The only commands that write or delete the configuration file; the full key is never
// printed, only its masked form.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "larkspan/private/text.hpp"
#include "platform/input.hpp"
#include "platform/terminal.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

Err keyTooLong() {
  return usagef("the API key from standard input is longer than %d bytes", {kMaxKeyBytes});
}

struct pingStatus {
  bool OK = false;
  std::string Name;
  std::string Version;
  std::string Time;
  std::string Error;
};

struct authStatus {
  std::string Profile;
  std::string Source;
  std::string APIKey;
  std::string BaseURL;
  std::string Tenant;
  std::string Config;
  pingStatus Ping;
};

void encode(Encoder& e, const pingStatus& p) {
  e.beginObject();
  e.key("ok");
  e.boolean(p.OK);
  for (auto [key, value] : {std::pair<const char*, const std::string*>{"name", &p.Name},
                            {"version", &p.Version},
                            {"time", &p.Time},
                            {"error", &p.Error}}) {
    if (value->empty()) continue;
    e.key(key);
    e.string(*value);
  }
  e.endObject();
}

void encode(Encoder& e, const authStatus& s) {
  e.beginObject();
  for (auto [key, value] : {std::pair<const char*, const std::string*>{"profile", &s.Profile},
                            {"source", &s.Source},
                            {"api_key", &s.APIKey},
                            {"base_url", &s.BaseURL},
                            {"tenant", &s.Tenant},
                            {"config", &s.Config}}) {
    e.key(key);
    e.string(*value);
  }
  e.key("ping");
  encode(e, s.Ping);
  e.endObject();
}

// Reads the first line of a stream that is not a terminal, in blocks, and at most one byte more
// than a key may have. What follows the line is given back when the stream can seek (a file);
// a pipe cannot take it back, and the key is the first line either way.
// A Ctrl-C ends the wait for a line that does not come.
Result<std::string> readLine(const Context& ctx, command::Input& in) {
  InputReader reader(ctx, in);
  std::string data;
  char buf[1024];
  for (;;) {
    std::size_t want = std::min(sizeof buf, kMaxKeyBytes + 1 - data.size());
    auto n = reader.read(buf, want);
    if (!n) return fail(errorf("read API key from stdin: %w", {n.error()}));
    if (*n == 0) return data;
    std::size_t start = data.size();
    data.append(buf, *n);
    if (auto nl = data.find('\n', start); nl != std::string::npos) {
      if (in.fd() >= 0) {
        (void)::lseek(in.fd(), -static_cast<off_t>(data.size() - nl - 1), SEEK_CUR);
      }
      data.resize(nl);
      return data;
    }
    if (data.size() > kMaxKeyBytes) return fail(keyTooLong());
  }
}

// /v1/ping answers any key, so it cannot tell a wrong key from a right one. The key is proven
// by the cheapest read that needs a valid key and that every key may make: GET /v1/accounts.
// Both scopes may read it (a test key is limited in what it writes, not in what it reads), it
// is one unpaged answer the size of the handful of linked accounts (the key list would grow
// with every revoked key, which stays listed), it carries no message or personal data, and it
// changes nothing. It also proves the workspace: a key naming another one is refused there.
// An operator key belongs to no workspace: named none, the gateway answers tenant_required,
// which it says only of a key it knows, and each later command names the workspace it means.
Err checkKey(const Context& ctx, const Client& client) {
  auto accounts = client.Accounts.List(ctx);
  if (accounts) return nullptr;
  if (const auto* api = find<Error>(accounts.error()); api && api->Code == "tenant_required") {
    return nullptr;
  }
  return accounts.error();
}

}  // namespace

Result<std::string> app::readKey(command::Input& in, const Context& ctx) const {
  std::string line;
  if (promptIsTerminal(in)) {
    auto typed = readPassword(in.fd() >= 0 ? in.fd() : 0, ctx, *stderr_, "API key: ");
    (void)stderr_->write("\n");
    if (!typed) return fail(errorf("read API key: %w", {typed.error()}));
    line = std::move(*typed);
  } else {
    auto piped = readLine(ctx, in);
    if (!piped) return piped;
    line = std::move(*piped);
  }
  std::string key = trimSpace(line);
  if (key.size() > kMaxKeyBytes) return fail(keyTooLong());
  return key;
}

namespace {

std::unique_ptr<Command> authLoginCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "login";
  c->shortText = "Validate an API key and store it as a profile";
  c->longText =
      "Validate an API key and store it as a profile.\n"
      "\n"
      "The key comes from --api-key (or LARKSPAN_API_KEY), otherwise from standard input; at a\n"
      "terminal it is asked for without echo, so that it never lands in the shell history. The\n"
      "key, the base URL and the workspace are checked with a read that needs a valid key (GET\n"
      "/v1/accounts), then written to the profile together with --base-url and --tenant; a\n"
      "rejected key exits 3 and nothing is written. The first profile written becomes the\n"
      "default; --set-default makes any later one the default. The full key is never printed:\n"
      "status shows a masked prefix only.";
  c->example =
      "  # Prompt for the key\n"
      "  larkspan auth login\n"
      "\n"
      "  # Pipe the key from a secret manager\n"
      "  pass show larkspan/test-key | larkspan auth login --tenant acme\n"
      "\n"
      "  # Pass a key held in a variable\n"
      "  larkspan auth login --api-key \"$LARKSPAN_TEST_KEY\"\n"
      "\n"
      "  # A second workspace, made the default\n"
      "  larkspan auth login --profile globex --tenant globex --set-default < globex-key.txt";
  c->args = noArgs;
  auto setDefault = std::make_shared<bool>(false);
  c->flags().addBool(setDefault.get(), "set-default", 0, false,
                     "make this profile the default profile");
  c->run = a.run([&a, setDefault](Command& cmd, const Args&) -> Err {
    sourced key =
        flagOrVariable(a.apiKey, "--api-key", a.env("LARKSPAN_API_KEY"), "LARKSPAN_API_KEY");
    if (key.value.empty()) {
      auto read = a.readKey(cmd.in(), cmd.context());
      if (!read) return read.error();
      key = {*read, "standard input"};
    }
    if (key.value.empty()) {
      return withExit(3, newError("no API key given: pass --api-key or pipe the key on stdin"));
    }
    sourced base =
        flagOrVariable(a.baseURL, "--base-url", a.env("LARKSPAN_BASE_URL"), "LARKSPAN_BASE_URL");
    sourced workspace =
        flagOrVariable(a.tenant, "--tenant", a.env("LARKSPAN_TENANT"), "LARKSPAN_TENANT");
    // Nothing that could add a header is sent, or stored for later runs to send.
    if (Err e = refuseControls(key, base, workspace)) return e;

    auto client = a.newClient(key.value, base.value, workspace.value);
    if (!client) return client.error();
    if (Err e = checkKey(cmd.context(), **client)) return e;

    // From reading the file to replacing it, other logins and logouts wait their turn.
    auto path = a.configPath();
    if (!path) return path.error();
    auto lock = lockConfigFile(*path, cmd.context());
    if (!lock) return lock.error();
    auto loaded = a.loadConfig();
    if (loaded.err) return loaded.err;
    config cfg = std::move(loaded.cfg);
    std::string name = a.profileName(&cfg);
    cfg.Profiles[name] = {.APIKey = key.value, .BaseURL = base.value, .Tenant = workspace.value};
    if (cfg.DefaultProfile.empty() || *setDefault || cfg.Profiles.size() == 1) {
      cfg.DefaultProfile = name;
    }
    auto saved = a.saveConfig(cfg);
    if (!saved) return saved.error();

    std::string masked = maskKey(key.value);
    std::string shownBase = redactURL(base.value.empty() ? kDefaultBaseURL : base.value);
    bool isDefault = cfg.DefaultProfile == name;
    return a.emitRecord({.fields = {{"profile", name},
                                    {"api_key", masked},
                                    {"base_url", shownBase},
                                    {"tenant", dashIfEmpty(workspace.value)},
                                    {"config", *saved},
                                    {"default", boolStr(isDefault)}},
                         .quiet = name,
                         .value =
                             [&](Encoder& e) {
                               e.beginObject();
                               e.key("api_key");
                               e.string(masked);
                               e.key("base_url");
                               e.string(shownBase);
                               e.key("config");
                               e.string(*saved);
                               e.key("default");
                               e.boolean(isDefault);
                               e.key("profile");
                               e.string(name);
                               e.key("tenant");
                               e.string(workspace.value);
                               e.endObject();
                             },
                         .note = format("Logged in: profile %q saved to %s", {name, *saved})});
  });
  return c;
}

std::unique_ptr<Command> authStatusCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "status";
  c->shortText = "Show the active profile and ping the gateway";
  c->longText =
      "Show the active profile, where the key came from, the masked key prefix, the base URL\n"
      "and the workspace, then ping the gateway and check the key with a read that needs a\n"
      "valid one (GET /v1/accounts), as auth login does. The exit code follows those checks (3\n"
      "for a rejected key, and when no key is configured), so the command doubles as a health\n"
      "check in scripts.";
  c->example =
      "  # What would the next command use?\n"
      "  larkspan auth status\n"
      "\n"
      "  # A health check for a script\n"
      "  larkspan auth status --quiet --profile acme && echo ready";
  c->args = noArgs;
  c->run = a.run([&a](Command& cmd, const Args&) -> Err {
    auto creds = a.resolveCredentials();
    if (!creds) return creds.error();
    auto loaded = a.loadConfig();
    if (loaded.err) return loaded.err;
    authStatus s;
    s.Profile = creds->profile;
    s.Source = creds->apiKey.empty() ? "none" : creds->source;
    s.APIKey = maskKey(creds->apiKey);
    s.BaseURL = redactURL(creds->baseURL);
    s.Tenant = creds->tenant;
    s.Config = loaded.path;
    Err failure;
    auto client = a.anonymousClient();
    if (!client) {
      failure = client.error();
    } else if (auto ping = (*client)->Ping(cmd.context()); !ping) {
      failure = ping.error();
    } else if (Err e = creds->apiKey.empty() ? nullptr : checkKey(cmd.context(), **client)) {
      failure = e;
    } else {
      s.Ping = {true, ping->Name, ping->Version,
                ping->Time.isZero() ? "" : formatRFC3339UTC(ping->Time), ""};
    }
    if (failure) s.Ping = {false, "", "", "", a.hideSecrets(trimLarkspanPrefix(failure.message()))};
    std::string pingCell =
        s.Ping.OK ? format("ok (%s %s)", {s.Ping.Name, s.Ping.Version}) : "failed: " + s.Ping.Error;
    if (Err e = a.emitRecord({.fields = {{"profile", s.Profile},
                                         {"source", s.Source},
                                         {"api_key", dashIfEmpty(s.APIKey)},
                                         {"base_url", s.BaseURL},
                                         {"tenant", dashIfEmpty(s.Tenant)},
                                         {"config", s.Config},
                                         {"ping", pingCell}},
                              .quiet = s.Profile,
                              .value = encodable(s)})) {
      return e;
    }
    if (failure) return failure;
    if (creds->apiKey.empty()) {
      return withExit(3, newError("no API key configured: run \"larkspan auth login\""));
    }
    return nullptr;
  });
  return c;
}

std::unique_ptr<Command> authLogoutCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "logout";
  c->shortText = "Remove a profile from the config file";
  c->longText =
      "Remove the profile named by --profile (or LARKSPAN_PROFILE, or the default profile) from\n"
      "the configuration file. The key itself stays valid: logging out does not revoke it.\n"
      "Removing the default profile makes the next remaining profile (by name) the default;\n"
      "removing the last one deletes the file.";
  c->example =
      "  # Forget the default profile\n"
      "  larkspan auth logout\n"
      "\n"
      "  # Forget one workspace\n"
      "  larkspan auth logout --profile acme";
  c->args = noArgs;
  c->run = a.run([&a](Command& cmd, const Args&) -> Err {
    auto path = a.configPath();
    if (!path) return path.error();
    // Without a folder there is no file to change, and nothing to make for a logout.
    configLock lock;
    std::error_code missing;
    if (std::filesystem::exists(std::filesystem::path(*path).parent_path(), missing)) {
      auto locked = lockConfigFile(*path, cmd.context());
      if (!locked) return locked.error();
      lock = std::move(*locked);
    }
    auto loaded = a.loadConfig();
    if (loaded.err) return loaded.err;
    config cfg = std::move(loaded.cfg);
    std::string name = a.profileName(&cfg);
    if (!cfg.Profiles.erase(name)) {
      return withExit(4, newErrorf("profile %q not found in %s", {name, loaded.path}));
    }
    if (cfg.DefaultProfile == name) {
      auto names = cfg.profileNames();
      cfg.DefaultProfile = names.empty() ? std::string() : names.front();
    }
    if (!cfg.Profiles.empty()) {
      if (auto saved = a.saveConfig(cfg); !saved) return saved.error();
    } else if (std::remove(loaded.path.c_str()) != 0 && errno != ENOENT) {
      return errorf("remove %s: %w", {loaded.path, errnoError(errno)});
    }
    return emitDone(a, "profile", name, "removed");
  });
  return c;
}

}  // namespace

void registerAuthCommands(commandRegistry& r) {
  commandGroup& g =
      r.addGroup({.name = "auth", .shortText = "Log in, inspect and remove credential profiles"});
  g.overview = {{overviewSentence::also, 40, "manages login profiles (auth)"}};
  g.commands = {authLoginCommand, authStatusCommand, authLogoutCommand};
  g.longText =
      "Profiles keep an API key, a base URL and a workspace in the configuration file, so that\n"
      "the other commands need no flags. The file is $LARKSPAN_CONFIG_DIR/config.json, or\n"
      "larkspan/config.json in the user configuration folder, written with mode 0600.\n"
      "\n"
      "A profile is selected with --profile or LARKSPAN_PROFILE, otherwise the configuration's\n"
      "default profile, and \"default\" when the configuration names none. Flags and environment\n"
      "variables always override what a profile holds.";
  g.example =
      "  # Store a key as the default profile (the key is read without echo)\n"
      "  larkspan auth login\n"
      "\n"
      "  # Keep a second workspace in a profile of its own\n"
      "  larkspan auth login --profile acme --tenant acme < acme-key.txt";
}

}  // namespace larkspan::cli
