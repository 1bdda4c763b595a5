// Where the commands that check deliveries (`webhooks listen`, `verify`) get the endpoint's
// signing secret. A command line is shown to every user of the machine (ps, /proc), so
// --secret is the least safe source; LARKSPAN_WEBHOOK_SECRET and --secret-file are not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "larkspan/errors.hpp"

namespace larkspan::cli {

inline constexpr std::string_view kWebhookSecretVariable = "LARKSPAN_WEBHOOK_SECRET";
// A secret is a few dozen bytes; a larger file is the wrong file, not read into memory.
inline constexpr std::size_t kMaxSecretFile = 4 << 10;

// The secret a file holds, less one final newline (LF or CRLF), so that `echo ... >file`
// works. Only a regular file is read (a FIFO or a device is refused before it is opened for
// reading, so nothing blocks); one over kMaxSecretFile, or empty, is refused. Errors name the
// path and never the contents.
Result<std::string> readSecretFile(const std::string& path);

// The secrets to check with, in the shell's order: the flags, else the variable. `flagValues`
// are the --secret values, `files` the --secret-file paths (each file one secret); the two
// flags do not mix (a usage error: which one was meant is unclear). `fromVariable` is the
// variable's value, blanks around it ignored. No secret at all is a usage error that names
// the three sources.
Result<std::vector<std::string>> signingSecrets(const std::vector<std::string>& flagValues,
                                                const std::vector<std::string>& files,
                                                std::string_view fromVariable);

}  // namespace larkspan::cli
