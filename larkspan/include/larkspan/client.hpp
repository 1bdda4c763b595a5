// The client of the gateway's /v1 API: credentials, settings and the request pipeline that every
// service call goes through (authentication, retries, envelope decoding).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/context.hpp"
#include "larkspan/conversations.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/json.hpp"
#include "larkspan/messages.hpp"
#include "larkspan/timetext.hpp"
#include "larkspan/transport.hpp"
#include "larkspan/version.hpp"

namespace larkspan {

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
class JsonValue;  // a value of a parsed answer, for the services' decoders
class query;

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

enum class retryMode { retryNever = 0, retryRateLimited = 1, retryIdempotent = 2 };

class Client {
 public:
  // Fails when the key is blank or an option fails.
  static Result<std::unique_ptr<Client>> New(std::string apiKey, std::vector<Option> opts = {});

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<larkspan::Ping> Ping(const Context& ctx) const;
  std::string BaseURL() const;

  MessagesService Messages{this};
  ConversationsService Conversations{this};

  // ---- For the services ----
  using Decoder = std::function<Err(JsonValue&)>;
  // One call of the pipeline: the route path arrives built (ids escaped); `into` decodes the
  // answer's data when present.
  Err do_(const Context& ctx, std::string_view method, std::string_view path, const query* q,
          retryMode mode, const Encodable* body, const Decoder* into) const;
  Err get(const Context& ctx, std::string_view path, const query* q, const Decoder* into) const;
  Err post(const Context& ctx, std::string_view path, const query* q, retryMode mode,
           const Encodable* body, const Decoder* into) const;
  Err patch(const Context& ctx, std::string_view path, const query* q, const Encodable* body,
            const Decoder* into) const;
  Err delete_(const Context& ctx, std::string_view path, const query* q,
              const Decoder* into) const;
  const std::string& tenant() const { return tenant_; }
  Time now() const { return now_(); }
  Err sleep(const Context& ctx, Duration d) const { return sleep_(ctx, d); }

 private:
  Client() = default;
  friend Option WithTenant(std::string);
  friend Option WithBaseURL(std::string);
  friend Option WithTimeout(Duration);
  friend Option WithUserAgent(std::string);
  friend Option WithTransport(std::shared_ptr<Transport>);
  friend Option WithMaxRetries(int);
  friend Option WithSleep(SleepFunc);
  friend Option WithClock(NowFunc);
  friend Option WithRandom(RandomFunc);
  struct Attempt;
  Result<HttpResponse> attempt(const Context& ctx, std::string_view method,
                               const std::string& url, std::string_view body) const;
  Duration backoff(int retry) const;

  std::string apiKey_;
  std::string baseURL_;      // without trailing "/"
  std::string basePath_;     // the base URL's path prefix
  std::shared_ptr<Transport> httpClient_;
  Duration timeout_ = std::chrono::seconds(30);
  int maxRetries_ = 2;
  std::string userAgent_;
  std::string tenant_;
  SleepFunc sleep_;
  NowFunc now_;
  RandomFunc random_;
};

// The pipeline's pieces, exposed for their tests.
Duration retryAfter(std::string_view value, const Time& now);
Err sleepContext(const Context& ctx, Duration d);
std::string requestIDOf(const Headers& h);
// An id as one path segment: "/" becomes %2F and "#" %23, so an id can never change the route.
std::string pathEscape(std::string_view id);

}  // namespace larkspan
