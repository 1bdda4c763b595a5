// Opening a system library at run time. The library opens libcurl and its hash with dlopen on
// first use, so a machine without them still runs every command that needs neither; when one is
// needed and missing, the error names the Debian package that provides it instead of leaving the
// user with a loader message alone.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace larkspan {

// Opens the first of `sonames` that loads (RTLD_NOW, RTLD_LOCAL). On failure the text reads
// "load <what>: <the loader's reason for the first name> (install the Debian package <package>)".
std::expected<void*, std::string> openSharedLibrary(std::initializer_list<const char*> sonames,
                                                    std::string_view what,
                                                    std::string_view package);

}  // namespace larkspan
