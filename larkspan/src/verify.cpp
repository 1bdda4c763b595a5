// Webhook signatures. The HMAC's SHA-256 comes from a library opened with dlopen on the first
// signature: a program that never signs or verifies (every command but a few) must not pay for
// loading it, and the library must not need a crypto library's headers or a link to build.
// Nettle is preferred while libcrypto is not in the process: it loads in about a quarter of
// the time (0.2 against 0.8 ms here), which is most of what verifying a small capture costs.
// Its SHA-256 is about a tenth slower, so a process that goes on signing moves to libcrypto
// once that tenth has added up to libcrypto's load (see chosenPath). Where libcrypto is loaded
// already (a request has been made), it costs nothing more and is used from the start.
#include "larkspan/verify.hpp"

#include <dlfcn.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

#include "hex.hpp"
#include "records.hpp"
#include "shared_library.hpp"
#include "verify_internal.hpp"

namespace larkspan {

namespace {

// The calls of libcrypto (1.1 and 3 alike) that an HMAC-SHA256 needs, over its opaque types.
struct CryptoAPI {
  // SHA-256's own calls: they run the block function straight away. OpenSSL 3 looks an HMAC's
  // digest up through its provider machinery on first use (configuration, provider loading,
  // algorithm tables), about 4 ms of a 10 ms verify of a small capture; the HMAC around the
  // library's hash is the few lines of RFC 2104 below. Null where a libcrypto no longer
  // exports them, which leaves the provider's HMAC.
  int (*sha256_init)(void* ctx) = nullptr;
  int (*sha256_update)(void* ctx, const void* data, std::size_t len) = nullptr;
  int (*sha256_final)(unsigned char* md, void* ctx) = nullptr;

  void* (*hmac_ctx_new)() = nullptr;
  void (*hmac_ctx_free)(void*) = nullptr;
  int (*hmac_init_ex)(void* ctx, const void* key, int len, const void* md, void* engine) = nullptr;
  int (*hmac_update)(void* ctx, const unsigned char* data, std::size_t len) = nullptr;
  int (*hmac_final)(void* ctx, unsigned char* md, unsigned int* len) = nullptr;
  const void* (*evp_sha256)() = nullptr;
};

// Nettle's SHA-256: the same calls from Nettle 3.0 to 3.10, over its struct sha256_ctx. Nettle
// 4 dropped the digest's length argument along with the soname libnettle.so.8, so it is never
// called this way; where it alone is installed, libcrypto is used.
struct NettleAPI {
  void (*sha256_init)(void* ctx) = nullptr;
  void (*sha256_update)(void* ctx, std::size_t len, const void* data) = nullptr;
  void (*sha256_digest)(void* ctx, std::size_t len, unsigned char* md) = nullptr;
};

constexpr std::initializer_list<const char*> kCryptoNames = {"libcrypto.so.3", "libcrypto.so.1.1",
                                                             "libcrypto.so"};

// Loads libcrypto once per process; the error text when it cannot be loaded.
const CryptoAPI* loadCrypto(std::string& error) {
  return openOnce<CryptoAPI>(
      []() -> std::expected<CryptoAPI, std::string> {
        // The versioned names first: the unversioned link exists only where the headers are.
        auto opened = openSharedLibrary(kCryptoNames, "libcrypto", "libssl3");
        if (!opened) return std::unexpected(opened.error());
        void* lib = *opened;
        CryptoAPI a{};
        if (!(resolve(lib, "HMAC_CTX_new", a.hmac_ctx_new) &&
              resolve(lib, "HMAC_CTX_free", a.hmac_ctx_free) &&
              resolve(lib, "HMAC_Init_ex", a.hmac_init_ex) &&
              resolve(lib, "HMAC_Update", a.hmac_update) &&
              resolve(lib, "HMAC_Final", a.hmac_final) &&
              resolve(lib, "EVP_sha256", a.evp_sha256))) {
          return std::unexpected(
              "load libcrypto: a function is missing (OpenSSL 1.1 or later is needed)");
        }
        if (!(resolve(lib, "SHA256_Init", a.sha256_init) &&
              resolve(lib, "SHA256_Update", a.sha256_update) &&
              resolve(lib, "SHA256_Final", a.sha256_final))) {
          a.sha256_init = nullptr;
        }
        return a;
      },
      error);
}

// Loads Nettle once per process; the error text when it cannot be loaded.
const NettleAPI* loadNettle(std::string& error) {
  return openOnce<NettleAPI>(
      []() -> std::expected<NettleAPI, std::string> {
        auto opened = openSharedLibrary({"libnettle.so.8"}, "libnettle", "libnettle8");
        if (!opened) return std::unexpected(opened.error());
        NettleAPI a{};
        if (!(resolve(*opened, "nettle_sha256_init", a.sha256_init) &&
              resolve(*opened, "nettle_sha256_update", a.sha256_update) &&
              resolve(*opened, "nettle_sha256_digest", a.sha256_digest))) {
          return std::unexpected("load libnettle: a function is missing");
        }
        return a;
      },
      error);
}

bool cryptoLoadedAlready() {
  for (const char* name : kCryptoNames) {
    if (void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
      dlclose(lib);  // NOLOAD still counts a reference
      return true;
    }
  }
  return false;
}

std::atomic<std::uint64_t> hmacs{0};

constexpr std::size_t kBlock = 64;   // SHA-256's block
constexpr std::size_t kDigest = 32;  // and its output

// Room for either library's SHA-256 state (112 bytes in libcrypto 1.1 and 3 and in Nettle),
// which neither asks us to size.
struct alignas(16) ShaState {
  unsigned char bytes[256];
};

// The three calls of SHA-256 that the HMAC below needs, from either library.
struct CryptoSha {
  const CryptoAPI& c;
  bool init(ShaState& st) const { return c.sha256_init(&st) == 1; }
  bool update(ShaState& st, const void* data, std::size_t len) const {
    return c.sha256_update(&st, data, len) == 1;
  }
  bool final(ShaState& st, unsigned char* md) const { return c.sha256_final(md, &st) == 1; }
};

struct NettleSha {
  const NettleAPI& n;
  bool init(ShaState& st) const {
    n.sha256_init(&st);
    return true;
  }
  bool update(ShaState& st, const void* data, std::size_t len) const {
    n.sha256_update(&st, len, data);
    return true;
  }
  bool final(ShaState& st, unsigned char* md) const {
    n.sha256_digest(&st, kDigest, md);
    return true;
  }
};

// RFC 2104 over a library's SHA-256. The key's pads and the hash states are wiped after, as
// libcrypto wipes its own.
template <class Sha>
bool hmacOnHash(const Sha& sha, std::string_view key, std::string_view prefix,
                std::string_view body, unsigned char (&mac)[kDigest]) {
  unsigned char pad[kBlock] = {};
  ShaState st;
  bool ok = true;
  if (key.size() > kBlock) {
    ok = sha.init(st) && sha.update(st, key.data(), key.size()) && sha.final(st, pad);
  } else if (!key.empty()) {
    std::memcpy(pad, key.data(), key.size());
  }
  unsigned char inner[kDigest];
  for (unsigned char& b : pad) b ^= 0x36;
  ok = ok && sha.init(st) && sha.update(st, pad, kBlock) &&
       sha.update(st, prefix.data(), prefix.size()) && sha.update(st, body.data(), body.size()) &&
       sha.final(st, inner);
  for (unsigned char& b : pad) b ^= 0x36 ^ 0x5c;
  ok = ok && sha.init(st) && sha.update(st, pad, kBlock) && sha.update(st, inner, kDigest) &&
       sha.final(st, mac);
  explicit_bzero(pad, sizeof pad);
  explicit_bzero(inner, sizeof inner);
  explicit_bzero(&st, sizeof st);
  return ok;
}

bool hmacThroughProvider(const CryptoAPI& c, std::string_view key, std::string_view prefix,
                         std::string_view body, unsigned char (&mac)[kDigest]) {
  std::unique_ptr<void, void (*)(void*)> ctx(c.hmac_ctx_new(), c.hmac_ctx_free);
  if (!ctx) return false;
  // An empty key still needs a pointer: libcrypto reads a null key as "keep the previous one".
  const char* k = key.empty() ? "" : key.data();
  unsigned char out[64];
  unsigned int len = 0;
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  bool ok =
      c.hmac_init_ex(ctx.get(), k, static_cast<int>(key.size()), c.evp_sha256(), nullptr) == 1 &&
      c.hmac_update(ctx.get(), bytes(prefix), prefix.size()) == 1 &&
      c.hmac_update(ctx.get(), bytes(body), body.size()) == 1 &&
      c.hmac_final(ctx.get(), out, &len) == 1 && len == kDigest;
  if (ok) std::memcpy(mac, out, kDigest);
  explicit_bzero(out, sizeof out);
  return ok;
}

// Bytes hashed with Nettle by signatures that named no way.
std::atomic<std::uint64_t> nettleBytes{0};

}  // namespace

hmacPath chosenPath(std::size_t size) {
  static const bool nettleFirst = [] {
    std::string ignored;
    return !cryptoLoadedAlready() && loadNettle(ignored);
  }();
  if (nettleFirst && nettleBytes.fetch_add(size, std::memory_order_relaxed) < kNettleUntil) {
    return hmacPath::nettle;
  }
  std::string loadError;  // reported, if it matters, when the way taken loads it again
  const CryptoAPI* c = loadCrypto(loadError);
  if (c && c->sha256_init) return hmacPath::libcryptoHash;
  if (nettleFirst) return hmacPath::nettle;
  return c ? hmacPath::libcryptoHMAC : hmacPath::libcryptoHash;
}

std::uint64_t hmacCount() {
  return hmacs.load(std::memory_order_relaxed);
}

Result<std::string> signVia(hmacPath path, std::string_view secret, std::int64_t timestamp,
                            std::string_view body) {
  if (path == hmacPath::chosen) path = chosenPath(body.size());
  std::string loadError;
  const NettleAPI* n = nullptr;
  const CryptoAPI* c = nullptr;
  if (path == hmacPath::nettle) {
    n = loadNettle(loadError);
    if (!n) return fail(newError("larkspan: " + loadError));
  } else {
    c = loadCrypto(loadError);
    if (!c) return fail(newError("larkspan: " + loadError));
    if (path == hmacPath::libcryptoHash && !c->sha256_init) {
      return fail(newError("larkspan: sign: this libcrypto has no SHA-256 calls of its own"));
    }
    // libcrypto's HMAC takes the key's length as an int.
    if (path == hmacPath::libcryptoHMAC && secret.size() > static_cast<std::size_t>(INT_MAX)) {
      return fail(newError("larkspan: sign: the secret is too long"));
    }
  }
  hmacs.fetch_add(1, std::memory_order_relaxed);
  const std::string prefix = std::to_string(timestamp) + ".";
  unsigned char mac[kDigest];
  const bool ok = n ? hmacOnHash(NettleSha{*n}, secret, prefix, body, mac)
                  : path == hmacPath::libcryptoHash
                      ? hmacOnHash(CryptoSha{*c}, secret, prefix, body, mac)
                      : hmacThroughProvider(*c, secret, prefix, body, mac);
  if (!ok) return fail(newError("larkspan: sign: the HMAC failed"));
  std::string out;
  out.reserve(2 * kDigest);
  for (unsigned char b : mac) hex::appendByte(out, b);
  return out;
}

Result<std::string> Sign(std::string_view secret, std::int64_t timestamp, std::string_view body) {
  return signVia(hmacPath::chosen, secret, timestamp, body);
}

Result<std::string> SignatureHeaderValue(std::int64_t timestamp, std::string_view body,
                                         const std::vector<std::string>& secrets) {
  std::string value = "t=" + std::to_string(timestamp);
  for (const auto& secret : secrets) {
    auto sig = Sign(secret, timestamp, body);
    if (!sig) return fail(sig.error());
    value += ",v1=" + *sig;
  }
  return value;
}

// ---- Verification --------------------------------------------------------------------------

namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Hexadecimal of either case into bytes; false for an odd length or a character that is no
// hex digit.
bool decodeHex(std::string_view text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  out.resize(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex::digit(text[2 * i]), lo = hex::digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

// Every byte pair is looked at, so the time taken says nothing about where they differ.
bool constantTimeEqual(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

// A copy with the parser's padding reserved at once, so that parsing it moves nothing again.
std::string paddedCopy(std::string_view s) {
  std::string out;
  out.reserve(s.size() + simdjson::SIMDJSON_PADDING);
  out.assign(s);
  return out;
}

Err verifyError(std::string_view reason) {
  return errorf("%w: %s", {ErrSignatureVerification(), reason});
}

Err payloadError(std::string_view reason) {
  return errorf("%w: %s", {ErrInvalidEventPayload(), reason});
}

}  // namespace

signatureHeader parseSignatureHeader(std::string_view value) {
  signatureHeader h;
  bool sawTime = false;
  while (true) {
    const std::size_t comma = value.find(',');
    std::string_view item = trimBlanks(value.substr(0, comma));
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = item.substr(0, eq);
      const std::string_view v = trimBlanks(item.substr(eq + 1));
      if (key == "t") {
        std::string_view digits = v;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        std::int64_t t = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            (v.front() == '+' && digits.front() == '-') || t <= 0) {
          return signatureHeader{};
        }
        h.timestamp = t;
        sawTime = true;
      } else if (key == "v1" && !v.empty()) {
        h.signatures.push_back(v);
      }
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  h.wellFormed = sawTime && !h.signatures.empty();
  if (!h.wellFormed) h.timestamp = 0;
  return h;
}

VerifyOption WithTolerance(Duration tolerance) {
  return [tolerance](verifyOptions& o) { o.tolerance = tolerance; };
}

VerifyOption WithNow(std::function<Time()> now) {
  return [now = std::move(now)](verifyOptions& o) { o.now = now; };
}

namespace {

// The proof alone: the signature header, the tolerance and the HMAC over `body`.
Err proveSigned(std::string_view body, const WebhookHeaders* headers, std::string_view secret,
                const std::vector<VerifyOption>& options) {
  verifyOptions opts;
  for (const auto& option : options) {
    if (option) option(opts);
  }
  if (secret.empty()) return verifyError("empty secret");

  const std::string* value = nullptr;
  if (headers) {
    for (const auto& [name, values] : *headers) {
      if (equalFold(name, kSignatureHeader)) {
        if (!values.empty()) value = &values.front();
        break;
      }
    }
  }
  if (!value || value->empty()) {
    return verifyError("missing " + std::string(kSignatureHeader) + " header");
  }
  const signatureHeader h = parseSignatureHeader(*value);
  if (!h.wellFormed) {
    return verifyError("malformed " + std::string(kSignatureHeader) + " header");
  }

  // Both directions count: a delivery from the future is as suspect as a stale one.
  const std::int64_t now = opts.now ? opts.now().sec : timeNow().sec;
  const std::uint64_t distance =
      now >= h.timestamp
          ? static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(h.timestamp)
          : static_cast<std::uint64_t>(h.timestamp) - static_cast<std::uint64_t>(now);
  const std::int64_t toleranceNs = opts.tolerance.count();
  // A whole number of seconds exceeds the tolerance exactly when it exceeds its whole seconds.
  if (toleranceNs < 0 || distance > static_cast<std::uint64_t>(toleranceNs / 1'000'000'000)) {
    return verifyError("timestamp outside tolerance");
  }

  auto expectedHex = Sign(secret, h.timestamp, body);
  if (!expectedHex) return expectedHex.error();
  std::vector<unsigned char> expected;
  if (!decodeHex(*expectedHex, expected)) return verifyError("internal error");

  // Every value is looked at, matched or not, so the time taken does not tell which matched.
  bool matched = false;
  std::vector<unsigned char> candidate;
  for (std::string_view sig : h.signatures) {
    if (!decodeHex(sig, candidate)) continue;
    matched |= constantTimeEqual(candidate, expected);
  }
  if (!matched) return verifyError("signature mismatch");
  return nullptr;
}

Result<Event> parseEventIn(std::string&& text);
Result<Event> parseEventAt(const char* text, std::size_t size, std::size_t capacity,
                           std::string_view& data);

}  // namespace

Result<Event> VerifyWebhook(std::string_view body, const WebhookHeaders* headers,
                            std::string_view secret, const std::vector<VerifyOption>& options) {
  if (Err e = proveSigned(body, headers, secret, options)) return fail(e);
  return ParseEvent(body);
}

Result<Event> VerifyWebhookInPlace(std::string&& body, const WebhookHeaders* headers,
                                   std::string_view secret,
                                   const std::vector<VerifyOption>& options) {
  if (Err e = proveSigned(body, headers, secret, options)) return fail(e);
  return parseEventIn(std::move(body));
}

Result<Event> VerifyWebhookAt(std::string_view body, std::size_t capacity, std::string_view& data,
                              const WebhookHeaders* headers, std::string_view secret,
                              const std::vector<VerifyOption>& options) {
  if (capacity < body.size() || capacity - body.size() < jsonread::kParsePadding) {
    return fail(newError("larkspan: verify: no room behind the body for the parser's padding"));
  }
  if (Err e = proveSigned(body, headers, secret, options)) return fail(e);
  return parseEventAt(body.data(), body.size(), capacity, data);
}

// ---- Events ----------------------------------------------------------------------------------

namespace decode {
namespace {

Err accountRef(od::value& v, EventAccountRef& a) {
  if (isNull(v)) return nullptr;
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "external_id") return string(f, a.ExternalID);
    if (key == "handle") return optString(f, a.Handle);
    return nullptr;
  });
}

Err participantRef(od::value& v, EventParticipantRef& p) {
  if (isNull(v)) return nullptr;
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, p.ID);
    return nullptr;
  });
}

Err rawOrEmpty(od::value& v, std::string& out) {
  if (isNull(v)) return nullptr;
  return raw(v, out);
}

Err eventMessage(od::value& v, EventMessage& m) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, m.ID);
    if (key == "conversation_id") return string(f, m.ConversationID);
    if (key == "tenant") return string(f, m.Tenant);
    if (key == "platform") return string(f, m.Platform);
    if (key == "direction") return string(f, m.Direction);
    if (key == "text") return optString(f, m.Text);
    if (key == "attachments") {
      std::optional<std::vector<std::string>> items;
      if (Err e = list(f, items, [](od::value& x, std::string& out) { return raw(x, out); })) {
        return e;
      }
      m.Attachments = items ? std::move(*items) : std::vector<std::string>{};
      return nullptr;
    }
    if (key == "reply_to") return replyTo(f, m.ReplyTo);
    if (key == "timestamp") return time(f, m.Timestamp);
    if (key == "account") return accountRef(f, m.Account);
    if (key == "participant") return participantRef(f, m.Participant);
    if (key == "raw") return rawOrEmpty(f, m.Raw);
    return nullptr;
  });
}

Err eventFailure(od::value& v, EventFailure& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "conversation_id") return string(f, r.ConversationID);
    if (key == "tenant") return string(f, r.Tenant);
    if (key == "reason") return string(f, r.Reason);
    return nullptr;
  });
}

Err eventTest(od::value& v, EventTest& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "message") return string(f, r.Message);
    if (key == "tenant") return string(f, r.Tenant);
    if (key == "nonce") return string(f, r.Nonce);
    return nullptr;
  });
}

Err eventAccount(od::value& v, EventAccount& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "external_id") return string(f, r.ExternalID);
    if (key == "platform") return string(f, r.Platform);
    if (key == "tenant") return string(f, r.Tenant);
    if (key == "handle") return optString(f, r.Handle);
    return nullptr;
  });
}

Err eventParticipant(od::value& v, EventParticipant& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, r.ID);
    if (key == "conversation_id") return string(f, r.ConversationID);
    if (key == "tenant") return string(f, r.Tenant);
    if (key == "platform") return string(f, r.Platform);
    if (key == "account") return accountRef(f, r.Account);
    if (key == "name") return optString(f, r.Name);
    if (key == "username") return optString(f, r.Username);
    if (key == "picture") return optString(f, r.Picture);
    return nullptr;
  });
}

}  // namespace
}  // namespace decode

Result<Event> ParseEvent(std::string_view body) {
  return parseEventIn(paddedCopy(body));
}

namespace {

Result<Event> parseEventAt(const char* text, std::size_t size, std::size_t capacity,
                           std::string_view& data) {
  Event ev;
  data = {};
  Err err = decodeDocument(text, size, capacity, [&](od::value& root) -> Err {
    return decode::members(root, [&](std::string_view key, od::value& f) -> Err {
      if (key == "id") return decode::string(f, ev.ID);
      if (key == "type") return decode::string(f, ev.Type);
      if (key == "created") return decode::integer(f, ev.Created);
      if (key == "data") {
        // A later null leaves what an earlier member held.
        if (decode::isNull(f)) return nullptr;
        return decode::rawView(f, data);
      }
      return nullptr;
    });
  });
  if (err) return fail(errorf("%w: %v", {ErrInvalidEventPayload(), err}));
  if (ev.ID.empty() || ev.Type.empty()) return fail(payloadError("id and type are required"));
  return ev;
}

Result<Event> parseEventIn(std::string&& text) {
  text.reserve(text.size() + jsonread::kParsePadding);
  std::string_view data;
  auto ev = parseEventAt(text.data(), text.size(), text.capacity(), data);
  if (!ev || data.empty()) return ev;
  // The copy becomes the data in place: data is most of a large body, and a second copy of it
  // would cost as much as the first.
  const auto at = static_cast<std::size_t>(data.data() - text.data());
  const std::size_t dataSize = data.size();
  text.resize(at + dataSize);
  text.erase(0, at);
  ev->Data = std::move(text);
  return ev;
}

}  // namespace

Time Event::CreatedTime() const {
  return timeFromUnix(Created);
}

namespace {

// The payload under `member` of the event's data, for an event of one of `types`.
template <class T, class Decode>
Result<T> payload(const Event& ev, std::initializer_list<std::string_view> types,
                  std::string_view noun, std::string_view member, Decode&& decodeFn) {
  bool known = false;
  for (auto t : types) known = known || ev.Type == t;
  if (!known) return fail(payloadError(ev.Type + " carries no " + std::string(noun)));
  const std::string prefix = std::string(member) + " payload";
  auto failWith = [&](const Err& why) {
    return fail(errorf("%w: %s: %v", {ErrInvalidEventPayload(), prefix, why}));
  };
  if (ev.Data.empty()) return failWith(newError("the event has no data"));
  T out{};
  bool present = false;
  std::string text = paddedCopy(ev.Data);
  Err err = decodeDocument(text, [&](od::value& root) -> Err {
    return decode::members(root, [&](std::string_view key, od::value& f) -> Err {
      if (key != member) return nullptr;
      if (decode::isNull(f)) {
        present = false;
        return nullptr;
      }
      present = true;
      out = T{};
      return decodeFn(f, out);
    });
  });
  if (err) return failWith(err);
  if (!present) return failWith(newError("data has no \"" + std::string(member) + "\" member"));
  return out;
}

}  // namespace

Result<EventMessage> Event::Message() const {
  return payload<EventMessage>(*this, {"message.received", "message.sent"}, "message", "message",
                               decode::eventMessage);
}

Result<EventFailure> Event::Failure() const {
  return payload<EventFailure>(*this, {"message.failed"}, "failure", "failure",
                               decode::eventFailure);
}

Result<EventTest> Event::Test() const {
  return payload<EventTest>(*this, {"test.event"}, "test payload", "test", decode::eventTest);
}

Result<EventAccount> Event::Account() const {
  return payload<EventAccount>(*this, {"account.connected", "account.disconnected"}, "account",
                               "account", decode::eventAccount);
}

Result<EventParticipant> Event::Participant() const {
  return payload<EventParticipant>(*this, {"participant.updated"}, "participant", "participant",
                                   decode::eventParticipant);
}

}  // namespace larkspan
