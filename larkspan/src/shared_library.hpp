// Opening a system library at run time. The library opens libcurl and its hash with dlopen on
// first use, so a machine without them still runs every command that needs neither; when one is
// needed and missing, the error names the Debian package that provides it instead of leaving the
// user with a loader message alone.
#pragma once

#include <dlfcn.h>

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "larkspan/errors.hpp"

namespace larkspan {

// A library a call needs could not be loaded (`text` says which, and the package to install).
// The failure is this machine's and final: no request went out, sending again cannot help, and
// it is no network error. Its message is the text after the library's prefix.
Err libraryMissing(std::string_view text);
bool isLibraryMissing(const Err& e);

// Opens the first of `sonames` that loads (RTLD_NOW, RTLD_LOCAL). On failure the text reads
// "load <what>: <the loader's reason for the first name> (install the Debian package <package>)".
std::expected<void*, std::string> openSharedLibrary(std::initializer_list<const char*> sonames,
                                                    std::string_view what,
                                                    std::string_view package);

// Points `fn` at the library's `name`; false when the library has no such symbol.
template <class F>
bool resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// A library's calls, opened and resolved by `open` (the calls, or the error text) on the first
// call only: every later call, from any thread, gets the same answer. Each loader passes a
// lambda of its own, so each has its own answer.
template <class API, class Open>
const API* openOnce(Open open, std::string& error) {
  static const std::expected<API, std::string> once = open();
  if (!once) {
    error = once.error();
    return nullptr;
  }
  return &*once;
}

}  // namespace larkspan
