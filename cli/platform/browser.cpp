// Opening the hold's verification link in the user's browser.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app.hpp"
#include "errors/errors.hpp"
#include "shared.hpp"

extern char** environ;

namespace larkspan::cli {

namespace {

bool bothTerminals(const command::Input& in, const command::Output& out) {
  return isTerminal(in) && isTerminal(out);
}

}  // namespace

Err systemOpenBrowser(const std::string& url) {
  // The link comes from the gateway: only web links go to the URL handler, which would open
  // local files or other programs' schemes just as readily.
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return errorf("refusing to open %q: only http and https links are opened", {url});
  }
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  std::vector<char*> argv = {const_cast<char*>(opener), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawnp(&pid, opener, nullptr, nullptr, argv.data(), environ); rc != 0) {
    return errorf("start %s: %w", {opener, newError(std::strerror(rc))});
  }
  // Reaped in the background so that it never lingers as a zombie; its status does not matter.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return nullptr;
}

Err (*openBrowser)(const std::string& url) = systemOpenBrowser;
bool (*canOpenBrowser)(const command::Input& in, const command::Output& out) = bothTerminals;

}  // namespace larkspan::cli
