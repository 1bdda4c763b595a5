// The events that routes raise (a message received or sent, a send failed, an account
// disconnected, a test event): each becomes a delivery to every endpoint that takes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway/framework/state.hpp"

namespace gateway {

// Makes an event of `type` with the payload `data` (JSON text of the object under the event's
// `data`) and queues a delivery of it to every live, active endpoint of the workspace that
// subscribes to the type, or only to `onlyEndpoint`. Returns the event id and the deliveries.
struct Emitted {
  std::string eventId;
  std::vector<std::string> deliveryIds;
};
Emitted emitEvent(StoreData& data, const State& state, const std::string& workspace,
                  std::string_view type, const std::string& payload,
                  const Endpoint* onlyEndpoint = nullptr);

// The `data` of a message event: {"message": {...}} as receivers read it.
std::string messageEventData(const Conversation& conversation, const Message& message,
                             const std::string& workspace);
// The `data` of message.failed.
std::string failureEventData(const std::string& conversationId, const std::string& workspace,
                             const std::string& reason);

}  // namespace gateway
