#include "gateway/server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "gateway/framework/dispatch.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/http/connection.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/seeds/seed.hpp"
#include "gateway/workers/delivery_worker.hpp"

namespace gateway {
namespace {

constexpr int kBacklog = 128;

}  // namespace

struct Gateway::Impl {
  Options options;
  State state;
  Router router;
  Dispatcher dispatcher{router, state};
  std::unique_ptr<HttpServer> server;
  DeliveryWorker worker{state};
  std::thread listener;
  int port = 0;
  bool startCalled = false;

  std::expected<void, std::string> prepare();
  void configure(HttpServer& http);
};

Gateway::Gateway(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.apiKey.empty()) impl_->options.apiKey = newTestKey();
}

Gateway::~Gateway() {
  stop();
}

std::expected<void, std::string> Gateway::Impl::prepare() {
  state.ownKey = options.apiKey;
  state.clock = options.clock;
  state.timer = options.timer;
  state.rules.uploadDelay = options.uploadDelay;
  state.rules.holdTtl = options.holdTtl;
  state.rules.sendsPerMinute = options.sendBudget;
  state.deliveryRules.allowLoopback = options.allowLoopbackWebhooks;
  state.deliveryRules.resolve = options.webhookResolver;
  state.deliveryRules.backoff = options.deliveryBackoff;
  state.deliveryRules.attempts = std::max(1, options.deliveryAttempts);
  state.deliveryRules.timeout = options.deliveryTimeout;
  state.deliveryRules.workers = options.deliveryWorkers;
  state.deliveryRules.summaryScan = options.summaryScanLimit;
  state.deliveryRules.replayScan = options.replayScanBudget;
  state.variety = options.tidy ? Variety() : Variety(options.varietySeed);
  SeedOptions seed;
  seed.name = options.seed;
  seed.workspace = options.tenant;
  // Near the start so that seeded threads fall in every window state; rounded so that runs
  // in the same hour serve the same times.
  seed.base = std::chrono::floor<std::chrono::hours>(state.now());
  seed.largeMessages = options.seedMessages;
  auto seeded = state.store.write([&](StoreData& data) -> std::expected<void, std::string> {
    addKey(data, options.apiKey, options.tenant, "gateway", seed.base);
    if (!options.operatorKey.empty()) addKey(data, options.operatorKey, "", "operator", seed.base);
    return applySeed(seed, data);
  });
  if (!seeded) return seeded;
  addRoutes(router, state);

  std::shared_ptr<const TlsContext> tls;
  if (!options.tlsCert.empty() || !options.tlsKey.empty()) {
    auto loaded = TlsContext::load(options.tlsCert, options.tlsKey);
    if (!loaded) return std::unexpected(loaded.error());
    tls = *loaded;
  }
  ConnectionLimits limits;
  limits.idleTimeout = options.idleTimeout;
  limits.requestTimeout = options.requestTimeout;
  limits.maxConnections = options.maxConnections;
  server = std::make_unique<HttpServer>(std::move(tls), limits,
                                        [this](int status) { return dispatcher.refusal(status); });
  configure(*server);
  return {};
}

void Gateway::Impl::configure(HttpServer& http) {
  http.set_payload_max_length(options.maxBodyBytes);
  // Only what the Keep-Alive header announces; the connection handling keeps the time.
  http.set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(options.idleTimeout).count()));
  // High enough for a whole benchmark run on one connection.
  http.set_keep_alive_max_count(1'000'000);
  // The default also sets SO_REUSEPORT, which would let a second gateway share a fixed port
  // silently instead of failing to start.
  http.set_socket_options([](socket_t sock) {
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  auto handle = [this](const httplib::Request& rq, httplib::Response& rs) {
    dispatcher.handle(rq, rs);
  };
  http.Get(".*", handle);
  http.Post(".*", handle);
  http.Put(".*", handle);
  http.Patch(".*", handle);
  http.Delete(".*", handle);
  http.Options(".*", handle);
  // Routes that read their own body (files posted to storage) answer before the HTTP layer
  // would read the whole body into memory.
  http.set_pre_routing_handler([this](const httplib::Request& rq, httplib::Response& rs) {
    return dispatcher.handleStreamed(rq, rs) ? httplib::Server::HandlerResponse::Handled
                                             : httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_error_handler([this](const httplib::Request& rq, httplib::Response& rs) {
    dispatcher.completeLayerAnswer(rq, rs);
  });
}

std::expected<void, std::string> Gateway::start() {
  if (impl_->startCalled) return std::unexpected("a gateway starts only once");
  impl_->startCalled = true;
  // A client that hangs up while TLS writes would otherwise end the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto prepared = impl_->prepare(); !prepared) return prepared;
  HttpServer& http = *impl_->server;
  const Options& o = impl_->options;
  int port = o.port == 0 ? http.bind_to_any_port(o.host)
                         : (http.bind_to_port(o.host, o.port) ? o.port : -1);
  if (port < 0) {
    impl_->server.reset();
    return std::unexpected("listen on " + o.host + ":" + std::to_string(o.port) +
                           ": the address is in use or not available");
  }
  impl_->port = port;
  // The links the gateway hands out (storage, hold pages) point back at it.
  impl_->state.baseURL = baseURL();
  http.widenBacklog(kBacklog);
  impl_->listener = std::thread([&http] { http.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->worker.start();
  return {};
}

void Gateway::stop() {
  if (!impl_->server || !impl_->listener.joinable()) return;
  impl_->state.stop.trigger();
  impl_->worker.stop();
  impl_->server->stop();
  impl_->server->closeConnections();
  impl_->listener.join();
  // Connections accepted while the accept loop was ending.
  impl_->server->closeConnections();
}

int Gateway::port() const {
  return impl_->port;
}

std::string Gateway::baseURL() const {
  const Options& o = impl_->options;
  std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
  bool tls = !o.tlsCert.empty();
  return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(impl_->port);
}

const std::string& Gateway::apiKey() const {
  return impl_->options.apiKey;
}
const std::string& Gateway::tenant() const {
  return impl_->options.tenant;
}

}  // namespace gateway
