// A client of the services on a scripted transport, with a clock that the sleeper moves: a
// service test sees every request and every sleep, and no real time passes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_transport.hpp"

namespace fake {

// Builds a client whose transport, sleep and clock are all fakes, and keeps hold of them for the
// test. Answers and errors queued with add are what the client's requests meet, in order, and the
// requests and their bodies are read back by index afterwards. Each sleep moves the clock by its
// length, so time limits run out without waiting.
struct Services {
  std::shared_ptr<Transport> transport = std::make_shared<Transport>();
  Sleeper sleeper;
  larkspan::Time clock = *larkspan::parseRFC3339("2026-09-03T10:00:00Z");
  std::unique_ptr<larkspan::Client> client;

  static constexpr const char* kUserAgent = "LarkSpan/0.6.0 (Quorv; test)";

  explicit Services(std::vector<larkspan::Option> extra = {}) {
    // The sleeper has already recorded the delay when it calls this hook, so the last entry is the
    // current sleep.
    sleeper.onSleep = [this] { clock = larkspan::timeAdd(clock, sleeper.delays.back()); };
    std::vector<larkspan::Option> opts = {
        larkspan::WithTransport(transport), larkspan::WithSleep(sleeper.func()),
        larkspan::WithClock([this] { return clock; }), larkspan::WithBaseURL("https://gw.example"),
        larkspan::WithUserAgent(kUserAgent)};
    opts.insert(opts.end(), extra.begin(), extra.end());
    auto c = larkspan::Client::New("key_1", std::move(opts));
    if (!c) ADD_FAILURE() << c.error().message();
    client = c ? std::move(*c) : nullptr;
  }
  // The hook and the clock option both capture this, so a copy would keep using the original's
  // clock.
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  void add(Reply r) { transport->script.push_back(std::move(r)); }
  void add(larkspan::Err e) { transport->script.push_back(std::move(e)); }
  // at() throws when the request was not made.
  const larkspan::HttpRequest& request(std::size_t i) const { return transport->sent.at(i); }
  const std::string& body(std::size_t i) const { return transport->bodies.at(i); }
  std::size_t requests() const { return transport->sent.size(); }
};

inline Reply answer(int status, std::string body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {status, std::move(body), std::move(headers)};
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are written out
  // before the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace fake
