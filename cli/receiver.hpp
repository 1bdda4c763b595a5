// A small HTTP/1.1 receiver on POSIX sockets for `webhooks listen`: one request per connection,
// read whole under strict bounds (head size, header count, a body limit, a deadline for the
// whole request) before a handler sees it, so that a slow or hostile client costs one worker
// for a bounded time and never the others. Chunked bodies are refused: a delivery always says
// its length.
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
  // The whole request, head and body, must arrive within this time of the connection.
  std::chrono::milliseconds readTimeout = std::chrono::seconds(10);
  // Connections served at once; more wait in a short queue, and past it are answered 503.
  int workers = 8;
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
};
std::expected<RequestHead, Refusal> parseRequestHead(std::string_view head,
                                                     const ReceiverLimits& limits);

// Whether two ASCII texts are equal without regard to letter case, as field names compare.
bool equalFold(std::string_view a, std::string_view b);

// The standard reason phrase of a status ("Not Found"), or "Status" for one it does not know.
std::string_view reasonPhrase(int status);

class Receiver {
 public:
  struct Handlers {
    // A whole request; may run on several threads at once.
    std::function<ReceiverAnswer(const ReceivedRequest&)> request;
    // A request refused by the receiver itself (none: not reported).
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

  // Serves until `ctx` ends; then it stops accepting, lets the handlers at work finish (a read
  // still waiting ends at once) and returns.
  Err serve(const Context& ctx, Handlers handlers);

 private:
  Receiver(int fd, std::string address, int port, ReceiverLimits limits);

  int listen_ = -1;
  std::string address_;
  int port_ = 0;
  ReceiverLimits limits_;
};

}  // namespace larkspan::cli
