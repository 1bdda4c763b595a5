// Webhook endpoints: register one (its signing secret is shown once), list, read, change,
// delete (a tombstone), rotate the secret with an overlap, and send a test event.
#include <algorithm>

#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/model/webhook_url.hpp"
#include "gateway/routes/audit.hpp"
#include "gateway/routes/events.hpp"
#include "gateway/routes/webhooks.hpp"

namespace gateway {
namespace {

using namespace std::chrono_literals;

// How long a replaced secret stays valid beside the new one; see rotateSecret.
constexpr auto kOverlap = 24h;
constexpr std::size_t kSecretPrefixChars = 8;  // "whs_" and four more
// In bytes, not characters. The refusal text in readChange repeats the number.
constexpr std::size_t kMaxDescriptionBytes = 512;

std::string newSecret() {
  return "whs_" + randomToken(32);
}

// Joins the known types with commas for the hint of a refusal, so the hint follows kEventTypes
// when that list changes.
std::string eventTypeList() {
  std::string names;
  for (std::string_view type : kEventTypes)
    names += (names.empty() ? "" : ", ") + std::string(type);
  return names;
}

// `events`: a list of known event types; null means every type.
std::expected<std::optional<std::vector<std::string>>, Reply> readEvents(
    const nlohmann::json& member) {
  // This is a success holding an empty optional, not an error: the caller sees that events was
  // given and means every type.
  if (member.is_null()) return std::nullopt;
  if (!member.is_array())
    return std::unexpected(invalidRequest("events must be a list of event types"));
  // An empty array passes and gives an empty list, which is kept distinct from null.
  std::vector<std::string> events;
  for (const nlohmann::json& item : member) {
    if (!item.is_string() || !knownEventType(item.get_ref<const std::string&>())) {
      // An item that is not a string is shown as its JSON text, so 42 is reported as 42.
      std::string shown = item.is_string() ? item.get<std::string>() : safeDump(item);
      return std::unexpected(
          invalidRequest("unknown event type " + quotedId(shown), "pick from " + eventTypeList()));
    }
    // Duplicates are dropped and the first occurrence keeps its place: a, b, a becomes a, b.
    if (std::ranges::find(events, item.get<std::string>()) == events.end()) {
      events.push_back(item.get<std::string>());
    }
  }
  return events;
}

// What a create or an update asks for, checked; `resolve` judges the url's addresses.
struct EndpointChange {
  // An unset member means the body did not name the field, and an update then leaves the stored
  // value alone.
  std::optional<std::string> url;
  // Two levels, for three cases: the outer optional is unset when the field was absent, the inner
  // one is empty when it was null (every type), and otherwise the list is there.
  std::optional<std::optional<std::vector<std::string>>> events;
  // Set by an update alone, since a create refuses `status`.
  std::optional<bool> paused;
  // Nested as `events` is: an inner empty value clears the description, an unset outer one keeps
  // it.
  std::optional<std::optional<std::string>> description;
};

// Checks the whole body before anything is applied, so a refused update changes no field. Callers
// run it before they enter the store, because judging the url may wait on a name server.
std::expected<EndpointChange, Reply> readChange(const State& state, const Call& call,
                                                bool creating) {
  auto body = call.jsonBody();
  if (!body) return std::unexpected(body.error());
  if (!body->is_object()) {
    return std::unexpected(invalidRequest("request body must be a JSON object"));
  }
  EndpointChange change;
  // The members come in name order, not in the order sent, so of several faults the one in the
  // first name alphabetically is reported.
  for (const auto& [name, member] : body->items()) {
    if (name == "url") {
      if (!member.is_string() || member.get_ref<const std::string&>().empty()) {
        return std::unexpected(invalidRequest("url must be a non-empty string"));
      }
      change.url = member.get<std::string>();
    } else if (name == "events") {
      auto events = readEvents(member);
      if (!events) return std::unexpected(events.error());
      // The outer optional is set even when the inner one is empty, so a null still counts as a
      // change.
      change.events = std::move(*events);
    } else if (name == "status" && !creating) {
      // On a create, `status` does not match this branch and ends in the refusal of unknown fields
      // below. A value that is not a string, such as true, equals neither word and is refused too.
      if (member != "active" && member != "paused") {
        return std::unexpected(invalidRequest("status must be active or paused"));
      }
      change.paused = member == "paused";
    } else if (name == "description") {
      if (!member.is_null() && (!member.is_string() || member.get_ref<const std::string&>().size() >
                                                           kMaxDescriptionBytes)) {
        return std::unexpected(invalidRequest("description must be text of at most 512 bytes"));
      }
      // A null gives a set outer optional around an empty one, which clears the stored text.
      change.description =
          member.is_null() ? std::nullopt : std::optional(member.get<std::string>());
    } else {
      // Unknown names are refused, not ignored, so a misspelled field cannot look like a change
      // that took effect.
      return std::unexpected(invalidRequest("unknown field " + quotedId(name),
                                            creating
                                                ? "an endpoint takes url, events and description"
                                                : "an update takes url, events, status and "
                                                  "description"));
    }
  }
  // An update may leave the url out, and even an empty object is a valid update.
  if (creating && !change.url) return std::unexpected(invalidRequest("url is required"));
  // The last check, so a body refused for another reason costs no name lookup. An update that
  // leaves the url alone skips it.
  if (change.url) {
    // Resolved before the store is locked: a slow name server must not stall other calls.
    auto resolved = resolveWebhookUrl(*change.url, state.deliveryRules.allowLoopback,
                                      state.deliveryRules.resolve);
    if (!resolved) {
      return std::unexpected(
          invalidRequest("url must be HTTPS on a public host", resolved.error().reason));
    }
  }
  return change;
}

// Shared by the list and the single replies. It writes no more of the signing secret than its
// prefix; the full secret goes out through endpointReply alone.
void writeEndpoint(JsonWriter& out, const Endpoint& endpoint, Seconds now) {
  out.beginObject(endpoint.id);
  out.key("id").string(endpoint.id);
  out.key("url").string(endpoint.url);
  out.optionalKey("events");
  // A null tells the reader that the endpoint takes every type, as it does in a request.
  if (endpoint.events) {
    out.beginArray();
    for (const std::string& type : *endpoint.events) out.string(type);
    out.endArray();
  } else {
    out.null();
  }
  out.optionalKey("description").stringOrNull(endpoint.description);
  out.key("status").string(endpoint.paused ? "paused" : "active");
  out.optionalKey("signing_secret_prefix")
      .stringOrNull(endpoint.secret.empty()
                        ? std::nullopt
                        : std::optional(endpoint.secret.substr(0, kSecretPrefixChars)));
  // Worked out once so that the two keys below agree: an expiry is written only while the replaced
  // secret is still in its overlap.
  bool overlap = endpoint.overlapRunning(now);
  out.key("secondary_active").boolean(overlap);
  out.optionalKey("secondary_expires_at")
      .timeOrNull(overlap ? std::optional(endpoint.previousUntil) : std::nullopt);
  out.key("created_at").time(endpoint.createdAt);
  out.key("updated_at").time(endpoint.updatedAt);
  out.endObject();
}

Reply endpointReply(const Call& call, const Endpoint& endpoint, Seconds now,
                    const std::string* secret = nullptr) {
  JsonWriter out = call.writer();
  out.beginObject().key("endpoint");
  writeEndpoint(out, endpoint, now);
  // Passed by createEndpoint and rotateSecret alone, the two calls that make a secret. It is
  // written beside the endpoint object, not inside it.
  if (secret) out.key("signing_secret").string(*secret);
  return okText(out.endObject().take());
}

Reply createEndpoint(State& state, const Call& call) {
  auto change = readChange(state, call, true);
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    if (!change) return change.error();
    Endpoint endpoint;
    endpoint.id = "we_" + randomToken(24);
    endpoint.workspace = workspace;
    // readChange was told this is a create and refuses a body without a url, so the value is
    // there.
    endpoint.url = *change->url;
    // Unwraps one level: a null assigns the inner empty optional, and an absent field leaves the
    // endpoint's default.
    if (change->events) endpoint.events = *change->events;
    if (change->description) endpoint.description = *change->description;
    endpoint.secret = newSecret();
    endpoint.createdAt = endpoint.updatedAt = state.now();
    // The ids are random, so this number is what records the order of creation; the endpoint list
    // and the stats sort by it.
    endpoint.seq = data.webhooks.nextSeq++;
    // Kept for the map key and the audit entry, because the endpoint is moved from on the next
    // line.
    std::string id = endpoint.id;
    Endpoint& stored = data.webhooks.endpoints.emplace(id, std::move(endpoint)).first->second;
    recordAudit(data, call, state.now(), workspace, "webhook.created", id);
    return endpointReply(call, stored, state.now(), &stored.secret);
  });
}

Reply listEndpoints(const State& state, const Call& call) {
  return inWorkspace(state.store, call, [&](const StoreData& data, const std::string& workspace) {
    // Pointers into the store, so the reply is written inside the callback, while they are still
    // valid.
    std::vector<const Endpoint*> live;
    for (const auto& [id, endpoint] : data.webhooks.endpoints) {
      if (endpoint.workspace == workspace && !endpoint.deleted) live.push_back(&endpoint);
    }
    std::ranges::sort(live, [](const Endpoint* a, const Endpoint* b) { return a->seq < b->seq; });
    JsonWriter out = call.writer();
    out.beginObject().key("endpoints").beginArray();
    for (const Endpoint* endpoint : live) writeEndpoint(out, *endpoint, state.now());
    return okText(out.endArray().endObject().take());
  });
}

Reply getEndpoint(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    // The last argument asks for live endpoints only, so a deleted one is answered as not found.
    Endpoint* endpoint = endpointOf(data, workspace, id, true);
    if (!endpoint) return endpointNotFound(id);
    return endpointReply(call, *endpoint, state.now());
  });
}

Reply updateEndpoint(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  // Done outside the store because of the name lookup, though the result is looked at only after
  // the endpoint is found: an unknown id gets its 404 even when the body is bad too.
  auto change = readChange(state, call, false);
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    Endpoint* endpoint = endpointOf(data, workspace, id, true);
    if (!endpoint) return endpointNotFound(id);
    if (!change) return change.error();
    if (change->url) endpoint->url = *change->url;
    // Assigns the inner optional, so a null in the request puts the endpoint back to every type.
    if (change->events) endpoint->events = *change->events;
    if (change->paused) endpoint->paused = *change->paused;
    if (change->description) endpoint->description = *change->description;
    // Moves on every accepted update, including one that names no field, and the audit entry is
    // written likewise.
    endpoint->updatedAt = state.now();
    recordAudit(data, call, state.now(), workspace, "webhook.updated", endpoint->id);
    return endpointReply(call, *endpoint, state.now());
  });
}

Reply deleteEndpoint(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    // Deleted endpoints are found here as well, which makes a repeated delete harmless: it skips
    // the block below, writes no second audit entry and gives the same answer.
    Endpoint* found = endpointOf(data, workspace, id, false);
    if (!found) return endpointNotFound(id);
    Endpoint& endpoint = *found;
    if (!endpoint.deleted) {
      endpoint.deleted = true;
      // The signing material goes; the id and the history stay.
      std::string().swap(endpoint.secret);
      // Swapping with an empty temporary gives up the string's storage, which clear() would keep.
      std::string().swap(endpoint.previousSecret);
      endpoint.updatedAt = state.now();
      // Delivery rows keep time in milliseconds, unlike the endpoint's own seconds.
      std::int64_t now = nowMillis(state);
      for (const auto& [at, row] : endpoint.log) {
        // The log row serves here to give the id; the delivery that is changed is fetched from the
        // store's table.
        Delivery& delivery = data.webhooks.deliveries.at(row->id);
        // Unfinished deliveries are closed because the secret that would sign them is gone.
        // Delivered, failed and dead-lettered rows keep their status, so the stats route still
        // counts them.
        if (delivery.status == DeliveryStatus::Pending ||
            delivery.status == DeliveryStatus::Retrying) {
          delivery.status = DeliveryStatus::Failed;
          // Cleared together with the status, so that no retry time is left on a failed row.
          delivery.nextRetryAt = 0;
          delivery.lastError = "the endpoint was deleted";
          delivery.updatedAt = now;
          // The endpoint's running tally has to move with each row that is turned to failed, or
          // the two would disagree.
          ++endpoint.counts.failed;
        }
      }
      recordAudit(data, call, state.now(), workspace, "webhook.deleted", endpoint.id);
    }
    JsonWriter out = call.writer();
    out.beginObject().key("deleted").boolean(true).key("id").string(endpoint.id);
    return okText(out.endObject().take());
  });
}

Reply rotateSecret(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    Endpoint* endpoint = endpointOf(data, workspace, id, true);
    if (!endpoint) return endpointNotFound(id);
    // Only the secret being replaced keeps signing: one rotated out earlier stops now.
    endpoint->previousSecret = std::exchange(endpoint->secret, newSecret());
    // A secret replaced at noon stays valid until noon the next day. If the endpoint is rotated
    // again at 13:00, the secret made at noon takes the single previous slot until 13:00 the next
    // day, and the older one is dropped at once.
    endpoint->previousUntil = state.now() + kOverlap;
    endpoint->updatedAt = state.now();
    recordAudit(data, call, state.now(), workspace, "webhook.secret_rotated", endpoint->id);
    // The full new secret is in this reply; later reads show its prefix.
    return endpointReply(call, *endpoint, state.now(), &endpoint->secret);
  });
}

Reply testEndpoint(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    Endpoint* endpoint = endpointOf(data, workspace, id, true);
    if (!endpoint) return endpointNotFound(id);
    std::string payload = safeDump({{"test",
                                     {{"message", "This is a test event from LarkSpan."},
                                      {"tenant", workspace},
                                      {"nonce", randomToken(16)}}}});
    // Asked for by name, so it goes even to a paused endpoint or one not subscribed to it.
    Emitted emitted = emitEvent(data, state, workspace, "test.event", payload, endpoint);
    // The event is emitted for this one endpoint, so the first delivery id is the one to report.
    // The caller can follow the delivery by it.
    JsonWriter out = call.writer();
    out.beginObject().key("delivery_id").string(emitted.deliveryIds.front());
    return okText(out.endObject().take());
  });
}

const RouteFamily kWebhookRoutes("webhooks",
                                 {
                                     {"POST", "/v1/webhooks", Access::Key, createEndpoint},
                                     {"GET", "/v1/webhooks", Access::Key, listEndpoints},
                                     {"GET", "/v1/webhooks/:id", Access::Key, getEndpoint},
                                     {"PATCH", "/v1/webhooks/:id", Access::Key, updateEndpoint},
                                     {"DELETE", "/v1/webhooks/:id", Access::Key, deleteEndpoint},
                                     {"POST", "/v1/webhooks/:id/rotate", Access::Key, rotateSecret},
                                     {"POST", "/v1/webhooks/:id/test", Access::Key, testEndpoint},
                                 });

}  // namespace

// The one lookup behind every route that takes an endpoint id. An endpoint of another workspace
// gives null just as a missing one does, so the caller cannot tell them apart. With `live` false,
// deleted endpoints are returned too. The pointer leads into the store, so it is to be used inside
// the callback that holds the data.
Endpoint* endpointOf(StoreData& data, std::string_view workspace, std::string_view id, bool live) {
  auto found = data.webhooks.endpoints.find(id);
  if (found == data.webhooks.endpoints.end() || found->second.workspace != workspace ||
      (live && found->second.deleted)) {
    return nullptr;
  }
  return &found->second;
}

// One answer for an unknown id, another workspace's endpoint and, where live ones are asked for, a
// deleted one.
Reply endpointNotFound(std::string_view id) {
  return fail(404, "endpoint_not_found", "no endpoint " + quotedId(id) + " in this workspace");
}

}  // namespace gateway
