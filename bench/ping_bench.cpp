// Sequential GET /v1/ping against the local gateway run in this process, over HTTP and HTTPS:
// - PingOneClient: 1,000 Client::Ping calls on one Client (the pipeline and its curl transport);
// - PingNewClient: a new Client per call (a new transport, so a new connection and handshake);
// - CurlReusedHandle / CurlNewHandle: a bare libcurl loop over the same gateway, the floor;
//   CurlNewHandleSharedSession keeps the TLS session in a curl share, so each new connection
//   resumes it instead of a full handshake.
// Each run counts the TCP connections the gateway saw (its request log names the connection of
// every request). The certificate is made fresh with openssl; the clients trust it through
// SSL_CERT_FILE, which the SDK's transport reads when it is created.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "gateway/server.hpp"
#include "larkspan/client.hpp"
#include "larkspan/context.hpp"

namespace {

constexpr int kCalls = 1'000;

struct Target {
  std::string name;  // "http" or "https"
  std::unique_ptr<gateway::Gateway> gateway;
  std::string baseURL;
  std::string pingURL;
};

std::string certFile;  // the self-signed certificate every client trusts

size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

void trustBenchCertificate(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_CAINFO, certFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
}

// A call of the gateway's test hooks, on a handle of its own so that it never shares a
// connection with the loop being measured.
std::string hook(const Target& t, const char* method, const char* path) {
  std::string body;
  CURL* curl = curl_easy_init();
  std::string url = t.baseURL + path;
  std::string auth = "Authorization: Bearer " + t.gateway->apiKey();
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  trustBenchCertificate(curl);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK)
    std::fprintf(stderr, "hook %s %s: %s\n", method, path, curl_easy_strerror(rc));
  return body;
}

void clearLog(const Target& t) {
  hook(t, "DELETE", "/_gateway/requests");
}

// Distinct connections and requests of the pings in the gateway's log.
void countConnections(benchmark::State& state, const Target& t) {
  auto log = nlohmann::json::parse(hook(t, "GET", "/_gateway/requests"), nullptr, false);
  std::set<std::string> connections;
  int requests = 0;
  if (log.is_object() && log["data"].is_array()) {
    for (const auto& entry : log["data"]) {
      if (entry.value("path", "") != "/v1/ping") continue;
      ++requests;
      connections.insert(entry.value("connection", ""));
    }
  }
  state.counters["connections"] = static_cast<double>(connections.size());
  state.counters["requests"] = requests;
}

std::unique_ptr<larkspan::Client> newClient(const Target& t) {
  auto client = larkspan::Client::New(t.gateway->apiKey(), {larkspan::WithBaseURL(t.baseURL)});
  return client ? std::move(*client) : nullptr;
}

void BM_PingOneClient(benchmark::State& state, const Target* t) {
  clearLog(*t);
  auto client = newClient(*t);
  auto ctx = larkspan::Context::background();
  for (auto _ : state) {
    auto ping = client->Ping(ctx);
    if (!ping) {
      state.SkipWithError(ping.error().message().c_str());
      break;
    }
  }
  countConnections(state, *t);
}

void BM_PingNewClient(benchmark::State& state, const Target* t) {
  clearLog(*t);
  auto ctx = larkspan::Context::background();
  for (auto _ : state) {
    auto client = newClient(*t);
    auto ping = client->Ping(ctx);
    if (!ping) {
      state.SkipWithError(ping.error().message().c_str());
      break;
    }
  }
  countConnections(state, *t);
}

void configure(CURL* curl, const Target& t) {
  curl_easy_setopt(curl, CURLOPT_URL, t.pingURL.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  trustBenchCertificate(curl);
}

bool perform(benchmark::State& state, CURL* curl) {
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) return true;
  state.SkipWithError(curl_easy_strerror(rc));
  return false;
}

void BM_CurlReusedHandle(benchmark::State& state, const Target* t) {
  clearLog(*t);
  CURL* curl = curl_easy_init();
  // Options are set once: setting the CA file again before each transfer made every transfer
  // on the kept connection about three times slower over HTTPS with this libcurl (7.88).
  configure(curl, *t);
  for (auto _ : state) {
    if (!perform(state, curl)) break;
  }
  curl_easy_cleanup(curl);
  countConnections(state, *t);
}

void BM_CurlNewHandle(benchmark::State& state, const Target* t) {
  clearLog(*t);
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    configure(curl, *t);
    bool ok = perform(state, curl);
    curl_easy_cleanup(curl);
    if (!ok) break;
  }
  countConnections(state, *t);
}

void BM_CurlNewHandleSharedSession(benchmark::State& state, const Target* t) {
  clearLog(*t);
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    configure(curl, *t);
    bool ok = perform(state, curl);
    curl_easy_cleanup(curl);
    if (!ok) break;
  }
  curl_share_cleanup(share);
  countConnections(state, *t);
}

bool makeCertificate(const std::string& dir) {
  certFile = dir + "/cert.pem";
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      dir + "/key.pem' -out '" + certFile + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

bool startGateway(Target& t, const std::string& dir, bool tls) {
  gateway::Options options;
  // The plainest answers, so that runs compare like with like.
  options.tidy = true;
  if (tls) {
    options.tlsCert = certFile;
    options.tlsKey = dir + "/key.pem";
  }
  t.name = tls ? "https" : "http";
  t.gateway = std::make_unique<gateway::Gateway>(options);
  if (auto started = t.gateway->start(); !started) {
    std::fprintf(stderr, "ping_bench: start the %s gateway: %s\n", t.name.c_str(),
                 started.error().c_str());
    return false;
  }
  t.baseURL = t.gateway->baseURL();
  t.pingURL = t.baseURL + "/v1/ping";
  return true;
}

template <class Fn>
void add(const char* name, Fn fn, Target& t) {
  benchmark::RegisterBenchmark((std::string(name) + "/" + t.name).c_str(), fn, &t)
      ->Iterations(kCalls)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char dirTemplate[] = "/tmp/larkspan-ping-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    std::perror("ping_bench: mkdtemp");
    return 1;
  }
  std::string dir = dirTemplate;
  int status = 1;
  {
    Target http, https;
    if (makeCertificate(dir) && startGateway(http, dir, false) && startGateway(https, dir, true)) {
      // Read by the SDK's transport when each Client is made.
      setenv("SSL_CERT_FILE", certFile.c_str(), 1);
      curl_global_init(CURL_GLOBAL_DEFAULT);
      for (Target* t : {&http, &https}) {
        add("PingOneClient", BM_PingOneClient, *t);
        add("PingNewClient", BM_PingNewClient, *t);
        add("CurlReusedHandle", BM_CurlReusedHandle, *t);
        add("CurlNewHandle", BM_CurlNewHandle, *t);
      }
      add("CurlNewHandleSharedSession", BM_CurlNewHandleSharedSession, https);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      status = 0;
    } else {
      std::fprintf(stderr, "ping_bench: could not set up the certificate or the gateways\n");
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
