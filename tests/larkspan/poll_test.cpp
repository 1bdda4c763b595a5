// The pace of polling waits, on a clock that the sleeper moves: no real time passes.
#include "poll.hpp"

#include <gtest/gtest.h>

#include "fake_transport.hpp"

using namespace larkspan;
using namespace std::chrono_literals;

namespace {

struct Waits {
  Time clock = *parseRFC3339("2026-09-03T10:00:00Z");
  fake::Sleeper sleeper;
  std::unique_ptr<Client> client;
  Waits() {
    sleeper.onSleep = [this] { clock = timeAdd(clock, sleeper.delays.back()); };
    client = *Client::New("k", {WithTransport(std::make_shared<fake::Transport>()),
                                WithSleep(sleeper.func()), WithClock([this] { return clock; })});
  }
  // Waits until the pacer refuses or `most` waits were granted; the refusal (null if none).
  Err run(Duration until, int most, const Context& ctx = Context::background()) {
    pollPacer pacer(*client, timeAdd(clock, until));
    for (int i = 0; i < most; ++i) {
      if (Err e = pacer.wait(ctx)) return e;
    }
    return nullptr;
  }
};

TEST(PollPacer, OneSecondFiveTimesThenTwoClippedToTheDeadline) {
  struct Case {
    const char* name;
    Duration until;  // the deadline, from the start of the wait
    int most;
    std::vector<Duration> delays;
    bool expired;  // the last wait found no time left
  };
  Case cases[] = {
      {"long wait", 60s, 8, {1s, 1s, 1s, 1s, 1s, 2s, 2s, 2s}, false},
      {"deadline between paces", 9500ms, 20, {1s, 1s, 1s, 1s, 1s, 2s, 2s, 500ms}, true},
      {"deadline on a pace", 7s, 20, {1s, 1s, 1s, 1s, 1s, 2s}, true},
      {"shorter than the first pace", 300ms, 20, {300ms}, true},
      {"no time at all", 0s, 20, {}, true},
      {"deadline already past", -5s, 20, {}, true},
  };
  for (auto& c : cases) {
    Waits w;
    Err e = w.run(c.until, c.most);
    EXPECT_EQ(w.sleeper.delays, c.delays) << c.name;
    if (c.expired) {
      EXPECT_EQ(e, DeadlineExceeded()) << c.name;
    } else {
      EXPECT_FALSE(e) << c.name;
    }
  }
}

TEST(PollPacer, CancellationEndsTheWait) {
  // Cancelled before a wait: no sleep at all.
  Waits before;
  Context ended = Context::background().withCancel();
  ended.cancel();
  EXPECT_EQ(before.run(60s, 3, ended), Canceled());
  EXPECT_TRUE(before.sleeper.delays.empty());

  // Cancelled during the third sleep: the sleeper's answer ends the wait.
  Waits during;
  Context ctx = Context::background().withCancel();
  auto advance = during.sleeper.onSleep;
  during.sleeper.onSleep = [&] {
    advance();
    if (during.sleeper.delays.size() == 3) ctx.cancel();
  };
  EXPECT_EQ(during.run(60s, 10, ctx), Canceled());
  EXPECT_EQ(during.sleeper.delays.size(), 3u);
}

}  // namespace
