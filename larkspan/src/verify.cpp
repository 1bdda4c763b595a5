// Webhook signatures. The HMAC is libcrypto's, opened with dlopen on the first signature: a
// program that never signs or verifies (every command but a few) must not pay for loading it,
// and the library must not need OpenSSL's headers or a link against it to build.
#include "larkspan/verify.hpp"

#include <dlfcn.h>

#include <climits>
#include <memory>

namespace larkspan {

namespace {

// The HMAC calls of libcrypto (1.1 and 3 alike), over its opaque types.
struct CryptoAPI {
  void* (*hmac_ctx_new)();
  void (*hmac_ctx_free)(void*);
  int (*hmac_init_ex)(void* ctx, const void* key, int len, const void* md, void* engine);
  int (*hmac_update)(void* ctx, const unsigned char* data, std::size_t len);
  int (*hmac_final)(void* ctx, unsigned char* md, unsigned int* len);
  const void* (*evp_sha256)();
};

template <class F>
bool resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// Loads libcrypto once per process; the error text when it cannot be loaded.
const CryptoAPI* loadCrypto(std::string& error) {
  static std::string loadError;
  static const CryptoAPI* api = []() -> const CryptoAPI* {
    void* lib = nullptr;
    std::string why;
    // The versioned names first: the unversioned link exists only where the headers are.
    for (const char* name : {"libcrypto.so.3", "libcrypto.so.1.1", "libcrypto.so"}) {
      lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (lib) break;
      if (why.empty()) {
        const char* e = dlerror();
        why = e ? e : "unknown error";
      }
    }
    if (!lib) {
      loadError = "load libcrypto: " + why;
      return nullptr;
    }
    static CryptoAPI a{};
    bool ok = resolve(lib, "HMAC_CTX_new", a.hmac_ctx_new) &&
              resolve(lib, "HMAC_CTX_free", a.hmac_ctx_free) &&
              resolve(lib, "HMAC_Init_ex", a.hmac_init_ex) &&
              resolve(lib, "HMAC_Update", a.hmac_update) &&
              resolve(lib, "HMAC_Final", a.hmac_final) && resolve(lib, "EVP_sha256", a.evp_sha256);
    if (!ok) {
      loadError = "load libcrypto: a function is missing (OpenSSL 1.1 or later is needed)";
      return nullptr;
    }
    return &a;
  }();
  if (!api) error = loadError;
  return api;
}

}  // namespace

Result<std::string> Sign(std::string_view secret, std::int64_t timestamp, std::string_view body) {
  std::string loadError;
  const CryptoAPI* c = loadCrypto(loadError);
  if (!c) return fail(newError("larkspan: " + loadError));
  if (secret.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(newError("larkspan: sign: the secret is too long"));
  }
  std::unique_ptr<void, void (*)(void*)> ctx(c->hmac_ctx_new(), c->hmac_ctx_free);
  if (!ctx) return fail(newError("larkspan: sign: out of memory"));
  const std::string prefix = std::to_string(timestamp) + ".";
  // An empty key still needs a pointer: libcrypto reads a null key as "keep the previous one".
  const char* key = secret.empty() ? "" : secret.data();
  unsigned char mac[64];
  unsigned int len = 0;
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  bool ok = c->hmac_init_ex(ctx.get(), key, static_cast<int>(secret.size()), c->evp_sha256(),
                            nullptr) == 1 &&
            c->hmac_update(ctx.get(), bytes(prefix), prefix.size()) == 1 &&
            c->hmac_update(ctx.get(), bytes(body), body.size()) == 1 &&
            c->hmac_final(ctx.get(), mac, &len) == 1 && len == 32;
  if (!ok) return fail(newError("larkspan: sign: libcrypto's HMAC failed"));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (unsigned i = 0; i < 32; ++i) {
    out[2 * i] = kHex[mac[i] >> 4];
    out[2 * i + 1] = kHex[mac[i] & 0x0f];
  }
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

}  // namespace larkspan
