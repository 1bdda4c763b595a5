#include "poll.hpp"

#include "pipeline.hpp"

namespace larkspan {

namespace {

using namespace std::chrono_literals;

// The first polls come quickly, as most waits end within seconds; later ones back off.
constexpr int kQuickPolls = 5;
constexpr Duration kQuickPace = 1s;
constexpr Duration kSlowPace = 2s;

}  // namespace

Err pollPacer::wait(const Context& ctx) {
  if (Err e = ctx.err()) return e;
  const pipeline p(c_);
  const Duration left = timeSub(deadline_, p.now());
  if (left <= 0ns) return DeadlineExceeded();
  Duration pace = polls_ < kQuickPolls ? kQuickPace : kSlowPace;
  ++polls_;
  return p.sleep(ctx, pace < left ? pace : left);
}

}  // namespace larkspan
