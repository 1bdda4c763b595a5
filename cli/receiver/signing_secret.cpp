/*
 * Gathers the secrets that deliveries are checked with from flag values, files or a variable's
 * value, and stops at the first input it can't accept. signingSecrets picks the source and calls
 * readSecretFile for each path in turn. Mistakes in the command line are usage errors, while a
 * file that can't be read keeps the plain error readSecretFile made.
 */
#include "receiver/signing_secret.hpp"

#include "errors/errors.hpp"
#include "larkspan/private/text.hpp"
#include "platform/input.hpp"

namespace larkspan::cli {

Result<std::string> readSecretFile(const std::string& path) {
  auto bad = [&](const Err& why) { return fail(errorf("read secret file %s: %w", {path, why})); };
  auto file = RegularFile::open(path);
  if (!file) return bad(file.error());
  auto text =
      file->readAll(kMaxSecretFile, newError("larger than " + std::to_string(kMaxSecretFile >> 10) +
                                             " KiB, which no signing secret is"));
  if (!text) return bad(text.error());
  // LF goes before CR, so "abc\r\n" becomes "abc". At most one of each is dropped, and other
  // blanks stay part of the secret.
  if (text->ends_with('\n')) text->pop_back();
  if (text->ends_with('\r')) text->pop_back();
  if (text->empty()) return bad(newError("the file is empty"));
  return std::move(*text);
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
  // With flags or files given, secrets can't be empty here, since each value added one or returned
  // an error. The variable therefore counts only when both lists are empty.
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
