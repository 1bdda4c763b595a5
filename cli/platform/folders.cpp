/*
 * Grows the path one component at a time and makes the prefixes in turn, so parents come before
 * children.
 */
#include "platform/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "errors/errors.hpp"

namespace larkspan::cli {

Err makeFolders(const std::string& dir, mode_t mode) {
  if (dir.empty()) return nullptr;
  std::filesystem::path soFar;
  for (const auto& part : std::filesystem::path(dir)) {
    soFar /= part;
    // A trailing slash gives an empty last part.
    if (part.empty() || part == soFar.root_path()) continue;
    if (::mkdir(soFar.c_str(), mode) == 0 || errno == EEXIST) continue;
    return errorf("create %s: %w", {dir, errnoError(errno)});
  }
  return nullptr;
}

}  // namespace larkspan::cli
