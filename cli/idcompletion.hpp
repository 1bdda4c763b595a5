// Ids offered at completion time: a command whose arguments name resources asks the gateway for
// them, with the active profile's credentials and a short limit. Completion must never stall a
// prompt or print into it, so no key, no network or a slow gateway simply offers nothing. Each
// command's builder attaches its own completer, so a renamed command keeps its completion.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.hpp"
#include "larkspan/context.hpp"

namespace larkspan {
class Client;
}

namespace larkspan::cli {

struct app;

// The ids one positional argument takes, each with a line that describes it; `before` holds the
// arguments typed before it (a delivery's endpoint, say).
using idSource = std::vector<command::Candidate> (*)(const Context& ctx, const Client& client,
                                                     const command::Args& before);

// A completer whose n-th positional argument is offered from the n-th source; past the last,
// nothing. Descriptions come from the gateway and are shown, never obeyed.
command::CompleteFunc completeIds(const app& a, std::initializer_list<idSource> byPosition);

// One page is what a list at a prompt can show anyway.
inline constexpr int kCompletionPageSize = 50;

// "who on platform", leaving out a part that is empty (a gateway may send an empty handle
// rather than none): a description never starts with a blank or names nobody.
std::string onPlatform(std::string_view who, std::string_view platform);

}  // namespace larkspan::cli
