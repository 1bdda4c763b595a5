// Webhook signatures. libcrypto is opened with dlopen on the first signature, as libcurl is on
// the first request: a program that never signs or verifies (every command but a few) must not
// pay for loading it, and the library must not need a crypto library's headers or a link to
// build. The HMAC is libcrypto's own, through its MAC interface.
#include "larkspan/verify.hpp"

#include <array>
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

// OpenSSL 3's OSSL_PARAM, the one way to tell its MAC which digest to use: a stable part of its
// ABI, declared here so that building needs no OpenSSL header.
struct OsslParam {
  const char* key;
  unsigned int dataType;
  void* data;
  std::size_t dataSize;
  std::size_t returnSize;
};
constexpr unsigned int kOsslParamUtf8String = 4;

// The calls of libcrypto's MAC interface that an HMAC-SHA256 needs, over its opaque types, and
// the HMAC itself, fetched once: its name is looked up on the first signature only.
struct CryptoAPI {
  void* (*macFetch)(void* libctx, const char* algorithm, const char* properties) = nullptr;
  void* (*macCtxNew)(void* mac) = nullptr;
  void (*macCtxFree)(void* ctx) = nullptr;
  int (*macInit)(void* ctx, const unsigned char* key, std::size_t keyLen,
                 const OsslParam* params) = nullptr;
  int (*macUpdate)(void* ctx, const unsigned char* data, std::size_t len) = nullptr;
  int (*macFinal)(void* ctx, unsigned char* out, std::size_t* outLen,
                  std::size_t outSize) = nullptr;
  void* hmac = nullptr;
};

// Loads libcrypto once per process; the error text when it cannot be loaded.
const CryptoAPI* loadCrypto(std::string& error) {
  return openOnce<CryptoAPI>(
      []() -> std::expected<CryptoAPI, std::string> {
        // The versioned name first: the unversioned link exists only where the headers are.
        auto opened = openSharedLibrary({"libcrypto.so.3", "libcrypto.so"}, "libcrypto", "libssl3");
        if (!opened) return std::unexpected(opened.error());
        void* lib = *opened;
        CryptoAPI a{};
        if (!(resolve(lib, "EVP_MAC_fetch", a.macFetch) &&
              resolve(lib, "EVP_MAC_CTX_new", a.macCtxNew) &&
              resolve(lib, "EVP_MAC_CTX_free", a.macCtxFree) &&
              resolve(lib, "EVP_MAC_init", a.macInit) &&
              resolve(lib, "EVP_MAC_update", a.macUpdate) &&
              resolve(lib, "EVP_MAC_final", a.macFinal))) {
          return std::unexpected(
              "load libcrypto: a function is missing (OpenSSL 3 or later is needed)");
        }
        a.hmac = a.macFetch(nullptr, "HMAC", nullptr);
        if (!a.hmac) return std::unexpected("load libcrypto: it offers no HMAC");
        return a;
      },
      error);
}

std::atomic<std::uint64_t> hmacs{0};

}  // namespace

Result<Mac> hmacSHA256(std::string_view key, std::initializer_list<std::string_view> texts) {
  std::string loadError;
  const CryptoAPI* c = loadCrypto(loadError);
  if (!c) return fail(libraryMissing(loadError));
  // libcrypto's HMAC takes the key's length as an int on its way in.
  if (key.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(newError("larkspan: sign: the secret is too long"));
  }
  hmacs.fetch_add(1, std::memory_order_relaxed);
  std::unique_ptr<void, void (*)(void*)> ctx(c->macCtxNew(c->hmac), c->macCtxFree);
  OsslParam params[] = {
      {"digest", kOsslParamUtf8String, const_cast<char*>("SHA256"), 6, 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // An empty key still needs a pointer: libcrypto reads a null key as "keep the previous one".
  bool ok = ctx && c->macInit(ctx.get(), bytes(key.empty() ? "" : key), key.size(), params) == 1;
  for (std::string_view text : texts)
    ok = ok && c->macUpdate(ctx.get(), bytes(text), text.size()) == 1;
  Mac mac;
  std::size_t len = 0;
  ok = ok && c->macFinal(ctx.get(), mac.data(), &len, mac.size()) == 1 && len == mac.size();
  if (!ok) return fail(newError("larkspan: sign: the HMAC failed"));
  return mac;
}

std::uint64_t hmacCount() {
  return hmacs.load(std::memory_order_relaxed);
}

namespace {

// The HMAC of a delivery: the secret over the timestamp in decimal, "." and the body.
Result<Mac> signatureBytes(std::string_view secret, std::int64_t timestamp, std::string_view body) {
  char prefix[24];
  char* end = std::to_chars(prefix, prefix + sizeof prefix - 1, timestamp).ptr;
  *end++ = '.';
  return hmacSHA256(secret, {std::string_view(prefix, end), body});
}

}  // namespace

Result<std::string> Sign(std::string_view secret, std::int64_t timestamp, std::string_view body) {
  auto mac = signatureBytes(secret, timestamp, body);
  if (!mac) return fail(mac.error());
  std::string out;
  out.reserve(2 * mac->size());
  for (unsigned char b : *mac) hex::appendByte(out, b);
  return out;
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
bool constantTimeEqual(const std::vector<unsigned char>& a, const Mac& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

static_assert(kBodyPadding == simdjson::SIMDJSON_PADDING);

// A copy with the parser's padding reserved at once, so that parsing it moves nothing again.
std::string paddedCopy(std::string_view s) {
  std::string out;
  out.reserve(s.size() + kBodyPadding);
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

  auto expected = signatureBytes(secret, h.timestamp, body);
  if (!expected) return expected.error();

  // Every value is looked at, matched or not, so the time taken does not tell which matched.
  bool matched = false;
  std::vector<unsigned char> candidate;
  for (std::string_view sig : h.signatures) {
    if (!decodeHex(sig, candidate)) continue;
    matched |= constantTimeEqual(candidate, *expected);
  }
  if (!matched) return verifyError("signature mismatch");
  return nullptr;
}

Result<Event> parseEventIn(std::string&& text);
Result<EventInBody> parseEventAt(const char* text, std::size_t size, std::size_t capacity);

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

Result<EventInBody> VerifyWebhookAt(std::string_view body, std::size_t capacity,
                                    const WebhookHeaders* headers, std::string_view secret,
                                    const std::vector<VerifyOption>& options) {
  if (capacity < body.size() || capacity - body.size() < kBodyPadding) {
    return fail(newError("larkspan: verify: no room behind the body for the parser's padding"));
  }
  if (Err e = proveSigned(body, headers, secret, options)) return fail(e);
  return parseEventAt(body.data(), body.size(), capacity);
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

Result<EventInBody> parseEventAt(const char* text, std::size_t size, std::size_t capacity) {
  EventInBody got;
  Event& ev = got.Event;
  Err err = decodeDocument(text, size, capacity, [&](od::value& root) -> Err {
    return decode::members(root, [&](std::string_view key, od::value& f) -> Err {
      if (key == "id") return decode::string(f, ev.ID);
      if (key == "type") return decode::string(f, ev.Type);
      if (key == "created") return decode::integer(f, ev.Created);
      if (key == "data") {
        // A later null leaves what an earlier member held.
        if (decode::isNull(f)) return nullptr;
        return decode::rawView(f, got.Data);
      }
      return nullptr;
    });
  });
  if (err) return fail(errorf("%w: %v", {ErrInvalidEventPayload(), err}));
  if (ev.ID.empty() || ev.Type.empty()) return fail(payloadError("id and type are required"));
  return got;
}

Result<Event> parseEventIn(std::string&& text) {
  text.reserve(text.size() + kBodyPadding);
  auto got = parseEventAt(text.data(), text.size(), text.capacity());
  if (!got) return fail(got.error());
  // The data is copied out: handing the body's own storage over to it instead saved a 64 KiB
  // verification about a fiftieth of its time.
  got->Event.Data.assign(got->Data);
  return std::move(got->Event);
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
