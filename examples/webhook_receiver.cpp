// A webhook receiver built on the installed library and cpp-httplib: it proves each delivery's
// signature with VerifyWebhook and prints the typed event. A delivery that fails the proof is
// answered 400 and never read.
//
//   LARKSPAN_WEBHOOK_SECRET=whs_... webhook_receiver [--count N]
//   LARKSPAN_API_KEY=... [LARKSPAN_BASE_URL=...] webhook_receiver [--count N]
//
// It listens on a free loopback port and prints "listening on <url>". Without a secret it
// registers that url as a webhook endpoint of the workspace (the gateway must accept loopback
// urls) and keeps the signing secret the registration answers. With --count it stops after N
// verified events.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "larkspan/client.hpp"
#include "larkspan/verify.hpp"
#include "larkspan/webhooks.hpp"

namespace {

// The event's own payload in one line; outside text is quoted.
std::string describe(const larkspan::Event& event) {
  using larkspan::quote;
  if (event.Type == "message.received" || event.Type == "message.sent") {
    auto m = event.Message();
    if (!m) return "unreadable message: " + m.error().message();
    return "conversation " + m->ConversationID + " " + m->Direction + " " +
           quote(m->Text.value_or(""));
  }
  if (event.Type == "message.failed") {
    auto f = event.Failure();
    if (!f) return "unreadable failure: " + f.error().message();
    return "conversation " + f->ConversationID + " failed: " + quote(f->Reason);
  }
  if (event.Type == "test.event") {
    auto t = event.Test();
    if (!t) return "unreadable test: " + t.error().message();
    return "test " + quote(t->Message);
  }
  if (event.Type == "account.connected" || event.Type == "account.disconnected") {
    auto a = event.Account();
    if (!a) return "unreadable account: " + a.error().message();
    return "account " + a->Platform + " " + quote(a->ExternalID);
  }
  if (event.Type == "participant.updated") {
    auto p = event.Participant();
    if (!p) return "unreadable participant: " + p.error().message();
    return "participant " + p->ID + " " + quote(p->Name.value_or(""));
  }
  return "an event type this receiver does not know";
}

// Registers `url` with the workspace named by LARKSPAN_API_KEY; the endpoint's signing secret.
larkspan::Result<std::string> registerEndpoint(const std::string& url) {
  const char* key = std::getenv("LARKSPAN_API_KEY");
  if (!key || !*key) {
    return std::unexpected(larkspan::newError("set LARKSPAN_WEBHOOK_SECRET or LARKSPAN_API_KEY"));
  }
  std::vector<larkspan::Option> options;
  if (const char* base = std::getenv("LARKSPAN_BASE_URL"); base && *base) {
    options.push_back(larkspan::WithBaseURL(base));
  }
  auto client = larkspan::Client::New(key, std::move(options));
  if (!client) return std::unexpected(client.error());
  auto ctx = larkspan::Context::background().withTimeout(std::chrono::seconds(30));
  larkspan::CreateWebhookParams endpoint;
  endpoint.URL = url;
  auto created = (*client)->Webhooks.Create(ctx, endpoint);
  if (!created) return std::unexpected(created.error());
  std::printf("registered endpoint %s\n", created->Endpoint.ID.c_str());
  return created->SigningSecret;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 0;
  if (argc == 3 && std::string(argv[1]) == "--count") count = std::strtol(argv[2], nullptr, 10);
  if (argc != 1 && count <= 0) {
    std::fputs("usage: webhook_receiver [--count N]\n", stderr);
    return 2;
  }

  httplib::Server server;
  int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    std::fputs("webhook_receiver: cannot listen on 127.0.0.1\n", stderr);
    return 1;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/webhooks";

  std::string secret;
  if (const char* s = std::getenv("LARKSPAN_WEBHOOK_SECRET"); s && *s) {
    secret = s;
  } else {
    auto registered = registerEndpoint(url);
    if (!registered) {
      std::fprintf(stderr, "webhook_receiver: register: %s\n",
                   registered.error().message().c_str());
      return 1;
    }
    secret = *registered;
  }

  std::mutex mu;
  long seen = 0;
  std::thread stopper;
  server.Post("/webhooks", [&](const httplib::Request& req, httplib::Response& res) {
    larkspan::WebhookHeaders headers;
    for (const auto& [name, value] : req.headers) headers[name].push_back(value);
    auto event = larkspan::VerifyWebhook(req.body, &headers, secret);
    std::lock_guard lock(mu);
    if (!event) {
      std::fprintf(stderr, "refused a delivery: %s\n", event.error().message().c_str());
      res.status = 400;
      res.set_content("refused\n", "text/plain");
      return;
    }
    std::printf("%s %s: %s\n", event->Type.c_str(), event->ID.c_str(), describe(*event).c_str());
    std::fflush(stdout);
    // An answer with a length: the sender reads an answer without one until the connection
    // closes.
    res.set_content("ok\n", "text/plain");
    // The server stops from outside its own handler.
    if (count > 0 && ++seen == count) stopper = std::thread([&server] { server.stop(); });
  });

  std::printf("listening on %s\n", url.c_str());
  std::fflush(stdout);
  bool ok = server.listen_after_bind();
  if (stopper.joinable()) stopper.join();
  return ok || (count > 0 && seen == count) ? 0 : 1;
}
