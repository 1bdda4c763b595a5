/*
 * Gathers the webhook signing secrets from one source: flag values, secret files or an environment
 * variable's text. The two flag lists exclude each other, and the variable counts only when both
 * are empty. Each path goes through the file reader, which returns the secret or an error naming
 * the path, and the first failure ends the gathering. A successful result holds at least one
 * secret, each non-empty, in the order given.
 */
#include "signing_secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.hpp"
#include "larkspan/text.hpp"

namespace larkspan::cli {

Result<std::string> readSecretFile(const std::string& path) {
  auto bad = [&](std::string why) {
    return fail(newErrorf("read secret file %s: %s", {path, std::move(why)}));
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return bad(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return bad("not a regular file");
  }
  std::string text;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the read's code is saved first.
      const int code = errno;
      ::close(fd);
      return bad(std::strerror(code));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after each read, so an oversized file costs at most one extra buffer; exactly
    // kMaxSecretFile bytes still pass.
    if (text.size() > kMaxSecretFile) {
      ::close(fd);
      return bad("larger than " + std::to_string(kMaxSecretFile >> 10) +
                 " KiB, which no signing secret is");
    }
  }
  ::close(fd);
  // Strips one line ending only: "abc\r\n" gives "abc", but "abc\n\n" keeps a newline. Other
  // spaces stay part of the secret.
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  if (text.empty()) return bad("the file is empty");
  return text;
}

Result<std::vector<std::string>> signingSecrets(const std::vector<std::string>& flagValues,
                                                const std::vector<std::string>& files,
                                                std::string_view fromVariable) {
  if (!flagValues.empty() && !files.empty()) {
    return fail(usagef("--secret and --secret-file cannot be used together", {}));
  }
  std::vector<std::string> secrets;
  for (const auto& s : flagValues) {
    if (s.empty()) return fail(usagef("--secret must not be empty", {}));
    secrets.push_back(s);
  }
  for (const auto& path : files) {
    if (path.empty()) return fail(usagef("--secret-file must not be empty", {}));
    auto got = readSecretFile(path);
    if (!got) return fail(got.error());
    secrets.push_back(std::move(*got));
  }
  // Empty flag entries have already returned an error, so no secrets here means neither flag was
  // given.
  if (secrets.empty()) {
    if (std::string v = trimSpace(fromVariable); !v.empty()) secrets.push_back(std::move(v));
  }
  if (secrets.empty()) {
    return fail(usagef("a signing secret is required: set %s, or pass --secret-file or --secret",
                       {std::string(kWebhookSecretVariable)}));
  }
  return secrets;
}

}  // namespace larkspan::cli
