// The receiver of `webhooks listen`: the checks of a request head, then whole exchanges over a
// loopback socket, including clients that break the rules or go quiet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "receiver/receiver.hpp"
#include "support/wire_client.hpp"

using namespace larkspan;
using namespace larkspan::cli;
using namespace std::chrono_literals;
using testsupport::WireClient;

namespace {

ReceiverLimits smallLimits() {
  ReceiverLimits l;
  l.maxHead = 512;
  l.maxHeaders = 4;
  l.maxBody = 1000;
  return l;
}

struct HeadCase {
  std::string name;
  std::string head;
  int status;  // 0: accepted
  std::size_t length = 0;
};

TEST(ReceiverHead, ChecksFormsAndLimits) {
  const std::string post = "POST /hook HTTP/1.1\r\nHost: h\r\n";
  const std::vector<HeadCase> cases = {
      {"a delivery", post + "Content-Length: 12\r\n", 0, 12},
      {"the same length twice", post + "Content-Length: 5\r\ncontent-length: 5\r\n", 0, 5},
      {"HTTP/1.0 needs no Host", "POST / HTTP/1.0\r\nContent-Length: 1\r\n", 0, 1},
      {"GET needs no length", "GET / HTTP/1.1\r\nHost: h\r\n", 0, 0},
      {"a body at the limit", post + "Content-Length: 1000\r\n", 0, 1000},
      {"POST without a length", post, 411},
      {"chunked", post + "Transfer-Encoding: chunked\r\n", 411},
      {"chunked and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", 400},
      {"lengths that disagree", post + "Content-Length: 5\r\nContent-Length: 6\r\n", 400},
      {"a length list", post + "Content-Length: 5, 5\r\n", 400},
      {"a signed length", post + "Content-Length: +5\r\n", 400},
      {"a length with letters", post + "Content-Length: 12abc\r\n", 400},
      {"a body over the limit", post + "Content-Length: 1001\r\n", 413},
      {"a length past any integer", post + "Content-Length: 99999999999999999999999\r\n", 413},
      {"a blank before the colon", "POST / HTTP/1.1\r\nHost : h\r\nContent-Length: 1\r\n", 400},
      {"a folded line", post + "Content-Length: 1\r\nX-A: b\r\n c\r\n", 400},
      {"a bare LF in a value", post + "X-A: b\nc\r\nContent-Length: 1\r\n", 400},
      {"a bare CR in a value", post + "X-A: b\rc\r\nContent-Length: 1\r\n", 400},
      {"a control in a value", post + "X-A: b\x01\r\nContent-Length: 1\r\n", 400},
      {"no Host in HTTP/1.1", "POST / HTTP/1.1\r\nContent-Length: 1\r\n", 400},
      {"two Hosts", post + "Host: i\r\nContent-Length: 1\r\n", 400},
      {"HTTP/2.0", "POST / HTTP/2.0\r\nHost: h\r\nContent-Length: 1\r\n", 505},
      {"no version", "POST /\r\nHost: h\r\n", 400},
      {"an absolute target", "POST http://h/ HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n", 400},
      {"a space in the target", "POST /a b HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n", 400},
      {"too many fields", post + "A: 1\r\nB: 2\r\nC: 3\r\nContent-Length: 1\r\n", 431},
      {"a head over the limit", post + "X: " + std::string(600, 'a') + "\r\n", 431},
      {"Expect: 100-continue", post + "Expect: 100-continue\r\nContent-Length: 3\r\n", 0, 3},
      {"another expectation", post + "Expect: something\r\nContent-Length: 3\r\n", 417},
  };
  for (const auto& c : cases) {
    auto got = parseRequestHead(c.head, smallLimits());
    if (c.status == 0) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().reason;
      EXPECT_EQ(got->contentLength, c.length) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().status, c.status) << c.name << ": " << got.error().reason;
      EXPECT_FALSE(got.error().reason.empty()) << c.name;
    }
  }
}

TEST(ReceiverHead, KeepsFieldsAsSent) {
  auto got = parseRequestHead(
      "POST /hook?a=1 HTTP/1.1\r\nHost: h\r\nLarkSpan-Signature:  t=1,v1=ab \r\n"
      "Content-Length: 0\r\n",
      smallLimits());
  ASSERT_TRUE(got.has_value()) << got.error().reason;
  EXPECT_EQ(got->method, "POST");
  EXPECT_EQ(got->target, "/hook?a=1");
  ASSERT_EQ(got->headers.size(), 3u);
  EXPECT_EQ(got->headers[1].first, "LarkSpan-Signature");
  EXPECT_EQ(got->headers[1].second, "t=1,v1=ab");
}

// ---- Over the wire ----------------------------------------------------------------------

// A receiver serving in the background until the test ends; it answers 200 with the body it
// got, and keeps what reached the handler and what was refused.
class Served {
 public:
  explicit Served(ReceiverLimits limits) {
    auto r = Receiver::listen("127.0.0.1:0", limits);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    receiver_ = std::move(*r);
    ctx_ = Context::background().withCancel();
    Receiver::Handlers h;
    h.request = [this](const ReceivedRequest& req) {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      // "/204" asks for an answer that may carry no body.
      return ReceiverAnswer{req.target == "/204" ? 204 : 200, req.body, {}};
    };
    h.refused = [this](const Refusal& refusal) {
      std::lock_guard lock(mu_);
      refusals_.push_back(refusal.status);
    };
    done_ = std::async(std::launch::async, [this, h] { return receiver_->serve(ctx_, h); });
  }
  ~Served() { stop(); }
  // True when serve returned within the time.
  bool stop(std::chrono::seconds within = 10s) {
    ctx_.cancel();
    if (!done_.valid()) return true;
    if (done_.wait_for(within) != std::future_status::ready) return false;
    (void)done_.get();
    return true;
  }
  int port() const { return receiver_->port(); }
  std::vector<ReceivedRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<int> refusals() {
    std::lock_guard lock(mu_);
    return refusals_;
  }

 private:
  std::unique_ptr<Receiver> receiver_;
  Context ctx_ = Context::background();
  std::future<Err> done_;
  std::mutex mu_;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> refusals_;
};

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void sendText(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the receiver may close early on a refusal
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the receiver sends until it closes, or until `limit` passes with nothing new.
std::string readAnswer(int fd, std::chrono::milliseconds limit = 5000ms) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// One request on a fresh connection, and its answer (the connection may stay open).
std::string exchange(int port, const std::string& bytes) {
  WireClient c(port);
  c.send(bytes);
  return c.next().value_or("");
}

std::string statusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

std::string post(const std::string& body, const std::string& extra = "") {
  return "POST /hook HTTP/1.1\r\nHost: h\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct WireCase {
  std::string name;
  std::string bytes;
  std::string status;
  bool handled;
};

TEST(ReceiverWire, AnswersEachRequestOrRefusesIt) {
  const std::string body("{\"a\":1}\0\xff", 9);
  const std::vector<WireCase> cases = {
      {"a whole delivery", "POST /hook HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n" + body,
       "HTTP/1.1 200 OK", true},
      {"a body over the limit",
       "POST /hook HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'),
       "HTTP/1.1 413 Content Too Large", false},
      {"chunked",
       "POST /hook HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 411 Length Required", false},
      {"a head that never ends", "POST /hook HTTP/1.1\r\nX: " + std::string(4000, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large", false},
      {"garbage", "\x16\x03\x01\x02\x01\xfc\x03\x03\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
  };
  for (const auto& c : cases) {
    Served s(smallLimits());
    WireClient client(s.port());
    client.send(c.bytes);
    std::string answer = client.next().value_or("");
    EXPECT_EQ(statusLine(answer), c.status) << c.name << ": " << answer;
    // A refusal ends the connection; an answered request keeps it for the next.
    EXPECT_EQ(answer.find("Connection: close\r\n") != std::string::npos, !c.handled) << c.name;
    EXPECT_EQ(client.closedWithin(c.handled ? 300ms : 5000ms), !c.handled) << c.name;
    ASSERT_TRUE(s.stop()) << c.name;
    EXPECT_EQ(s.requests().size(), c.handled ? 1u : 0u) << c.name;
    EXPECT_EQ(s.refusals().size(), c.handled ? 0u : 1u) << c.name;
    if (c.handled) {
      EXPECT_EQ(s.requests()[0].body, body) << c.name;
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + body)) << c.name;
    }
  }
}

TEST(ReceiverWire, AnAnswerWithoutBodyAnnouncesNone) {
  Served s(smallLimits());
  std::string answer =
      exchange(s.port(), "POST /204 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(answer, "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST(ReceiverWire, AnExpectingClientGetsContinueBeforeItSendsTheBody) {
  Served s(smallLimits());
  int fd = connectTo(s.port());
  sendText(fd,
           "POST /hook HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  char buf[64];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  sendText(fd, "abc");
  EXPECT_EQ(statusLine(readAnswer(fd, 1000ms)), "HTTP/1.1 200 OK");
  ::close(fd);
}

TEST(ReceiverWire, AClientThatStopsHalfWayIsAnsweredWhenItsTimeIsUp) {
  ReceiverLimits limits = smallLimits();
  limits.readTimeout = 100ms;
  Served s(limits);
  int fd = connectTo(s.port());
  sendText(fd, "POST /hook HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(statusLine(readAnswer(fd)), "HTTP/1.1 408 Request Timeout");
  ::close(fd);
  EXPECT_TRUE(s.requests().empty());
}

// A silent client holds one worker; the next delivery is served by another at once, not after
// the silent one's time runs out.
TEST(ReceiverWire, ASilentClientDoesNotHoldUpTheNext) {
  ReceiverLimits limits = smallLimits();
  limits.workers = 2;
  limits.readTimeout = 60s;
  Served s(limits);
  int silent = connectTo(s.port());
  sendText(silent, "POST /hook HTTP/1.1\r\n");
  std::string answer =
      exchange(s.port(), "POST /hook HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
  // Stopping does not wait for the silent client either.
  EXPECT_TRUE(s.stop(10s));
  ::close(silent);
}

// Waiting costs no worker: far more idle connections, half-sent heads and half-sent bodies
// than there are workers (two) are held open, and a delivery is still answered at once; then
// stopping does not wait for any of them.
TEST(ReceiverWire, IdleAndSlowClientsHoldNoWorker) {
  ReceiverLimits limits = smallLimits();
  limits.workers = 2;
  limits.firstByteTimeout = limits.headTimeout = limits.readTimeout = 60s;
  Served s(limits);
  std::vector<WireClient> held;
  for (int i = 0; i < 60; ++i) {
    WireClient& c = held.emplace_back(s.port());
    ASSERT_TRUE(c.connected());
    if (i % 3 == 1) c.send("POST /hook HTTP/1.1\r\nHost: h\r\nX-Slow: ");
    if (i % 3 == 2) c.send("POST /hook HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nab");
  }
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(statusLine(exchange(s.port(), post("ok"))), "HTTP/1.1 200 OK") << round;
  }
  EXPECT_TRUE(s.stop(10s));
  EXPECT_EQ(s.requests().size(), 3u);
}

struct KeepCase {
  std::string name;
  // Each write, and how many answers it brings.
  std::vector<std::pair<std::string, int>> writes;
  std::vector<std::string> statuses;
  bool closes;  // after the last answer
};

TEST(ReceiverWire, KeepsTheConnectionBetweenRequests) {
  const std::vector<KeepCase> cases = {
      {"one after the other",
       {{post("a"), 1}, {post("bb"), 1}, {post("ccc"), 1}},
       {"200", "200", "200"},
       false},
      {"pipelined in one write",
       {{post("a") + post("bb") + post("ccc"), 3}},
       {"200", "200", "200"},
       false},
      {"a request that asks to close",
       {{post("a"), 1}, {post("b", "Connection: close\r\n"), 1}},
       {"200", "200"},
       true},
      {"HTTP/1.0", {{"POST /hook HTTP/1.0\r\nContent-Length: 1\r\n\r\na", 1}}, {"200"}, true},
      {"a refusal after an answer",
       {{post("a") + post("b", "Transfer-Encoding: chunked\r\n"), 2}},
       {"200", "400"},
       true},
  };
  for (const auto& c : cases) {
    Served s(smallLimits());
    WireClient client(s.port());
    std::vector<std::string> statuses;
    std::string last;
    for (const auto& [bytes, answers] : c.writes) {
      ASSERT_TRUE(client.send(bytes)) << c.name;
      for (int i = 0; i < answers; ++i) {
        last = client.next().value_or("");
        statuses.push_back(last.substr(9, 3));
      }
    }
    EXPECT_EQ(statuses, c.statuses) << c.name;
    EXPECT_EQ(last.find("Connection: close\r\n") != std::string::npos, c.closes) << c.name;
    EXPECT_EQ(client.closedWithin(c.closes ? 5000ms : 300ms), c.closes) << c.name;
    EXPECT_TRUE(client.unread().empty()) << c.name << ": " << client.unread();
  }
}

struct DeadlineCase {
  std::string name;
  std::string first;   // answered before the wait, when not empty
  std::string then;    // sent, and then nothing more
  std::string status;  // the answer when the time is up; empty: closed without one
};

// Each wait has its own time: a new connection for its first byte, a kept one for its next
// request, a request for its head, and then for its body.
TEST(ReceiverWire, EachWaitEndsWhenItsTimeIsUp) {
  const std::vector<DeadlineCase> cases = {
      {"a new connection that sends nothing", "", "", ""},
      {"a kept connection that sends nothing more", post("a"), "", ""},
      {"a head that never ends", "", "POST /hook HTTP/1.1\r\nHost: h\r\n", "408"},
      {"a body that never ends", "",
       "POST /hook HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nab", "408"},
  };
  for (const auto& c : cases) {
    ReceiverLimits limits = smallLimits();
    limits.firstByteTimeout = limits.idleTimeout = limits.headTimeout = 200ms;
    limits.readTimeout = 400ms;
    Served s(limits);
    WireClient client(s.port());
    if (!c.first.empty()) {
      client.send(c.first);
      EXPECT_EQ(statusLine(client.next().value_or("")), "HTTP/1.1 200 OK") << c.name;
    }
    client.send(c.then);
    if (!c.status.empty()) {
      EXPECT_EQ(client.next().value_or("").substr(9, 3), c.status) << c.name;
    }
    EXPECT_TRUE(client.closedWithin(5000ms)) << c.name;
    EXPECT_TRUE(client.unread().empty()) << c.name << ": " << client.unread();
  }
}

struct CrowdCase {
  std::string name;
  ReceiverLimits limits;
  std::vector<std::string> crowd;  // one connection each, opened in this order
  std::vector<bool> dropped;       // which of the crowd make room for the delivery
};

// At the limit of connections, or of bytes held, a delivery still gets in: room is made by
// the connection that has waited the longest without a request, else by the request that has
// been arriving the longest.
TEST(ReceiverWire, AtItsLimitsANewRequestTakesTheLongestWaitersPlace) {
  ReceiverLimits four = smallLimits();
  four.maxConnections = 4;
  four.firstByteTimeout = four.headTimeout = four.readTimeout = 60s;
  ReceiverLimits bytes = four;
  bytes.maxConnections = 100;
  bytes.maxBuffered = 1500;
  const std::string halfHead = "POST /hook HTTP/1.1\r\nHost: h\r\n";
  const std::string halfBody = "POST /hook HTTP/1.1\r\nHost: h\r\nContent-Length: 600\r\n\r\nab";
  const std::vector<CrowdCase> cases = {
      {"idle connections", four, {"", "", "", ""}, {true, false, false, false}},
      {"idle ones before slow ones",
       four,
       {halfHead, halfHead, "", halfHead},
       {false, false, true, false}},
      {"slow ones, the oldest first",
       four,
       {halfHead, halfBody, halfHead, halfHead},
       {true, false, false, false}},
      {"bodies that would pass the bytes held",
       bytes,
       {halfBody, halfBody, ""},
       {true, false, false}},
  };
  for (const auto& c : cases) {
    Served s(c.limits);
    std::vector<WireClient> crowd;
    for (const auto& bytesSent : c.crowd) {
      crowd.emplace_back(s.port()).send(bytesSent);
      // In order: the receiver must see each one before the next.
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(statusLine(exchange(s.port(), post(std::string(600, 'x')))), "HTTP/1.1 200 OK")
        << c.name;
    for (std::size_t i = 0; i < crowd.size(); ++i) {
      EXPECT_EQ(crowd[i].closedWithin(c.dropped[i] ? 5000ms : 100ms), c.dropped[i])
          << c.name << ": connection " << i;
    }
  }
}

TEST(ReceiverListen, RefusesAddressesItCannotUse) {
  for (std::string bad :
       {"127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", ":80", "[::1]80", "127.0.0.1:x"}) {
    auto r = Receiver::listen(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_NE(r.error().message().find("listen on "), std::string::npos) << r.error().message();
  }
  auto r = Receiver::listen("127.0.0.1:0");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_GT((*r)->port(), 0);
  EXPECT_EQ((*r)->address(), "127.0.0.1:" + std::to_string((*r)->port()));
}

}  // namespace
