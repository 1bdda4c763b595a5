// The program run in process against memory streams: its exit code and both outputs, with the
// environment a test gives it and nothing of the real one.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app.hpp"
#include "larkspan/version.hpp"

namespace clitest {

struct Outcome {
  int code = 0;
  std::string out, err;
};

using Env = std::map<std::string, std::string>;
using Extend = std::function<void(command::Command&, larkspan::cli::app&)>;

inline Outcome runMain(std::vector<std::string> args, Env env = {}, const Extend& extend = {},
                       larkspan::Context ctx = larkspan::Context::background(),
                       std::string input = "") {
  command::StringInput in(std::move(input));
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

}  // namespace clitest
