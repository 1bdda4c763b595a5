// Per-call options of the pipeline: an absolute URL that never gets the key, a body streamed
// from a file in bounded memory, a per-call timeout and a per-call cap on the answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_transport.hpp"
#include "file_body.hpp"
#include "peak_memory.hpp"
#include "pipeline.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"

using namespace larkspan;
using namespace std::chrono_literals;

namespace {

using fake::bg;

// Records what each attempt was sent with, the context's deadline included.
class Recording final : public Transport {
 public:
  // Requests are kept as copies, but a streamed body is held only by pointer and is not read by
  // this transport.
  std::vector<HttpRequest> sent;
  std::vector<std::optional<Context::Clock::time_point>> deadlines;
  Result<HttpResponse> roundTrip(const Context& ctx, const HttpRequest& req) override {
    sent.push_back(req);
    deadlines.push_back(ctx.deadline());
    HttpResponse r;
    r.status = 200;
    r.body = R"({"ok":true,"data":{}})";
    return r;
  }
};

TEST(CallOptions, ChangeHowOneCallIsSent) {
  auto transport = std::make_shared<Recording>();
  auto client = *Client::New(
      "key_1", {WithTransport(transport), WithTimeout(30s), WithBaseURL("https://gw.example")});
  // The recording transport does not read the source, so the test checks only that its address
  // arrives. The call stores a pointer, so the source must outlive the run.
  BodySource source{3, [](std::uint64_t, char* buf, std::size_t) -> Result<std::size_t> {
                      std::memcpy(buf, "abc", 3);
                      return std::size_t{3};
                    }};
  call plain;
  plain.method = "GET";
  plain.path = "/v1/ping";
  call storage;
  storage.method = "POST";
  storage.path = "/upload";
  storage.absoluteURL = "https://storage.example/u/1?sig=x";
  storage.stream = &source;
  storage.contentType = "image/png";
  storage.timeout = 5min;
  storage.maxAnswer = 64 << 10;
  // Taken before both runs, so each measured deadline is the timeout plus a little delay. The
  // bounds leave room for a slow machine: 30 s must stay under 1 min, and 5 min must exceed 4.
  const auto start = Context::Clock::now();
  ASSERT_FALSE(pipeline(*client).run(bg(), plain));
  ASSERT_FALSE(pipeline(*client).run(bg(), storage));
  ASSERT_EQ(transport->sent.size(), 2u);

  const HttpRequest& p = transport->sent[0];
  EXPECT_EQ(p.url, "https://gw.example/v1/ping");
  EXPECT_EQ(p.headers.get("Authorization"), "Bearer key_1");
  EXPECT_EQ(p.bodySource, nullptr);
  // Zero means that the call set no cap of its own.
  EXPECT_EQ(p.maxBody, 0u);
  ASSERT_TRUE(transport->deadlines[0]);
  EXPECT_LT(*transport->deadlines[0] - start, 1min) << "the client's own timeout";

  const HttpRequest& s = transport->sent[1];
  EXPECT_EQ(s.url, "https://storage.example/u/1?sig=x");
  EXPECT_EQ(s.headers.get("Authorization"), "") << "the key never leaves for another host";
  EXPECT_EQ(s.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(s.bodySource, &source);
  EXPECT_EQ(s.maxBody, std::size_t{64} << 10);
  ASSERT_TRUE(transport->deadlines[1]);
  EXPECT_GT(*transport->deadlines[1] - start, 4min) << "the call's timeout replaces the client's";
}

// An answer over the call's cap is refused while it arrives, and never fetched again.
TEST(CallOptions, AnAnswerOverTheCallsCapIsFinal) {
  // The answer is 100 KiB against the call's cap of 64 KiB.
  testsupport::RawServer server([](const testsupport::RawServer::Request&) {
    return testsupport::RawServer::answer(200, std::string(100 << 10, 'x'));
  });
  // The sleep returns at once, so a retry, if one were made, would show up in the request count
  // without slowing the test.
  auto client = *Client::New("k", {WithBaseURL(server.baseURL()),
                                   WithSleep([](const Context&, Duration) { return Err(); })});
  call cl;
  cl.method = "GET";
  cl.path = "/object";
  // This mode allows a GET to be repeated, so the single request counted below shows that the
  // refusal itself stops the retries.
  cl.mode = retryMode::retryIdempotent;
  cl.maxAnswer = 64 << 10;
  Err e = pipeline(*client).run(bg(), cl);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(),
            "larkspan: GET /object: read response: the body is larger than 64 KiB; refused");
  EXPECT_EQ(server.requests().size(), 1u);
}

// ---- A 25 MB body from a file ------------------------------------------------------------

constexpr std::size_t kUploadSize = std::size_t{25} << 20;

// The value depends on the position: bytes 0, 1 and 2 are 0, 131 and 6 (262 & 0xff). The shifted
// term changes every 4096 bytes, so byte 4096 is 1 where byte 0 is 0, and data moved by one such
// block no longer matches.
char patternAt(std::uint64_t i) {
  return static_cast<char>((i * 131 + (i >> 12)) & 0xff);
}

// Reads each request's body as it arrives, checks every byte against the pattern and keeps
// only counts: the server side holds no body.
class DiscardServer {
 public:
  // A mismatch clears matched for good. Missing bytes do not clear it, so received has to be
  // checked as well.
  struct Seen {
    std::string head;
    std::uint64_t received = 0;
    bool matched = true;
  };

  // The port is left at zero, so the system picks a free one and getsockname reads it back for the
  // url. The thread starts last: after a failed setup there is none, which is why the destructor
  // asks joinable first.
  DiscardServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { acceptLoop(); });
  }
  // On Linux the shutdown makes a blocked accept4 fail, which ends acceptLoop. Without it the join
  // could wait forever.
  ~DiscardServer() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    if (thread_.joinable()) thread_.join();
  }
  const std::string& url() const { return url_; }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Connections are served one after another, so the records in seen_ keep the order in which
  // requests were handled.
  void acceptLoop() {
    for (;;) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    }
  }

  // Records what arrived before answering, so that a client that has its answer finds the
  // request recorded.
  void serve(int fd) {
    Seen s;
    std::string buf;
    char chunk[1 << 16];
    std::size_t end;
    // A read can run past the blank line, so buf may already hold the start of the body when the
    // loop ends.
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    s.head = buf.substr(0, end + 4);
    std::uint64_t length = 0;
    if (auto at = strcasestr(s.head.c_str(), "\r\ncontent-length:")) {
      // 17 is the length of the matched text: the line break's 2 characters and the 15 of
      // "content-length:". strtoull skips the space that follows, and without the header the
      // length stays 0.
      length = std::strtoull(at + 17, nullptr, 10);
    }
    // Bytes are compared at their position in the whole body, so it does not matter how the reads
    // divide it.
    auto take = [&](const char* p, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != patternAt(s.received + i)) s.matched = false;
      }
      s.received += n;
    };
    take(buf.data() + end + 4, buf.size() - end - 4);
    while (s.received < length) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      // A client that stops early is still recorded, with the smaller count.
      if (n <= 0) break;
      take(chunk, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      seen_.push_back(s);
    }
    const std::string body = R"({"ok":true,"data":{}})";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!::write(fd, answer.data(), answer.size());
  }

  int listen_ = -1;
  std::string url_;
  std::thread thread_;
  std::mutex mu_;
  // Filled by the server thread and read by the test's thread, both under mu_.
  std::vector<Seen> seen_;
};

// Run only as a child of the test below, in a fresh process whose peak memory says what the
// upload itself cost.
TEST(StreamedBody, DISABLED_UploadInAChildProcess) {
  const char* url = std::getenv("LARKSPAN_TEST_UPLOAD_URL");
  const char* path = std::getenv("LARKSPAN_TEST_UPLOAD_FILE");
  ASSERT_TRUE(url && path);
  // Without retries a failed upload cannot be repeated, so the server sees the warm-up and at most
  // one upload.
  auto client = *Client::New("key_1", {WithBaseURL(url), WithMaxRetries(0)});
  // The HTTP stack is loaded by a first request, so that its own memory is not counted.
  ASSERT_FALSE(pipeline(*client).get(bg(), "/warm", nullptr, nullptr));
  const long before = peakmem::maxRSSKiB();
  auto source = fileBody(path);
  ASSERT_TRUE(source) << source.error().message();
  call cl;
  cl.method = "POST";
  cl.path = "/upload";
  // The url leads to the same server, but giving it as absolute makes the call go out without the
  // key, which the parent test checks in the recorded head.
  cl.absoluteURL = std::string(url) + "/upload";
  cl.stream = &*source;
  cl.contentType = "application/octet-stream";
  cl.timeout = 5min;
  Err e = pipeline(*client).run(bg(), cl);
  ASSERT_FALSE(e) << e.message();
  peakmem::reportGrowth(before);
}

TEST(StreamedBody, TwentyFiveMegabytesFromAFileInBoundedMemory) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/upload.bin";
  {
    // The inner scope closes the file, and so flushes it, before the child opens it. The size is
    // an exact multiple of the 1 MiB block, so 25 writes give exactly kUploadSize bytes.
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::uint64_t off = 0; off < kUploadSize; off += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = patternAt(off + i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ASSERT_TRUE(out.good());
  }
  DiscardServer server;
  // Peak memory never falls again, so this process, which has already built the file, could not
  // show what the upload costs.
  const long growth = peakmem::measureInChild(
      "StreamedBody.DISABLED_UploadInAChildProcess",
      {{"LARKSPAN_TEST_UPLOAD_URL", server.url()}, {"LARKSPAN_TEST_UPLOAD_FILE", path}});
  ASSERT_GE(growth, 0);
  // The limit of 16 MiB is below the 25 MiB body, so an upload that held the whole file in memory
  // would exceed it.
  EXPECT_LT(growth, 16 * 1024) << "peak memory grew by " << growth << " KiB";
  std::printf("peak memory growth of the upload: %ld KiB\n", growth);

  auto seen = server.seen();
  // Entry 0 is the warm-up request and entry 1 the upload.
  ASSERT_EQ(seen.size(), 2u);
  const auto& upload = seen[1];
  EXPECT_TRUE(upload.head.starts_with("POST /upload HTTP/1.1\r\n")) << upload.head;
  EXPECT_EQ(strcasestr(upload.head.c_str(), "\r\nauthorization:"), nullptr) << upload.head;
  EXPECT_NE(strcasestr(upload.head.c_str(), "\r\ncontent-type: application/octet-stream\r\n"),
            nullptr)
      << upload.head;
  EXPECT_EQ(upload.received, kUploadSize);
  EXPECT_TRUE(upload.matched) << "the server received other bytes than the file's";
}

}  // namespace
