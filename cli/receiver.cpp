/*
 * Binds a listening socket, accepts HTTP connections on it and hands one whole request per
 * connection to a handler. Receiver::serve accepts on the calling thread and queues descriptors
 * for a fixed set of workers; each worker wraps one in a Connection, which reads the head, has
 * parseRequestHead check it, reads the body, calls the handler and sends its answer. A failed
 * check becomes a Refusal, which is reported and in most cases also answered. Sockets are
 * non-blocking, and their waits go through waitFor, which watches a deadline and a shared eventfd,
 * so one write to that eventfd ends the waits of all workers.
 */
#include "receiver.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "errors.hpp"
#include "larkspan/text.hpp"

namespace larkspan::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The characters HTTP allows in a token; parseRequestLine applies this to the method and
// parseRequestHead to field names. The ranges are spelled out so the locale plays no part.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// Field values may hold visible characters, blanks and bytes above 0x7F; no other control.
bool isFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, a byte above 0x7F is negative and would pass for a control character
    // below 0x20; the cast prevents that.
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

// Strips spaces and tabs only, so a stray CR or other control is left for isFieldValue to find.
// The result points into the caller's text, and is empty when there is nothing but blanks.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lets the parsing functions return a refusal in one expression, whatever the value type of their
// std::expected. Inside Connection the member of the same name hides this one.
std::unexpected<Refusal> refuse(int status, std::string reason) {
  return std::unexpected(Refusal{status, std::move(reason)});
}

// Uses a larger unit only when it divides evenly, so the text is always exact: 1048576 gives "1
// MiB", 16384 gives "16 KiB", 1500 gives "1500 bytes".
std::string sizeText(std::size_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

// Splits on exactly two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, which gives "GET", "/a"
// and "HTTP/1.1". One space too few or too many is a 400. `h` and `http11` are written only once
// every check has passed.
std::expected<void, Refusal> parseRequestLine(std::string_view line, RequestHead& h, bool& http11) {
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return refuse(400, "malformed request line");
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method)) return refuse(400, "malformed request method");
  // Only targets that start with a slash are taken, so "*" and absolute URLs are refused. Bytes
  // above 0x7F pass.
  if (target.empty() || target.front() != '/' ||
      std::any_of(target.begin(), target.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
      })) {
    return refuse(400, "malformed request target");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    // A well-formed prefix with another version gets 505, to tell the client its version is the
    // problem; anything else is merely malformed.
    if (version.starts_with("HTTP/")) return refuse(505, "only HTTP/1.1 and HTTP/1.0 are served");
    return refuse(400, "malformed HTTP version");
  }
  h.method = method;
  h.target = target;
  http11 = version == "HTTP/1.1";
  return {};
}

// The body's length from the fields, as the checks of parseRequestHead decide it.
std::expected<void, Refusal> decideLength(RequestHead& h, bool http11,
                                          const ReceiverLimits& limits) {
  // The flags outlive the loop because the checks after it depend on which fields appeared at all,
  // in whatever order they came.
  bool sawLength = false, sawEncoding = false, sawHost = false;
  std::size_t length = 0;
  for (const auto& [name, value] : h.headers) {
    if (equalFold(name, "Transfer-Encoding")) sawEncoding = true;
    if (equalFold(name, "Host")) {
      if (sawHost) return refuse(400, "more than one Host header");
      sawHost = true;
    }
    if (equalFold(name, "Expect")) {
      if (!equalFold(value, "100-continue")) return refuse(417, "unsupported Expect header");
      h.expectContinue = true;
    }
    if (!equalFold(name, "Content-Length")) continue;
    // from_chars stops at the first non-digit and would read "12, 12" as 12, so the whole value
    // must be digits before it is converted.
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return refuse(400, "malformed Content-Length");
    }
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // A number too big for size_t sets `ec` and is answered like one over the limit: all its
    // characters are digits, so it is too large rather than malformed.
    if (ec != std::errc() || n > limits.maxBody) {
      return refuse(413, "the body is larger than " + sizeText(limits.maxBody));
    }
    // Repeats that agree are accepted: 5 and 5 count as 5, while 5 and 6 are refused, since the
    // end of the body would be ambiguous.
    if (sawLength && n != length) return refuse(400, "conflicting Content-Length headers");
    sawLength = true;
    length = n;
  }
  // A length and an encoding together is how requests are smuggled past a proxy.
  if (sawEncoding && sawLength) return refuse(400, "both Transfer-Encoding and Content-Length");
  if (sawEncoding) return refuse(411, "chunked bodies are not accepted: send Content-Length");
  // Methods compare with letter case. Other methods may leave the length out, which then counts as
  // 0, but a length they do send is honoured.
  if (!sawLength && (h.method == "POST" || h.method == "PUT" || h.method == "PATCH")) {
    return refuse(411, "Content-Length is required");
  }
  if (http11 && !sawHost) return refuse(400, "the Host header is required");
  h.contentLength = length;
  return {};
}

// ---- Sockets --------------------------------------------------------------------------------

enum class Wait { ready, timedOut, stopped };

// Waits until `fd` is ready, the deadline passes or the stop is signalled. A stop wins when both
// descriptors are ready, and a failed poll also counts as a stop. Errors and hang-ups on `fd`
// count as ready, so the caller's next recv or send meets the actual error.
Wait waitFor(int fd, short events, Clock::time_point deadline, int stopFd) {
  for (;;) {
    // Rounding up turns a remaining 0.3 ms into 1; rounding down would give 0 and report a timeout
    // too early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Wait::timedOut;
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    // The cap keeps the value within int. When a capped poll ends with nothing ready, the loop
    // works out the remaining time again.
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::stopped;
    if (fds[1].revents) return Wait::stopped;
    if (fds[0].revents) return Wait::ready;
  }
}

// Sends first and waits only when the socket's buffer is full, so the deadline and the stop matter
// only then: a short answer can still go out after a stop. False may mean that part of the text
// was sent.
bool sendAll(int fd, std::string_view text, Clock::time_point deadline, int stopFd) {
  while (!text.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE; otherwise SIGPIPE would
    // by default end the process.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        waitFor(fd, POLLOUT, deadline, stopFd) == Wait::ready) {
      continue;
    }
    return false;
  }
  return true;
}

// Builds the complete answer, always with "Connection: close" because a connection serves one
// request. The handler's own fields go out as given, before the ones added here.
std::string answerText(const ReceiverAnswer& a) {
  std::string out =
      "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(reasonPhrase(a.status)) + "\r\n";
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  // These two statuses carry no body, and a length would announce one.
  if (a.status == 204 || a.status == 304) return out + "Connection: close\r\n\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  // The length counts bytes, not characters. For the 503 text "too many connections at once" with
  // its newline it is 29.
  out += "Content-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += a.body;
  return out;
}

// How long a refused client may go on sending before the connection closes under it: long
// enough for it to read the answer instead of a reset.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
// Limits the draining by volume as well as time, so a fast sender cannot keep a worker busy; 256
// << 10 is 262144 bytes.
constexpr std::size_t kDrainBytes = 256 << 10;

// One accepted connection, from its first byte to its close. It owns the descriptor but only
// refers to the limits and handlers, which must outlive it; Receiver::serve ensures this by
// joining its workers before it returns.
class Connection {
 public:
  // The read deadline starts here, when a worker takes the connection up, so time spent in the
  // accept queue does not count against it.
  Connection(int fd, const ReceiverLimits& limits, int stopFd, const Receiver::Handlers& h)
      : fd_(fd),
        limits_(limits),
        stopFd_(stopFd),
        handlers_(h),
        deadline_(Clock::now() + limits.readTimeout) {}
  ~Connection() { ::close(fd_); }

  void serve() {
    std::size_t headEnd = 0;
    if (!readHead(headEnd)) return;
    // The + 2 keeps the CRLF of the last header line, which parseRequestHead requires, and leaves
    // out the empty line after it.
    auto head = parseRequestHead(std::string_view(buf_).substr(0, headEnd + 2), limits_);
    if (!head) return refuse(head.error());
    if (head->expectContinue &&
        !sendAll(fd_, "HTTP/1.1 100 Continue\r\n\r\n", deadline_, stopFd_)) {
      return;
    }
    ReceivedRequest req;
    // Reading the head may have taken in the start of the body too. Those bytes follow the four of
    // "\r\n\r\n" and must be carried over, as recv will not deliver them again.
    req.body = buf_.substr(headEnd + 4);
    buf_.clear();
    if (!readBody(req.body, head->contentLength)) return;
    req.method = std::move(head->method);
    req.target = std::move(head->target);
    req.headers = std::move(head->headers);
    // Runs on the worker's thread with no time limit from here. Sending the answer gets a new
    // readTimeout, so a slow handler does not use up the time for it.
    ReceiverAnswer answer = handlers_.request(req);
    (void)sendAll(fd_, answerText(answer), Clock::now() + limits_.readTimeout, stopFd_);
    ::shutdown(fd_, SHUT_WR);
  }

 private:
  // Reads until the empty line that ends the head; false when the request was answered or the
  // connection is to be dropped.
  bool readHead(std::size_t& headEnd) {
    std::size_t scanned = 0;
    for (;;) {
      std::size_t found = buf_.find("\r\n\r\n", scanned);
      if (found != std::string::npos && found <= limits_.maxHead) {
        headEnd = found;
        return true;
      }
      // Reached when no end was found within the limit. An end at exactly maxHead needs maxHead +
      // 4 bytes in the buffer, so with fewer it may still arrive.
      if (buf_.size() >= limits_.maxHead + 4) {
        refuse({431, "the request head is larger than " + sizeText(limits_.maxHead)});
        return false;
      }
      // The last three bytes may be the start of the terminator, so the next search covers them
      // again: after 10 bytes ending in "\r\n\r" it resumes at 7. Earlier bytes are not searched
      // twice.
      scanned = buf_.size() < 3 ? 0 : buf_.size() - 3;
      // The check above keeps the subtraction from wrapping below zero. The extra 8192 lets the
      // start of a body arrive in the same read as the head.
      switch (readSome(limits_.maxHead + 4 - buf_.size() + 8192)) {
        case Read::data:
          break;
        case Read::timedOut:
          // A connection that never sent a byte is someone looking, not a request.
          if (!buf_.empty()) refuse({408, "the request did not arrive in time"});
          return false;
        case Read::closed:
        case Read::stopped:
          return false;
      }
    }
  }

  // `body` already holds what came with the head; only the rest is read. With length 0 nothing is
  // read. A body cut short by the client is reported but gets no answer, unlike one that times
  // out.
  bool readBody(std::string& body, std::size_t length) {
    if (body.size() > length) body.resize(length);  // one request per connection
    body.reserve(length);
    while (body.size() < length) {
      switch (readSome(length - body.size(), &body)) {
        case Read::data:
          break;
        case Read::timedOut:
          refuse({408, "the request body did not arrive in time"});
          return false;
        case Read::closed:
          report({400, "the request body ended early"});
          return false;
        case Read::stopped:
          return false;
      }
    }
    return true;
  }

  enum class Read { data, timedOut, closed, stopped };

  // Appends one chunk of at most `most` bytes to `into`, or to buf_ without it. recv is tried
  // before any wait, so data already there costs no poll. Errors such as a reset are returned as
  // closed.
  Read readSome(std::size_t most, std::string* into = nullptr) {
    std::string& out = into ? *into : buf_;
    char chunk[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, std::min(most, sizeof chunk), 0);
      if (n > 0) {
        out.append(chunk, static_cast<std::size_t>(n));
        return Read::data;
      }
      if (n == 0) return Read::closed;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Read::closed;
      switch (waitFor(fd_, POLLIN, deadline_, stopFd_)) {
        case Wait::ready:
          continue;
        case Wait::timedOut:
          return Read::timedOut;
        case Wait::stopped:
          return Read::stopped;
      }
    }
  }

  // Called from the worker threads, so the handler may run on several at once. It may be left
  // unset, and calling an empty std::function would throw.
  void report(const Refusal& r) {
    if (handlers_.refused) handlers_.refused(r);
  }

  // Answers a refusal, then reads (and drops) what the client still sends for a moment so that
  // it sees the answer rather than a reset.
  void refuse(const Refusal& r) {
    report(r);
    ReceiverAnswer a{r.status, r.reason + "\n", {}};
    // One end time covers both sending the answer and draining, so a refusal holds the worker for
    // about half a second at most.
    const auto until = Clock::now() + kDrainTime;
    if (!sendAll(fd_, answerText(a), until, stopFd_)) return;
    ::shutdown(fd_, SHUT_WR);
    // Closing a TCP socket with unread input can send a reset that makes the client lose the
    // answer, hence the reading. It ends at the time or byte limit, on a stop, or when the client
    // closes.
    char chunk[16384];
    std::size_t drained = 0;
    while (drained < kDrainBytes && waitFor(fd_, POLLIN, until, stopFd_) == Wait::ready) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }

  int fd_;
  const ReceiverLimits& limits_;
  int stopFd_;
  const Receiver::Handlers& handlers_;
  // Shared by the head, the 100 Continue and the body, so a client that trickles bytes gains no
  // time with each one.
  Clock::time_point deadline_;
  std::string buf_;
};

std::string errnoText(int code) {
  return std::strerror(code);
}

}  // namespace

// Folds only A to Z, independent of the locale; all other bytes must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string ReceivedRequest::header(std::string_view name) const {
  std::string out;
  // `any` is kept apart from `out` because a first value may be empty: "" followed by "a" must
  // give ", a".
  bool any = false;
  for (const auto& [n, v] : headers) {
    if (!equalFold(n, name)) continue;
    if (any) out += ", ";
    out += v;
    any = true;
  }
  return out;
}

// Takes the lines one by one: the first goes to parseRequestLine, the rest become header fields,
// and decideLength then judges the fields together. The first failure ends the parse, and its
// Refusal carries the status to answer.
std::expected<RequestHead, Refusal> parseRequestHead(std::string_view head,
                                                     const ReceiverLimits& limits) {
  RequestHead h;
  bool http11 = false;
  if (head.size() > limits.maxHead) {
    return refuse(431, "the request head is larger than " + sizeText(limits.maxHead));
  }
  if (!head.ends_with("\r\n")) return refuse(400, "malformed request head");
  bool first = true;
  while (!head.empty()) {
    // Always finds a match: the text was checked to end in CRLF, and whatever remains after each
    // removal is empty or still ends in it. The + 2 below relies on that.
    const std::size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      return refuse(400, "a bare CR or LF in the request head");
    }
    if (first) {
      if (auto ok = parseRequestLine(line, h, http11); !ok) return std::unexpected(ok.error());
      first = false;
      continue;
    }
    // A line that starts with a blank would continue the previous one (obsolete folding).
    if (line.empty() || line.front() == ' ' || line.front() == '\t') {
      return refuse(400, "malformed header line");
    }
    // The name must be a token right up to the colon, so "Host : x" is refused for its blank.
    // Later colons belong to the value, as in "Host: a:80".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
      return refuse(400, "malformed header line");
    }
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (!isFieldValue(value)) return refuse(400, "a control character in a header value");
    if (h.headers.size() >= limits.maxHeaders) {
      return refuse(431, "more than " + std::to_string(limits.maxHeaders) + " header fields");
    }
    h.headers.emplace_back(line.substr(0, colon), value);
  }
  if (first) return refuse(400, "malformed request line");
  if (auto ok = decideLength(h, http11, limits); !ok) {
    return std::unexpected(ok.error());
  }
  return h;
}

// The fallback keeps the status line complete when a handler answers with a code not listed here.
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Content";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Status";
  }
}

// Takes ownership of the listening descriptor, which the destructor closes; serve leaves it open.
Receiver::Receiver(int fd, std::string address, int port, ReceiverLimits limits)
    : listen_(fd), address_(std::move(address)), port_(port), limits_(limits) {}

Receiver::~Receiver() {
  if (listen_ >= 0) ::close(listen_);
}

// Splits the address, resolves the host and keeps the first result that can be bound and listened
// on. A name with several addresses is thus served on one of them only.
Result<std::unique_ptr<Receiver>> Receiver::listen(std::string_view hostPort,
                                                   ReceiverLimits limits) {
  const std::string whole(hostPort);
  auto bad = [&](std::string why) {
    return fail(newErrorf("listen on %q: %s", {whole, std::move(why)}));
  };
  std::string host, port;
  // "[::1]:8080" has "]:" at 4, which gives host "::1" and port "8080". The brackets keep the
  // colons of the address apart from the one before the port.
  if (hostPort.starts_with("[")) {
    const std::size_t close = hostPort.find("]:");
    if (close == std::string_view::npos) return bad("want HOST:PORT");
    host = hostPort.substr(1, close - 1);
    port = hostPort.substr(close + 2);
  } else {
    const std::size_t colon = hostPort.rfind(':');
    if (colon == std::string_view::npos) return bad("want HOST:PORT");
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  int portNumber = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
  // The comparison with `end` refuses trailing text such as "80x", which from_chars would
  // otherwise accept as 80.
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
      portNumber < 0 || portNumber > 65535) {
    return bad("want HOST:PORT with a port from 0 to 65535");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return bad(::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  // The last failure is the one reported; this value stands in when the list offers nothing to
  // try.
  int lastError = EADDRNOTAVAIL;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      lastError = errno;
      ::close(fd);
      continue;
    }
    sockaddr_storage bound{};
    // Asks the socket for its real address: with port 0 the kernel has picked one, and only the
    // bound socket knows it.
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    char name[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};
    ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, name, sizeof name, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = bound.ss_family == AF_INET6;
    const int boundPort = std::atoi(service);
    std::string address = (v6 ? "[" + std::string(name) + "]" : std::string(name)) + ":" + service;
    // The constructor is private, so std::make_unique cannot reach it. From here the Receiver owns
    // `fd`.
    return std::unique_ptr<Receiver>(new Receiver(fd, std::move(address), boundPort, limits));
  }
  return bad(errnoText(lastError));
}

// Runs the accept loop on the calling thread until the context ends. A descriptor belongs to the
// queue until a worker's Connection takes it over, and whichever holds it closes it. The workers
// refer to locals of this function, so every way out after they start must join them.
Err Receiver::serve(const Context& ctx, Handlers handlers) {
  int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) return newErrorf("listen: %s", {errnoText(errno)});
  // Once written, the eventfd stays readable: every wait in every worker sees the stop.
  auto wake = ctx.onCancel([stopFd] {
    std::uint64_t one = 1;
    (void)!::write(stopFd, &one, sizeof one);
  });

  // Guards `queue` and `stopping`, the state the accept loop and the workers both change or read.
  std::mutex mu;
  std::condition_variable ready;
  std::deque<int> queue;
  bool stopping = false;
  // Four waiting connections per worker: 8 workers allow 32 in the queue. A worker count below 1
  // is treated as 1.
  const std::size_t maxQueued = static_cast<std::size_t>(std::max(1, limits_.workers)) * 4;
  std::vector<std::thread> workers;
  for (int i = 0; i < std::max(1, limits_.workers); ++i) {
    workers.emplace_back([&] {
      for (;;) {
        int fd;
        {
          std::unique_lock lock(mu);
          ready.wait(lock, [&] { return stopping || !queue.empty(); });
          // The wait ended with nothing queued, so `stopping` must be set.
          if (queue.empty()) return;
          fd = queue.front();
          queue.pop_front();
        }
        // Runs after the lock is released, so other workers can take connections meanwhile. The
        // temporary's destructor closes the descriptor at the end of this statement.
        Connection(fd, limits_, stopFd, handlers).serve();
      }
    });
  }

  const std::string busy = answerText({503, "too many connections at once\n", {}});
  while (!ctx.done()) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // Wakes at least once a second, so the context is checked again even without an event.
    int n = ::poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0 || fds[1].revents) continue;
    // Accepts until the kernel's queue is empty, normally ending with EAGAIN, so a burst of
    // connections needs only one poll.
    for (;;) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors: the waiting connection stays queued in the kernel; try again
        // shortly rather than spin on it.
        if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 50);
        break;
      }
      std::unique_lock lock(mu);
      if (queue.size() >= maxQueued) {
        // Unlocked before the send and close so that workers are not held up. The busy answer gets
        // a single attempt, with no wait that could stall accepting.
        lock.unlock();
        (void)::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
        ::close(fd);
        continue;
      }
      queue.push_back(fd);
      ready.notify_one();
    }
  }
  {
    std::lock_guard lock(mu);
    stopping = true;
    // These connections were never taken up, so no Connection will close them. Emptying the queue
    // also lets the workers return instead of starting on them.
    for (int fd : queue) ::close(fd);
    queue.clear();
  }
  ready.notify_all();
  // A worker still at a request sees the stop in its next wait; a handler at work finishes.
  {
    // Needed when the loop above ended on a failed poll: the context was not cancelled then, so
    // its callback has not written. A second write does no harm.
    std::uint64_t one = 1;
    (void)!::write(stopFd, &one, sizeof one);
  }
  for (auto& w : workers) w.join();
  // The cancel callback writes to stopFd, so its handle is given up before the descriptor is
  // closed and its number can be reused.
  wake = {};
  ::close(stopFd);
  return nullptr;
}

}  // namespace larkspan::cli
