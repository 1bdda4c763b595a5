// A client socket on 127.0.0.1 that writes bytes as they are and reads answers one at a time
// (by their Content-Length), for tests of servers kept alive between requests and of clients
// that misbehave: ones that go quiet, send half a request, or hold a connection open.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace testsupport {

class WireClient {
 public:
  explicit WireClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~WireClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  WireClient(WireClient&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), connected_(o.connected_), buf_(std::move(o.buf_)) {}
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  bool connected() const { return connected_; }

  // False when not all of it could be written (the server closed or reset).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next whole answer (head, and a body of its Content-Length); none when the server closed
  // first or stayed quiet for `quiet`.
  std::optional<std::string> next(std::chrono::milliseconds quiet = std::chrono::seconds(10)) {
    for (;;) {
      const std::size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t total = end + 4 + lengthOf(std::string_view(buf_).substr(0, end + 2));
        if (buf_.size() >= total) {
          std::string answer = buf_.substr(0, total);
          buf_.erase(0, total);
          return answer;
        }
      }
      if (!fill(quiet)) return std::nullopt;
    }
  }

  // Whether the server closes the connection (after whatever it still sends) within `limit`.
  bool closedWithin(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // What arrived and was not yet taken as an answer.
  const std::string& unread() const { return buf_; }

  static std::string statusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
  }

 private:
  static std::size_t lengthOf(std::string_view head) {
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
      std::string_view line = head.substr(at + 2);
      line = line.substr(0, line.find("\r\n"));
      constexpr std::string_view name = "content-length:";
      if (line.size() < name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = line[i];
        same = same && (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == name[i];
      }
      if (same) return std::stoul(std::string(line.substr(name.size())));
    }
    return 0;
  }

  bool fill(std::chrono::milliseconds quiet) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

}  // namespace testsupport
