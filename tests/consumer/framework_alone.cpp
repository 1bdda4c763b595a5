// The command framework linked with nothing but the base library: a tree with a flag, run once
// with its help and once with a duration flag. Linking this program at all shows the framework
// needs no part of the client library.
#include <cstdio>
#include <memory>

#include "command/command.hpp"

int main() {
  using command::Command;
  auto root = std::make_unique<Command>();
  root->use = "tool";
  auto wait = std::make_unique<Command>();
  wait->use = "wait";
  wait->shortText = "Wait a while";
  std::chrono::nanoseconds timeout{};
  wait->flags().addDuration(&timeout, "timeout", 0, std::chrono::nanoseconds{}, "how long");
  wait->run = [&timeout](Command&, const command::Args&) -> larkspan::Err {
    return timeout == std::chrono::seconds(90) ? nullptr : larkspan::newError("bad timeout");
  };
  root->add(std::move(wait));
  command::BufferOutput out;
  root->setOut(&out);
  auto ran = root->execute(larkspan::Context::background(), {"wait", "--timeout", "1m30s"});
  if (ran.err) return std::fprintf(stderr, "%s\n", ran.err.message().c_str()), 1;
  ran = root->execute(larkspan::Context::background(), {"--help"});
  if (ran.err || out.str().find("Wait a while") == std::string::npos) {
    return std::fprintf(stderr, "help: %s\n", out.str().c_str()), 1;
  }
  std::puts("ok");
  return 0;
}
