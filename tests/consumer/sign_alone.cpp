// A program that links the library alone, as a receiver that makes no request does: no crypto
// library is in the process until it signs, the first signature loads libcrypto, and the
// signature is the scheme's (one computed by Python's hmac module).
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "larkspan/verify.hpp"

namespace {

bool loaded(const char* soname) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (lib) dlclose(lib);
  return lib != nullptr;
}

int fail(const char* what) {
  std::printf("fail: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  if (loaded("libcrypto.so.3")) return fail("libcrypto is loaded before the first signature");
  auto sig = larkspan::Sign("whsec_test", 1756900000, R"({"id":"evt_1"})");
  if (!sig) return fail("the signature failed");
  if (*sig != "2fdae97b5be20e2269d05225a6a702c9b3e0a3a1deee098def0703f13cf61da5") {
    return fail("the signature is not the scheme's");
  }
  if (!loaded("libcrypto.so.3")) return fail("libcrypto is not loaded after the signature");
  std::printf("ok\n");
  return 0;
}
