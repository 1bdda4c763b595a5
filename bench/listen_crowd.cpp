// The load driver of bench/listen_crowd.sh: holds a crowd of idle and trickling sockets open
// against one `larkspan webhooks listen` (reopening each one the listener closes, so that the
// crowd stays whole) and meanwhile posts signed deliveries one at a time, alternately on a
// fresh connection and on a kept one, timing each from its first byte sent to its whole answer.
// Plain sockets, so that the crowd's bytes go out exactly as written.
// Usage: bench_listen_crowd PORT SECRET [idle] [trickling] [deliveries] [gap-ms]
//        (default 200, 40, 100, 100). Exits 1 when a delivery is not answered 200 within 1 s.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "larkspan/verify.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int port = 0;

int openSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct CrowdMember {
  int fd = -1;
  bool trickles = false;
  std::size_t sent = 0;
};

// The crowd: idle sockets send nothing; trickling ones send a request head that never ends,
// one byte a second. Any socket the listener closes (or answers 408) is opened again.
class Crowd {
 public:
  Crowd(int idle, int trickling) {
    for (int i = 0; i < idle + trickling; ++i) members_.push_back({-1, i >= idle, 0});
  }
  void start() {
    for (auto& m : members_) reopen(m);
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stop_ = true;
    thread_.join();
    for (auto& m : members_) {
      if (m.fd >= 0) ::close(m.fd);
    }
  }
  long reopened() const { return reopened_.load(); }
  long minOpen() const { return minOpen_.load(); }

 private:
  void reopen(CrowdMember& m) {
    if (m.fd >= 0) {
      ::close(m.fd);
      reopened_++;
    }
    m.fd = openSocket();
    m.sent = 0;
  }
  void run() {
    static const std::string head = "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: ";
    auto nextByte = Clock::now() + 1s;
    while (!stop_) {
      std::vector<pollfd> fds;
      for (auto& m : members_) fds.push_back({m.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 50);
      long open = 0;
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          reopen(members_[i]);  // closed, or answered: either way its place is taken again
        }
        open += members_[i].fd >= 0;
      }
      minOpen_ = std::min(minOpen_.load(), open);
      if (Clock::now() >= nextByte) {
        nextByte += 1s;
        for (auto& m : members_) {
          if (!m.trickles || m.fd < 0) continue;
          const char byte = m.sent < head.size() ? head[m.sent] : 'a';
          if (::send(m.fd, &byte, 1, MSG_NOSIGNAL) == 1) m.sent++;
        }
      }
    }
  }

  std::vector<CrowdMember> members_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reopened_{0};
  std::atomic<long> minOpen_{1L << 30};
};

std::string delivery(const std::string& secret, int n) {
  const std::string body = R"({"id":"evt_crowd_)" + std::to_string(n) +
                           R"(","type":"test.event","created":1,"data":{}})";
  const std::int64_t t = std::time(nullptr);
  return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "LarkSpan-Signature: t=" +
         std::to_string(t) + ",v1=" + larkspan::Sign(secret, t, body).value() +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends the request and reads one whole answer (head and Content-Length body) within `limit`;
// its status, or 0 when none came in time or the connection closed first.
int exchange(int fd, const std::string& request, std::chrono::milliseconds limit) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return 0;
  }
  const auto until = Clock::now() + limit;
  std::string got;
  char buf[4096];
  for (;;) {
    const std::size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::size_t at = got.find("Content-Length: ");
      const std::size_t length = at < end ? std::strtoul(got.c_str() + at + 16, nullptr, 10) : 0;
      if (got.size() >= end + 4 + length) return std::atoi(got.c_str() + 9);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT SECRET [idle] [trickling] [deliveries] [gap-ms]\n",
                 argv[0]);
    return 2;
  }
  port = std::atoi(argv[1]);
  const std::string secret = argv[2];
  const int idle = argc > 3 ? std::atoi(argv[3]) : 200;
  const int trickling = argc > 4 ? std::atoi(argv[4]) : 40;
  const int deliveries = argc > 5 ? std::atoi(argv[5]) : 100;
  const auto gap = std::chrono::milliseconds(argc > 6 ? std::atoi(argv[6]) : 100);

  Crowd crowd(idle, trickling);
  crowd.start();
  // Long enough for the crowd to be in place and for the tricklers to be inside their heads.
  std::this_thread::sleep_for(2s);

  std::vector<double> fresh, kept;
  int answered = 0;
  int keptFd = -1;
  for (int i = 0; i < deliveries; ++i) {
    const bool onKept = i % 2 == 1;
    if (onKept && keptFd < 0) keptFd = openSocket();
    const int fd = onKept ? keptFd : openSocket();
    const auto start = Clock::now();
    const int status = fd < 0 ? 0 : exchange(fd, delivery(secret, i), 1000ms);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status == 200) {
      answered++;
      (onKept ? kept : fresh).push_back(ms);
    } else {
      std::fprintf(stderr, "delivery %d (%s connection): %s after %.1f ms\n", i,
                   onKept ? "kept" : "fresh",
                   status ? ("status " + std::to_string(status)).c_str() : "no answer", ms);
    }
    if (!onKept && fd >= 0) ::close(fd);
    if (onKept && status != 200 && keptFd >= 0) {
      ::close(keptFd);
      keptFd = -1;
    }
    std::this_thread::sleep_for(gap);
  }
  if (keptFd >= 0) ::close(keptFd);
  crowd.stop();

  auto summary = [](const char* label, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    const double p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    std::printf("%s: %zu answered 200, median %.2f ms, p99 %.2f ms, max %.2f ms\n", label, v.size(),
                v[v.size() / 2], p99, v.back());
  };
  std::printf(
      "crowd: %d idle and %d trickling sockets, at least %ld open at any time, "
      "%ld reopened after the listener closed them\n",
      idle, trickling, crowd.minOpen(), crowd.reopened());
  summary("fresh connections", fresh);
  summary("kept connection", kept);
  std::printf("deliveries answered 200 within 1 s: %d of %d\n", answered, deliveries);
  return answered == deliveries ? 0 : 1;
}
