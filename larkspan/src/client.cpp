// The client, its options and call options.
#include "larkspan/client.hpp"

#include <random>

#include "calls.hpp"
#include "larkspan/private/text.hpp"
#include "options.hpp"
#include "urls.hpp"

namespace larkspan {

namespace {

// Each thread seeds a generator of its own once, so concurrent callers need no lock. Both ends are
// included: a max of 3 gives 0, 1, 2 or 3. A negative max breaks the distribution's precondition.
std::int64_t systemRandom(std::int64_t max) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(0, max)(gen);
}

}  // namespace

// ---- Options ----------------------------------------------------------------------------

Option WithTenant(std::string tenant) {
  // The check runs when Client::New applies the option, not here, so a bad value shows up as the
  // error of New. The value is copied into the client, not moved, which leaves the option usable
  // for another client.
  return [tenant = std::move(tenant)](Client& c) -> Err {
    if (hasControl(tenant)) {
      return newError("larkspan: WithTenant: value holds a control character");
    }
    Client::State::of(c).tenant = tenant;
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
    Client::State::of(c).baseURL = std::string(trimmed);
    // The path is parsed from the trimmed text, so it agrees with the stored base URL.
    Client::State::of(c).basePath = parsed->path;
    return nullptr;
  };
}

Option WithTimeout(Duration timeout) {
  return [timeout](Client& c) -> Err {
    // Zero passes; only a negative duration is refused.
    if (timeout.count() < 0)
      return newError("larkspan: WithTimeout: duration must not be negative");
    Client::State::of(c).timeout = timeout;
    return nullptr;
  };
}

Option WithUserAgent(std::string userAgent) {
  return [userAgent = std::move(userAgent)](Client& c) -> Err {
    // Trimming serves the test alone: a value of nothing but spaces is refused, any other is
    // stored with its spaces as given.
    if (trimSpace(userAgent).empty()) {
      return newError("larkspan: WithUserAgent: value must not be empty");
    }
    if (hasControl(userAgent)) {
      return newError("larkspan: WithUserAgent: value holds a control character");
    }
    Client::State::of(c).userAgent = userAgent;
    return nullptr;
  };
}

Option WithTransport(std::shared_ptr<Transport> transport) {
  return [transport = std::move(transport)](Client& c) -> Err {
    if (!transport) return newError("larkspan: WithTransport: transport must not be null");
    Client::State::of(c).httpClient = transport;
    return nullptr;
  };
}

Option WithMaxRetries(int retries) {
  return [retries](Client& c) -> Err {
    // Zero is accepted and stored like any other count.
    if (retries < 0) return newError("larkspan: WithMaxRetries: count must not be negative");
    Client::State::of(c).maxRetries = retries;
    return nullptr;
  };
}

Option WithSleep(SleepFunc sleep) {
  return [sleep = std::move(sleep)](Client& c) -> Err {
    // An empty function is skipped without an error, which leaves the default that New set before
    // the options ran. WithClock and WithRandom do the same.
    if (sleep) Client::State::of(c).sleep = sleep;
    return nullptr;
  };
}

Option WithClock(NowFunc now) {
  return [now = std::move(now)](Client& c) -> Err {
    if (now) Client::State::of(c).now = now;
    return nullptr;
  };
}

Option WithRandom(RandomFunc random) {
  return [random = std::move(random)](Client& c) -> Err {
    if (random) Client::State::of(c).random = random;
    return nullptr;
  };
}

// ---- Call and walk options --------------------------------------------------------------

CallOption IncludeTest() {
  return [](callOptions& o) { o.includeTest = true; };
}

CallOption ThreadPage(int limit, std::string cursor) {
  // Sets both fields at once, so a later ThreadPage replaces the limit as well as the cursor of an
  // earlier one.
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

IterOption MaxItems(int n) {
  return [n](iterOptions& o) {
    o.maxItems = n;
    // The flag tells an explicit MaxItems(0) from a walk that was given no limit.
    o.maxItemsSet = true;
  };
}

// Applies the options in order to a fresh set, so the last one to set a field wins. WalkThread
// relies on this when it appends a ThreadPage to the caller's options. Empty options are skipped.
callOptions applyCallOptions(const std::vector<CallOption>& opts) {
  callOptions o;
  for (const auto& opt : opts) {
    if (opt) opt(o);
  }
  return o;
}

// ---- The client -----------------------------------------------------------------------------

Result<std::unique_ptr<Client>> Client::New(std::string apiKey, std::vector<Option> opts) {
  // The trimmed copy is only tested; the key itself is stored untrimmed.
  if (trimSpace(apiKey).empty()) return fail(newError("larkspan: an API key is required"));
  // The key goes into a header, where CR or LF would start a header of the sender's choosing.
  // The message never shows the key.
  if (hasControl(apiKey)) {
    return fail(newError("larkspan: the API key holds a control character"));
  }
  std::unique_ptr<Client> c(new Client());
  State& s = *c->state_;
  s.apiKey = std::move(apiKey);
  // The defaults must be in place before the options run, or they would overwrite what the caller
  // chose.
  s.baseURL = std::string(kDefaultBaseURL);
  s.userAgent = "LarkSpan/" + std::string(kLibraryVersion) + " (Quorv; cpp)";
  s.sleep = sleepContext;
  s.now = timeNow;
  s.random = systemRandom;
  for (const auto& opt : opts) {
    if (!opt) continue;
    // The first failing option ends the construction; the half-configured client is destroyed with
    // its pointer and the later options never run.
    if (Err e = opt(*c)) return fail(e);
  }
  // The HTTP stack is loaded only now, by programs that talk to the gateway.
  if (!s.httpClient) s.httpClient = newCurlTransport();
  return c;
}

Client::Client() : state_(std::make_unique<State>()) {}

// Defined here rather than left implicit, because destroying the state through its unique_ptr
// needs the complete type.
Client::~Client() = default;

std::string Client::BaseURL() const {
  // This is the trimmed form, so it can differ from the text given to WithBaseURL by its trailing
  // slashes.
  return state_->baseURL;
}

Result<Ping> Client::Ping(const Context& ctx) const {
  // The one call that names no tenant.
  return record<larkspan::Ping>(*this, ctx, getAt("/v1/ping", {}));
}

}  // namespace larkspan
