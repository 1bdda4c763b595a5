#include "shared_library.hpp"

#include <dlfcn.h>

namespace larkspan {

namespace {

class libraryMissingError final : public ErrorNode {
 public:
  explicit libraryMissingError(std::string message) : ErrorNode(std::move(message)) {}
};

}  // namespace

Err libraryMissing(std::string_view text) {
  return makeErr<libraryMissingError>("larkspan: " + std::string(text));
}

bool isLibraryMissing(const Err& e) {
  return find<libraryMissingError>(e) != nullptr;
}

std::expected<void*, std::string> openSharedLibrary(std::initializer_list<const char*> sonames,
                                                    std::string_view what,
                                                    std::string_view package) {
  std::string why;
  for (const char* name : sonames) {
    if (void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return lib;
    // The first name is the one a supported system has; later ones are older fallbacks whose
    // absence says nothing new.
    if (why.empty()) {
      const char* e = dlerror();
      why = e ? e : "unknown error";
    }
  }
  return std::unexpected("load " + std::string(what) + ": " + why +
                         " (install the Debian package " + std::string(package) + ")");
}

}  // namespace larkspan
