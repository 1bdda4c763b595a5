// Webhook signatures: what the gateway puts in the LarkSpan-Signature header of every delivery,
// so that a receiver holding the endpoint's signing secret can prove where a delivery came from.
// Everything here works offline and needs no Client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"
#include "larkspan/timetext.hpp"
#include "larkspan/types.hpp"

namespace LARKSPAN_API larkspan {

// The header that carries a delivery's signing time and signatures: "t=<unix seconds>,v1=<hex>"
// with one v1 per secret that signs (two during a rotation's overlap).
inline constexpr std::string_view kSignatureHeader = "LarkSpan-Signature";

// A v1 signature: HMAC-SHA256 keyed with the secret's bytes (its prefix included) over the
// timestamp in decimal, ".", and the body's exact bytes, as 64 lower-case hexadecimal digits.
// The HMAC is libcrypto's (OpenSSL 3), loaded on the first signature; the only failure is that
// it cannot be loaded (the error names the package to install), or a secret of 2 GiB or more.
Result<std::string> Sign(std::string_view secret, std::int64_t timestamp, std::string_view body);

// The value of the signature header for a body signed at `timestamp` with each secret in turn:
// "t=<timestamp>,v1=<signature>[,v1=<signature>...]", as the gateway sends it.
Result<std::string> SignatureHeaderValue(std::int64_t timestamp, std::string_view body,
                                         const std::vector<std::string>& secrets);

// ---- Verifying a delivery ------------------------------------------------------------------

// A request's headers: each name with its values in order. Lookups ignore letter case.
using WebhookHeaders = std::map<std::string, std::vector<std::string>>;

// The settings of one verification (the tolerance, 5 minutes by default, and the clock, the
// system's by default), which only the options below change.
struct verifyOptions;

// One change to the settings; an empty one is skipped.
using VerifyOption = std::function<void(verifyOptions&)>;

// Sets the tolerance as given: zero accepts only the same second, a negative one rejects all.
VerifyOption WithTolerance(Duration tolerance);
// Replaces the clock that freshness is judged by.
VerifyOption WithNow(std::function<Time()> now);

// ---- Events ------------------------------------------------------------------------------

// "message.received", "message.sent", "message.failed", "test.event", "account.connected",
// "account.disconnected" or "participant.updated"; other values parse too.
using EventType = std::string;

struct EventAccountRef {
  std::string ExternalID;
  std::optional<std::string> Handle;
};

struct EventParticipantRef {
  std::string ID;
};

struct EventMessage {
  std::string ID;
  std::string ConversationID;
  std::string Tenant;
  std::string Platform;
  MessageDirection Direction;
  std::optional<std::string> Text;
  std::vector<std::string> Attachments;  // each the exact JSON text of one attachment
  std::optional<larkspan::ReplyTo> ReplyTo;
  Time Timestamp;
  EventAccountRef Account;
  EventParticipantRef Participant;
  std::string Raw;  // the platform's message as exact JSON text; empty when absent
};

struct EventFailure {
  std::string ConversationID;
  std::string Tenant;
  std::string Reason;
};

struct EventTest {
  std::string Message;
  std::string Tenant;
  std::string Nonce;
};

struct EventAccount {
  std::string ExternalID;
  std::string Platform;
  std::string Tenant;
  std::optional<std::string> Handle;
};

struct EventParticipant {
  std::string ID;
  std::string ConversationID;
  std::string Tenant;
  std::string Platform;
  EventAccountRef Account;
  std::optional<std::string> Name;
  std::optional<std::string> Username;
  std::optional<std::string> Picture;
};

// The body of a delivery. The payload stays undecoded until an accessor reads it.
struct Event {
  std::string ID;
  EventType Type;
  std::int64_t Created = 0;  // Unix seconds
  std::string Data;          // exact JSON text of `data`; empty when the body had none

  Time CreatedTime() const;
  // Each accessor refuses an event of a type that does not carry its payload. Every failure
  // wraps ErrInvalidEventPayload.
  Result<EventMessage> Message() const;
  Result<EventFailure> Failure() const;
  Result<EventTest> Test() const;
  Result<EventAccount> Account() const;
  Result<EventParticipant> Participant() const;
};

// Decodes a delivery body; failures wrap ErrInvalidEventPayload.
Result<Event> ParseEvent(std::string_view body);

// Proves that `body` was signed with `secret` within the tolerance and returns its event.
// Failures of the proof wrap ErrSignatureVerification; a proven body that is no event fails
// as ParseEvent does. `headers` may be null.
Result<Event> VerifyWebhook(std::string_view body, const WebhookHeaders* headers,
                            std::string_view secret, const std::vector<VerifyOption>& options = {});
// VerifyWebhook for a body the caller hands over: the event is read where the body lies instead
// of in a copy of the whole body. Afterwards `body` is valid but unspecified.
Result<Event> VerifyWebhookInPlace(std::string&& body, const WebhookHeaders* headers,
                                   std::string_view secret,
                                   const std::vector<VerifyOption>& options = {});

// Bytes that VerifyWebhookAt may read behind a body's end.
inline constexpr std::size_t kBodyPadding = 64;

// An event read where its body lies: Event.Data stays empty, and Data views the exact JSON text
// of the event's data inside the body (empty when the event has none), valid while the body is.
struct EventInBody {
  larkspan::Event Event;
  std::string_view Data;
};

// VerifyWebhook for a body that stays in the caller's memory, readable for `capacity` bytes from
// its start, which must reach kBodyPadding bytes past its end. The event is read where the body
// lies and its data is not copied out.
Result<EventInBody> VerifyWebhookAt(std::string_view body, std::size_t capacity,
                                    const WebhookHeaders* headers, std::string_view secret,
                                    const std::vector<VerifyOption>& options = {});

}  // namespace larkspan
