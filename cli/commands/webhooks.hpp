// What the files of the webhooks family share (webhooks.cpp, deliveries.cpp, listen.cpp): the
// endpoint ids offered at completion time, whose arguments several of their commands take.
#pragma once

#include <vector>

#include "command/command.hpp"
#include "larkspan/context.hpp"

namespace larkspan {
class Client;
}

namespace larkspan::cli {

// The workspace's endpoints, each described by its URL.
std::vector<command::Candidate> endpointIds(const Context& ctx, const Client& client,
                                            const command::Args& before);

}  // namespace larkspan::cli
