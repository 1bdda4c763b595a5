// The HTTP exchange below the client's pipeline. The default transport is libcurl, loaded on
// first use so that programs that make no request never pay for it; tests substitute their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"

namespace LARKSPAN_API larkspan {

// Header fields in the order received; names compare case-insensitively.
class Headers {
 public:
  void add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
  }
  // The first value of the field, or empty.
  std::string get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A request body read from its source piece by piece, of a length fixed before sending, so
// that a large file is never held whole. `read` copies up to `n` bytes from `offset` into
// `buf` and says how many it copied (0 only past the end); an attempt that is sent again reads
// from offset 0 again.
struct BodySource {
  std::uint64_t length = 0;
  std::function<Result<std::size_t>(std::uint64_t offset, char* buf, std::size_t n)> read;
};

struct HttpRequest {
  std::string_view method;
  std::string url;
  Headers headers;
  std::string_view body;  // empty: no body
  // A streamed body instead of `body` (null: none). Exactly its length is sent.
  const BodySource* bodySource = nullptr;
  // A tighter bound on the answer's body than kMaxResponseBody (0: that bound).
  std::size_t maxBody = 0;
  // Only the first maxBody bytes of the answer's body matter: a longer body is cut there and
  // the rest left unread (the connection is closed), where it would otherwise be refused.
  bool cutBody = false;
  // The request must reach the server at most once (the pipeline will not send it again): the
  // transport must not resend it by itself either, as libcurl does when a reused keep-alive
  // connection turns out to be closed. It goes out on a fresh connection.
  bool atMostOnce = false;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One exchange under the context, the whole body read. A failure is the context's error
  // when it ended, or a TransportError that keeps its kind: an answer that broke off or went
  // over a bound after its status line is of kind `read`. A header value holding a control
  // character is refused before anything is sent (a final TransportError).
  virtual Result<HttpResponse> roundTrip(const Context& ctx, const HttpRequest& req) = 0;
};

// The libcurl transport: keeps its connections alive between calls, verifies TLS, honours the
// usual proxy and CA variables, and follows no redirect (the key never goes to another host).
// An answer's body is bounded (kMaxResponseBody); a body over it is a final read failure, or
// is cut at the bound when the request asks for that.
std::shared_ptr<Transport> newCurlTransport();

// The largest answer the gateway sends is a page of 100 messages (the feed's or a thread's).
// One message at its largest: 2,000 characters of text, each written as a 12-byte surrogate
// pair escape (24,000 bytes); ten attachments whose links, "/" escaped, take up to 2 KiB each;
// a story link, ids, times and reactions; and its raw platform payload, which repeats the text
// and the links: about 100 KiB, so about 10 MiB a page. The bound is three times that; an
// answer that long is no answer of the gateway's, and holding it costs no more than the bound.
inline constexpr std::size_t kMaxResponseBody = std::size_t{32} << 20;

}  // namespace larkspan
