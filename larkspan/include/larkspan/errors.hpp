// Errors are values: one immutable node type behind a shared pointer, chained through causes.
// Kinds are node classes; classification walks the chain with find<T>() and is().
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

class ErrorNode;

// A nullable handle to an error; null means success. Copies share the node, and two handles
// compare equal only when they hold the same node (sentinels are compared by identity).
class [[nodiscard]] Err {
 public:
  Err() = default;
  Err(std::nullptr_t) {}  // NOLINT: null converts implicitly, as a success value
  explicit Err(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  const ErrorNode* get() const { return node_.get(); }
  const ErrorNode* operator->() const { return node_.get(); }

  // The whole text of the error (the empty string for null).
  std::string message() const;
  // The wrapped cause, or null.
  Err cause() const;

  friend bool operator==(const Err& a, const Err& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// The value of a fallible call, or its error. A class rather than an alias so that it is
// must-use on every compiler: libstdc++'s std::expected is not marked [[nodiscard]].
template <class T>
class [[nodiscard]] Result : public std::expected<T, Err> {
 public:
  using std::expected<T, Err>::expected;
  Result(std::expected<T, Err> e)  // NOLINT: a plain expected converts implicitly
      : std::expected<T, Err>(std::move(e)) {}
};

[[nodiscard]] inline std::unexpected<Err> fail(Err e) {
  return std::unexpected<Err>(std::move(e));
}

class ErrorNode {
 public:
  explicit ErrorNode(std::string message = {}, Err cause = nullptr)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  ErrorNode(const ErrorNode&) = default;
  ErrorNode& operator=(const ErrorNode&) = default;
  virtual ~ErrorNode() = default;

  virtual std::string message() const { return message_; }
  const Err& cause() const { return cause_; }
  // Lets a node answer for another error in chain matching; the wait records answer for
  // the deadline, so a wait that ran out is a time-out everywhere.
  virtual bool is(const Err& /*target*/) const { return false; }

 protected:
  void setCause(Err cause) { cause_ = std::move(cause); }

 private:
  std::string message_;
  Err cause_;
};

template <class T, class... A>
Err makeErr(A&&... args) {
  return Err(std::make_shared<const T>(std::forward<A>(args)...));
}

// A plain error with a message and no kind of its own.
Err newError(std::string message);
// A plain error whose text is `message` and whose cause stays reachable for classification.
Err wrapError(std::string message, Err cause);

// The first node of kind T in the chain, or null. The pointer lives as long as `e`.
template <class T>
const T* find(const Err& e) {
  for (Err cur = e; cur; cur = cur.cause()) {
    if (auto* hit = dynamic_cast<const T*>(cur.get())) return hit;
  }
  return nullptr;
}

// A temporary would leave the pointer dangling.
template <class T>
const T* find(const Err&& e) = delete;

// Whether any node of the chain is `target` itself or answers for it.
bool is(const Err& e, const Err& target);

// ---- Formatting: the one way messages are composed --------------------------------------

// One argument of format(): text, an integer, a number, a bool, an error or a duration.
class FmtArg {
 public:
  enum class Kind { text, integer, number, boolean, error, duration };
  FmtArg(const char* s) : kind_(Kind::text), text_(s) {}         // NOLINT: implicit by design
  FmtArg(std::string_view s) : kind_(Kind::text), text_(s) {}    // NOLINT
  FmtArg(const std::string& s) : kind_(Kind::text), text_(s) {}  // NOLINT
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) FmtArg(I i)
      : kind_(Kind::integer), int_(static_cast<std::int64_t>(i)) {}               // NOLINT
  FmtArg(double d) : kind_(Kind::number), num_(d) {}                              // NOLINT
  FmtArg(bool b) : kind_(Kind::boolean), int_(b ? 1 : 0) {}                       // NOLINT
  FmtArg(const Err& e) : kind_(Kind::error), err_(&e) {}                          // NOLINT
  FmtArg(std::chrono::nanoseconds d) : kind_(Kind::duration), int_(d.count()) {}  // NOLINT

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t integer() const { return int_; }
  double number() const { return num_; }
  const Err& error() const { return *err_; }

 private:
  Kind kind_;
  std::string_view text_;
  std::int64_t int_ = 0;
  double num_ = 0;
  const Err* err_ = nullptr;
};

// Printf-style text with the verbs %s, %d (with flags and width, as in %-3d), %q (a quoted
// string), %v (default form), %w (an error's message) and %%.
std::string format(std::string_view fmt, std::initializer_list<FmtArg> args);

// An error whose message is format(fmt, args); the argument consumed by %w becomes the cause.
Err errorf(std::string_view fmt, std::initializer_list<FmtArg> args);

// A double-quoted string with backslash escapes for quotes, backslashes, control and other
// non-printing characters and invalid UTF-8 (the form of %q).
std::string quote(std::string_view s);

// ---- Sentinels ------------------------------------------------------------------------

// The two end conditions of a Context.
const Err& Canceled();
const Err& DeadlineExceeded();
// Webhook verification (always wrapped with a reason).
const Err& ErrSignatureVerification();
const Err& ErrInvalidEventPayload();

// ---- The API error record -------------------------------------------------------------

using ErrorCode = std::string;

// What the gateway answered, what the library refused before sending, or what a background
// operation reported as failed. Immutable once returned.
class Error final : public ErrorNode {
 public:
  ErrorCode Code;
  int Status = 0;
  std::string Message;
  std::string Detail;
  std::string RequestID;
  std::string Body;
  std::string Method;
  std::string Path;

  std::string message() const override;
  bool is(const Err& target) const override;
  // The troubleshooting link for this error.
  std::string DocsURL() const;
  // Whether trying the same request again later may succeed.
  bool Temporary() const;
};

// The documentation site's troubleshooting page, up to and including the '#'.
inline constexpr std::string_view kDocsBase = "https://larkspan.dev/docs/troubleshooting/#";
// The library's message prefix.
inline constexpr std::string_view kMessagePrefix = "larkspan: ";

Err apiError(Error e);
// A client-side argument check: only a code and a message.
Err localError(ErrorCode code, std::string message);

// ---- Waits that ran out ---------------------------------------------------------------

class HoldTimeoutError final : public ErrorNode {
 public:
  HoldTimeoutError(std::string holdID, std::string status, std::chrono::nanoseconds waited)
      : HoldID(std::move(holdID)), Status(std::move(status)), Waited(waited) {}
  std::string HoldID;
  std::string Status;
  std::chrono::nanoseconds Waited;

  std::string message() const override;
  bool is(const Err& target) const override;
};

class UploadTimeoutError final : public ErrorNode {
 public:
  UploadTimeoutError(std::string uploadID, std::chrono::nanoseconds waited)
      : UploadID(std::move(uploadID)), Waited(waited) {}
  std::string UploadID;
  std::chrono::nanoseconds Waited;

  std::string message() const override;
  bool is(const Err& target) const override;
};

// ---- Transport failures ---------------------------------------------------------------

// How an exchange failed below HTTP, as the transport classified it. `read` is a failure after
// the answer's status line arrived: the headers or the body broke off or went over a bound.
enum class TransportKind { timeout, nameLookup, connect, socket, read, other };

class TransportError final : public ErrorNode {
 public:
  TransportError(TransportKind kind, std::string message, bool final = false)
      : ErrorNode(std::move(message)), Kind(kind), Final(final) {}
  TransportKind Kind;
  // Sending the request again cannot help (an answer over a size bound, a header value that
  // must not be sent): the pipeline does not retry it.
  bool Final;
};

// A request that could not be completed: the operation ("Get", "Post" ...), the URL and the
// cause (a TransportError, or the context's end). The URL is kept with any password masked,
// since it ends up in reports.
class RequestError final : public ErrorNode {
 public:
  RequestError(std::string op, std::string_view url, Err cause);
  std::string Op;
  std::string URL;

  std::string message() const override;
};

// A call that is never sent twice (a send, a revoke) failed after its request may have gone
// out: the server may have acted on it, and only the caller can tell whether to try again.
[[nodiscard]] bool OutcomeUnknown(const Err& e);

[[nodiscard]] bool IsTimeout(const Err& e);
[[nodiscard]] bool IsNetworkError(const Err& e);

}  // namespace larkspan
