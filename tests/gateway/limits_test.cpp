// What one client can take from the gateway: idle and slow connections hold no worker, and
// request heads, bodies, the request log and the number of connections are bounded.
#include <regex>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "gateway/framework/request_log.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;

// The status of a raw answer and its envelope's error code ("" for a success).
struct RawAnswer {
  int status = 0;
  std::string code;
  bool requestId = false;
};

RawAnswer parseRaw(const std::string& raw) {
  RawAnswer answer;
  std::smatch status;
  if (!std::regex_search(raw, status, std::regex(R"(^HTTP/1\.1 (\d{3}) )"))) return answer;
  answer.status = std::stoi(status[1]);
  std::size_t end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, end);
  answer.requestId = std::regex_search(
      head, std::regex("\r\n(X-Request-Id|X-Correlation-Id): req_[A-Za-z0-9]+(\r\n|$)"));
  json body =
      json::parse(raw.substr(end == std::string::npos ? raw.size() : end + 4), nullptr, false);
  if (body.is_object() && body.contains("error")) answer.code = body["error"].value("code", "");
  return answer;
}

std::string fields(int count, std::size_t valueBytes = 1) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "X-Field-" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
  }
  return text;
}

TEST_F(GatewayTest, IdleAndStalledClientsLeaveTheWorkersFree) {
  std::vector<RawConnection> held;
  for (int i = 0; i < 40; ++i) held.emplace_back(gateway_->port());
  for (int i = 0; i < 200; ++i) {
    held.emplace_back(gateway_->port());
    held.back().send("GET /v1/ping HTTP/1.1\r\nHost: x\r\n");
  }
  for (int i = 0; i < 20; ++i) {
    held.emplace_back(gateway_->port());
    held.back().send("POST /v1/ping HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"a\":");
  }

  std::unique_ptr<httplib::Client> client = newClient();
  client->set_connection_timeout(5);
  httplib::Result ping = client->Get("/v1/ping");
  ASSERT_TRUE(ping) << httplib::to_string(ping.error());
  EXPECT_EQ(ping->status, 200);

  // A client that was idle all along is served when it speaks.
  ASSERT_TRUE(held.front().send("GET /v1/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::optional<std::string> late = held.front().receiveAll();
  ASSERT_TRUE(late);
  EXPECT_EQ(parseRaw(*late).status, 200) << *late;
}

class TlsTest : public GatewayTest {
 protected:
  void configure(gateway::Options& options) override {
    testsupport::TlsFiles files = testsupport::makeTestCertificate(dir_.path());
    options.tlsCert = files.cert;
    options.tlsKey = files.key;
  }
  testsupport::TempDir dir_;
};

TEST_F(TlsTest, ClientsThatStallInTheHandshakeLeaveTheWorkersFree) {
  std::vector<RawConnection> held;
  for (int i = 0; i < 40; ++i) held.emplace_back(gateway_->port());
  for (int i = 0; i < 40; ++i) {
    held.emplace_back(gateway_->port());
    // The start of a ClientHello record that announces 512 bytes and never sends them.
    held.back().send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8));
  }
  httplib::Client client(gateway_->baseURL());
  client.enable_server_certificate_verification(false);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  httplib::Result ping = client.Get("/v1/ping");
  ASSERT_TRUE(ping) << httplib::to_string(ping.error());
  EXPECT_EQ(ping->status, 200);
}

class ShortTimeoutsTest : public GatewayTest {
 protected:
  void configure(gateway::Options& options) override {
    options.idleTimeout = std::chrono::milliseconds(200);
    options.requestTimeout = std::chrono::milliseconds(400);
  }
};

// Every connection ends by itself: an idle one without a word, one that stalls inside a
// request with 408.
TEST_F(ShortTimeoutsTest, ConnectionsThatWaitTooLongAreClosed) {
  struct Case {
    const char* what;
    std::string sent;
    int status;  // 0: closed without an answer
  };
  const Case cases[] = {
      {"a connection that never speaks", "", 0},
      {"a keep-alive connection after its request", "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n",
       200},
      {"a request line that never ends", "GET /v1/pi", 408},
      {"a head that stalls", "GET /v1/ping HTTP/1.1\r\nHost: x\r\n", 408},
      {"a body that stalls", "POST /v1/ping HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",
       408},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(gateway_->port());
    ASSERT_TRUE(connection.send(c.sent));
    std::optional<std::string> received = connection.receiveAll();
    ASSERT_TRUE(received) << "the gateway kept the connection open";
    if (c.status == 0) {
      EXPECT_EQ(*received, "");
      continue;
    }
    RawAnswer answer = parseRaw(*received);
    EXPECT_EQ(answer.status, c.status) << *received;
    EXPECT_TRUE(answer.requestId) << *received;
    if (c.status >= 400) {
      EXPECT_EQ(answer.code, "invalid_request") << *received;
    }
  }
}

TEST_F(GatewayTest, HeadsAndBodiesOverTheLimitsAreRefusedUnread) {
  const std::string start = "GET /v1/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  struct Case {
    const char* what;
    std::string sent;
    int status;
  };
  const Case cases[] = {
      {"100 header fields", "GET /v1/ping HTTP/1.1\r\nConnection: close\r\n" + fields(99) + "\r\n",
       200},
      {"101 header fields", start + fields(99) + "\r\n", 431},
      {"a header line over 8 KiB", start + fields(1, 8200) + "\r\n", 431},
      {"a head over 64 KiB", start + fields(9, 8000) + "\r\n", 431},
      {"a request line over 8 KiB", "GET /v1/" + std::string(8200, 'a') + " HTTP/1.1\r\n\r\n", 414},
      // The fixture's limit is 1 MiB; the gateway answers without waiting for 100 MB.
      {"a body over the limit",
       "POST /v1/ping HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n{", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(gateway_->port());
    connection.send(c.sent);
    std::optional<std::string> received = connection.receiveAll();
    ASSERT_TRUE(received) << "the gateway kept the connection open";
    RawAnswer answer = parseRaw(*received);
    EXPECT_EQ(answer.status, c.status) << received->substr(0, 300);
    EXPECT_TRUE(answer.requestId) << received->substr(0, 300);
    if (c.status >= 400) {
      EXPECT_EQ(answer.code, "invalid_request") << *received;
    }
  }
}

// A head whose fields or framing the HTTP layer would skip, misread or wait on is refused as
// soon as its line is in: the answer comes at once, says the connection ends, and no worker
// waits for a body whose end is unknown.
TEST_F(GatewayTest, HeadsThatCannotBeReadAreRefusedAtOnce) {
  const std::string start = "POST /v1/ping HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* what;
    std::string sent;
    int status;
  };
  const Case cases[] = {
      {"lines that end in a bare LF", "GET /v1/ping HTTP/1.1\nHost: x\n\n", 400},
      {"a field without a colon", start + "X-Note note\r\n\r\n", 400},
      {"a space before the colon", start + "Content-Length : 2\r\n\r\n{}", 400},
      {"a continuation line", start + "X-Note: a\r\n b\r\n\r\n", 400},
      {"a NUL in a value", start + "X-Note: a" + std::string(1, '\0') + "b\r\n\r\n", 400},
      {"a negative length", start + "Content-Length: -1\r\n\r\n{}", 400},
      {"a length with a sign", start + "Content-Length: +2\r\n\r\n{}", 400},
      {"two lengths that differ", start + "Content-Length: 2\r\nContent-Length: 9\r\n\r\n{}", 400},
      {"a transfer coding other than chunked", start + "Transfer-Encoding: gzip\r\n\r\nabc", 400},
      {"chunked twice", start + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"a length past any number", start + "Content-Length: 99999999999999999999999\r\n\r\n{}",
       413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(gateway_->port());
    ASSERT_TRUE(connection.send(c.sent));
    std::optional<std::string> received = connection.receiveAll();
    if (!received) {
      ADD_FAILURE() << "the gateway kept the connection open";
      continue;
    }
    RawAnswer answer = parseRaw(*received);
    EXPECT_EQ(answer.status, c.status) << *received;
    EXPECT_EQ(answer.code, "invalid_request") << *received;
    EXPECT_TRUE(answer.requestId) << *received;
    EXPECT_NE(received->find("\r\nConnection: close\r\n"), std::string::npos) << *received;
  }

  // What HTTP allows in a head still passes: tabs, text past ASCII, empty values, a coding
  // named in capitals, equal lengths.
  const std::string accepted[] = {
      "GET /v1/ping HTTP/1.1\r\nHost: x\r\nX-Note:\tcaf\xc3\xa9 \t\r\nX-Empty:\r\n\r\n",
      "GET /v1/ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n",
      "GET /v1/ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n",
  };
  for (const std::string& sent : accepted) {
    SCOPED_TRACE(sent);
    RawConnection connection(gateway_->port());
    ASSERT_TRUE(connection.send(sent));
    EXPECT_EQ(parseRaw(connection.receiveAnswer()).status, 200);
  }
}

TEST_F(GatewayTest, AFloodOfHeaderLinesCostsNoMemory) {
  RawConnection connection(gateway_->port());
  resetPeakMemory();
  std::size_t before = peakMemory();
  std::thread writer([&connection] {
    std::string lines;
    for (int i = 0; i < 10'000; ++i) lines += "X-Flood: 1\r\n";
    if (!connection.send("GET /v1/ping HTTP/1.1\r\nHost: x\r\n")) return;
    // 1.5 million lines, 18 MB, until the gateway stops reading.
    for (int i = 0; i < 150 && connection.send(lines); ++i) {
    }
  });
  std::optional<std::string> received = connection.receiveAll();
  writer.join();
  ASSERT_TRUE(received) << "no answer";
  EXPECT_EQ(parseRaw(*received).status, 431) << received->substr(0, 300);
  if (memoryIsMeasurable()) {
    EXPECT_LT(peakMemory() - before, 32u << 20);
  }
  EXPECT_EQ(send("GET", "/v1/ping").status, 200);
}

TEST_F(GatewayTest, TheLogKeepsTheStartOfEachBodyAndItsSize) {
  const std::string body(64 << 10, 'x');
  auto post = [&](int times) {
    for (int i = 0; i < times; ++i) {
      // Unauthenticated: the gateway refuses them, and logs them all the same.
      httplib::Result posted = client_->Post("/v1/messages/reply", body, "application/json");
      ASSERT_TRUE(posted);
      ASSERT_EQ(posted->status, 401);
    }
  };
  // The first ones warm up the workers' heaps, so that what grows later is what is kept.
  post(300);
  std::size_t before = residentMemory();
  post(1500);
  // Kept whole, the bodies would take 96 MB more.
  if (memoryIsMeasurable()) {
    EXPECT_LT(residentMemory() - before, 32u << 20);
  }

  json log = requests();
  ASSERT_EQ(log.size(), 1800u);
  for (const json& entry : log) {
    EXPECT_EQ(entry["body_bytes"], body.size());
    ASSERT_TRUE(entry["body"] == body.substr(0, 4096))
        << "a body of " << entry["body"].get<std::string>().size() << " bytes";
  }
}

TEST(RequestLog, KeepsTheNewestEntriesWithinItsBudget) {
  gateway::RequestLog log;
  constexpr int kRequests = 600;  // about 36 MB of headers in all, as large as heads may be
  for (int i = 0; i < kRequests; ++i) {
    gateway::LoggedRequest request{"GET", "/v1/ping", "",     std::string(100'000, 'b'),
                                   {},    "conn_1",   "req_1"};
    for (int h = 0; h < 8; ++h) {
      request.headers.emplace_back("X-Large-" + std::to_string(h), std::string(7500, 'h'));
    }
    request.headers.emplace_back("X-Number", std::to_string(i));
    log.record(std::move(request));
  }
  json entries = log.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_LT(entries.size(), static_cast<std::size_t>(kRequests)) << "the oldest make room";
  EXPECT_EQ(entries.back()["headers"]["x-number"], std::to_string(kRequests - 1));
  EXPECT_EQ(entries.back()["body"].get<std::string>().size(), 4096u);
  EXPECT_EQ(entries.back()["body_bytes"], 100'000);
  EXPECT_LE(entries.dump().size(), gateway::RequestLog::kBytesKept);
}

class FewConnectionsTest : public GatewayTest {
 protected:
  void configure(gateway::Options& options) override { options.maxConnections = 8; }
};

TEST_F(FewConnectionsTest, AtTheLimitTheLongestIdleMakesRoom) {
  std::vector<RawConnection> idle;
  for (int i = 0; i < 8; ++i) {
    idle.emplace_back(gateway_->port());
    // One at a time, each answered before the next: the order in which they idle is known.
    ASSERT_TRUE(idle.back().send("GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(parseRaw(idle.back().receiveAnswer()).status, 200);
  }
  EXPECT_EQ(send("GET", "/v1/ping", "").status, 200);

  std::optional<std::string> first = idle.front().receiveAll();
  ASSERT_TRUE(first) << "the longest idle connection stays open";
  EXPECT_EQ(*first, "");
  ASSERT_TRUE(idle.back().send("GET /v1/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::optional<std::string> last = idle.back().receiveAll();
  ASSERT_TRUE(last);
  EXPECT_EQ(parseRaw(*last).status, 200) << "the newer idle connections stay: " << *last;
}

}  // namespace
}  // namespace gatewaytest
