// Running the larkspan binary the way a user on a fresh machine would: a configuration folder of
// its own, and the gateway's base URL (and, when asked, its key) in the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace testsupport {

struct Cli {
  TempDir config;
  RunOptions opts;
  explicit Cli(const std::string& baseURL, const std::string& apiKey = {}) {
    opts.env["LARKSPAN_CONFIG_DIR"] = config.path();
    if (!baseURL.empty()) opts.env["LARKSPAN_BASE_URL"] = baseURL;
    if (!apiKey.empty()) opts.env["LARKSPAN_API_KEY"] = apiKey;
  }
  std::string configFile() const { return config.path() + "/config.json"; }
  // One run, with `input` on standard input (none: /dev/null).
  RunResult run(const std::vector<std::string>& args,
                std::optional<std::string> input = std::nullopt) const {
    RunOptions o = opts;
    o.stdinText = std::move(input);
    return larkspan(args, o);
  }
};

}  // namespace testsupport
