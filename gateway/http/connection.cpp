#include "gateway/http/connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace gateway {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Enough workers for the requests a test has in flight at once, a few of them held up by
// queued delays; waiting connections hold none.
constexpr std::size_t kWorkers = 32;
// One blocking read or write (an answer, a body too large to read ahead) waits no longer.
constexpr std::chrono::milliseconds kIoTimeout{5000};
// Bodies up to this size are read ahead like the head, so a slow sender holds no worker;
// larger ones are read by the worker, within the request's deadline.
constexpr std::size_t kReadAheadBodyBytes = 64u << 10;
constexpr std::size_t kChunk = 16u << 10;
// After a refusal the rest of the request is read and thrown away for a while, so that the
// client sees the answer rather than a reset for data it had already sent.
constexpr std::chrono::seconds kDrainTime{2};
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(int fd) : fd_(fd) {}
  ssize_t receive(char* buffer, std::size_t size) override {
    return settle(::recv(fd_, buffer, size, 0));
  }
  ssize_t send(const char* data, std::size_t size) override {
    // MSG_NOSIGNAL: a client that has gone away must not raise SIGPIPE in the gateway.
    return settle(::send(fd_, data, size, MSG_NOSIGNAL));
  }

 private:
  // A time-out of a blocking socket is a failure; only a non-blocking one would block.
  ssize_t settle(ssize_t n) const {
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    return (fcntl(fd_, F_GETFL) & O_NONBLOCK) != 0 ? kWouldBlock : -1;
  }
  int fd_;
};

void peerOrLocal(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? getpeername(fd, raw, &length) : getsockname(fd, raw, &length)) != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(raw, length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

void setBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

bool pollFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0))) > 0;
}

void prepareSocket(int fd) {
  // Processes that an in-process gateway's host starts must not inherit client connections.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  timeval timeout{kIoTimeout.count() / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

bool sendAll(Transport& transport, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = transport.send(bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Where a connection stands between two steps.
enum class Phase {
  Handshake,  // TLS, before the first request
  Idle,       // between requests: no byte of the next one yet
  Head,       // part of a request head has arrived
  Body,       // the head is complete; the body is read ahead
  Drain,      // refused: what the client still sends is thrown away
};

struct OpenConnection {
  std::uint64_t number = 0;
  int fd = -1;
  std::string id;
  std::unique_ptr<Transport> transport;
  Phase phase = Phase::Idle;
  // Bytes received and not yet taken by the HTTP layer: the request being read, and maybe
  // the start of the next one.
  std::string inbound;
  std::size_t taken = 0;
  HeadScanner head;
  std::size_t requestBytes = 0;  // head and body, once the head is complete
  std::size_t drainLeft = 0;
  SteadyClock::time_point deadline;  // of the request being read, the handshake or the drain
  // When the last answer began: the idle time counts from here, so that connections answered
  // one after another idle in that order even when a worker is slow to park the earlier one
  // after its answer went out (a client may have read it and opened the next by then).
  SteadyClock::time_point answerStarted;
  bool answered = false;
  bool lengthImplied = false;
  bool closeAfterAnswer = false;
  bool dropped = false;
  std::size_t requests = 0;

  // Appends what the socket has (without waiting on a non-blocking one).
  ssize_t receiveMore() {
    std::size_t had = inbound.size();
    inbound.resize(had + kChunk);
    ssize_t n = transport->receive(inbound.data() + had, kChunk);
    inbound.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return n;
  }
};

namespace {

// Request handlers run on the worker thread that serves their connection.
thread_local OpenConnection* current = nullptr;

// The HTTP layer's view of a connection while one request is served: the bytes read ahead
// first, then the socket, waiting no longer than the request's deadline allows.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(OpenConnection& c) : c_(c) {}

  bool is_readable() const override {
    return c_.taken < c_.inbound.size() || c_.transport->buffered() ||
           pollFor(c_.fd, POLLIN, kIoTimeout);
  }
  bool is_writable() const override { return !c_.dropped && pollFor(c_.fd, POLLOUT, kIoTimeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.taken == c_.inbound.size()) {
      c_.inbound.clear();
      c_.taken = 0;
      if (!awaitBytes()) return -1;
      if (size >= kChunk) return c_.transport->receive(ptr, size);
      ssize_t n = c_.receiveMore();
      if (n <= 0) return n;
    }
    std::size_t n = std::min(size, c_.inbound.size() - c_.taken);
    std::copy_n(c_.inbound.data() + c_.taken, n, ptr);
    c_.taken += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    return c_.dropped ? -1 : c_.transport->send(ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    peerOrLocal(c_.fd, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    peerOrLocal(c_.fd, false, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

 private:
  bool awaitBytes() const {
    if (c_.transport->buffered()) return true;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(c_.deadline - SteadyClock::now());
    return left.count() > 0 && pollFor(c_.fd, POLLIN, std::min(left, kIoTimeout));
  }

  OpenConnection& c_;
};

}  // namespace

HttpServer::HttpServer(std::shared_ptr<const TlsContext> tls, ConnectionLimits limits,
                       Refusal refusal)
    : tls_(std::move(tls)),
      limits_(limits),
      refusal_(std::move(refusal)),
      workers_(std::make_unique<httplib::ThreadPool>(kWorkers)) {
  lot_ = std::make_unique<ParkingLot>([this](std::uint64_t number, bool expired) {
    workers_->enqueue([this, number, expired] {
      if (OpenConnection* c = find(number)) step(*c, expired);
    });
  });
  // The accept loop's own tasks only hand each socket over; they never wait on a client.
  new_task_queue = [] { return new httplib::ThreadPool(1); };
}

HttpServer::~HttpServer() {
  closeConnections();
}

OpenConnection* HttpServer::find(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(number);
  return it == open_.end() ? nullptr : it->second.get();
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  prepareSocket(sock);
  std::unique_ptr<Transport> transport =
      stopping_ ? nullptr : (tls_ ? tls_->accept(sock) : plainTransport(sock));
  if (!transport) {
    ::close(sock);
    return false;
  }
  auto owned = std::make_unique<OpenConnection>();
  OpenConnection& c = *owned;
  c.number = nextConnection_++;
  c.fd = sock;
  c.id = "conn_" + std::to_string(c.number);
  c.transport = std::move(transport);
  c.head = HeadScanner(limits_.head);
  c.phase = tls_ ? Phase::Handshake : Phase::Idle;
  c.deadline = SteadyClock::now() + limits_.requestTimeout;
  c.answerStarted = SteadyClock::now();  // a new connection idles from its arrival
  setBlocking(sock, false);

  OpenConnection* evicted = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (open_.size() >= limits_.maxConnections) {
      std::optional<std::uint64_t> oldest = lot_->evictOldestIdle();
      auto it = oldest ? open_.find(*oldest) : open_.end();
      if (it == open_.end()) {
        // Every connection is inside a request: the new one waits for none of them.
        ::close(sock);
        return false;
      }
      evicted = it->second.get();
    }
    open_.emplace(c.number, std::move(owned));
  }
  if (evicted) finish(*evicted);
  park(c, false);
  return true;
}

void HttpServer::park(OpenConnection& c, bool forWrite) {
  bool idle = c.phase == Phase::Idle || c.phase == Phase::Handshake;
  // An answer that took longer than the idle limit still leaves its connection a moment to
  // idle in, rather than none.
  constexpr std::chrono::seconds kLeastIdle{1};
  SteadyClock::time_point deadline =
      c.phase == Phase::Idle
          ? std::max(c.answerStarted + limits_.idleTimeout, SteadyClock::now() + kLeastIdle)
          : c.deadline;
  lot_->park(c.fd, c.number, forWrite, deadline, idle);
}

void HttpServer::step(OpenConnection& c, bool expired) {
  if (stopping_) return finish(c);
  if (expired) {
    if (c.phase == Phase::Head || c.phase == Phase::Body) {
      setBlocking(c.fd, true);
      sendAll(*c.transport, refusal_(408));
    }
    return finish(c);
  }
  for (;;) {
    switch (c.phase) {
      case Phase::Handshake: {
        Transport::Handshake progress = c.transport->handshake();
        if (progress == Transport::Handshake::Failed) return finish(c);
        if (progress != Transport::Handshake::Done) {
          return park(c, progress == Transport::Handshake::WantWrite);
        }
        c.phase = Phase::Idle;
        c.answerStarted = SteadyClock::now();
        break;
      }
      case Phase::Idle:
      case Phase::Head: {
        if (c.phase == Phase::Idle) {
          if (c.inbound.empty()) {
            ssize_t n = c.receiveMore();
            if (n == Transport::kWouldBlock) return park(c, c.transport->wantsWrite());
            if (n <= 0) return finish(c);
          }
          c.phase = Phase::Head;
          c.deadline = SteadyClock::now() + limits_.requestTimeout;
        }
        HeadScanner::Status status = c.head.scan(c.inbound);
        if (status == HeadScanner::Status::Partial) {
          ssize_t n = c.receiveMore();
          if (n == Transport::kWouldBlock) return park(c, c.transport->wantsWrite());
          if (n <= 0) return finish(c);
          break;
        }
        if (status != HeadScanner::Status::Complete) {
          refuse(c,
                 status == HeadScanner::Status::LineTooLong ? 414
                 : status == HeadScanner::Status::Malformed ? 400
                                                            : 431,
                 kUnbounded);
          break;
        }
        std::size_t length = c.head.contentLength().value_or(0);
        if (length > payload_max_length_) {
          std::size_t arrived = c.inbound.size() - c.head.headBytes();
          refuse(c, 413, length - std::min(length, arrived));
          break;
        }
        c.requestBytes = c.head.headBytes() + length;
        c.phase = Phase::Body;
        break;
      }
      case Phase::Body: {
        // What the HTTP layer must read by itself: chunked bodies, large ones, and those whose
        // sender waits for "100 Continue".
        bool layerReads = c.head.chunked() || c.head.expectsContinue() ||
                          c.requestBytes - c.head.headBytes() > kReadAheadBodyBytes;
        if (layerReads || c.inbound.size() >= c.requestBytes) {
          c.answerStarted = SteadyClock::now();
          bool keep = serve(c);
          if (c.closeAfterAnswer && !c.dropped) {
            endStream(c, kUnbounded);
            break;
          }
          if (!keep) return finish(c);
          c.phase = Phase::Idle;
          c.head.reset();
          break;
        }
        ssize_t n = c.receiveMore();
        if (n == Transport::kWouldBlock) return park(c, c.transport->wantsWrite());
        if (n <= 0) return finish(c);
        break;
      }
      case Phase::Drain: {
        // Raw bytes, TLS records or not: nothing of them is read.
        char scratch[kChunk];
        while (c.drainLeft > 0) {
          ssize_t n = ::recv(c.fd, scratch, std::min(sizeof scratch, c.drainLeft), MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return park(c, false);
          if (n <= 0) break;
          if (c.drainLeft != kUnbounded) c.drainLeft -= static_cast<std::size_t>(n);
        }
        return finish(c);
      }
    }
  }
}

bool HttpServer::serve(OpenConnection& c) {
  setBlocking(c.fd, true);
  c.answered = false;
  c.closeAfterAnswer = false;
  bool last = ++c.requests >= keep_alive_max_count_;
  bool closed = false;
  ConnectionStream stream(c);
  current = &c;
  bool ok = process_request(stream, last, closed, [&c](httplib::Request& request) {
    // A request without Content-Length or Transfer-Encoding has no body (RFC 9112), but
    // cpp-httplib would wait for one until the client closes; a POST that carries nothing,
    // as a rotate or a replay does, must not hang.
    c.lengthImplied =
        !request.has_header("Content-Length") && !request.has_header("Transfer-Encoding");
    if (c.lengthImplied) request.set_header("Content-Length", "0");
  });
  current = nullptr;
  c.inbound.erase(0, c.taken);
  c.taken = 0;
  setBlocking(c.fd, false);
  // After an answer that the HTTP layer made by itself (a malformed request) the rest of the
  // stream cannot be trusted to start a request.
  return ok && !closed && !c.dropped && c.answered;
}

void HttpServer::refuse(OpenConnection& c, int status, std::size_t drainBytes) {
  setBlocking(c.fd, true);
  bool sent = sendAll(*c.transport, refusal_(status));
  endStream(c, sent ? drainBytes : 0);
}

void HttpServer::endStream(OpenConnection& c, std::size_t drainBytes) {
  setBlocking(c.fd, true);
  // The answer ends the stream: the client need not wait for the close that ends the drain.
  c.transport->finish();
  ::shutdown(c.fd, SHUT_WR);
  setBlocking(c.fd, false);
  c.inbound.clear();
  c.phase = Phase::Drain;
  c.deadline = SteadyClock::now() + kDrainTime;
  c.drainLeft = drainBytes;
}

void HttpServer::finish(OpenConnection& c) {
  lot_->forget(c.fd);
  if (!c.dropped && c.phase != Phase::Drain && c.phase != Phase::Handshake) c.transport->finish();
  ::shutdown(c.fd, SHUT_RDWR);
  std::unique_ptr<OpenConnection> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(c.number);
    if (it != open_.end()) {
      gone = std::move(it->second);
      open_.erase(it);
    }
  }
  // Closed only once out of the registry: its number may be handed to a new socket at once.
  ::close(c.fd);
}

void HttpServer::closeConnections() {
  if (!stopping_.exchange(true)) {
    lot_->stop();
    {
      std::lock_guard lock(mutex_);
      // Workers in the middle of a read or write give up at once.
      for (const auto& [number, c] : open_) ::shutdown(c->fd, SHUT_RDWR);
    }
    workers_->shutdown();
  }
  // What is left waited in the lot, or was handed over while the server stopped.
  std::unordered_map<std::uint64_t, std::unique_ptr<OpenConnection>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(open_);
  }
  for (auto& [number, c] : left) ::close(c->fd);
}

std::unique_ptr<Transport> plainTransport(int fd) {
  return std::make_unique<PlainTransport>(fd);
}

namespace connection {

std::string id() {
  return current ? current->id : std::string();
}

bool sendRaw(std::string_view bytes) {
  return current && !current->dropped && sendAll(*current->transport, bytes);
}

void drop() {
  if (!current || current->dropped) return;
  current->dropped = true;
  ::shutdown(current->fd, SHUT_RDWR);
}

void markAnswered() {
  if (current) current->answered = true;
}

bool answered() {
  return current && current->answered;
}

bool lengthImplied() {
  return current && current->lengthImplied;
}

bool readBody(std::size_t length, const std::function<bool(std::string_view)>& sink) {
  if (!current) return false;
  ConnectionStream stream(*current);
  char buffer[kChunk];
  while (length > 0) {
    ssize_t n = stream.read(buffer, std::min(sizeof buffer, length));
    if (n <= 0) return false;
    length -= static_cast<std::size_t>(n);
    if (!sink(std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
  }
  return true;
}

void closeAfterAnswer() {
  if (current) current->closeAfterAnswer = true;
}

}  // namespace connection
}  // namespace gateway
