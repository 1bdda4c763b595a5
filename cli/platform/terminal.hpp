// Terminal services: whether a stream is an interactive terminal, and a line read without echo.
#pragma once

#include <string>

#include "command/io.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"

namespace larkspan::cli {

// Writes `prompt` to `promptTo` once echo is off (so nothing typed after the prompt can show),
// then reads one line from the terminal `fd`. The terminal's settings are restored on every way
// out, an interrupt included: the wait watches `ctx`, which the signal watcher cancels.
Result<std::string> readPasswordFromTerminal(int fd, const Context& ctx, command::Output& promptTo,
                                             std::string_view prompt);

// Replaceable as a whole (tests substitute them): plain function pointers, so that nothing is
// built at start-up.
extern bool (*promptIsTerminal)(const command::Input& in);
extern Result<std::string> (*readPassword)(int fd, const Context& ctx, command::Output& promptTo,
                                           std::string_view prompt);

}  // namespace larkspan::cli
