// The webhook records' encode and decode, side by side so that the two readings of a member
// never drift apart.
#include "encode.hpp"
#include "larkspan/webhooks.hpp"
#include "records.hpp"

namespace larkspan {

namespace {

// Writes the list as a JSON array in its own order, so an empty list comes out as []. Callers
// decide what an absent list becomes before they get here.
void strings(Encoder& e, const std::vector<std::string>& items) {
  e.beginArray();
  for (const auto& s : items) e.string(s);
  e.endArray();
}

}  // namespace

// The keys go out in this fixed order. An absent Events or SecondaryExpiresAt still gets its key,
// with null as the value, so a reader of the output can count on both.
void encode(Encoder& e, const Endpoint& ep) {
  e.beginObject();
  put::str(e, "id", ep.ID);
  put::str(e, "url", ep.URL);
  e.key("events");
  // Absent and empty stay apart: no list gives null, a list without items gives [].
  if (ep.Events) {
    strings(e, *ep.Events);
  } else {
    e.null();
  }
  put::str(e, "status", ep.Status);
  put::optStr(e, "signing_secret_prefix", ep.SigningSecretPrefix);
  e.key("secondary_active");
  e.boolean(ep.SecondaryActive);
  e.key("secondary_expires_at");
  if (ep.SecondaryExpiresAt) {
    e.time(*ep.SecondaryExpiresAt);
  } else {
    e.null();
  }
  put::time(e, "created_at", ep.CreatedAt);
  put::time(e, "updated_at", ep.UpdatedAt);
  e.endObject();
}

void encode(Encoder& e, const std::vector<Endpoint>& list) {
  e.beginArray();
  for (const auto& ep : list) encode(e, ep);
  e.endArray();
}

// The secret sits beside the nested endpoint object, which itself carries only
// signing_secret_prefix.
void encode(Encoder& e, const EndpointWithSecret& r) {
  e.beginObject();
  e.key("endpoint");
  encode(e, r.Endpoint);
  put::str(e, "signing_secret", r.SigningSecret);
  e.endObject();
}

void encode(Encoder& e, const TestResult& r) {
  e.beginObject();
  put::str(e, "delivery_id", r.DeliveryID);
  e.endObject();
}

void UpdateWebhookParams::body(Encoder& e) const {
  e.beginObject();
  put::strIf(e, "url", URL);
  if (Events) {
    e.key("events");
    strings(e, *Events);
  }
  put::strIf(e, "status", Status);
  e.endObject();
}

namespace decode {

// Fills ep key by key, in whatever order they arrive. An unknown key returns nullptr, which means
// no error, so extra members do no harm. Nothing here notices a missing key: its field keeps the
// value ep came in with.
Err endpoint(od::value& v, Endpoint& ep) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, ep.ID);
    if (key == "url") return string(f, ep.URL);
    if (key == "events") return list(f, ep.Events, string);
    if (key == "status") return string(f, ep.Status);
    if (key == "signing_secret_prefix") return optString(f, ep.SigningSecretPrefix);
    if (key == "secondary_active") return boolean(f, ep.SecondaryActive);
    if (key == "secondary_expires_at") return optTime(f, ep.SecondaryExpiresAt);
    if (key == "created_at") return time(f, ep.CreatedAt);
    if (key == "updated_at") return time(f, ep.UpdatedAt);
    return nullptr;
  });
}

Err endpointWithSecret(od::value& v, EndpointWithSecret& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    // The nested object goes through the same reader as a plain endpoint, so both accept the same
    // members.
    if (key == "endpoint") return endpoint(f, r.Endpoint);
    if (key == "signing_secret") return string(f, r.SigningSecret);
    return nullptr;
  });
}

Err testResult(od::value& v, TestResult& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "delivery_id") return string(f, r.DeliveryID);
    return nullptr;
  });
}

}  // namespace decode

}  // namespace larkspan
