/*
 * Turns an event into one JSON body and stores a delivery of it for each endpoint that takes it,
 * under a single event id. Callers first build the payload text with one of the two data builders
 * or on their own, then pass it to emitEvent, which wraps it, files each delivery in the shared
 * map and in its endpoint's log, and schedules it. The payload is spliced in unparsed, so it has
 * to be valid JSON already.
 */
#include "gateway/routes/events.hpp"

#include <nlohmann/json.hpp>

#include "gateway/framework/envelope.hpp"
#include "gateway/framework/wire_time.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/routes/inbox_json.hpp"
#include "gateway/workers/delivery_worker.hpp"

namespace gateway {
namespace {

// "ig#<account>#<participant>": the account's part.
std::string accountOf(const std::string& conversationId) {
  // "ig#17#42" has its marks at 2 and 5 and gives "17". Without any mark, first + 1 wraps to 0,
  // the second search fails too, and the result is empty.
  std::size_t first = conversationId.find('#');
  std::size_t second = conversationId.find('#', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  return conversationId.substr(first + 1, second - first - 1);
}

nlohmann::json nullable(const std::optional<std::string>& text) {
  // A default-made json value is null, so the key stays in the payload.
  return text ? nlohmann::json(*text) : nlohmann::json();
}

}  // namespace

Emitted emitEvent(StoreData& data, const State& state, const std::string& workspace,
                  std::string_view type, const std::string& payload, const Endpoint* onlyEndpoint) {
  Emitted emitted{"evt_" + randomToken(24), {}};
  // Written plainly: receivers hash the exact bytes, and no answer's variety applies here.
  std::string body = "{\"id\":\"" + emitted.eventId +
                     "\",\"type\":" + safeDump(nlohmann::json(std::string(type))) +
                     ",\"created\":" + std::to_string(state.now().time_since_epoch().count()) +
                     ",\"data\":" + payload + "}";
  Webhooks& hooks = data.webhooks;
  std::int64_t now = nowMillis(state);
  for (auto& [id, endpoint] : hooks.endpoints) {
    // A given endpoint is matched by address, so the pointer must lead into this same map, not to
    // a copy. It also bypasses the workspace, deleted, paused and subscription checks.
    if (onlyEndpoint ? &endpoint != onlyEndpoint
                     : (endpoint.workspace != workspace || endpoint.deleted || endpoint.paused ||
                        !endpoint.subscribed(type))) {
      continue;
    }
    Delivery delivery;
    delivery.id = "dlv_" + randomToken(24);
    delivery.endpointId = endpoint.id;
    delivery.workspace = endpoint.workspace;
    delivery.eventId = emitted.eventId;
    delivery.eventType = std::string(type);
    delivery.body = body;
    delivery.createdAt = now;
    delivery.updatedAt = now;
    delivery.bodyExpiresAt = now + kBodyRetentionMs;
    delivery.seq = hooks.nextSeq++;
    // Copied first, because the delivery is moved into the map in the next step.
    std::string deliveryId = delivery.id;
    Delivery& stored = hooks.deliveries.emplace(deliveryId, std::move(delivery)).first->second;
    // The log points at the delivery inside the map, so the map must not relocate its elements,
    // and a delivery that is removed has to leave the log as well.
    endpoint.log.emplace(stored.position(), &stored);
    scheduleDelivery(hooks, state, stored);
    emitted.deliveryIds.push_back(std::move(deliveryId));
  }
  return emitted;
}

std::string messageEventData(const Conversation& conversation, const Message& message,
                             const std::string& workspace) {
  nlohmann::json attachments = nlohmann::json::array();
  for (const Attachment& attachment : message.attachments) {
    attachments.push_back({{"type", attachment.type}, {"url", nullable(attachment.url)}});
  }
  // Stays null, and is sent as null, when the message answers nothing; `story` appears only for a
  // reply to one.
  nlohmann::json replyTo;
  if (message.replyTo) {
    replyTo = {{"message_id", nullable(message.replyTo->messageId)}};
    if (message.replyTo->story) {
      replyTo["story"] = {{"id", message.replyTo->story->id},
                          {"url", nullable(message.replyTo->story->url)}};
    }
  }
  nlohmann::json payload = {
      {"id", message.id},
      {"conversation_id", conversation.id},
      {"tenant", workspace},
      {"platform", conversation.platform},
      {"direction", directionName(message.direction)},
      {"text", nullable(message.text)},
      {"attachments", attachments},
      {"reply_to", replyTo},
      {"timestamp", rfc3339(std::chrono::system_clock::time_point(message.sentAt))},
      {"account",
       {{"external_id", accountOf(conversation.id)}, {"handle", conversation.accountHandle}}},
      {"participant", {{"id", conversation.participantId}}},
      {"raw", {{"mid", message.id}, {"timestamp", message.sentAt.time_since_epoch().count()}}}};
  return safeDump({{"message", payload}});
}

std::string failureEventData(const std::string& conversationId, const std::string& workspace,
                             const std::string& reason) {
  return safeDump(
      {{"failure",
        {{"conversation_id", conversationId}, {"tenant", workspace}, {"reason", reason}}}});
}

}  // namespace gateway
