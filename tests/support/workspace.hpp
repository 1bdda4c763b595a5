// The end-to-end tests' usual world: the local gateway as a process, seeded and started with the
// flags a test asks for, and the larkspan binary pointed at it with the gateway's own key and a
// configuration folder of its own. A test's own fixture adds what only it needs.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/matchers.hpp"
#include "support/process.hpp"

namespace testsupport {

// The gateway with the demo seed and these flags.
inline Gateway::Options demoGateway(std::vector<std::string> flags = {}) {
  Gateway::Options o;
  o.seed = "demo";
  o.extraArgs = std::move(flags);
  return o;
}

struct Workspace {
  Gateway gw;
  Cli cli;

  explicit Workspace(Gateway::Options options)
      : gw(std::move(options)), cli(gw.baseURL(), gw.apiKey()) {}

  // One run, with `input` on standard input (none: /dev/null).
  RunResult run(const std::vector<std::string>& args,
                std::optional<std::string> input = std::nullopt) const {
    return cli.run(args, std::move(input));
  }
  // One run with -o json, which must exit 0: its standard output parsed (null when empty).
  nlohmann::json runJSON(std::vector<std::string> args) const {
    args.insert(args.end(), {"-o", "json"});
    auto r = run(args);
    EXPECT_THAT(r, HasExit(0));
    return r.out.empty() ? nlohmann::json() : nlohmann::json::parse(r.out);
  }
  // The same program with another key (and a configuration folder of its own).
  RunResult runWithKey(const std::string& key, const std::vector<std::string>& args) const {
    return Cli(gw.baseURL(), key).run(args);
  }
};

// Reads until `done` holds for what `read` returns, every 50 ms for up to ten seconds; the last
// reading either way (the test fails when `done` never held).
template <class Read, class Done>
nlohmann::json waitUntil(Read read, Done done) {
  nlohmann::json got;
  for (int i = 0; i < 200; ++i) {
    got = read();
    if (done(got)) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "never came true; last: " << got.dump();
  return got;
}

}  // namespace testsupport
