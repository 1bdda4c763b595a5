#include "gateway/connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace gateway {
namespace {

// How often an idle connection looks whether the server is stopping.
constexpr int kIdlePollMs = 100;

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(int fd) : fd_(fd) {}
  ssize_t receive(char* buffer, std::size_t size) override { return ::recv(fd_, buffer, size, 0); }
  ssize_t send(const char* data, std::size_t size) override {
    // MSG_NOSIGNAL: a client that has gone away must not raise SIGPIPE in the gateway.
    return ::send(fd_, data, size, MSG_NOSIGNAL);
  }

 private:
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

// cpp-httplib reads the request line one byte at a time, so the stream buffers its reads.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, Transport& transport) : fd_(fd), transport_(transport) {}

  bool is_readable() const override { return pending() || pollFor(POLLIN, 5000); }
  bool is_writable() const override { return !dropped && pollFor(POLLOUT, 5000); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (size >= sizeof buffer_) return transport_.receive(ptr, size);
      ssize_t n = transport_.receive(buffer_, sizeof buffer_);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, end_ - begin_);
    std::copy_n(buffer_ + begin_, n, ptr);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    return dropped ? -1 : transport_.send(ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    peerOrLocal(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    peerOrLocal(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

  bool pending() const { return begin_ != end_ || transport_.buffered(); }
  bool pollFor(short events, int timeoutMs) const {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
  }

  bool dropped = false;

 private:
  int fd_;
  Transport& transport_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

struct OpenConnection {
  int fd;
  std::string id;
  ConnectionStream stream;
  bool answered = false;
  bool lengthImplied = false;
  std::size_t requests = 0;
};

namespace {

// Request handlers run on the worker thread that serves their connection.
thread_local OpenConnection* current = nullptr;

void prepareSocket(int fd) {
  // Processes that an in-process gateway's host starts must not inherit client connections.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Waits until the next request starts to arrive; false when the client stays idle too long or
// the server stops.
bool awaitRequest(OpenConnection& connection, const std::atomic<socket_t>& listener,
                  std::chrono::seconds idleTimeout) {
  auto deadline = std::chrono::steady_clock::now() + idleTimeout;
  while (listener != INVALID_SOCKET) {
    if (connection.stream.pending() || connection.stream.pollFor(POLLIN, kIdlePollMs)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

}  // namespace

bool HttpServer::process_and_close_socket(socket_t sock) {
  prepareSocket(sock);
  {
    std::lock_guard lock(mutex_);
    open_.insert(sock);
  }
  bool ok = false;
  std::unique_ptr<Transport> transport = tls_ ? tls_->accept(sock) : plainTransport(sock);
  if (transport) {
    OpenConnection connection{sock, "conn_" + std::to_string(nextConnection_++),
                              ConnectionStream(sock, *transport)};
    current = &connection;
    ok = serve(connection);
    current = nullptr;
    if (!connection.stream.dropped) transport->finish();
  }
  {
    std::lock_guard lock(mutex_);
    open_.erase(sock);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

bool HttpServer::serve(OpenConnection& connection) {
  bool ok = false;
  while (!stopping() &&
         awaitRequest(connection, svr_sock_, std::chrono::seconds(keep_alive_timeout_sec_))) {
    connection.answered = false;
    bool last = ++connection.requests >= keep_alive_max_count_;
    bool closed = false;
    ok = process_request(connection.stream, last, closed, [&connection](httplib::Request& request) {
      // A request without Content-Length or Transfer-Encoding has no body (RFC 9112), but
      // cpp-httplib would wait for one until the client closes; a POST that carries nothing,
      // as a rotate or a replay does, must not hang.
      connection.lengthImplied =
          !request.has_header("Content-Length") && !request.has_header("Transfer-Encoding");
      if (connection.lengthImplied) request.set_header("Content-Length", "0");
    });
    // After an answer that the HTTP layer made by itself (a malformed request, a body over
    // the limit) the rest of the stream cannot be trusted to start a request.
    if (!ok || closed || connection.stream.dropped || !connection.answered) break;
  }
  return ok;
}

void HttpServer::closeConnections() {
  std::lock_guard lock(mutex_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

std::unique_ptr<Transport> plainTransport(int fd) {
  return std::make_unique<PlainTransport>(fd);
}

namespace connection {

std::string id() {
  return current ? current->id : std::string();
}

bool sendRaw(std::string_view bytes) {
  if (!current) return false;
  while (!bytes.empty()) {
    ssize_t n = current->stream.write(bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void drop() {
  if (!current || current->stream.dropped) return;
  current->stream.dropped = true;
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

}  // namespace connection
}  // namespace gateway
