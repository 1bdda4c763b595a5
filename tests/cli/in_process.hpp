// The program run in process against memory streams: its exit code and both outputs, with the
// environment a test gives it and nothing of the real one. Every in-process run of the shell's
// tests goes through runMain.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app.hpp"
#include "larkspan/version.hpp"
#include "support/matchers.hpp"
#include "support/process.hpp"

namespace clitest {

struct Outcome {
  int code = 0;
  std::string out, err;
};

// How a failed expectation shows a run: its exit code and both outputs, quoted.
inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "exit " << o.code << ", stdout " << testing::PrintToString(o.out) << ", stderr "
      << testing::PrintToString(o.err);
}

using Env = std::map<std::string, std::string>;
using Extend = std::function<void(command::Command&, larkspan::cli::app&)>;

// One command line read from `in`: Main with the variables of `env` alone and `extend` applied
// to the root and the app before the run.
inline Outcome runMainOn(command::Input& in, std::vector<std::string> args, Env env = {},
                         const Extend& extend = {},
                         larkspan::Context ctx = larkspan::Context::background()) {
  command::BufferOutput out, err;
  larkspan::cli::version = LARKSPAN_VERSION;
  int code = larkspan::cli::Main(
      ctx, args, in, out, err,
      [env = std::move(env)](std::string_view k) {
        auto it = env.find(std::string(k));
        return it == env.end() ? std::string() : it->second;
      },
      extend);
  return {code, out.str(), err.str()};
}

// The same with `input` as standard input.
inline Outcome runMain(std::vector<std::string> args, Env env = {}, const Extend& extend = {},
                       larkspan::Context ctx = larkspan::Context::background(),
                       std::string input = "") {
  command::StringInput in(std::move(input));
  return runMainOn(in, std::move(args), std::move(env), extend, std::move(ctx));
}

// One command line with no API key anywhere (no flag, variable or config file) and nothing
// listening: a run that reads the credentials or sends a request fails with exit 3, so any
// other outcome shows that it stopped before both.
inline Outcome runWithoutCredentials(std::vector<std::string> args, std::string input = "") {
  return runMain(std::move(args), {{"LARKSPAN_CONFIG_DIR", "/nonexistent"}}, {},
                 larkspan::Context::background(), std::move(input));
}

// A command line (after the words every case shares) and the usage error it must end with.
struct UsageCase {
  std::vector<std::string> args;
  std::string want;
};

// Each command line, run without credentials, exits 2 with "error: <want>" as the first line of
// standard error and nothing on standard output: refused before credentials or a request.
inline void expectUsageErrors(const std::vector<std::string>& words,
                              std::initializer_list<UsageCase> cases) {
  for (const auto& c : cases) {
    std::vector<std::string> args = words;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string line = testsupport::joined(args);
    auto r = runWithoutCredentials(args);
    EXPECT_THAT(r, testsupport::HasExit(2)) << line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "error: " + c.want) << line;
    EXPECT_EQ(r.out, "") << line;
  }
}

}  // namespace clitest
