// Events and the deliveries they become: the event body receivers read, its signature, and
// how long a delivery's body and record are kept.
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "gateway/framework/envelope.hpp"
#include "gateway/framework/state.hpp"
#include "gateway/framework/wire_time.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/routes/inbox_json.hpp"

namespace gateway {
namespace {

using namespace std::chrono_literals;

// The event body is kept a week for replays, the record of its delivery 90 days.
constexpr std::int64_t kBodyRetentionMs = std::chrono::milliseconds(std::chrono::days(7)).count();
constexpr std::int64_t kRecordRetentionMs =
    std::chrono::milliseconds(std::chrono::days(90)).count();

constexpr std::array<std::string_view, 7> kStatusNames = {
    "pending", "attempting", "retrying", "delivered", "failed", "blocked", "dlq"};

// "ig#<account>#<participant>": the account's part.
std::string accountOf(const std::string& conversationId) {
  std::size_t first = conversationId.find('#');
  std::size_t second = conversationId.find('#', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  return conversationId.substr(first + 1, second - first - 1);
}

nlohmann::json nullable(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json();
}

}  // namespace

bool knownEventType(std::string_view type) {
  return std::ranges::find(kEventTypes, type) != kEventTypes.end();
}

std::string_view deliveryStatusName(DeliveryStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

std::optional<DeliveryStatus> deliveryStatusNamed(std::string_view name) {
  auto found = std::ranges::find(kStatusNames, name);
  if (found == kStatusNames.end()) return std::nullopt;
  return static_cast<DeliveryStatus>(found - kStatusNames.begin());
}

bool Endpoint::subscribed(std::string_view type) const {
  return !events || events->empty() || std::ranges::find(*events, type) != events->end();
}

std::vector<std::string> Endpoint::signingSecrets(Seconds now) const {
  std::vector<std::string> secrets;
  if (!secret.empty()) secrets.push_back(secret);
  if (overlapRunning(now)) secrets.push_back(previousSecret);
  return secrets;
}

std::int64_t nowMillis(const State& state) {
  auto now = state.clock ? state.clock() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

void scheduleDelivery(Webhooks& hooks, const State& state, Delivery& delivery,
                      std::chrono::milliseconds after) {
  delivery.dueAt = state.elapsed() + after;
  hooks.due.emplace(delivery.dueAt, delivery.id);
  state.deliveries.kick();
}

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
    std::string deliveryId = delivery.id;
    Delivery& stored = hooks.deliveries.emplace(deliveryId, std::move(delivery)).first->second;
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

void settleDeliveries(Webhooks& hooks, std::int64_t nowMs) {
  for (auto it = hooks.deliveries.begin(); it != hooks.deliveries.end();) {
    Delivery& delivery = it->second;
    bool busy = delivery.status == DeliveryStatus::Attempting;
    if (!busy && nowMs >= delivery.createdAt + kRecordRetentionMs) {
      auto endpoint = hooks.endpoints.find(delivery.endpointId);
      if (endpoint != hooks.endpoints.end()) endpoint->second.log.erase(delivery.position());
      it = hooks.deliveries.erase(it);
      continue;
    }
    if (!busy && nowMs >= delivery.bodyExpiresAt && delivery.bodyKept()) {
      std::string().swap(delivery.body);
    }
    ++it;
  }
}

std::string signatureHeader(const std::vector<std::string>& secrets, std::int64_t t,
                            std::string_view body) {
  std::string signedText = std::to_string(t) + "." + std::string(body);
  std::string header = "t=" + std::to_string(t);
  static constexpr std::string_view kHex = "0123456789abcdef";
  for (const std::string& secret : secrets) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(),
         digest.data(), &length);
    header += ",v1=";
    for (unsigned int i = 0; i < length; ++i) {
      header.push_back(kHex[digest[i] >> 4]);
      header.push_back(kHex[digest[i] & 0xf]);
    }
  }
  return header;
}

}  // namespace gateway
