// The wire form of the inbox records (conversations, messages), shared by the routes that
// answer with them and by the events that carry them.
#pragma once

#include <string_view>

#include "gateway/framework/json_writer.hpp"
#include "gateway/model/inbox.hpp"

namespace gateway {

// The wire form of the inbox records. Tidy, optional members are null when absent, except the
// window's `expires_at`, which is left out; with variety any of them may be either.
// A message's direction as the wire names it (in records and in events alike).
std::string_view directionName(Direction direction);
void writeMessage(JsonWriter& out, const Message& message);
// `now` decides the window and the flags that follow from it.
void writeConversation(JsonWriter& out, const Conversation& conversation,
                       std::string_view workspace, Seconds now);

}  // namespace gateway
