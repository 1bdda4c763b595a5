// The table every service's tests have of which calls may be sent again, and the one driver that
// runs it, so that a service's retry test is its table.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "services_fixture.hpp"

namespace fake {

// After which transient failures a call is sent again (up to three attempts in all). A call
// sent again after a lost connection is also one the transport may resend; any other is sent
// at most once, on a fresh connection.
struct Retries {
  bool after429 = false;
  bool after503 = false;
  bool afterLost = false;
};
// A write that may have happened: sent once, whatever comes back.
inline constexpr Retries kSentOnce{};
// A write the gateway refused before doing anything: sent again only after a 429.
inline constexpr Retries kAfterRateLimit{.after429 = true};
// A read: sent again after any transient failure.
inline constexpr Retries kAfterAnyFailure{.after429 = true, .after503 = true, .afterLost = true};

struct RetryCase {
  const char* name;
  Call call;
  Retries retries;
};

// Each call meets three answers of each transient failure in turn (a 429, a 503, a connection
// lost on the wire). For each call and each failure: the call fails; it was sent three times where
// it is retried (with two waits between) and once where it is not (with none); and its request was
// marked at-most-once exactly when a lost connection does not retry it.
inline void expectRetryModes(std::initializer_list<RetryCase> cases) {
  struct Failure {
    const char* name;
    bool Retries::*retried;
  };
  const Failure failures[] = {{"429", &Retries::after429},
                              {"503", &Retries::after503},
                              {"a lost connection", &Retries::afterLost}};
  for (const auto& c : cases) {
    for (const auto& f : failures) {
      Services s;
      for (int i = 0; i < 3; ++i) {
        if (f.retried == &Retries::afterLost) {
          s.add(larkspan::makeErr<larkspan::TransportError>(larkspan::TransportKind::socket,
                                                            "connection reset"));
        } else {
          s.add(answer(f.retried == &Retries::after429 ? 429 : 503));
        }
      }
      const bool retried = c.retries.*f.retried;
      EXPECT_TRUE(c.call(*s.client)) << c.name << " after " << f.name;
      EXPECT_EQ(s.requests(), retried ? 3u : 1u) << c.name << " after " << f.name;
      EXPECT_EQ(s.request(0).atMostOnce, !c.retries.afterLost) << c.name;
      EXPECT_EQ(s.sleeper.delays.size(), retried ? 2u : 0u) << c.name << " after " << f.name;
    }
  }
}

}  // namespace fake
