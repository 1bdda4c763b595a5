/*
 * Finds, reads and replaces the JSON file of login profiles, and settles which key, base URL and
 * tenant a run uses. loadConfig and saveConfig both take their path from configPath, then pass the
 * text through decodeConfig or encodeConfig. client and anonymousClient go through
 * resolveCredentials, which lays flags over environment over the chosen profile, and hand the
 * result to newClient. The loaded settings are not kept between calls, so each resolution reads
 * the file again.
 */
#include "config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app.hpp"
#include "errors.hpp"
#include "larkspan/client.hpp"
#include "larkspan/decode.hpp"
#include "larkspan/utf8.hpp"
#include "larkspan/text.hpp"

namespace larkspan::cli {

namespace {

// Takes the code as an argument so that a caller can save errno before a close, which may
// overwrite it.
Err errnoError(int code) { return newError(std::strerror(code)); }

}  // namespace

std::vector<std::string> config::profileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, p] : Profiles) names.push_back(name);
  return names;  // std::map keeps byte order
}

std::string encodeConfig(const config& c) {
  JsonWriter j(2);
  j.beginObject();
  j.key("default_profile");
  j.string(c.DefaultProfile);
  j.key("profiles");
  j.beginObject();
  for (const auto& [name, p] : c.Profiles) {
    j.key(name);
    j.beginObject();
    // Written even when empty, unlike the two members below; decodeConfig leaves an absent member
    // empty, so skipping those loses nothing.
    j.key("api_key");
    j.string(p.APIKey);
    if (!p.BaseURL.empty()) {
      j.key("base_url");
      j.string(p.BaseURL);
    }
    if (!p.Tenant.empty()) {
      j.key("tenant");
      j.string(p.Tenant);
    }
    j.endObject();
  }
  j.endObject();
  j.endObject();
  auto text = std::move(j).finish();
  return text ? *text + "\n" : std::string();
}

Result<config> decodeConfig(std::string text) {
  config c;
  Err e = decodeDocument(text, [&c](od::value& root) {
    return decode::members(root, [&c](std::string_view key, od::value& v) -> Err {
      if (key == "default_profile") return decode::string(v, c.DefaultProfile);
      if (key != "profiles" || decode::isNull(v)) return nullptr;
      return decode::members(v, [&c](std::string_view name, od::value& pv) -> Err {
        // The entry is made before its members are read, so a profile written as {} still exists,
        // with empty fields.
        profile& p = c.Profiles[std::string(name)];
        return decode::members(pv, [&p](std::string_view k, od::value& f) -> Err {
          if (k == "api_key") return decode::string(f, p.APIKey);
          if (k == "base_url") return decode::string(f, p.BaseURL);
          if (k == "tenant") return decode::string(f, p.Tenant);
          return nullptr;
        });
      });
    });
  });
  // A failure part way through drops the half-filled c, so callers get a whole config or an error.
  if (e) return fail(e);
  return c;
}

std::string maskKey(std::string_view key) {
  std::string k = trimSpace(key);
  if (k.empty()) return {};
  for (std::string_view prefix : {kLiveKeyPrefix, kTestKeyPrefix}) {
    if (!std::string_view(k).starts_with(prefix)) continue;
    std::string_view rest = std::string_view(k).substr(prefix.size());
    std::string out(prefix);
    // Characters, not bytes: a key is never cut inside a character.
    std::size_t i = 0;
    for (int n = 0; n < 2 && i < rest.size(); ++n) i += utf8::decode(rest, i).len;
    out.append(rest.substr(0, i));
    return out + "…";
  }
  // Four characters would be the whole of a four-character key: "abcd" gives "…", "abcde" gives
  // "abcd…". The check also keeps the loop below from decoding past the end.
  if (utf8::count(k) < 5) return "…";
  std::size_t i = 0;
  for (int n = 0; n < 4; ++n) i += utf8::decode(k, i).len;
  return k.substr(0, i) + "…";
}

// ---- The file -------------------------------------------------------------------------------

Result<std::string> app::configPath() const {
  // The override names the folder itself, with no "larkspan" level added: /tmp/x gives
  // /tmp/x/config.json, while a base of /home/u/.config gives
  // /home/u/.config/larkspan/config.json.
  if (auto dir = trimSpace(env("LARKSPAN_CONFIG_DIR")); !dir.empty()) {
    return (std::filesystem::path(dir) / "config.json").string();
  }
  auto base = userConfigDir();
  if (!base) {
    return fail(errorf("resolve the user config directory: %w (set %s)",
                       {base.error(), "LARKSPAN_CONFIG_DIR"}));
  }
  return (std::filesystem::path(*base) / "larkspan" / "config.json").string();
}

Result<std::string> app::userConfigDir() const {
#ifdef __APPLE__
  std::string home = env("HOME");
  if (home.empty()) return fail(newError("$HOME is not defined"));
  return home + "/Library/Application Support";
#else
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    // A relative value is an error, not a reason to fall back to HOME; accepting it would make the
    // file depend on the current folder.
    if (xdg[0] != '/') return fail(newError("path in $XDG_CONFIG_HOME is relative"));
    return xdg;
  }
  std::string home = env("HOME");
  if (home.empty()) return fail(newError("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return home + "/.config";
#endif
}

// The path is set as soon as it is known, so it accompanies a read or parse error too; cfg stays
// empty unless the whole file was decoded.
app::loadedConfig app::loadConfig() const {
  loadedConfig out;
  auto path = configPath();
  if (!path) {
    out.err = path.error();
    return out;
  }
  out.path = *path;
  int fd = ::open(out.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A file that does not exist is no error: the caller gets an empty config and can still
    // resolve from flags and environment.
    if (errno != ENOENT) out.err = errorf("read %s: %w", {out.path, errnoError(errno)});
    return out;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal arriving before any data was read is not a failure; the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.err = errorf("read %s: %w", {out.path, errnoError(errno)});
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto c = decodeConfig(std::move(text));
  if (!c) {
    out.err = errorf("parse %s: %w", {out.path, c.error()});
    return out;
  }
  out.cfg = std::move(*c);
  return out;
}

Result<std::string> app::saveConfig(const config& c) const {
  auto path = configPath();
  if (!path) return path;
  std::filesystem::path dir = std::filesystem::path(*path).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(errorf("create %s: %w", {dir.string(), newError(ec.message())}));
  ::chmod(dir.c_str(), 0700);
  std::string text = encodeConfig(c);
  // The temporary file sits in the same folder as its target, because rename cannot move a file
  // across file systems.
  std::string tmp = *path + ".tmp";
  // O_NOFOLLOW: a link planted at the temporary name must not redirect the key elsewhere.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errorf("write %s: %w", {tmp, errnoError(errno)}));
  // A leftover temporary file keeps its old mode through O_CREAT; narrow it before writing.
  if (::fchmod(fd, 0600) != 0) {
    int code = errno;
    ::close(fd);
    return fail(errorf("write %s: %w", {tmp, errnoError(code)}));
  }
  std::string_view rest = text;
  // write may take fewer bytes than offered: if 200 of 300 are accepted, the next round offers the
  // last 100.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return fail(errorf("write %s: %w", {tmp, errnoError(code)}));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must be on disk before the rename; otherwise a crash could leave the final name
  // pointing at an incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    return fail(errorf("write %s: %w", {tmp, errnoError(errno)}));
  }
  // Replaces the old file in one step; until here a failure leaves the previous configuration as
  // it was.
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    return fail(errorf("write %s: %w", {*path, errnoError(errno)}));
  }
  return path;
}

// ---- Resolution ---------------------------------------------------------------------------

std::string app::profileName(const config* cfg) const {
  // The first non-empty name wins: the profile member, the variable, the file's default, then the
  // built-in name. A null cfg just skips the file's default.
  if (!profile.empty()) return profile;
  if (auto p = trimSpace(env("LARKSPAN_PROFILE")); !p.empty()) return p;
  if (cfg && !cfg->DefaultProfile.empty()) return cfg->DefaultProfile;
  return std::string(kDefaultProfileName);
}

// Each setting is resolved on its own, so sources can mix: with only LARKSPAN_API_KEY set, the key
// comes from the environment while the base URL and tenant still come from the profile.
Result<credentials> app::resolveCredentials() const {
  credentials c;
  c.apiKey = trimSpace(apiKey);
  c.baseURL = trimSpace(baseURL);
  c.tenant = trimSpace(tenant);
  if (c.apiKey.empty()) c.apiKey = trimSpace(env("LARKSPAN_API_KEY"));
  if (c.baseURL.empty()) c.baseURL = trimSpace(env("LARKSPAN_BASE_URL"));
  if (c.tenant.empty()) c.tenant = trimSpace(env("LARKSPAN_TENANT"));
  // Describes the key alone; it changes below only when the key is taken from the profile.
  c.source = "flags or environment";
  auto loaded = loadConfig();
  // An unreadable or malformed file stops the run even if flags supplied all three settings.
  if (loaded.err) return fail(loaded.err);
  c.profile = profileName(&loaded.cfg);
  auto it = loaded.cfg.Profiles.find(c.profile);
  if (it != loaded.cfg.Profiles.end()) {
    // The struct keyword is needed because the member named profile hides the type inside app.
    const struct profile& p = it->second;
    if (c.apiKey.empty()) {
      c.apiKey = p.APIKey;
      c.source = "profile " + c.profile;
    }
    if (c.baseURL.empty()) c.baseURL = p.BaseURL;
    if (c.tenant.empty()) c.tenant = p.Tenant;
  } else if (c.apiKey.empty() && (!profile.empty() || !env("LARKSPAN_PROFILE").empty())) {
    // Only a profile that was asked for by flag or variable, with no key from elsewhere, ends
    // here. A missing default profile passes through with an empty key, which client and
    // anonymousClient treat differently.
    return fail(withExit(3, newErrorf("profile %q not found; run \"larkspan auth login --profile %s\"",
                                      {c.profile, c.profile})));
  }
  // Filled in last, since an earlier default would keep the profile's base URL from being used.
  if (c.baseURL.empty()) c.baseURL = std::string(kDefaultBaseURL);
  return c;
}

Result<std::unique_ptr<Client>> app::newClient(const std::string& key, const std::string& base,
                                               const std::string& workspace) const {
  std::vector<Option> opts = {WithUserAgent("LarkSpan/" + version + " (Quorv; cli)"),
                              WithTimeout(timeout)};
  if (!base.empty()) opts.push_back(WithBaseURL(base));
  if (!workspace.empty()) opts.push_back(WithTenant(workspace));
  auto c = Client::New(key, std::move(opts));
  // Marked as a usage error because the refused values are settings the user supplied.
  if (!c) return fail(makeErr<usageError>(c.error()));
  return c;
}

Result<std::unique_ptr<Client>> app::client() const {
  auto c = resolveCredentials();
  if (!c) return fail(c.error());
  // Checked here and not in resolveCredentials, because anonymousClient accepts an empty key.
  if (c->apiKey.empty()) {
    return fail(withExit(
        3, newError("no API key: pass --api-key, set LARKSPAN_API_KEY or run \"larkspan auth "
                    "login\"")));
  }
  return newClient(c->apiKey, c->baseURL, c->tenant);
}

// Uses a real key when one resolves and kAnonymousKey otherwise; errors from resolveCredentials,
// such as a broken file, still stop it.
Result<std::unique_ptr<Client>> app::anonymousClient() const {
  auto c = resolveCredentials();
  if (!c) return fail(c.error());
  return newClient(c->apiKey.empty() ? std::string(kAnonymousKey) : c->apiKey, c->baseURL,
                   c->tenant);
}

}  // namespace larkspan::cli
