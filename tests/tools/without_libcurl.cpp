// Preloaded into the larkspan program by an end-to-end test: libcurl cannot be opened, as on a
// machine without libcurl4, and the loader says so in its own words. Every other library opens
// as usual.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* file, int mode) noexcept {
  using Open = void* (*)(const char*, int);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  if (file && std::strstr(file, "libcurl")) return real("/nonexistent/libcurl.so.4", mode);
  return real(file, mode);
}
