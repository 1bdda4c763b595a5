#include "poll.hpp"

#include <algorithm>

#include "pipeline.hpp"

namespace larkspan {

namespace {

using namespace std::chrono_literals;

// The first polls come quickly, as most waits end within seconds; later ones back off.
constexpr int kQuickPolls = 5;
constexpr Duration kQuickPace = 1s;
constexpr Duration kSlowPace = 2s;

}  // namespace

Duration pollDelay(int n) {
  return n < kQuickPolls ? kQuickPace : kSlowPace;
}

pollPacer::pollPacer(const Client& c, Duration limit)
    : c_(c), start_(pipeline(c).now()), limit_(limit) {}

Duration pollPacer::elapsed() const {
  return std::max(timeSub(pipeline(c_).now(), start_), slept_);
}

Result<bool> pollPacer::wait(const Context& ctx) {
  const Duration spent = elapsed();  // never negative, so the subtraction cannot overflow
  if (limit_ <= spent) return false;
  if (Err e = ctx.err()) return fail(e);
  const Duration pace = std::min(pollDelay(polls_), limit_ - spent);
  if (Err e = pipeline(c_).sleep(ctx, pace)) return fail(e);
  slept_ += pace;
  ++polls_;
  return true;
}

}  // namespace larkspan
