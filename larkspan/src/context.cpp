/*
 * Carries cancellation and deadlines down a tree of contexts. Copies of a context share one State,
 * whose mutex guards its error, child list and callbacks. A cancel sets the error, wakes sleepers,
 * runs the callbacks and then ends the children. A deadline has no timer: it is noticed when
 * someone asks for the error, so code that waits must bound its wait by the deadline too.
 */
#include "larkspan/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

namespace larkspan {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Err err;
  std::optional<Clock::time_point> deadline;
  // Weak links, so a parent does not keep finished children alive.
  std::vector<std::weak_ptr<State>> children;
  std::size_t pruneAt = 8;
  std::list<std::function<void()>> callbacks;

  // Ends this state and its descendants; callbacks run outside the lock.
  void end(const Err& why) {
    std::vector<std::weak_ptr<State>> kids;
    std::list<std::function<void()>> fns;
    {
      std::lock_guard lock(mu);
      // The first reason stays; ending a state again does nothing.
      if (err) return;
      err = why;
      kids.swap(children);
      fns.swap(callbacks);
    }
    cv.notify_all();
    for (auto& fn : fns) fn();
    for (auto& weak : kids) {
      // The lock keeps the child alive while it is being ended.
      if (auto kid = weak.lock()) kid->end(why);
    }
  }

  // The error, noticing a passed deadline (the lock must be held).
  Err errLocked() {
    if (!err && deadline && Clock::now() >= *deadline) err = DeadlineExceeded();
    return err;
  }
};

Context Context::background() {
  return Context(std::make_shared<State>());
}

Context Context::withDeadline(Clock::time_point deadline) const {
  auto child = std::make_shared<State>();
  Err parentErr;
  {
    std::lock_guard lock(s_->mu);
    parentErr = s_->errLocked();
    child->deadline = s_->deadline;
    if (!parentErr) {
      // A page walk makes a child per attempt; drop the finished ones as the list grows.
      auto& kids = s_->children;
      if (kids.size() >= s_->pruneAt) {
        std::erase_if(kids, [](const std::weak_ptr<State>& w) { return w.expired(); });
        // The next prune waits until the list has doubled, which keeps its cost per child low: 8
        // live children move the mark to 16, while 3 survivors leave it at 8.
        s_->pruneAt = std::max<std::size_t>(8, 2 * kids.size());
      }
      kids.push_back(child);
    }
  }
  // The sooner deadline wins: with 5 s left on the parent, asking for 10 s still gives 5 s.
  if (!child->deadline || deadline < *child->deadline) child->deadline = deadline;
  // A child of an ended parent is born ended and was never put on the parent's list.
  if (parentErr) child->err = parentErr;
  return Context(child);
}

Context Context::withCancel() const {
  // The largest time point stands for no deadline of its own; deadline() reports it as none.
  return withDeadline(Clock::time_point::max());
}

Context Context::withTimeout(std::chrono::nanoseconds timeout) const {
  auto now = Clock::now();
  // Comparing with the room left before adding keeps a huge timeout from overflowing the clock.
  auto room = Clock::time_point::max() - now;
  return withDeadline(timeout >= room ? Clock::time_point::max()
                                      : now + std::chrono::duration_cast<Clock::duration>(timeout));
}

void Context::cancel() const {
  s_->end(Canceled());
}

Err Context::err() const {
  std::lock_guard lock(s_->mu);
  return s_->errLocked();
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(s_->mu);
  if (s_->deadline == Clock::time_point::max()) return std::nullopt;
  return s_->deadline;
}

std::size_t Context::trackedChildren() const {
  std::lock_guard lock(s_->mu);
  return s_->children.size();
}

Err Context::sleepFor(std::chrono::nanoseconds d) const {
  auto now = Clock::now();
  auto wake = d >= Clock::time_point::max() - now
                  ? Clock::time_point::max()
                  : now + std::chrono::duration_cast<Clock::duration>(d);
  std::unique_lock lock(s_->mu);
  for (;;) {
    // The error is checked before the wake time, so a context that has ended wins over a sleep
    // that is already due. The loop also absorbs spurious wakeups.
    if (Err e = s_->errLocked()) return e;
    auto until = wake;
    if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
    if (Clock::now() >= wake) return nullptr;
    s_->cv.wait_until(lock, until);
  }
}

Context::Registration::~Registration() {
  if (drop_) drop_();
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  Registration reg;
  std::unique_lock lock(s_->mu);
  if (s_->err) {
    // Unlocked first, because the callback may use this same context.
    lock.unlock();
    fn();
    return reg;
  }
  auto it = s_->callbacks.insert(s_->callbacks.end(), std::move(fn));
  // A registration must not keep the state alive; once the state is gone there is nothing to
  // remove.
  std::weak_ptr<State> weak = s_;
  reg.drop_ = [weak, it] {
    if (auto s = weak.lock()) {
      std::lock_guard guard(s->mu);
      // end() swaps the list out before running it; an emptied list no longer holds `it`.
      if (!s->err) s->callbacks.erase(it);
    }
  };
  return reg;
}

}  // namespace larkspan
