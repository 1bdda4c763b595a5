// Webhook endpoints and deliveries: event types and delivery statuses by name, what an
// endpoint takes and signs with, and how long a delivery's body and record are kept.
#include "gateway/model/webhooks.hpp"

#include <algorithm>

namespace gateway {
namespace {

// Indexed by the numeric value of DeliveryStatus, so the order must follow the enum; a new status
// needs its name at the same place.
constexpr std::array<std::string_view, 7> kStatusNames = {
    "pending", "attempting", "retrying", "delivered", "failed", "blocked", "dlq"};

}  // namespace

bool knownEventType(std::string_view type) {
  return std::ranges::find(kEventTypes, type) != kEventTypes.end();
}

std::string_view deliveryStatusName(DeliveryStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

// The inverse of deliveryStatusName: the position found is the enum value, so "retrying" at index
// 2 gives Retrying. Unknown names give nullopt.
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

// A delivery being attempted is passed over whatever its age, so a worker keeps its body and
// record; a later call settles it.
void settleDeliveries(Webhooks& hooks, std::int64_t nowMs) {
  for (auto it = hooks.deliveries.begin(); it != hooks.deliveries.end();) {
    Delivery& delivery = it->second;
    bool busy = delivery.status == DeliveryStatus::Attempting;
    if (!busy && nowMs >= delivery.createdAt + kRecordRetentionMs) {
      auto endpoint = hooks.endpoints.find(delivery.endpointId);
      // The log holds a pointer to the delivery and is keyed by its position, so its entry has to
      // go while the delivery still exists.
      if (endpoint != hooks.endpoints.end()) endpoint->second.log.erase(delivery.position());
      it = hooks.deliveries.erase(it);
      continue;
    }
    if (!busy && nowMs >= delivery.bodyExpiresAt && delivery.bodyKept()) {
      // Swapping with an empty string releases the buffer, which clear() may keep allocated.
      std::string().swap(delivery.body);
    }
    ++it;
  }
}

}  // namespace gateway
