// A program that uses the library the way an outside user does: only the installed headers,
// built with -march=native while the library is not. A header that named a type of a parser
// whose namespace follows the target (simdjson picks its kernel from -march) would leave this
// program with undefined references. It answers a ping through its own transport and reads a
// delivery's event, so the library's decoding runs on both paths.
#include <cstdio>
#include <memory>
#include <string>

#include "larkspan/client.hpp"
#include "larkspan/verify.hpp"

namespace {

class Answering final : public larkspan::Transport {
 public:
  larkspan::Result<larkspan::HttpResponse> roundTrip(const larkspan::Context&,
                                                     const larkspan::HttpRequest&) override {
    larkspan::HttpResponse r;
    r.status = 200;
    r.body = R"({"ok":true,"data":{"name":"gw","version":"1","time":"2026-09-03T10:00:00Z"}})";
    return r;
  }
};

}  // namespace

int main() {
  auto client =
      larkspan::Client::New("key", {larkspan::WithTransport(std::make_shared<Answering>()),
                                    larkspan::WithBaseURL("http://127.0.0.1:9")});
  if (!client) return std::fprintf(stderr, "%s\n", client.error().message().c_str()), 1;
  auto ping = (*client)->Ping(larkspan::Context::background());
  if (!ping || ping->Name != "gw") return std::fprintf(stderr, "ping failed\n"), 1;

  auto event = larkspan::ParseEvent(
      R"({"id":"evt_1","type":"test.event","created":1756900000,)"
      R"("data":{"test":{"message":"consumer","tenant":"t_1","nonce":"n_1"}}})");
  if (!event) return std::fprintf(stderr, "%s\n", event.error().message().c_str()), 1;
  auto test = event->Test();
  if (!test || test->Message != "consumer") return std::fprintf(stderr, "read failed\n"), 1;
  std::puts("ok");
  return 0;
}
