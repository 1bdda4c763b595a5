// Cancellation and deadlines for one call or one run. A Context is a cheap handle; copies share
// the same state. Children end when their parent ends, and may add a deadline of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends unless cancelled.
  static Context background();

  // A child that ends with this context, or earlier when cancelled.
  Context withCancel() const;
  // A child that also ends after `timeout` (with DeadlineExceeded).
  Context withTimeout(std::chrono::nanoseconds timeout) const;
  Context withDeadline(Clock::time_point deadline) const;

  // Ends this context and its descendants with Canceled(); later calls do nothing.
  void cancel() const;

  // Null while the context is live; then Canceled() or DeadlineExceeded().
  Err err() const;
  bool done() const { return static_cast<bool>(err()); }
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> deadline() const;

  // The children this context still keeps for cancelling: the live ones, and ended ones it has
  // not dropped yet. Bounded by about twice the live ones, however many have come and gone.
  std::size_t trackedChildren() const;

  // Waits for `d` or until the context ends, whichever comes first. Null when the time passed,
  // the context's error when it ended first.
  Err sleepFor(std::chrono::nanoseconds d) const;

  // Calls `fn` once when the context is cancelled (on the cancelling thread), or at once when
  // it is already cancelled. Deadlines do not call it: whoever waits watches deadline().
  // The returned handle unregisters on destruction.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

   private:
    friend class Context;
    std::function<void()> drop_;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace larkspan
