// The request pipeline behind every service call, for the library's own sources. A call is
// prepared once (body encoded, URL built), then sent attempt by attempt: each attempt's result
// is classified (the error, whether it is transient, the delay the server asked for), and the
// loop asks the call's retry mode and the client's retry budget whether to go on, sleeping
// through the client's injected sleeper so that tests see the exact delays.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "larkspan/client.hpp"
#include "larkspan/json.hpp"

namespace larkspan {

class JsonValue;  // decode.hpp: a value of a parsed answer
class query;

// Whether a failed call may be sent again.
enum class retryMode {
  retryNever = 0,        // the call changes something and the server may have acted
  retryRateLimited = 1,  // only a 429, which the server refused before acting
  retryIdempotent = 2,   // any transient failure
};

// Decodes the answer's data (present only when the call succeeded).
using Decoder = std::function<Err(JsonValue&)>;

// How a failed attempt may be repeated.
enum class transience {
  none,         // final: sending it again gives the same answer
  rateLimited,  // the server refused before acting (429)
  failed,       // a 5xx or a broken exchange: the server may have acted
};

// What one attempt came to.
struct outcome {
  Err err;  // null: the call succeeded
  transience kind = transience::none;
  Duration serverDelay{};  // what Retry-After asked for; 0: the backoff chooses
};

// Whether the call's mode allows another attempt after this kind of failure.
bool mayRetry(retryMode mode, transience kind);

// One call's description. The per-call options change how this call only is sent.
struct call {
  std::string_view method;
  std::string_view path;  // the route under the base URL, ids escaped
  const query* q = nullptr;
  retryMode mode = retryMode::retryNever;
  const Encodable* body = nullptr;
  const Decoder* into = nullptr;

  // An absolute URL used instead of the base URL and path, for endpoints that are not the
  // gateway's (a storage endpoint): the API key is never sent there.
  std::string absoluteURL;
  // A body streamed from its source (never held whole) instead of `body`.
  const BodySource* stream = nullptr;
  std::string_view contentType;  // of the streamed body
  // Replaces the client's per-attempt timeout for this call (unset: the client's).
  std::optional<Duration> timeout;
  // A cap on the answer's body for this call (0: the transport's own bound).
  std::size_t maxAnswer = 0;
  // A longer answer is cut at maxAnswer instead of refused.
  bool cutAnswer = false;
  // When set, the answer is handed over here as received, whatever its status, and the call
  // succeeds: an endpoint that is not the gateway's answers in its own format.
  HttpResponse* rawAnswer = nullptr;
};

// What a client is made of: its settings, its transport, its clock and sleeper. Options edit
// it while New builds the client; afterwards it is read-only.
struct Client::State {
  std::string apiKey;
  std::string baseURL;   // without trailing "/"
  std::string basePath;  // the base URL's path prefix
  std::shared_ptr<Transport> httpClient;
  Duration timeout = std::chrono::seconds(30);
  int maxRetries = 2;
  std::string userAgent;
  std::string tenant;
  SleepFunc sleep;
  NowFunc now;
  RandomFunc random;

  static State& of(Client& c) { return *c.state_; }
  static const State& of(const Client& c) { return *c.state_; }
};

// The client's pipeline, reached by the services through this accessor so that none of it is
// part of the client's public face.
class pipeline {
 public:
  explicit pipeline(const Client& c) : c_(Client::State::of(c)) {}

  Err run(const Context& ctx, const call& cl) const;

  Err do_(const Context& ctx, std::string_view method, std::string_view path, const query* q,
          retryMode mode, const Encodable* body, const Decoder* into) const;
  Err get(const Context& ctx, std::string_view path, const query* q, const Decoder* into) const;
  Err post(const Context& ctx, std::string_view path, const query* q, retryMode mode,
           const Encodable* body, const Decoder* into) const;
  Err patch(const Context& ctx, std::string_view path, const query* q, const Encodable* body,
            const Decoder* into) const;
  Err delete_(const Context& ctx, std::string_view path, const query* q, const Decoder* into) const;

  const std::string& tenant() const { return c_.tenant; }
  Duration timeout() const { return c_.timeout; }
  Time now() const { return c_.now(); }
  Err sleep(const Context& ctx, Duration d) const { return c_.sleep(ctx, d); }

 private:
  Result<HttpResponse> attempt(const Context& ctx, const call& cl, const std::string& url,
                               std::string_view payload) const;
  Duration backoff(int retry) const;

  const Client::State& c_;
};

// The error object of an answer that is an envelope carrying one; nullopt for any other body.
// For answers read raw (rawAnswer) that may still speak the gateway's format.
std::optional<Failure> envelopeFailure(std::string_view body);

// The pipeline's pieces, exposed for their tests.
Duration retryAfter(std::string_view value, const Time& now);
std::string requestIDOf(const Headers& h);
Err sleepContext(const Context& ctx, Duration d);

}  // namespace larkspan
