// A scripted transport and a clock that never waits: pipeline tests assert every request sent
// and every delay asked for, in no real time.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>
#include <variant>

#include "larkspan/client.hpp"

namespace fake {

inline larkspan::Context bg() {
  return larkspan::Context::background();
}

// The error of a call, or null when it succeeded.
template <class T>
larkspan::Err errOf(const larkspan::Result<T>& r) {
  return r ? larkspan::Err() : r.error();
}
inline larkspan::Err errOf(const larkspan::Err& e) {
  return e;
}

// One call of a service, for tables of calls.
using Call = std::function<larkspan::Err(const larkspan::Client&)>;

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
  // What each request was sent with. Its body and body source live only during the call: the
  // bytes are in `bodies`.
  std::vector<larkspan::HttpRequest> sent;
  std::vector<std::string> bodies;  // the request bodies, kept beyond the call
  // A streamed body is read in pieces as a real transport sends it, exactly its length. Each
  // piece goes to `onStreamed` when it is set (and is then not kept), else into `bodies`.
  std::function<void(std::string_view)> onStreamed;

  larkspan::Result<larkspan::HttpResponse> roundTrip(const larkspan::Context& ctx,
                                                     const larkspan::HttpRequest& req) override {
    sent.push_back(req);
    bodies.emplace_back(req.body);
    sent.back().body = {};
    if (req.bodySource) {
      if (auto e = consume(*req.bodySource, bodies.back())) return larkspan::fail(e);
    }
    if (auto e = ctx.err()) return larkspan::fail(e);
    if (script.empty()) return larkspan::fail(larkspan::newError("fake: no reply scripted"));
    auto next = std::move(script.front());
    script.pop_front();
    if (auto* e = std::get_if<larkspan::Err>(&next)) return larkspan::fail(*e);
    auto& r = std::get<Reply>(next);
    larkspan::HttpResponse resp;
    resp.status = r.status;
    resp.body = r.body;
    for (auto& [k, v] : r.headers) resp.headers.add(k, v);
    return resp;
  }

 private:
  // Reads the source from its start to its length, and checks that nothing lies beyond it.
  larkspan::Err consume(const larkspan::BodySource& src, std::string& kept) {
    auto failed = [](std::string why) {
      return larkspan::makeErr<larkspan::TransportError>(larkspan::TransportKind::other,
                                                         "read the request body: " + why, true);
    };
    std::vector<char> buf(16 << 10);
    std::uint64_t offset = 0;
    while (offset < src.length) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), src.length - offset));
      auto got = src.read(offset, buf.data(), want);
      if (!got) return failed(got.error().message());
      if (*got == 0 || *got > want) return failed("the source did not give its length");
      std::string_view piece(buf.data(), *got);
      if (onStreamed) {
        onStreamed(piece);
      } else {
        kept.append(piece);
      }
      offset += *got;
    }
    auto beyond = src.read(offset, buf.data(), buf.size());
    if (!beyond || *beyond != 0) return failed("the source is longer than its length");
    return nullptr;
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
