// The error chain and its sentinels: the part of errors that the command framework and the
// library share (the base library).
#include "larkspan/errors.hpp"

#include <utility>

namespace larkspan {

std::string Err::message() const {
  return node_ ? node_->message() : std::string();
}

Err Err::cause() const {
  return node_ ? node_->cause() : Err();
}

Err newError(std::string message) {
  return makeErr<ErrorNode>(std::move(message));
}

Err wrapError(std::string message, Err cause) {
  return makeErr<ErrorNode>(std::move(message), std::move(cause));
}

bool is(const Err& e, const Err& target) {
  if (!target) return !e;
  for (Err cur = e; cur; cur = cur.cause()) {
    if (cur == target || cur->is(target)) return true;
  }
  return false;
}

namespace {

// Sentinels are built on first use: a function-local static costs nothing at start-up.
const Err& sentinel(Err (*make)()) {
  return *new Err(make());
}

}  // namespace

const Err& Canceled() {
  static const Err& e = sentinel([] { return newError("context canceled"); });
  return e;
}

const Err& DeadlineExceeded() {
  static const Err& e = sentinel([] { return newError("context deadline exceeded"); });
  return e;
}

const Err& ErrSignatureVerification() {
  static const Err& e =
      sentinel([] { return newError("larkspan: webhook signature verification failed"); });
  return e;
}

const Err& ErrInvalidEventPayload() {
  static const Err& e = sentinel([] { return newError("larkspan: invalid event payload"); });
  return e;
}

}  // namespace larkspan
