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
  // How far the clock moves per second slept: 1 is real time, 0 a clock that stands still.
  explicit Waits(int pace = 1) {
    sleeper.onSleep = [this, pace] { clock = timeAdd(clock, sleeper.delays.back() * pace); };
    client = *Client::New("k", {WithTransport(std::make_shared<fake::Transport>()),
                                WithSleep(sleeper.func()), WithClock([this] { return clock; })});
  }
  // Waits until the pacer finds no time left, the context ends or `most` waits were granted.
  struct Outcome {
    bool expired = false;  // the last wait found no time left
    Err err;               // the context's error
  };
  Outcome run(Duration limit, int most, const Context& ctx = Context::background()) {
    pollPacer pacer(*client, limit);
    for (int i = 0; i < most; ++i) {
      auto slept = pacer.wait(ctx);
      if (!slept) return {false, slept.error()};
      if (!*slept) return {true, nullptr};
    }
    return {};
  }
};

TEST(PollPacer, OneSecondFiveTimesThenTwoClippedToTheDeadline) {
  struct Case {
    const char* name;
    Duration limit;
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
    auto out = w.run(c.limit, c.most);
    EXPECT_EQ(w.sleeper.delays, c.delays) << c.name;
    EXPECT_EQ(out.expired, c.expired) << c.name;
    EXPECT_FALSE(out.err) << c.name;
  }
}

// The wait has lasted the longer of the clock's time and the time slept: a clock that stands
// still (a fake, or one the system set back) cannot keep a wait going for ever, and a clock
// that runs ahead (a machine that slept) ends it sooner.
TEST(PollPacer, ElapsedIsTheClockOrTheSleepsWhicheverIsLonger) {
  struct Case {
    const char* name;
    int pace;
    std::vector<Duration> delays;
    Duration elapsed;
  };
  Case cases[] = {
      {"clock stands still", 0, {1s, 1s, 1s, 1s, 1s, 2s, 2s, 1s}, 10s},
      {"clock runs with the sleeps", 1, {1s, 1s, 1s, 1s, 1s, 2s, 2s, 1s}, 10s},
      {"clock runs three times as fast", 3, {1s, 1s, 1s, 1s}, 12s},
  };
  for (auto& c : cases) {
    Waits w(c.pace);
    pollPacer pacer(*w.client, 10s);
    bool slept = true;
    for (int i = 0; i < 50 && slept; ++i) slept = pacer.wait(Context::background()).value();
    EXPECT_FALSE(slept) << c.name;
    EXPECT_EQ(w.sleeper.delays, c.delays) << c.name;
    EXPECT_EQ(pacer.elapsed(), c.elapsed) << c.name;
  }
}

TEST(PollPacer, CancellationEndsTheWait) {
  // Cancelled before a wait: no sleep at all.
  Waits before;
  Context ended = Context::background().withCancel();
  ended.cancel();
  EXPECT_EQ(before.run(60s, 3, ended).err, Canceled());
  EXPECT_TRUE(before.sleeper.delays.empty());

  // Cancelled during the third sleep: the sleeper's answer ends the wait.
  Waits during;
  Context ctx = Context::background().withCancel();
  auto advance = during.sleeper.onSleep;
  during.sleeper.onSleep = [&] {
    advance();
    if (during.sleeper.delays.size() == 3) ctx.cancel();
  };
  EXPECT_EQ(during.run(60s, 10, ctx).err, Canceled());
  EXPECT_EQ(during.sleeper.delays.size(), 3u);
}

}  // namespace
