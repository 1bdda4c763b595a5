// Webhook endpoints: the HTTPS URLs the gateway POSTs signed events to. Register one (its
// signing secret is shown that once), list, read, change, pause, delete, rotate the secret with
// a 24 hour overlap, and send a test event through the real delivery path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/context.hpp"
#include "larkspan/deliveries.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"
#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"

namespace LARKSPAN_API larkspan {

class Client;

// "active" or "paused"; any other value the gateway returns is kept as it came.
using EndpointStatus = std::string;

struct Endpoint {
  std::string ID;
  std::string URL;
  std::optional<std::vector<std::string>> Events;  // null or empty: every event type
  EndpointStatus Status;
  std::optional<std::string> SigningSecretPrefix;  // a display prefix of the current secret
  bool SecondaryActive = false;                    // a rotation overlap is running
  std::optional<Time> SecondaryExpiresAt;          // when the overlap ends
  Time CreatedAt;
  Time UpdatedAt;
};

// The answer of a registration or rotation: the only time the secret is ever returned.
struct EndpointWithSecret {
  larkspan::Endpoint Endpoint;
  std::string SigningSecret;
};

struct CreateWebhookParams {
  std::string Tenant{};               // selects the tenant; never sent in the body
  std::string URL{};                  // required
  std::vector<std::string> Events{};  // empty: every event type (left out of the body)
};

struct UpdateWebhookParams {
  std::string Tenant{};  // query only
  std::string URL{};     // empty: unchanged
  // Absent: unchanged; present and empty: clear the filter (every event type).
  std::optional<std::vector<std::string>> Events{};
  EndpointStatus Status{};  // empty: unchanged

  // The request body: only the members that were given.
  void body(Encoder& e) const;
};

// The answer of a test: the delivery that carries the test event.
struct TestResult {
  std::string DeliveryID;
};

void encode(Encoder& e, const Endpoint& ep);
void encode(Encoder& e, const EndpointWithSecret& r);
void encode(Encoder& e, const TestResult& r);

class WebhooksService {
 public:
  explicit WebhooksService(const Client* c) : Deliveries(c), c_(c) {}

  // The delivery logs of the endpoints.
  DeliveriesService Deliveries;

  // Never retried: a lost answer may still have registered the endpoint.
  Result<EndpointWithSecret> Create(const Context& ctx, const CreateWebhookParams& params) const;
  // The workspace's live endpoints (deleted ones are not listed); not paginated.
  Result<std::vector<Endpoint>> List(const Context& ctx,
                                     const std::vector<CallOption>& opts = {}) const;
  Result<Endpoint> Get(const Context& ctx, const std::string& id,
                       const std::vector<CallOption>& opts = {}) const;
  Result<Endpoint> Update(const Context& ctx, const std::string& id,
                          const UpdateWebhookParams& params) const;
  // Tombstones the endpoint; a second delete of the same one succeeds.
  Err Delete(const Context& ctx, const std::string& id,
             const std::vector<CallOption>& opts = {}) const;
  // A new secret; the previous one keeps signing for 24 hours.
  Result<EndpointWithSecret> RotateSecret(const Context& ctx, const std::string& id,
                                          const std::vector<CallOption>& opts = {}) const;
  // Queues a test.event; resent only when the gateway refused it as rate limited.
  Result<TestResult> Test(const Context& ctx, const std::string& id,
                          const std::vector<CallOption>& opts = {}) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
