// Writes the manual pages of larkspan into a folder (the build's man target): one page per
// command, rendered from the same command tree the program runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app.hpp"
#include "docs/manual.hpp"
#include "larkspan/version.hpp"

namespace {

// Creates or truncates the file, then repeats write until nothing is left, because one call may
// take only part of the text.
bool writeFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // close comes first in the condition so that the descriptor is released even after a failed
  // write; leftover text then makes the result false.
  return ::close(fd) == 0 && rest.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: larkspan-man FOLDER\n");
    return 2;
  }
  std::string dir = argv[1];
  // An existing folder is accepted, but mkdir creates only the last component, so the parents must
  // exist. A plain file of that name also gives EEXIST and fails later, when a page is opened.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "larkspan-man: create %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  larkspan::cli::version = LARKSPAN_VERSION;
  auto [root, app] = larkspan::cli::newRoot(nullptr, nullptr, nullptr);
  root->initDefaultFlagsTree();
  auto manual = larkspan::cli::programManual(LARKSPAN_VERSION);
  for (const auto& page : larkspan::cli::manPages(*root, manual)) {
    std::string path = dir + "/" + page.fileName;
    if (!writeFile(path, page.text)) {
      std::fprintf(stderr, "larkspan-man: write %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
