// The client of the gateway's /v1 API: credentials, settings and the services. Every service call
// goes through the client's request pipeline (authentication, retries, envelope decoding), which
// lives behind the library's sources with the client's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "larkspan/accounts.hpp"
#include "larkspan/attachments.hpp"
#include "larkspan/audit.hpp"
#include "larkspan/call_options.hpp"
#include "larkspan/context.hpp"
#include "larkspan/conversations.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"
#include "larkspan/json.hpp"
#include "larkspan/keys.hpp"
#include "larkspan/messages.hpp"
#include "larkspan/realtime.hpp"
#include "larkspan/stats.hpp"
#include "larkspan/timetext.hpp"
#include "larkspan/transport.hpp"
#include "larkspan/version.hpp"
#include "larkspan/webhooks.hpp"

namespace LARKSPAN_API larkspan {

inline constexpr std::string_view kDefaultBaseURL = "https://api.larkspan.dev";
inline constexpr std::string_view kLibraryVersion = LARKSPAN_VERSION;

// What GET /v1/ping answers: the gateway's name, version and clock.
struct Ping {
  std::string Name;
  std::string Version;
  larkspan::Time Time;
};
void encode(Encoder& e, const Ping& p);

class Client;

// Edits a client under construction; may fail.
using Option = std::function<Err(Client&)>;

Option WithTenant(std::string tenant);
Option WithBaseURL(std::string url);
Option WithTimeout(Duration timeout);
Option WithUserAgent(std::string userAgent);
// Replaceable parts, for tests and for callers with their own needs.
Option WithTransport(std::shared_ptr<Transport> transport);
Option WithMaxRetries(int retries);
// The wait between attempts (and in the poll loops): returns the context's error when it ended
// first.
using SleepFunc = std::function<Err(const Context&, Duration)>;
Option WithSleep(SleepFunc sleep);
using NowFunc = std::function<Time()>;
Option WithClock(NowFunc now);
// A uniform random number from 0 to max inclusive (the backoff jitter).
using RandomFunc = std::function<std::int64_t(std::int64_t max)>;
Option WithRandom(RandomFunc random);

class Client {
 public:
  // Fails when the key is blank or an option fails.
  static Result<std::unique_ptr<Client>> New(std::string apiKey, std::vector<Option> opts = {});

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  Result<larkspan::Ping> Ping(const Context& ctx) const;
  std::string BaseURL() const;

  KeysService Keys{this};
  MessagesService Messages{this};
  ConversationsService Conversations{this};
  AttachmentsService Attachments{this};
  WebhooksService Webhooks{this};
  AccountsService Accounts{this};
  AuditService Audit{this};
  StatsService Stats{this};
  RealtimeService Realtime{this};

  // The client's settings, transport, clock and sleeper: the library's own, opaque here.
  struct State;

 private:
  Client();
  std::unique_ptr<State> state_;
};

}  // namespace larkspan
