// A program that links the library alone, so that no crypto library is in the process before
// it signs, as in the command line or a receiver that makes no request. Its first signatures
// hash with Nettle (the cheap load); once 8 MiB have gone through Nettle it moves to libcrypto
// (the faster hash), and every signature is the same whichever library computed it.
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
  if (loaded("libcrypto.so.3") || loaded("libnettle.so.8")) {
    return fail("a crypto library is loaded before the first signature");
  }
  const std::string body(5u << 20, 'x');
  std::string first;
  // Five, then ten MiB hashed before each of the next two: Nettle, Nettle, libcrypto.
  for (int round = 0; round < 3; ++round) {
    auto sig = larkspan::Sign("whs_alone", 1756900000, body);
    if (!sig) return fail("a signature failed");
    if (round == 0) first = *sig;
    if (*sig != first) return fail("the signatures differ");
    if (!loaded("libnettle.so.8")) return fail("Nettle is not loaded");
    if (loaded("libcrypto.so.3") != (round == 2)) {
      return fail(round == 2 ? "libcrypto is not loaded after 10 MiB"
                             : "libcrypto is loaded before 8 MiB");
    }
  }
  std::printf("ok\n");
  return 0;
}
