// The client, its options and call options.
#include "larkspan/client.hpp"

#include <random>

#include "calls.hpp"
#include "larkspan/text.hpp"
#include "urls.hpp"

namespace larkspan {

namespace {

std::int64_t systemRandom(std::int64_t max) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(0, max)(gen);
}

}  // namespace

// ---- Options ----------------------------------------------------------------------------

Option WithTenant(std::string tenant) {
  return [tenant = std::move(tenant)](Client& c) -> Err {
    if (hasControl(tenant)) {
      return newError("larkspan: WithTenant: value holds a control character");
    }
    c.tenant_ = tenant;
    return nullptr;
  };
}

Option WithBaseURL(std::string url) {
  return [url = std::move(url)](Client& c) -> Err {
    std::string_view trimmed = url;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    auto parsed = parseBaseURL(trimmed);
    // A password in the URL is masked in every message.
    const std::string shown = redactURL(url);
    if (!parsed) return errorf("larkspan: invalid base URL %q: %w", {shown, parsed.error()});
    if (parsed->scheme.empty() || parsed->host.empty()) {
      return errorf("larkspan: invalid base URL %q: scheme and host are required", {shown});
    }
    c.baseURL_ = std::string(trimmed);
    c.basePath_ = parsed->path;
    return nullptr;
  };
}

Option WithTimeout(Duration timeout) {
  return [timeout](Client& c) -> Err {
    if (timeout.count() < 0)
      return newError("larkspan: WithTimeout: duration must not be negative");
    c.timeout_ = timeout;
    return nullptr;
  };
}

Option WithUserAgent(std::string userAgent) {
  return [userAgent = std::move(userAgent)](Client& c) -> Err {
    if (trimSpace(userAgent).empty()) {
      return newError("larkspan: WithUserAgent: value must not be empty");
    }
    if (hasControl(userAgent)) {
      return newError("larkspan: WithUserAgent: value holds a control character");
    }
    c.userAgent_ = userAgent;
    return nullptr;
  };
}

Option WithTransport(std::shared_ptr<Transport> transport) {
  return [transport = std::move(transport)](Client& c) -> Err {
    if (!transport) return newError("larkspan: WithTransport: transport must not be null");
    c.httpClient_ = transport;
    return nullptr;
  };
}

Option WithMaxRetries(int retries) {
  return [retries](Client& c) -> Err {
    if (retries < 0) return newError("larkspan: WithMaxRetries: count must not be negative");
    c.maxRetries_ = retries;
    return nullptr;
  };
}

Option WithSleep(SleepFunc sleep) {
  return [sleep = std::move(sleep)](Client& c) -> Err {
    if (sleep) c.sleep_ = sleep;
    return nullptr;
  };
}

Option WithClock(NowFunc now) {
  return [now = std::move(now)](Client& c) -> Err {
    if (now) c.now_ = now;
    return nullptr;
  };
}

Option WithRandom(RandomFunc random) {
  return [random = std::move(random)](Client& c) -> Err {
    if (random) c.random_ = random;
    return nullptr;
  };
}

// ---- Call options -------------------------------------------------------------------------

CallOption IncludeTest() {
  return [](callOptions& o) { o.includeTest = true; };
}

CallOption ThreadPage(int limit, std::string cursor) {
  return [limit, cursor = std::move(cursor)](callOptions& o) {
    o.threadLimit = limit;
    o.threadCursor = cursor;
  };
}

CallOption Force() {
  return [](callOptions& o) { o.force = true; };
}

CallOption ForTenant(std::string tenant) {
  return [tenant = std::move(tenant)](callOptions& o) { o.tenant = tenant; };
}

callOptions applyCallOptions(const std::vector<CallOption>& opts) {
  callOptions o;
  for (const auto& opt : opts) {
    if (opt) opt(o);
  }
  return o;
}

// ---- The client -----------------------------------------------------------------------------

Result<std::unique_ptr<Client>> Client::New(std::string apiKey, std::vector<Option> opts) {
  if (trimSpace(apiKey).empty()) return fail(newError("larkspan: an API key is required"));
  // The key goes into a header, where CR or LF would start a header of the sender's choosing.
  // The message never shows the key.
  if (hasControl(apiKey)) {
    return fail(newError("larkspan: the API key holds a control character"));
  }
  std::unique_ptr<Client> c(new Client());
  c->apiKey_ = std::move(apiKey);
  c->baseURL_ = std::string(kDefaultBaseURL);
  c->userAgent_ = "LarkSpan/" + std::string(kLibraryVersion) + " (Quorv; cpp)";
  c->sleep_ = sleepContext;
  c->now_ = timeNow;
  c->random_ = systemRandom;
  for (const auto& opt : opts) {
    if (!opt) continue;
    if (Err e = opt(*c)) return fail(e);
  }
  // The HTTP stack is loaded only now, by programs that talk to the gateway.
  if (!c->httpClient_) c->httpClient_ = newCurlTransport();
  return c;
}

std::string Client::BaseURL() const {
  return baseURL_;
}

Result<Ping> Client::Ping(const Context& ctx) const {
  // The one call that names no tenant.
  return record<larkspan::Ping>(*this, ctx, getAt("/v1/ping", {}));
}

}  // namespace larkspan
