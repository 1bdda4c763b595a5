#include "config/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app.hpp"
#include "command/io.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "larkspan/context.hpp"
#include "larkspan/private/json_read.hpp"
#include "larkspan/private/text.hpp"
#include "larkspan/private/utf8.hpp"
#include "platform/folders.hpp"
#include "platform/input.hpp"

namespace larkspan::cli {

namespace {

// How long a login waits for another writer before it gives up: writers hold the lock for a
// read and a write of a small file, so only a stopped or stuck process holds it this long.
constexpr auto kLockPatience = std::chrono::seconds(30);
constexpr auto kLockPoll = std::chrono::milliseconds(5);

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
    j.key("api_key");
    j.string(p.APIKey);
    stringIfSet(j, "base_url", p.BaseURL);
    stringIfSet(j, "tenant", p.Tenant);
    j.endObject();
  }
  j.endObject();
  j.endObject();
  auto text = std::move(j).finish();
  return text ? *text + "\n" : std::string();
}

Result<config> decodeConfig(std::string text) {
  config c;
  Err e = jsonread::document(text, [&c](JsonValue& root) {
    return jsonread::members(root, [&c](std::string_view key, JsonValue& v) -> Err {
      if (key == "default_profile") return jsonread::string(v, c.DefaultProfile);
      if (key != "profiles" || jsonread::isNull(v)) return nullptr;
      return jsonread::members(v, [&c](std::string_view name, JsonValue& pv) -> Err {
        profile& p = c.Profiles[std::string(name)];
        return jsonread::members(pv, [&p](std::string_view k, JsonValue& f) -> Err {
          if (k == "api_key") return jsonread::string(f, p.APIKey);
          if (k == "base_url") return jsonread::string(f, p.BaseURL);
          if (k == "tenant") return jsonread::string(f, p.Tenant);
          return nullptr;
        });
      });
    });
  });
  if (e) return fail(e);
  return c;
}

std::string maskKey(std::string_view key) {
  std::string k = trimSpace(key);
  if (k.empty()) return {};
  for (std::string_view prefix : {kLiveKeyPrefix, kTestKeyPrefix}) {
    if (!std::string_view(k).starts_with(prefix)) continue;
    std::string_view rest = std::string_view(k).substr(prefix.size());
    // Two characters of a short rest would be most of the secret: show them only when more
    // follow. Characters, not bytes: a key is never cut inside a character.
    if (utf8::count(rest) <= 2) return std::string(prefix) + "…";
    std::size_t i = 0;
    for (int n = 0; n < 2; ++n) i += utf8::decode(rest, i).len;
    return std::string(prefix) + std::string(rest.substr(0, i)) + "…";
  }
  if (utf8::count(k) < 5) return "…";
  std::size_t i = 0;
  for (int n = 0; n < 4; ++n) i += utf8::decode(k, i).len;
  return k.substr(0, i) + "…";
}

sourced flagOrVariable(std::string_view flagValue, std::string_view flagName,
                       std::string_view varValue, std::string_view varName) {
  if (auto v = trimSpace(flagValue); !v.empty()) return {std::move(v), std::string(flagName)};
  return {trimSpace(varValue), std::string(varName)};
}

Err refuseControls(std::string_view what, const sourced& v) {
  if (!hasControl(v.value)) return nullptr;
  return makeErr<usageError>(
      newError(std::string(what) + " from " + v.source + " holds a control character"));
}

Err refuseControls(const sourced& key, const sourced& baseURL, const sourced& workspace) {
  // Each of these reaches a request line or a header: refuse before any request is made.
  for (auto [what, v] : {std::pair<const char*, const sourced*>{"the API key", &key},
                         {"the base URL", &baseURL},
                         {"the workspace", &workspace}}) {
    if (Err e = refuseControls(what, *v)) return e;
  }
  return nullptr;
}

// ---- The file -------------------------------------------------------------------------------

Err makePrivateFolders(const std::string& dir) {
  // Each folder made is private from the start; one that exists is never changed.
  if (dir.empty()) return nullptr;  // the current folder
  if (Err e = makeFolders(dir, 0700)) return e;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errorf("create %s: %w", {dir, errnoError(errno)});
  if (!S_ISDIR(st.st_mode)) return errorf("create %s: %w", {dir, errnoError(ENOTDIR)});
  return nullptr;
}

configLock& configLock::operator=(configLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

configLock::~configLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

Result<configLock> lockConfigFile(const std::string& path, const Context& ctx) {
  if (Err e = makePrivateFolders(std::filesystem::path(path).parent_path().string())) {
    return fail(e);
  }
  std::string lockPath = path + ".lock";
  // O_NOFOLLOW: a link planted at the lock's name must not make us create a file elsewhere.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errorf("lock %s: %w", {lockPath, errnoError(errno)}));
  configLock lock(fd);
  auto giveUp = Context::Clock::now() + kLockPatience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(errorf("lock %s: %w", {lockPath, errnoError(errno)}));
    if (Context::Clock::now() >= giveUp) {
      return fail(errorf("lock %s: another process has held it for %v",
                         {lockPath, std::chrono::nanoseconds(kLockPatience)}));
    }
    if (Err e = ctx.sleepFor(kLockPoll)) return fail(errorf("lock %s: %w", {lockPath, e}));
  }
}

Result<std::string> app::configPath() const {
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
    if (xdg[0] != '/') return fail(newError("path in $XDG_CONFIG_HOME is relative"));
    return xdg;
  }
  std::string home = env("HOME");
  if (home.empty()) return fail(newError("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return home + "/.config";
#endif
}

app::loadedConfig app::loadConfig() const {
  loadedConfig out;
  auto path = configPath();
  if (!path) {
    out.err = path.error();
    return out;
  }
  out.path = *path;
  // A FIFO planted at the name must not hold the open until a writer comes, and a device could
  // answer without end (/dev/zero): only a file is read.
  auto file = RegularFile::openIfPresent(out.path);
  if (file && !*file) return out;
  Result<std::string> text =
      file ? (*file)->readAll(
                 kMaxConfigBytes,
                 newError("larger than " + std::to_string(kMaxConfigBytes >> 20) + " MiB"))
           : fail(file.error());
  if (!text) {
    out.err = errorf("read %s: %w", {out.path, text.error()});
    return out;
  }
  auto c = decodeConfig(std::move(*text));
  if (!c) {
    out.err = errorf("parse %s: %w", {out.path, c.error()});
    return out;
  }
  out.cfg = std::move(*c);
  return out;
}

Err writePrivateFile(const std::string& path, std::string_view text, bool replace) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A name of its own per writer, created exclusively with 0600 (so nothing planted at it, a
  // link or an older wider file, is ever opened): concurrent writers never share a file.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errorf("write %s: %w", {tmp, errnoError(errno)});
  auto failure = [&](const std::string& what, int code) {
    ::unlink(tmp.c_str());  // ours, and it may hold secrets: never leave it behind
    return errorf("write %s: %w", {what, errnoError(code)});
  };
  int code = command::writeAll(fd, text);
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (code != 0) {
    ::close(fd);
    return failure(tmp, code);
  }
  if (::close(fd) != 0) return failure(tmp, errno);
  const int renamed =
      replace ? ::rename(tmp.c_str(), path.c_str())
              : ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (renamed != 0) return failure(path, errno);
  // The rename itself lives in the folder: make it durable as well. A folder that cannot be
  // synced (some file systems refuse) still holds a whole file.
  if (int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return nullptr;
}

void removeStaleTemporaries(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + ".tmp-";
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Exactly the names mkostemp gives ours; anything else here was put by someone else.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char ch) { return std::isalnum(ch) != 0; })) {
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600) continue;
    (void)::unlink(it->path().c_str());
  }
}

Result<std::string> app::saveConfig(const config& c) const {
  auto path = configPath();
  if (!path) return path;
  std::string dir = std::filesystem::path(*path).parent_path().string();
  if (Err e = makePrivateFolders(dir)) return fail(e);
  // A writer killed between its temporary file and the rename left a copy of the keys behind;
  // every writer holds the lock, so one that is found now has no owner left.
  removeStaleTemporaries(*path);
  if (Err e = writePrivateFile(*path, encodeConfig(c), true)) return fail(e);
  return path;
}

// ---- Resolution ---------------------------------------------------------------------------

void app::keepSecret(std::string value, std::string shown) const {
  if (value.empty()) return;
  for (const auto& s : keptSecrets) {
    if (s.value == value) return;
  }
  keptSecrets.push_back({std::move(value), std::move(shown)});
  // The longest first, so that a secret holding another is hidden whole.
  std::ranges::sort(keptSecrets, std::ranges::greater{},
                    [](const secret& s) { return s.value.size(); });
}

std::string app::hideSecrets(std::string text) const {
  for (const auto& s : keptSecrets) {
    for (std::size_t at = 0; (at = text.find(s.value, at)) != std::string::npos;) {
      text.replace(at, s.value.size(), s.shown);
      at += s.shown.size();
    }
  }
  return text;
}

std::string app::profileName(const config* cfg) const {
  if (!profile.empty()) return profile;
  if (auto p = trimSpace(env("LARKSPAN_PROFILE")); !p.empty()) return p;
  if (cfg && !cfg->DefaultProfile.empty()) return cfg->DefaultProfile;
  return std::string(kDefaultProfileName);
}

Result<credentials> app::resolveCredentials() const {
  sourced key = flagOrVariable(apiKey, "--api-key", env("LARKSPAN_API_KEY"), "LARKSPAN_API_KEY");
  sourced base =
      flagOrVariable(baseURL, "--base-url", env("LARKSPAN_BASE_URL"), "LARKSPAN_BASE_URL");
  sourced workspace = flagOrVariable(tenant, "--tenant", env("LARKSPAN_TENANT"), "LARKSPAN_TENANT");
  credentials c;
  c.source = "flags or environment";
  auto loaded = loadConfig();
  if (loaded.err) return fail(loaded.err);
  c.profile = profileName(&loaded.cfg);
  auto it = loaded.cfg.Profiles.find(c.profile);
  if (it != loaded.cfg.Profiles.end()) {
    const struct profile& p = it->second;
    std::string from = "profile " + quote(c.profile);
    if (key.value.empty()) {
      key = {p.APIKey, from};
      c.source = "profile " + c.profile;
    }
    if (base.value.empty()) base = {p.BaseURL, from};
    if (workspace.value.empty()) workspace = {p.Tenant, from};
  } else if (key.value.empty() && (!profile.empty() || !env("LARKSPAN_PROFILE").empty())) {
    return fail(
        withExit(3, newErrorf("profile %q not found; run \"larkspan auth login --profile %s\"",
                              {c.profile, c.profile})));
  }
  if (Err e = refuseControls(key, base, workspace)) return fail(e);
  c.apiKey = std::move(key.value);
  c.baseURL = std::move(base.value);
  c.tenant = std::move(workspace.value);
  if (c.baseURL.empty()) c.baseURL = std::string(kDefaultBaseURL);
  return c;
}

Result<std::unique_ptr<Client>> app::newClient(const std::string& key, const std::string& base,
                                               const std::string& workspace) const {
  if (key != kAnonymousKey) keepSecret(key, maskKey(key));
  keepSecret(std::string(larkspan::urlPassword(base)), "***");
  std::string userAgent = "LarkSpan/" + version + " (Quorv; cli)";
  if (Err e = refuseControls("the user agent", {userAgent, "the build's version"})) return fail(e);
  std::vector<Option> opts = {WithUserAgent(std::move(userAgent)), WithTimeout(timeout)};
  if (!base.empty()) opts.push_back(WithBaseURL(base));
  if (!workspace.empty()) opts.push_back(WithTenant(workspace));
  auto c = Client::New(key, std::move(opts));
  if (!c) return fail(makeErr<usageError>(c.error()));
  return c;
}

Result<std::unique_ptr<Client>> app::client() const {
  auto c = resolveCredentials();
  if (!c) return fail(c.error());
  if (c->apiKey.empty()) {
    return fail(withExit(
        3, newError("no API key: pass --api-key, set LARKSPAN_API_KEY or run \"larkspan auth "
                    "login\"")));
  }
  return newClient(c->apiKey, c->baseURL, c->tenant);
}

Result<std::unique_ptr<Client>> app::anonymousClient() const {
  auto c = resolveCredentials();
  if (!c) return fail(c.error());
  return newClient(c->apiKey.empty() ? std::string(kAnonymousKey) : c->apiKey, c->baseURL,
                   c->tenant);
}

}  // namespace larkspan::cli
