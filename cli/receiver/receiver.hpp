// A small HTTP/1.1 receiver on POSIX sockets for `webhooks listen`. Waiting costs no worker: one
// event loop (epoll) accepts connections and reads each request, head and body, under strict
// bounds (head size, header count, a body limit checked before a byte of it is read, deadlines
// for the first byte, the head and the whole request); only a whole request goes to a worker,
// and its answer goes back to the loop to be written. So an idle or slow client costs one
// descriptor and its bytes, never a worker. Connections are kept alive between requests.
// Chunked bodies are refused: a delivery always says its length.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"

namespace larkspan::cli {

struct ReceiverLimits {
  std::size_t maxHead = 16 << 10;  // request line and header lines together
  std::size_t maxHeaders = 100;
  std::size_t maxBody = 1 << 20;
  // A new connection must send the first byte of a request within this time; one that sends
  // nothing is closed without an answer.
  std::chrono::milliseconds firstByteTimeout = std::chrono::seconds(5);
  // A connection that was answered may wait this long for its next request.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
  // From a request's first byte: the head must have arrived within `headTimeout` and the whole
  // request within `readTimeout`, else it is answered 408.
  std::chrono::milliseconds headTimeout = std::chrono::seconds(5);
  std::chrono::milliseconds readTimeout = std::chrono::seconds(10);
  // Handlers at work at once; whole requests wait for one in a queue.
  int workers = 8;
  // Open connections (lowered to fit the process's descriptor limit). At the limit a new one
  // replaces the connection that has waited the longest without a request, else the one whose
  // request has been arriving the longest; one whose request is with a worker stays.
  std::size_t maxConnections = 512;
  // Bytes of request bodies held at once, announced ones included (never below `maxBody`).
  // A body that would pass it replaces the body that has been arriving the longest, else it is
  // answered 503.
  std::size_t maxBuffered = 64 << 20;
};
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
  std::string method;
  std::string target;
  HeaderFields headers;  // names as sent, in order
  std::string body;
  // The values of a field (names compare without letter case) joined with ", "; empty if none.
  std::string header(std::string_view name) const;
};

struct ReceiverAnswer {
  int status = 200;
  std::string body;  // sent as text/plain
  HeaderFields headers;
};

// Why a request is refused before any handler sees it: the status to answer and the reason,
// which the answer's body carries.
struct Refusal {
  int status = 400;
  std::string reason;
};

// The head of a request: `head` is the request line and the header lines, each ending in CRLF,
// without the empty line that ends the head. Checks the forms and the limits; the body's length
// is decided here too (Content-Length required for POST, PUT and PATCH; any Transfer-Encoding
// refused; a length over the limit is 413 before a byte of the body is read).
struct RequestHead {
  std::string method;
  std::string target;
  HeaderFields headers;
  std::size_t contentLength = 0;
  bool expectContinue = false;
  // The connection ends after this request: HTTP/1.0, or "Connection: close".
  bool closeAfter = false;
};
std::expected<RequestHead, Refusal> parseRequestHead(std::string_view head,
                                                     const ReceiverLimits& limits);

// Whether two ASCII texts are equal without regard to letter case, as field names compare.
bool equalFold(std::string_view a, std::string_view b);
// Whether a comma-separated field value lists `token` (letter case and blanks aside).
bool hasToken(std::string_view list, std::string_view token);

// The standard reason phrase of a status ("Not Found"), or "Status" for one it does not know.
std::string_view reasonPhrase(int status);

class Receiver {
 public:
  struct Handlers {
    // A whole request; may run on several threads at once.
    std::function<ReceiverAnswer(const ReceivedRequest&)> request;
    // A request refused by the receiver itself (none: not reported); called on the thread of
    // `serve`, so it must not wait.
    std::function<void(const Refusal&)> refused;
  };

  // Binds "HOST:PORT" ("[::1]:PORT" for IPv6; port 0 picks a free one). Failures name the
  // address.
  static Result<std::unique_ptr<Receiver>> listen(std::string_view hostPort,
                                                  ReceiverLimits limits = {});
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // "127.0.0.1:41234" or "[::1]:41234": where it listens, the port resolved.
  const std::string& address() const { return address_; }
  int port() const { return port_; }

  // Serves until `ctx` ends; then it stops accepting, drops the requests still waiting for a
  // worker, lets the handlers at work finish, closes every connection and returns.
  Err serve(const Context& ctx, Handlers handlers);

 private:
  Receiver(int fd, std::string address, int port, ReceiverLimits limits);

  int listen_ = -1;
  std::string address_;
  int port_ = 0;
  ReceiverLimits limits_;
};

}  // namespace larkspan::cli
