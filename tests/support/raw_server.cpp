/*
 * Accepts loopback connections and plays back the bytes a handler chooses for each request. The
 * acceptor thread starts one thread per connection, which loops in serve: read a whole request,
 * record it, ask the handler, send the reply. mu_ guards the request log, the open descriptors and
 * the thread list. Shutdown sets stopping_ first and then shuts the sockets down, so that threads
 * blocked in a system call wake and see it.
 */
#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// A request head larger than this ends the connection: the tests send small requests.
constexpr std::size_t kMaxHead = 1 << 20;

// send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that hung up into a
// false return instead of a SIGPIPE.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The Content-Length of a request head, 0 when it has none.
std::size_t contentLength(std::string_view head) {
  // The search begins after the first line break, so the request line is never taken for a header.
  // For "Content-Length: 12" the text " 12" is converted; stoul skips the space.
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    constexpr std::string_view name = "content-length:";
    if (head.size() - at >= name.size() &&
        strncasecmp(head.data() + at, name.data(), name.size()) == 0) {
      return std::stoul(
          std::string(head.substr(at + name.size(), head.find("\r\n", at) - at - name.size())));
    }
  }
  return 0;
}

// Moves the next whole request (head and Content-Length body) from the connection into `raw`;
// false at the end of the connection.
bool readRequest(int fd, std::string& buf, std::string& raw) {
  char chunk[65536];
  auto more = [&] {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHead || !more()) return false;
  }
  // The head is passed with its last line break (end + 2) so that the final header's value has an
  // end to be found. With the blank line's break at 40 and a 5-byte body, the total is 40 + 4 + 5
  // = 49.
  std::size_t total = end + 4 + contentLength(std::string_view(buf).substr(0, end + 2));
  while (buf.size() < total) {
    if (!more()) return false;
  }
  raw = buf.substr(0, total);
  // Bytes past this request stay in the caller's buffer, as they may begin the next one on the
  // same connection.
  buf.erase(0, total);
  return true;
}

}  // namespace

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  // The address keeps port 0, so the system picks a free one, and getsockname reads it back for
  // baseURL_.
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_, 16) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
  }
  baseURL_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  ::shutdown(listen_, SHUT_RDWR);  // wakes accept()
  // Joined before open_ and threads_ are walked: from here on no connection can be added. The lock
  // below is released before the joins because each serve thread needs it to finish.
  acceptor_.join();
  ::close(listen_);
  {
    std::lock_guard lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // wakes recv() and send()
  }
  for (auto& t : threads_) t.join();
}

std::vector<RawServer::Request> RawServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

RawServer::Reply RawServer::answer(
    int status, const std::string& body,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& [k, v] : headers) bytes += k + ": " + v + "\r\n";
  // Content-Length is added after the given headers, so one passed in `headers` would be sent as
  // well.
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return {bytes};
}

RawServer::Reply RawServer::endless(std::string head) {
  Reply r;
  r.bytes = std::move(head);
  r.endless = true;
  return r;
}

void RawServer::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // stopping_ is checked again under the lock, so a connection accepted during shutdown is
    // closed instead of getting a thread.
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    int connection = accepted_++;
    threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void RawServer::serve(int fd, int connection) {
  std::string buf;
  for (int index = 0; !stopping_; ++index) {
    Request req;
    if (!readRequest(fd, buf, req.raw)) break;
    req.connection = connection;
    req.index = index;
    std::size_t sp1 = req.raw.find(' ');
    std::size_t sp2 = req.raw.find(' ', sp1 + 1);
    req.method = req.raw.substr(0, sp1);
    req.target = req.raw.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      // Recorded before the handler runs, and the lock is released by then, so a handler may call
      // requests() and finds its own request there.
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    // Runs on the connection's thread; with several connections, handlers run at the same time and
    // must guard the state they share.
    Reply reply = handler_(req);
    if (reply.drip.count() > 0) {
      bool sent = true;
      // The pause follows each byte: 100 bytes at 20 ms take about 2 seconds. stopping_ is checked
      // per byte so that a slow reply does not hold up the destructor.
      for (std::size_t i = 0; sent && i < reply.bytes.size() && !stopping_; ++i) {
        sent = sendAll(fd, std::string_view(reply.bytes).substr(i, 1));
        std::this_thread::sleep_for(reply.drip);
      }
      if (!sent || stopping_) break;
    } else if (!sendAll(fd, reply.bytes)) {
      break;
    }
    if (reply.reset) {
      // A zero linger makes close() send RST instead of FIN.
      linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      break;
    }
    if (reply.endless) {
      std::string filler(64 * 1024, 'x');
      while (!stopping_ && sendAll(fd, filler)) {
      }
      break;
    }
    if (reply.close) break;
  }
  // Removing and closing the descriptor under one lock keeps the destructor from shutting down a
  // number that has already been reused.
  std::lock_guard lock(mu_);
  open_.erase(std::find(open_.begin(), open_.end(), fd));
  ::close(fd);
}

}  // namespace testsupport
