#include "larkspan/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace larkspan;
using namespace std::chrono_literals;

namespace {

TEST(Context, CancelEndsTheContextAndItsChildren) {
  Context root = Context::background().withCancel();
  Context child = root.withCancel();
  Context grandchild = child.withTimeout(1h);
  EXPECT_FALSE(grandchild.err());
  root.cancel();
  for (const Context& c : {root, child, grandchild}) EXPECT_EQ(c.err(), Canceled());
  // A child of an ended context starts ended.
  EXPECT_EQ(root.withCancel().err(), Canceled());
  // Cancelling a child leaves the parent alone.
  Context parent = Context::background().withCancel();
  parent.withCancel().cancel();
  EXPECT_FALSE(parent.err());
}

TEST(Context, DeadlinePassesAsDeadlineExceeded) {
  Context ctx = Context::background().withTimeout(0ns);
  EXPECT_EQ(ctx.err(), DeadlineExceeded());
  EXPECT_EQ(ctx.withCancel().err(), DeadlineExceeded());
  // The earliest deadline of the ancestors wins.
  Context near = Context::background().withTimeout(1min);
  Context far = near.withTimeout(1h);
  ASSERT_TRUE(far.deadline());
  EXPECT_EQ(*far.deadline(), *near.deadline());
  EXPECT_FALSE(Context::background().withCancel().deadline());
}

TEST(Context, SleepEndsEarlyOnCancelAndAtTheDeadline) {
  Context ctx = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  EXPECT_EQ(ctx.sleepFor(1h), Canceled());
  canceller.join();

  EXPECT_EQ(Context::background().withTimeout(10ms).sleepFor(1h), DeadlineExceeded());
  EXPECT_FALSE(Context::background().sleepFor(1ms));
}

TEST(Context, OnCancelRunsOnceAndCanBeDropped) {
  Context ctx = Context::background().withCancel();
  std::atomic<int> calls = 0;
  auto kept = ctx.onCancel([&] { ++calls; });
  {
    auto dropped = ctx.onCancel([&] { calls += 100; });
  }
  ctx.cancel();
  ctx.cancel();
  EXPECT_EQ(calls, 1);
  auto late = ctx.onCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2) << "registering on an ended context calls at once";
}

TEST(Context, ManyShortLivedChildrenDoNotAccumulate) {
  Context root = Context::background().withCancel();
  std::vector<Context> live;
  for (int i = 0; i < 10; ++i) live.push_back(root.withCancel());
  // A page walk makes one child per attempt and drops it at once.
  for (int i = 0; i < 100000; ++i) (void)root.withTimeout(1s);
  EXPECT_GE(root.trackedChildren(), live.size()) << "live children are never dropped";
  EXPECT_LE(root.trackedChildren(), 4 * live.size()) << "ended children are dropped";
  Context last = root.withCancel();
  root.cancel();
  EXPECT_EQ(last.err(), Canceled());
  for (const Context& c : live) EXPECT_EQ(c.err(), Canceled());
}

}  // namespace
