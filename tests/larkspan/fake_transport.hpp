// A scripted transport and a clock that never waits: pipeline tests assert every request sent
// and every delay asked for, in no real time.
#pragma once

#include <deque>
#include <variant>

#include "larkspan/client.hpp"

namespace fake {

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

inline Reply ok(std::string data) {
  return {200, "{\"ok\":true,\"data\":" + data + "}", {}};
}

class Transport final : public larkspan::Transport {
 public:
  std::deque<std::variant<Reply, larkspan::Err>> script;
  std::vector<larkspan::HttpRequest> sent;
  std::vector<std::string> bodies;  // the request bodies, kept beyond the call

  larkspan::Result<larkspan::HttpResponse> roundTrip(const larkspan::Context& ctx,
                                                     const larkspan::HttpRequest& req) override {
    sent.push_back(req);
    bodies.emplace_back(req.body);
    sent.back().body = {};
    if (auto e = ctx.err()) return larkspan::fail(e);
    if (script.empty()) return larkspan::fail(larkspan::newError("fake: no reply scripted"));
    auto next = std::move(script.front());
    script.pop_front();
    if (auto* e = std::get_if<larkspan::Err>(&next)) return larkspan::fail(*e);
    auto& r = std::get<Reply>(next);
    larkspan::HttpResponse resp;
    resp.status = r.status;
    resp.body = r.body;
    for (auto& [k, v] : r.headers) resp.header.add(k, v);
    return resp;
  }
};

// Records the delays asked for; returns at once (or the context's error when it ended).
struct Sleeper {
  std::vector<larkspan::Duration> delays;
  std::function<void()> onSleep;  // e.g. cancel the context mid-wait
  larkspan::SleepFunc func() {
    return [this](const larkspan::Context& ctx, larkspan::Duration d) -> larkspan::Err {
      delays.push_back(d);
      if (onSleep) onSleep();
      return ctx.err();
    };
  }
};

}  // namespace fake
