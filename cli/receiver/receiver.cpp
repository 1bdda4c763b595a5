#include "receiver/receiver.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "errors/errors.hpp"
#include "larkspan/private/text.hpp"
#include "platform/signals.hpp"

namespace larkspan::cli {

namespace {

using Clock = std::chrono::steady_clock;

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
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::unexpected<Refusal> refuse(int status, std::string reason) {
  return std::unexpected(Refusal{status, std::move(reason)});
}

std::string sizeText(std::size_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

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
  if (target.empty() || target.front() != '/' ||
      std::any_of(target.begin(), target.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
      })) {
    return refuse(400, "malformed request target");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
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
  bool sawLength = false, sawEncoding = false, sawHost = false;
  std::size_t length = 0;
  // HTTP/1.0 keeps a connection only on request, and one request per connection is simpler
  // than its keep-alive rules.
  h.closeAfter = !http11;
  for (const auto& [name, value] : h.headers) {
    if (equalFold(name, "Transfer-Encoding")) sawEncoding = true;
    if (equalFold(name, "Connection") && hasToken(value, "close")) h.closeAfter = true;
    if (equalFold(name, "Host")) {
      if (sawHost) return refuse(400, "more than one Host header");
      sawHost = true;
    }
    if (equalFold(name, "Expect")) {
      if (!equalFold(value, "100-continue")) return refuse(417, "unsupported Expect header");
      h.expectContinue = true;
    }
    if (!equalFold(name, "Content-Length")) continue;
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return refuse(400, "malformed Content-Length");
    }
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || n > limits.maxBody) {
      return refuse(413, "the body is larger than " + sizeText(limits.maxBody));
    }
    if (sawLength && n != length) return refuse(400, "conflicting Content-Length headers");
    sawLength = true;
    length = n;
  }
  // A length and an encoding together is how requests are smuggled past a proxy.
  if (sawEncoding && sawLength) return refuse(400, "both Transfer-Encoding and Content-Length");
  if (sawEncoding) return refuse(411, "chunked bodies are not accepted: send Content-Length");
  if (!sawLength && (h.method == "POST" || h.method == "PUT" || h.method == "PATCH")) {
    return refuse(411, "Content-Length is required");
  }
  if (http11 && !sawHost) return refuse(400, "the Host header is required");
  h.contentLength = length;
  return {};
}

// ---- Connections ----------------------------------------------------------------------------

std::string answerText(const ReceiverAnswer& a, bool close) {
  std::string out =
      "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(reasonPhrase(a.status)) + "\r\n";
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  if (close) out += "Connection: close\r\n";
  // These two statuses carry no body, and a length would announce one.
  if (a.status == 204 || a.status == 304) return out + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n\r\n";
  out += a.body;
  return out;
}

// How long a refused client may go on sending before the connection closes under it: long
// enough for it to read the answer instead of a reset.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr std::size_t kDrainMostBytes = 256 << 10;
// An answer is a few hundred bytes; a client that leaves even those unread is let go.
constexpr std::chrono::milliseconds kWriteTimeout = std::chrono::seconds(5);
// Descriptors kept back from connections: the forwarder's sockets, capture files, libraries.
constexpr std::size_t kSpareDescriptors = 64;
// After running out of descriptors, accepting pauses this long instead of spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

enum class Phase {
  waiting,   // no byte of the next request yet
  head,      // the request head is arriving
  body,      // the body is arriving
  working,   // the whole request is with a worker
  writing,   // the answer is going out
  draining,  // refused: the answer went out, what the client still sends is dropped
};

// What follows an answer.
enum class Then { keep, close, drain };

struct Peer {
  std::uint64_t id = 0;
  int fd = -1;
  Phase phase = Phase::waiting;
  Clock::time_point since;  // when this wait, or this request's first byte, began
  Clock::time_point deadline;
  std::string in;  // bytes read and not yet taken: a head, or the start of the next request
  std::size_t scanned = 0;  // how far `in` was searched for the end of the head
  RequestHead head;
  std::string body;
  std::size_t reserved = 0;  // of the buffered-bytes budget, for this body
  std::string out;
  std::size_t written = 0;
  Then then = Then::keep;
  std::size_t drained = 0;
  std::uint32_t events = 0;  // what epoll watches for; 0: not registered
};

// Ids of epoll entries that are not connections.
constexpr std::uint64_t kListenId = 1, kStopId = 2, kWakeId = 3, kFirstPeerId = 16;

class EventLoop {
 public:
  EventLoop(int listenFd, int stopFd, const ReceiverLimits& limits,
            const Receiver::Handlers& handlers)
      : listen_(listenFd), stop_(stopFd), limits_(limits), handlers_(handlers) {
    rlimit nofile{};
    maxPeers_ = std::max<std::size_t>(1, limits.maxConnections);
    if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY) {
      const auto usable = static_cast<std::size_t>(nofile.rlim_cur);
      maxPeers_ = std::min(
          maxPeers_, usable > 2 * kSpareDescriptors ? usable - kSpareDescriptors : usable / 2 + 1);
    }
    maxBuffered_ = std::max(limits.maxBuffered, limits.maxBody);
  }

  Err run(const Context& ctx) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) {
      const int code = errno;
      closeAll();
      return newErrorf("listen: %s", {std::string(std::strerror(code))});
    }
    watch(listen_, kListenId, EPOLLIN);
    watch(stop_, kStopId, EPOLLIN);
    watch(wake_, kWakeId, EPOLLIN);
    for (int i = 0; i < std::max(1, limits_.workers); ++i)
      workers_.emplace_back([this] { work(); });

    epoll_event events[64];
    bool stop = false;
    while (!stop && !ctx.done()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextSweep_ - Clock::now());
      const int timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
      const int n = ::epoll_wait(epoll_, events, 64, timeout);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        switch (const std::uint64_t id = events[i].data.u64) {
          case kListenId:
            acceptSome();
            break;
          case kStopId:
            stop = true;
            break;
          case kWakeId:
            takeAnswers();
            break;
          default:
            if (Peer* p = find(id)) ready(*p, events[i].events);
        }
      }
      if (Clock::now() >= nextSweep_) sweep();
    }
    finish();
    return nullptr;
  }

 private:
  struct Job {
    std::uint64_t id;
    ReceivedRequest request;
  };
  struct Answered {
    std::uint64_t id;
    ReceiverAnswer answer;
  };

  // ---- Workers: whole requests in, answers out; they never touch a socket.

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        jobsReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      ReceiverAnswer answer = handlers_.request(job.request);
      {
        std::lock_guard lock(mu_);
        answered_.push_back({job.id, std::move(answer)});
      }
      std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
  }

  void takeAnswers() {
    std::uint64_t count;
    (void)!::read(wake_, &count, sizeof count);
    std::vector<Answered> answers;
    {
      std::lock_guard lock(mu_);
      answers.swap(answered_);
    }
    for (auto& a : answers) {
      Peer* p = find(a.id);
      if (!p) continue;
      release(*p);
      p->body = std::string();
      answer(*p, answerText(a.answer, p->head.closeAfter),
             p->head.closeAfter ? Then::close : Then::keep);
    }
  }

  // ---- Connections

  void acceptSome() {
    // A bounded batch, so that a flood of connections does not starve the ones already open.
    for (int i = 0; i < 64; ++i) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors: one waiting connection makes room, else the new one waits in
          // the kernel's queue for a moment.
          if (evictOne()) continue;
          unwatch(listen_);
          acceptPausedUntil_ = Clock::now() + kAcceptPause;
          soon(*acceptPausedUntil_);
        }
        return;
      }
      if (peers_.size() >= maxPeers_ && !evictOne()) {
        static const std::string busy =
            answerText({503, "too many requests at once\n", {{"Retry-After", "1"}}}, true);
        (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
        ::close(fd);
        continue;
      }
      // An answer goes out in one write; without this a 100 Continue before it would hold it
      // back until the client's delayed acknowledgement.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto p = std::make_unique<Peer>();
      p->id = nextId_++;
      p->fd = fd;
      Peer& peer = *p;
      peers_.emplace(peer.id, std::move(p));
      await(peer, Clock::now() + limits_.firstByteTimeout);
    }
  }

  // The connection waits for its next request until `deadline`; bytes already read start it.
  void await(Peer& p, Clock::time_point deadline) {
    p.phase = Phase::waiting;
    p.since = Clock::now();
    p.head = {};
    setDeadline(p, deadline);
    interest(p, EPOLLIN);
    if (!p.in.empty()) beginRequest(p);
  }

  void beginRequest(Peer& p) {
    p.phase = Phase::head;
    p.since = Clock::now();
    p.scanned = 0;
    setDeadline(p, p.since + std::min(limits_.headTimeout, limits_.readTimeout));
    takeHead(p);
  }

  void ready(Peer& p, std::uint32_t events) {
    if (!p.out.empty() && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      // False: closed. Otherwise `p` lives, and a request of it may be with a worker now.
      if (!flush(p) || p.phase == Phase::working) return;
    }
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) readSome(p);
  }

  void readSome(Peer& p) {
    char chunk[64 * 1024];
    std::size_t most = sizeof chunk;
    switch (p.phase) {
      case Phase::waiting:
      case Phase::head:
        most = std::min(most, limits_.maxHead + 4 - p.in.size());
        break;
      case Phase::body:
        most = std::min(most, p.head.contentLength - p.body.size());
        break;
      case Phase::draining:
        break;
      case Phase::working:
      case Phase::writing:
        return;
    }
    const ssize_t n = ::recv(p.fd, chunk, most, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      // The client is gone, or has said all it will.
      if (p.phase == Phase::body) report({400, "the request body ended early"});
      return drop(p);
    }
    const std::string_view got(chunk, static_cast<std::size_t>(n));
    switch (p.phase) {
      case Phase::waiting:
        p.in.append(got);
        return beginRequest(p);
      case Phase::head:
        p.in.append(got);
        return takeHead(p);
      case Phase::body:
        p.body.append(got);
        if (p.body.size() == p.head.contentLength) dispatch(p);
        return;
      case Phase::draining:
        p.drained += got.size();
        if (p.drained >= kDrainMostBytes) drop(p);
        return;
      default:
        return;
    }
  }

  // Looks for the end of the head in what has arrived; once it is there, checks it and starts
  // the body.
  void takeHead(Peer& p) {
    const std::size_t end = p.in.find("\r\n\r\n", p.scanned);
    if (end == std::string::npos || end > limits_.maxHead) {
      if (end != std::string::npos || p.in.size() >= limits_.maxHead + 4) {
        return refuse(p, {431, "the request head is larger than " + sizeText(limits_.maxHead)});
      }
      p.scanned = p.in.size() < 3 ? 0 : p.in.size() - 3;
      return;
    }
    auto head = parseRequestHead(std::string_view(p.in).substr(0, end + 2), limits_);
    if (!head) return refuse(p, head.error());
    p.head = std::move(*head);
    if (!reserve(p, p.head.contentLength)) {
      return refuse(p, {503, "too many requests at once"});
    }
    const std::size_t bodyStart = end + 4;
    const std::size_t inHand = std::min(p.in.size() - bodyStart, p.head.contentLength);
    p.body.reserve(p.head.contentLength);
    p.body.assign(p.in, bodyStart, inHand);
    // What lies beyond the body is the next request, pipelined.
    p.in.erase(0, bodyStart + inHand);
    p.scanned = 0;
    p.phase = Phase::body;
    setDeadline(p, p.since + limits_.readTimeout);
    if (p.body.size() == p.head.contentLength) return dispatch(p);
    if (p.head.expectContinue) {
      p.out = "HTTP/1.1 100 Continue\r\n\r\n";
      p.written = 0;
      (void)flush(p);
    }
  }

  void dispatch(Peer& p) {
    ReceivedRequest req;
    req.method = std::move(p.head.method);
    req.target = std::move(p.head.target);
    req.headers = std::move(p.head.headers);
    req.body = std::move(p.body);
    p.body = std::string();
    p.phase = Phase::working;
    // Out of the loop's sight while a worker has it: a reset peer would otherwise be reported
    // again and again.
    unwatch(p.fd);
    p.events = 0;
    {
      std::lock_guard lock(mu_);
      jobs_.push_back({p.id, std::move(req)});
    }
    jobsReady_.notify_one();
  }

  void report(const Refusal& r) {
    if (handlers_.refused) handlers_.refused(r);
  }

  // Answers a refusal, then reads (and drops) what the client still sends for a moment so that
  // it sees the answer rather than a reset.
  void refuse(Peer& p, const Refusal& r) {
    report(r);
    release(p);
    p.body = std::string();
    // The answer and the draining after it share one short time.
    answer(p, answerText({r.status, r.reason + "\n", {}}, true), Then::drain, kDrainTime);
  }

  // May close the connection: `p` is not to be touched afterwards.
  void answer(Peer& p, std::string text, Then then,
              std::chrono::milliseconds within = kWriteTimeout) {
    p.phase = Phase::writing;
    p.out = std::move(text);
    p.written = 0;
    p.then = then;
    setDeadline(p, Clock::now() + within);
    (void)flush(p);
  }

  // Writes what is pending; false when the connection was closed.
  bool flush(Peer& p) {
    while (p.written < p.out.size()) {
      const ssize_t n =
          ::send(p.fd, p.out.data() + p.written, p.out.size() - p.written, MSG_NOSIGNAL);
      if (n > 0) {
        p.written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        interest(p, p.phase == Phase::writing ? EPOLLOUT : EPOLLIN | EPOLLOUT);
        return true;
      }
      drop(p);
      return false;
    }
    p.out = std::string();
    p.written = 0;
    if (p.phase != Phase::writing) {
      interest(p, EPOLLIN);  // a 100 Continue went out; the body goes on arriving
      return true;
    }
    switch (p.then) {
      case Then::keep: {
        // A pipelined request may be answered, and refused, before this returns.
        const std::uint64_t id = p.id;
        await(p, Clock::now() + limits_.idleTimeout);
        return find(id) != nullptr;
      }
      case Then::close:
        drop(p);
        return false;
      case Then::drain:
        ::shutdown(p.fd, SHUT_WR);
        p.phase = Phase::draining;
        p.drained = 0;
        interest(p, EPOLLIN);
        return true;
    }
    return true;
  }

  // ---- Limits

  void sweep() {
    const auto now = Clock::now();
    nextSweep_ = now + std::chrono::seconds(1);
    if (acceptPausedUntil_ && now >= *acceptPausedUntil_) {
      acceptPausedUntil_.reset();
      watch(listen_, kListenId, EPOLLIN);
    } else if (acceptPausedUntil_) {
      nextSweep_ = std::min(nextSweep_, *acceptPausedUntil_);
    }
    std::vector<std::uint64_t> late;
    for (const auto& [id, p] : peers_) {
      if (p->phase == Phase::working) continue;
      if (p->deadline <= now) {
        late.push_back(id);
      } else {
        nextSweep_ = std::min(nextSweep_, p->deadline);
      }
    }
    for (std::uint64_t id : late) {
      Peer* p = find(id);
      if (!p) continue;
      switch (p->phase) {
        case Phase::head:
          refuse(*p, {408, "the request did not arrive in time"});
          break;
        case Phase::body:
          refuse(*p, {408, "the request body did not arrive in time"});
          break;
        default:
          // A connection that never sent a byte is someone looking, not a request.
          drop(*p);
      }
    }
  }

  void setDeadline(Peer& p, Clock::time_point deadline) {
    p.deadline = deadline;
    soon(deadline);
  }

  void soon(Clock::time_point when) { nextSweep_ = std::min(nextSweep_, when); }

  // Closes the connection that has waited the longest without a request, else the one whose
  // request has been arriving the longest; false when every one is with a worker or answered.
  bool evictOne() {
    Peer* idle = nullptr;
    Peer* slow = nullptr;
    for (const auto& [id, p] : peers_) {
      if (p->phase == Phase::waiting || p->phase == Phase::draining) {
        if (!idle || p->since < idle->since) idle = p.get();
      } else if (p->phase == Phase::head || p->phase == Phase::body) {
        if (!slow || p->since < slow->since) slow = p.get();
      }
    }
    Peer* victim = idle ? idle : slow;
    if (!victim) return false;
    drop(*victim);
    return true;
  }

  // Takes `bytes` of the buffered-bytes budget for `p`'s body, making room by closing the
  // connections whose bodies have been arriving the longest; false when there is none to close.
  bool reserve(Peer& p, std::size_t bytes) {
    while (buffered_ + bytes > maxBuffered_) {
      Peer* slow = nullptr;
      for (const auto& [id, other] : peers_) {
        if (other.get() == &p || other->phase != Phase::body || other->reserved == 0) continue;
        if (!slow || other->since < slow->since) slow = other.get();
      }
      if (!slow) return false;
      drop(*slow);
    }
    buffered_ += bytes;
    p.reserved = bytes;
    return true;
  }

  void release(Peer& p) {
    buffered_ -= p.reserved;
    p.reserved = 0;
  }

  // ---- epoll and descriptors

  void watch(int fd, std::uint64_t id, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST) {
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
    }
  }

  void unwatch(int fd) { ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

  void interest(Peer& p, std::uint32_t events) {
    if (p.events == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = p.id;
    ::epoll_ctl(epoll_, p.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, p.fd, &ev);
    p.events = events;
  }

  Peer* find(std::uint64_t id) {
    auto it = peers_.find(id);
    return it == peers_.end() ? nullptr : it->second.get();
  }

  void drop(Peer& p) {
    release(p);
    ::close(p.fd);  // which also takes it out of epoll
    peers_.erase(p.id);
  }

  // Requests not yet taken are dropped, the handlers at work finish, and their answers get one
  // chance to go out before every connection closes.
  void finish() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      jobs_.clear();
    }
    jobsReady_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
    for (auto& a : answered_) {
      if (Peer* p = find(a.id)) {
        const std::string text = answerText(a.answer, true);
        (void)!::send(p->fd, text.data(), text.size(), MSG_NOSIGNAL);
      }
    }
    answered_.clear();
    closeAll();
  }

  void closeAll() {
    for (auto& [id, p] : peers_) ::close(p->fd);
    peers_.clear();
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    epoll_ = wake_ = -1;
  }

  const int listen_;
  const int stop_;
  const ReceiverLimits& limits_;
  const Receiver::Handlers& handlers_;
  std::size_t maxPeers_ = 0;
  std::size_t maxBuffered_ = 0;
  int epoll_ = -1;
  int wake_ = -1;
  std::unordered_map<std::uint64_t, std::unique_ptr<Peer>> peers_;
  std::uint64_t nextId_ = kFirstPeerId;
  std::size_t buffered_ = 0;
  Clock::time_point nextSweep_ = Clock::now() + std::chrono::seconds(1);
  std::optional<Clock::time_point> acceptPausedUntil_;

  std::mutex mu_;  // guards what the workers share with the loop
  std::condition_variable jobsReady_;
  std::deque<Job> jobs_;
  std::vector<Answered> answered_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

std::string errnoText(int code) {
  return std::strerror(code);
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (equalFold(trimBlanks(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string ReceivedRequest::header(std::string_view name) const {
  std::string out;
  bool any = false;
  for (const auto& [n, v] : headers) {
    if (!equalFold(n, name)) continue;
    if (any) out += ", ";
    out += v;
    any = true;
  }
  return out;
}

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

Receiver::Receiver(int fd, std::string address, int port, ReceiverLimits limits)
    : listen_(fd), address_(std::move(address)), port_(port), limits_(limits) {}

Receiver::~Receiver() {
  if (listen_ >= 0) ::close(listen_);
}

Result<std::unique_ptr<Receiver>> Receiver::listen(std::string_view hostPort,
                                                   ReceiverLimits limits) {
  const std::string whole(hostPort);
  auto bad = [&](std::string why) {
    return fail(newErrorf("listen on %q: %s", {whole, std::move(why)}));
  };
  std::string host, port;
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
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    char name[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};
    ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, name, sizeof name, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = bound.ss_family == AF_INET6;
    const int boundPort = std::atoi(service);
    std::string address = (v6 ? "[" + std::string(name) + "]" : std::string(name)) + ":" + service;
    return std::unique_ptr<Receiver>(new Receiver(fd, std::move(address), boundPort, limits));
  }
  return bad(errnoText(lastError));
}

Err Receiver::serve(const Context& ctx, Handlers handlers) {
  // Once cancelled, the descriptor stays readable: the loop sees the stop however late it looks.
  CancelFd stop(ctx);
  if (stop.fd() < 0) return newErrorf("listen: %s", {errnoText(errno)});
  return EventLoop(listen_, stop.fd(), limits_, handlers).run(ctx);
}

}  // namespace larkspan::cli
