// The libcurl transport against hostile servers on loopback: connections closed under a
// request, endless bodies, oversized headers, and values that must never reach a header.
#include <gtest/gtest.h>

#include <algorithm>

#include "curl_protocols.hpp"
#include "fake_transport.hpp"
#include "larkspan/client.hpp"
#include "peak_memory.hpp"
#include "pipeline.hpp"
#include "support/gateway.hpp"
#include "support/raw_server.hpp"

using namespace larkspan;
using testsupport::RawServer;

namespace {

using fake::bg;

std::string envelope(const std::string& data) {
  return R"({"ok":true,"data":)" + data + "}";
}

const std::string kPing = R"({"name":"gw","version":"1","time":"2026-09-03T10:00:00Z"})";

// A client of `baseURL` whose waits between attempts take no time.
std::unique_ptr<Client> clientFor(const std::string& baseURL) {
  auto c = Client::New(
      "key_1", {WithBaseURL(baseURL), WithSleep([](const Context&, Duration) { return Err(); })});
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

long count(const RawServer& server, std::string_view method) {
  auto all = server.requests();
  return std::count_if(all.begin(), all.end(),
                       [&](const RawServer::Request& r) { return r.method == method; });
}

// libcurl resends a request on a new connection when a reused one turns out to be closed. For a
// DELETE that meant two erasures; a request that must arrive at most once goes out on a fresh
// connection, and its failure is reported, not repeated.
TEST(CurlTransport, AnEraseIsNeverSentTwice) {
  struct Case {
    const char* name;
    bool answerErase;  // the connection that gets the DELETE first answers it
  };
  for (Case c : {Case{"answered on a fresh connection", true}, Case{"never answered", false}}) {
    // Each connection answers its first request and is closed under the next one, as by a
    // server that dropped an idle keep-alive connection just as a request came.
    RawServer server([&](const RawServer::Request& r) -> RawServer::Reply {
      if (r.index > 0) return {"", true};
      if (r.method != "DELETE") return RawServer::answer(200, envelope(kPing));
      if (!c.answerErase) return {"", true};
      return RawServer::answer(200, envelope(R"({"done":true,"removed":{"messages":3}})"));
    });
    auto client = clientFor(server.baseURL());
    ASSERT_TRUE(client->Ping(bg())) << c.name;
    auto erased = client->Conversations.Erase(bg(), "ig#1#2");
    EXPECT_EQ(count(server, "DELETE"), 1) << c.name;
    if (c.answerErase) {
      ASSERT_TRUE(erased) << c.name << ": " << erased.error().message();
      EXPECT_EQ(erased->Removed.Messages, 3);
    } else {
      ASSERT_FALSE(erased) << c.name;
      EXPECT_TRUE(IsNetworkError(erased.error())) << erased.error().message();
    }
  }
}

TEST(CurlTransport, ReadsReuseTheirConnection) {
  RawServer server(
      [](const RawServer::Request&) { return RawServer::answer(200, envelope(kPing)); });
  auto client = clientFor(server.baseURL());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Ping(bg()));
  EXPECT_EQ(server.connections(), 1);
}

// A body over the bound is refused once, as a failure to read the answer: downloading it again
// would only fetch the same endless body.
TEST(CurlTransport, BodiesOverTheBoundAreFinal) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"announced", head + "Content-Length: 33554433\r\n\r\n"},
      {"announced beyond any number", head + "Content-Length: 99999999999999999999999\r\n\r\n"},
      {"endless", head + "Connection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    RawServer server([&](const RawServer::Request&) { return RawServer::endless(c.bytes); });
    auto r = clientFor(server.baseURL())->Ping(bg());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(),
              "larkspan: GET /v1/ping: read response: the body is larger than 32 MiB; refused")
        << c.name;
    EXPECT_TRUE(IsNetworkError(r.error())) << c.name;
    auto* t = find<TransportError>(r.error());
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->Kind, TransportKind::read) << c.name;
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
  }
}

// Run only as a child of the test below: one endless answer read to its refusal, in a fresh
// process whose peak memory says what that cost.
TEST(CurlTransport, DISABLED_EndlessAnswerInAChildProcess) {
  const char* framing = std::getenv("LARKSPAN_TEST_ENDLESS");
  ASSERT_TRUE(framing);
  // One chunk far longer than the bound: its bytes come as they would without a length.
  const std::string head =
      std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") +
      (std::string_view(framing) == "chunked" ? "Transfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n"
                                              : "Connection: close\r\n\r\n");
  RawServer server([&](const RawServer::Request& r) {
    return r.target == "/warm" ? RawServer::answer(200, envelope("{}")) : RawServer::endless(head);
  });
  auto client = clientFor(server.baseURL());
  // The HTTP stack is loaded by a first request, so that its own memory is not counted.
  ASSERT_FALSE(pipeline(*client).get(bg(), "/warm", nullptr, nullptr));
  const long before = peakmem::maxRSSKiB();
  auto r = client->Ping(bg());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "larkspan: GET /v1/ping: read response: the body is larger than 32 MiB; refused");
  peakmem::reportGrowth(before);
}

// An endless answer cost 651 MiB before its refusal at 256 MiB: the string that held it
// doubled past the bound and copied itself on the way. The bound holds for memory too.
TEST(CurlTransport, AnEndlessAnswerCostsNoMoreMemoryThanItsBound) {
#ifdef LARKSPAN_SANITIZED
  // The sanitizer's shadow memory adds an eighth of what is written, its allocator pages of
  // its own.
  constexpr long kSlackKiB = 16 * 1024;
#else
  constexpr long kSlackKiB = 8 * 1024;
#endif
  for (const char* framing : {"chunked", "closed"}) {
    SCOPED_TRACE(framing);
    const long growth =
        peakmem::measureInChild("CurlTransport.DISABLED_EndlessAnswerInAChildProcess",
                                {{"LARKSPAN_TEST_ENDLESS", framing}});
    ASSERT_GE(growth, 0);
    const long bound = static_cast<long>(kMaxResponseBody >> 10);
    EXPECT_LT(growth, bound + kSlackKiB) << "peak memory grew by " << growth << " KiB";
    std::printf("peak memory growth of an endless answer (%s): %ld KiB\n", framing, growth);
  }
}

// A header line over libcurl's limit once read "Out of memory"; headers without end grew
// without bound. Both are refused once, saying what happened.
TEST(CurlTransport, HeadersOverTheirBoundsAreNamed) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 5000; ++i)
    many.emplace_back("X-H" + std::to_string(i), std::string(100, 'a'));
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
  };
  const Case cases[] = {
      {{{"X-Big", std::string(200 * 1024, 'a')}},
       "larkspan: GET /v1/ping: read response: a header line of the answer is longer than "
       "libcurl accepts (100 KiB); refused"},
      {many,
       "larkspan: GET /v1/ping: read response: the answer's headers are larger than 256 KiB; "
       "refused"},
  };
  for (const auto& c : cases) {
    RawServer server([&](const RawServer::Request&) {
      return RawServer::answer(200, envelope(kPing), c.headers);
    });
    auto r = clientFor(server.baseURL())->Ping(bg());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(IsNetworkError(r.error()));
    EXPECT_EQ(server.requests().size(), 1u) << c.message;
  }
}

// The last line of defence against header injection: whatever reaches the transport with a
// control character in a header is not sent at all.
TEST(CurlTransport, RefusesHeadersWithControlCharacters) {
  RawServer server(
      [](const RawServer::Request&) { return RawServer::answer(200, envelope(kPing)); });
  auto transport = newCurlTransport();
  struct Case {
    std::string name, value, message;
  };
  const Case cases[] = {
      {"Authorization", "Bearer k\r\nX-Injected: 1",
       "refused to send the request: the \"Authorization\" header holds a control character"},
      {"User-Agent", "ua\n",
       "refused to send the request: the \"User-Agent\" header holds a control character"},
      {"Authorization", std::string("Bearer k\0x", 10),
       "refused to send the request: the \"Authorization\" header holds a control character"},
      {"X-Injected\r\nA", "b",
       "refused to send the request: the \"X-Injected\\r\\nA\" header holds a control character"},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.method = "GET";
    req.url = server.baseURL() + "/v1/ping";
    req.headers.add("Accept", "application/json");
    req.headers.add(c.name, c.value);
    auto r = transport->roundTrip(bg(), req);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    auto* t = find<TransportError>(r.error());
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->Final);
  }
  EXPECT_EQ(server.connections(), 0) << "nothing was sent";
}

TEST(CurlTransport, PasswordsInTheURLStayOutOfErrors) {
  std::string closed = testsupport::closedPortURL();
  std::string url = "http://alice:S3cret@" + closed.substr(std::string("http://").size());
  auto r = clientFor(url)->Ping(bg());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find("S3cret"), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find("alice:***@"), std::string::npos) << r.error().message();
}

// libcurl before 7.85 knows only the bit mask; a library that takes neither form is refused.
TEST(CurlTransport, ProtocolLimitFallsBackToTheMask) {
  struct Case {
    CURLcode byName, byMask;
    bool ok;
    int maskCalls;
  };
  const Case cases[] = {{CURLE_OK, CURLE_OK, true, 0},
                        {CURLE_UNKNOWN_OPTION, CURLE_OK, true, 1},
                        {CURLE_UNKNOWN_OPTION, CURLE_UNKNOWN_OPTION, false, 1}};
  for (const auto& c : cases) {
    std::string names;
    long mask = 0;
    int maskCalls = 0;
    bool ok = limitToHTTP(
        [&](const char* n) {
          names = n;
          return c.byName;
        },
        [&](long m) {
          mask = m;
          ++maskCalls;
          return c.byMask;
        });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(names, "http,https");
    EXPECT_EQ(maskCalls, c.maskCalls);
    if (maskCalls) {
      EXPECT_EQ(mask, CURLPROTO_HTTP | CURLPROTO_HTTPS);
    }
  }
}

}  // namespace
