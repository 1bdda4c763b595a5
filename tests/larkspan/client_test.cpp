// The request pipeline against a scripted transport.
#include "larkspan/client.hpp"

#include <gtest/gtest.h>

#include "decode.hpp"
#include "pipeline.hpp"
#include "shared_library.hpp"
#include "urls.hpp"

#include "fake_transport.hpp"
#include "support/matchers.hpp"

using namespace larkspan;
using namespace std::chrono_literals;
using testsupport::HasApiError;

namespace {

struct Fixture {
  std::shared_ptr<fake::Transport> transport = std::make_shared<fake::Transport>();
  fake::Sleeper sleeper;
  Time clock = *parseRFC3339("2026-09-03T10:00:00Z");
  // Jitter at its maximum, so backoff delays are exact.
  std::unique_ptr<Client> client(std::vector<Option> extra = {}, std::string key = "key_1") {
    std::vector<Option> opts = {
        WithTransport(transport), WithSleep(sleeper.func()), WithClock([this] { return clock; }),
        WithRandom([](std::int64_t max) { return max; }), WithBaseURL("https://gw.example")};
    opts.insert(opts.end(), extra.begin(), extra.end());
    auto c = Client::New(std::move(key), std::move(opts));
    EXPECT_TRUE(c) << c.error().message();
    return std::move(*c);
  }
};

using fake::bg;

fake::Reply status(int s, std::string body = {},
                   std::vector<std::pair<std::string, std::string>> h = {}) {
  return {s, std::move(body), std::move(h)};
}

TEST(ClientNew, ChecksKeyAndOptions) {
  EXPECT_EQ(Client::New("  \t").error().message(), "larkspan: an API key is required");
  struct Case {
    Option opt;
    std::string want;
  };
  Case cases[] = {
      {WithBaseURL("api.example.com"),
       "larkspan: invalid base URL \"api.example.com\": scheme and host are required"},
      {WithBaseURL("localhost:8080"),
       "larkspan: invalid base URL \"localhost:8080\": scheme and host are required"},
      {WithBaseURL("http://[::1"),
       "larkspan: invalid base URL \"http://[::1\": parse \"http://[::1\": missing ']' in host"},
      {WithBaseURL("http://h/%zz"),
       "larkspan: invalid base URL \"http://h/%zz\": parse \"http://h/%zz\": invalid URL escape "
       "\"%zz\""},
      {WithTimeout(-1s), "larkspan: WithTimeout: duration must not be negative"},
      {WithUserAgent(" "), "larkspan: WithUserAgent: value must not be empty"},
  };
  for (auto& c : cases) {
    auto r = Client::New("k", {c.opt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_TRUE(Client::New("k", {nullptr, WithTimeout(0s), WithTenant("")}));
}

// A value that goes into a request could add a header of its own with CR LF: refused before
// any request, and never echoed.
TEST(ClientNew, RefusesControlCharactersWithoutShowingTheValue) {
  struct Case {
    std::string key;
    std::vector<Option> opts;
    std::string want;
  };
  const std::string injected = "x\r\nX-Injected: 1";
  Case cases[] = {
      {injected, {}, "larkspan: the API key holds a control character"},
      {std::string("key\0Injected", 12), {}, "larkspan: the API key holds a control character"},
      {"key\x7fInjected", {}, "larkspan: the API key holds a control character"},
      {"\tInjected key", {}, "larkspan: the API key holds a control character"},
      {"k", {WithUserAgent(injected)}, "larkspan: WithUserAgent: value holds a control character"},
      {"k",
       {WithTenant("acme\nInjected")},
       "larkspan: WithTenant: value holds a control character"},
  };
  for (auto& c : cases) {
    Fixture f;
    std::vector<Option> opts = {WithTransport(f.transport)};
    opts.insert(opts.end(), c.opts.begin(), c.opts.end());
    auto r = Client::New(c.key, opts);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(r.error().message().find("Injected"), std::string::npos);
  }
  // Printable text beyond ASCII is fine.
  EXPECT_TRUE(Client::New("k", {WithUserAgent("LarkSpan/1 (Quorv; é)"), WithTenant("acmé")}));
}

// The password of a base URL is never shown: not in transport failures, time-outs or base
// URL errors.
TEST(ClientNew, PasswordsInTheBaseURLAreMasked) {
  Fixture f;
  f.transport->script = {makeErr<TransportError>(TransportKind::connect, "refused")};
  auto c = f.client({WithBaseURL("http://alice:S3cret@gw.example/"), WithMaxRetries(0)});
  auto refused = c->Ping(bg());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "larkspan: GET /v1/ping: Get \"http://alice:***@gw.example/v1/ping\": refused");
  EXPECT_EQ(find<RequestError>(refused.error())->URL, "http://alice:***@gw.example/v1/ping");

  Context ended = bg().withTimeout(0s);
  auto late = c->Ping(ended);
  ASSERT_FALSE(late);
  EXPECT_TRUE(IsTimeout(late.error()));
  EXPECT_EQ(late.error().message(),
            "larkspan: GET /v1/ping: Get "
            "\"http://alice:***@gw.example/v1/ping\": context deadline "
            "exceeded");
  EXPECT_EQ(f.transport->sent.at(0).url, "http://alice:S3cret@gw.example/v1/ping")
      << "the request itself keeps the password";

  for (std::string url : {"http://alice:S3cret@gw.example:port/", "http://alice:S3cret@[::1/"}) {
    auto bad = Client::New("k", {WithBaseURL(url)});
    ASSERT_FALSE(bad) << url;
    EXPECT_EQ(bad.error().message().find("S3cret"), std::string::npos) << bad.error().message();
    EXPECT_NE(bad.error().message().find("alice:***@"), std::string::npos) << bad.error().message();
  }
}

TEST(Pipeline, SendsHeadersAndBuildsURLs) {
  struct Case {
    std::string base;
    std::string want;
  };
  Case cases[] = {{"https://gw.example", "https://gw.example/v1/ping"},
                  {"https://gw.example///", "https://gw.example/v1/ping"},
                  {"http://127.0.0.1:8080/prefix/", "http://127.0.0.1:8080/prefix/v1/ping"}};
  for (auto& c : cases) {
    Fixture f;
    f.transport->script.push_back(
        fake::ok(R"({"name":"gw","version":"1","time":"2026-09-03T10:00:00.5+02:00"})"));
    auto ping = f.client({WithBaseURL(c.base), WithUserAgent("LarkSpan/9 (Quorv; cli)")}, " key ")
                    ->Ping(bg());
    ASSERT_TRUE(ping) << ping.error().message();
    EXPECT_EQ(ping->Name, "gw");
    EXPECT_EQ(formatRFC3339(ping->Time), "2026-09-03T10:00:00.5+02:00");
    auto& req = f.transport->sent.at(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.url, c.want);
    EXPECT_EQ(req.headers.get("authorization"), "Bearer  key ") << "the key is sent as given";
    EXPECT_EQ(req.headers.get("Accept"), "application/json");
    EXPECT_EQ(req.headers.get("User-Agent"), "LarkSpan/9 (Quorv; cli)");
    EXPECT_EQ(req.headers.get("Content-Type"), "");
  }
}

TEST(Pipeline, RetriesIdempotentCallsWithBackoff) {
  Fixture f;
  f.transport->script = {status(503), status(503), fake::ok(R"({"name":"gw"})")};
  auto c = f.client();
  ASSERT_TRUE(c->Ping(bg()));
  EXPECT_EQ(f.transport->sent.size(), 3u);
  EXPECT_EQ(f.sleeper.delays, (std::vector<Duration>{250ms, 500ms}));
}

TEST(Pipeline, GivesUpAfterMaxRetriesWithTheLastError) {
  Fixture f;
  f.transport->script = {status(502), status(500), status(503, "<html>")};
  auto r = f.client()->Ping(bg());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "larkspan: GET /v1/ping: HTTP 503: Service Unavailable");
  EXPECT_THAT(r, HasApiError({.Body = "<html>"}));
  EXPECT_EQ(f.transport->sent.size(), 3u);
}

TEST(Pipeline, RetryModes) {
  auto transportFailure = makeErr<TransportError>(TransportKind::connect, "refused");
  struct Case {
    const char* name;
    retryMode mode;
    std::variant<fake::Reply, Err> first;
    size_t wantAttempts;
  };
  Case cases[] = {
      {"never/503", retryMode::retryNever, status(503), 1},
      {"never/429", retryMode::retryNever, status(429), 1},
      {"rate limited/429", retryMode::retryRateLimited, status(429), 2},
      {"rate limited/503", retryMode::retryRateLimited, status(503), 1},
      {"rate limited/transport", retryMode::retryRateLimited, transportFailure, 1},
      {"idempotent/transport", retryMode::retryIdempotent, transportFailure, 2},
      {"idempotent/404", retryMode::retryIdempotent, status(404), 1},
  };
  for (auto& c : cases) {
    Fixture f;
    f.transport->script = {c.first, fake::ok("{}")};
    (void)pipeline(*f.client()).do_(bg(), "POST", "/v1/x", nullptr, c.mode, nullptr, nullptr);
    EXPECT_EQ(f.transport->sent.size(), c.wantAttempts) << c.name;
  }
}

// Failures reading the answer have a kind of their own; bounds that were hit are final.
TEST(Pipeline, TransportFailureKinds) {
  struct Case {
    const char* name;
    Err failure;
    std::string message;
    size_t attempts;
  };
  Case cases[] = {
      {"read", makeErr<TransportError>(TransportKind::read, "connection reset"),
       "larkspan: GET /v1/ping: read response: connection reset", 3},
      {"final read", makeErr<TransportError>(TransportKind::read, "too big", true),
       "larkspan: GET /v1/ping: read response: too big", 1},
      {"final before sending", makeErr<TransportError>(TransportKind::other, "refused", true),
       "larkspan: GET /v1/ping: Get \"https://gw.example/v1/ping\": refused", 1},
      {"connect", makeErr<TransportError>(TransportKind::connect, "refused"),
       "larkspan: GET /v1/ping: Get \"https://gw.example/v1/ping\": refused", 3},
  };
  for (auto& c : cases) {
    Fixture f;
    f.transport->script = {c.failure, c.failure, c.failure};
    auto r = f.client()->Ping(bg());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_TRUE(IsNetworkError(r.error())) << c.name;
    EXPECT_EQ(f.transport->sent.size(), c.attempts) << c.name;
  }
}

// A library the transport could not load is this machine's failure, not the network's: nothing
// went out, no later attempt would fare better, and the message names the package to install.
TEST(Pipeline, AMissingLibraryIsFinalAndNoNetworkError) {
  const std::string text =
      "load libcurl: libcurl.so.4: cannot open shared object file: No such file or directory "
      "(install the Debian package libcurl4)";
  for (retryMode mode :
       {retryMode::retryNever, retryMode::retryRateLimited, retryMode::retryIdempotent}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Fixture f;
    const Err missing = libraryMissing(text);
    f.transport->script = {missing, missing, missing};
    Err e = pipeline(*f.client())
                .do_(bg(), mode == retryMode::retryIdempotent ? "GET" : "POST", "/v1/x", nullptr,
                     mode, nullptr, nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "larkspan: " + text);
    EXPECT_FALSE(IsNetworkError(e));
    EXPECT_FALSE(IsTimeout(e));
    EXPECT_FALSE(OutcomeUnknown(e));
    EXPECT_EQ(find<RequestError>(e), nullptr);
    EXPECT_EQ(f.transport->sent.size(), 1u);
    EXPECT_TRUE(f.sleeper.delays.empty());
  }
}

// What the pipeline will not send again, the transport must not resend by itself either.
TEST(Pipeline, RequestsThatMustArriveAtMostOnce) {
  struct Case {
    retryMode mode;
    bool atMostOnce;
  };
  Case cases[] = {{retryMode::retryNever, true},
                  {retryMode::retryRateLimited, true},
                  {retryMode::retryIdempotent, false}};
  for (auto& c : cases) {
    Fixture f;
    f.transport->script = {fake::ok("{}")};
    ASSERT_FALSE(
        pipeline(*f.client()).do_(bg(), "POST", "/v1/x", nullptr, c.mode, nullptr, nullptr));
    EXPECT_EQ(f.transport->sent.at(0).atMostOnce, c.atMostOnce) << static_cast<int>(c.mode);
  }
}

// An erase is never retried: a second erasure of a large thread would remove more.
TEST(Pipeline, AnEraseAnswered503IsSentOnce) {
  Fixture f;
  f.transport->script = {status(503), fake::ok(R"({"done":true,"removed":{}})")};
  auto r = f.client()->Conversations.Erase(bg(), "ig#1#2");
  EXPECT_THAT(r, HasApiError({.Status = 503}));
  ASSERT_EQ(f.transport->sent.size(), 1u);
  EXPECT_EQ(f.transport->sent[0].method, "DELETE");
  EXPECT_TRUE(f.transport->sent[0].atMostOnce);
  EXPECT_TRUE(f.sleeper.delays.empty());
}

TEST(Pipeline, RetryAfterChoosesTheDelay) {
  struct Case {
    std::string header;
    Duration want;
  };
  Case cases[] = {
      {"2", 2s},
      {"1.5", 1500ms},
      {"120", 60s},
      {"0", 250ms},  // 0 means: backoff chooses
      {"-5", 250ms},
      {"soon", 250ms},
      {"Thu, 03 Sep 2026 09:59:00 GMT", 250ms},  // in the past
      {"Thu, 03 Sep 2026 10:00:30 GMT", 30s},
      {"Thursday, 03-Sep-26 10:00:10 GMT", 10s},
      {"Thu Sep  3 10:00:05 2026", 5s},
      // Dates centuries away once overflowed while subtracting and waited 60 s each.
      {"Sun, 06 Nov 1194 08:49:37 GMT", 250ms},
      {"Sun Nov  6 08:49:37 1194", 250ms},
      {"Mon, 01 Jan 0001 00:00:00 GMT", 250ms},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 60s},
  };
  for (auto& c : cases) {
    Fixture f;
    f.transport->script = {status(429, "", {{"Retry-After", c.header}}), fake::ok("{}")};
    ASSERT_TRUE(f.client()->Ping(bg())) << c.header;
    EXPECT_EQ(f.sleeper.delays, std::vector<Duration>{c.want}) << c.header;
  }
}

TEST(Pipeline, BackoffStaysBetweenHalfAndFullDelay) {
  for (std::int64_t pick : {std::int64_t{0}, std::int64_t{-1}}) {
    Fixture f;
    f.transport->script = {status(503), status(503), status(503), status(503),
                           status(503), status(503), status(503), fake::ok("{}")};
    auto c = f.client({WithMaxRetries(7),
                       WithRandom([pick](std::int64_t max) { return pick < 0 ? max : pick; })});
    ASSERT_TRUE(c->Ping(bg()));
    std::vector<Duration> full = {250ms, 500ms, 1s, 2s, 4s, 5s, 5s};
    ASSERT_EQ(f.sleeper.delays.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(f.sleeper.delays[i], pick < 0 ? full[i] : full[i] / 2) << i;
    }
  }
}

TEST(Pipeline, NoWaitPastTheCallersDeadline) {
  Fixture f;
  f.transport->script = {status(429, "", {{"Retry-After", "10"}}), fake::ok("{}")};
  auto r = f.client()->Ping(bg().withTimeout(1s));
  EXPECT_THAT(r, HasApiError({.Status = 429}));
  EXPECT_TRUE(f.sleeper.delays.empty());
}

TEST(Pipeline, CancelDuringTheWaitReturnsThePreviousError) {
  Fixture f;
  Context ctx = bg().withCancel();
  f.sleeper.onSleep = [&] { ctx.cancel(); };
  f.transport->script = {status(503), fake::ok("{}")};
  auto r = f.client()->Ping(ctx);
  EXPECT_THAT(r, HasApiError({.Status = 503}));
  EXPECT_EQ(f.transport->sent.size(), 1u);

  // A transport error stays a transport error too.
  Fixture g;
  Context ctx2 = bg().withCancel();
  g.sleeper.onSleep = [&] { ctx2.cancel(); };
  g.transport->script = {makeErr<TransportError>(TransportKind::connect, "refused")};
  auto r2 = g.client()->Ping(ctx2);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(IsNetworkError(r2.error()));
  EXPECT_EQ(r2.error().message(),
            "larkspan: GET /v1/ping: Get \"https://gw.example/v1/ping\": refused");
}

TEST(Pipeline, AnEndedContextIsNotRetried) {
  Fixture f;
  Context ctx = bg().withCancel();
  ctx.cancel();
  auto r = f.client()->Ping(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), Canceled()));
  EXPECT_FALSE(IsNetworkError(r.error()));
  EXPECT_EQ(f.transport->sent.size(), 1u);
}

TEST(Decode, AnswersThatAreNotSuccess) {
  struct Case {
    const char* name;
    fake::Reply reply;
    ErrorCode code;
    int status;
    std::string message;
  };
  Case cases[] = {
      {"empty 200", status(200), "", 200, "unexpected non-envelope response"},
      {"204", status(204), "", 204, "unexpected non-envelope response"},
      {"other JSON", status(200, "[1,2]"), "", 200, "unexpected non-envelope response"},
      {"object without ok or error", status(200, "{\"data\":{}}"), "", 200,
       "unexpected non-envelope response"},
      {"not JSON", status(200, "ok"), "", 200, "unexpected non-envelope response"},
      {"truncated", status(200, "{\"ok\":true,\"data\":{\"name\":\"gw"), "", 200,
       "unexpected non-envelope response"},
      {"html 404", status(404, "<html>Not here</html>"), "", 404, "Not Found"},
      {"unnamed status", status(599), "", 599, ""},
      {"ok false with error at 200",
       status(200,
              R"({"ok":false,"error":{"code":"window_closed","message":"closed","detail":"d"}})"),
       "window_closed", 200, "closed"},
      {"ok true at 400", status(400, R"({"ok":true,"data":{}})"), "", 400, "Bad Request"},
      {"error at 401",
       status(401, R"({"ok":false,"error":{"code":"unauthorized","message":"bad key"}})"),
       "unauthorized", 401, "bad key"},
      {"wrong data type", fake::ok("\"text\""), "", 200, "decode response data: want an object"},
      {"wrong member type", fake::ok(R"({"name":5})"), "", 200,
       "decode response data: member \"name\": want a string"},
  };
  for (auto& c : cases) {
    Fixture f;
    f.transport->script = {c.reply};
    auto r = f.client({WithMaxRetries(0)})->Ping(bg());
    EXPECT_THAT(r, HasApiError({.Code = c.code,
                                .Status = c.status,
                                .Message = testing::StartsWith(c.message),
                                .Body = c.reply.body,
                                .Method = "GET",
                                .Path = "/v1/ping"}))
        << c.name;
  }
}

// A body is an envelope only as one whole JSON document of the envelope's shape. Bodies that
// break off once crashed the reader (it kept asking the parser after an error) or passed as a
// success with empty fields.
TEST(Decode, OnlyWholeEnvelopesOfTheRightShapeCount) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    ErrorCode code;       // of the resulting Error
    std::string message;  // of the resulting Error
  };
  const std::string nonEnvelope = "unexpected non-envelope response";
  Case cases[] = {
      {"unterminated empty member", 200, R"({"":{})", "", nonEnvelope},
      {"unterminated nested member", 200, R"({"x":{"y":2})", "", nonEnvelope},
      {"unterminated success", 200, R"({"ok":true,"data":{})", "", nonEnvelope},
      {"unterminated after data", 200, R"({"ok":true,"data":{"name":"gw"},"x":[1,2)", "",
       nonEnvelope},
      {"unterminated string", 200, R"({"ok":true,"data":{"name":"gw)", "", nonEnvelope},
      {"unterminated refusal", 403, R"({"ok":false,"error":{"code":"forbidden")", "", "Forbidden"},
      {"trailing garbage", 200, R"({"ok":true,"data":{"name":"gw"}} x)", "", nonEnvelope},
      {"two documents", 200, R"({"ok":true,"data":{}}{"ok":true})", "", nonEnvelope},
      {"bad escape in a member nobody reads", 200, R"({"ok":true,"data":{},"x":"\q"})", "",
       nonEnvelope},
      {"bad number in a member nobody reads", 200, R"({"ok":true,"data":{},"x":01})", "",
       nonEnvelope},
      {"a colon and a brace after a string in an array nobody reads", 200,
       R"({"ok":true,"data":{},"x":["a":"b"}]})", "", nonEnvelope},
      {"ok of the wrong type", 200, R"({"ok":"yes","data":{"name":"gw"}})", "", nonEnvelope},
      {"ok as a number", 200, R"({"ok":1,"data":{"name":"gw"}})", "", nonEnvelope},
      {"code of the wrong type", 403, R"({"ok":false,"error":{"code":5,"message":"m"}})", "",
       "Forbidden"},
      {"error of the wrong type", 403, R"({"ok":false,"error":"forbidden"})", "", "Forbidden"},
      {"ok of the wrong type beside an error", 403,
       R"({"ok":"no","error":{"code":"forbidden","message":"m"}})", "", "Forbidden"},
      {"null ok beside an error", 403, R"({"ok":null,"error":{"code":"forbidden","message":"m"}})",
       "forbidden", "m"},
      {"invalid UTF-8 in a refusal", 403,
       "{\"ok\":false,\"error\":{\"code\":\"forbidden\",\"message\":\"no \xff\xfe\"}}", "forbidden",
       "no \uFFFD\uFFFD"},
      {"lone surrogates in a refusal", 403,
       R"({"ok":false,"error":{"code":"forbidden","message":"a\ud800b\udc00\\ud800"}})",
       "forbidden", "a\uFFFDb\uFFFD\\ud800"},
  };
  for (auto& c : cases) {
    Fixture f;
    f.transport->script = {status(c.status, c.body)};
    auto r = f.client({WithMaxRetries(0)})->Ping(bg());
    EXPECT_THAT(
        r, HasApiError({.Code = c.code, .Status = c.status, .Message = c.message, .Body = c.body}))
        << c.name << " (the body is kept as received)";
  }
}

TEST(Decode, GoodEnvelopesWithOddContent) {
  struct Case {
    const char* name;
    std::string body;
    std::string name_;  // the decoded Ping name
  };
  Case cases[] = {
      {"invalid UTF-8 in a string",
       "{\"ok\":true,\"data\":{\"name\":\"a\xff"
       "b\xe2\x82\"}}",
       "a\uFFFDb\uFFFD\uFFFD"},
      {"a surrogate pair", R"({"ok":true,"data":{"name":"\ud83d\ude00"}})", "\U0001F600"},
      {"an escaped backslash before u", R"({"ok":true,"data":{"name":"\\ud800"}})", "\\ud800"},
      {"a huge integer in a member nobody reads",
       R"({"ok":true,"data":{"name":"gw","n":123456789012345678901234567890}})", "gw"},
      {"members in another order", R"({"data":{"name":"gw"},"error":null,"ok":true})", "gw"},
      {"white space around", " \n{\"ok\":true,\"data\":{\"name\":\"gw\"}}\r\n ", "gw"},
  };
  for (auto& c : cases) {
    Fixture f;
    f.transport->script = {status(200, c.body)};
    auto r = f.client({WithMaxRetries(0)})->Ping(bg());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->Name, c.name_) << c.name;
  }
}

TEST(Decode, ReplaceInvalidUTF8) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  Case cases[] = {
      {R"({"a":"plain é \u00e9 \ud83d\ude00"})", std::nullopt},
      {R"({"a":"\\ud800"})", std::nullopt},  // an escaped backslash, then text
      {"\"\xff\xfe\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\xc3\"", "\"\xEF\xBF\xBD\""},                                  // cut short
      {"\"\xc0\xaf\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\"\xed\xa0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\uDC00x")", R"("\ufffdx")"},
      {R"("\ud800\u0041")", R"("\ufffd\u0041")"},
      {R"("\ud800\ud800\udc00")", R"("\ufffd\ud800\udc00")"},
      {R"("\\\ud800")", R"("\\\ufffd")"},
      {"\"\\", std::nullopt},  // a backslash at the very end
  };
  for (auto& c : cases) EXPECT_EQ(replaceInvalidUTF8(c.in), c.want) << c.in;
}

TEST(Decode, HostileBodiesEndInAnError) {
  std::string deep =
      "{\"ok\":true,\"data\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string huge = "{\"ok\":true,\"data\":{\"name\":\"" + std::string(50 << 20, 'x') + "\"}}";
  for (auto* body : {&deep, &huge}) {
    Fixture f;
    f.transport->script = {status(200, *body)};
    auto r = f.client({WithMaxRetries(0)})->Ping(bg());
    if (body == &huge) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Name.size(), size_t{50} << 20);
    } else {
      EXPECT_THAT(r, HasApiError());
    }
  }
}

TEST(Decode, SuccessWithoutDataLeavesTheRecord) {
  Fixture f;
  f.transport->script = {status(200, R"({"ok":true})")};
  auto r = f.client()->Ping(bg());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Name, "");
  EXPECT_TRUE(r->Time.isZero());
}

TEST(Decode, RequestIDPrefersTheCorrelationHeader) {
  Fixture f;
  f.transport->script = {
      status(404, "", {{"X-Request-Id", "req_b"}, {"x-correlation-id", "corr_a"}})};
  auto r = f.client()->Ping(bg());
  EXPECT_THAT(r, HasApiError({.RequestID = "corr_a"}));
  Headers h;
  h.add("Apigw-Requestid", "gw_1");
  EXPECT_EQ(requestIDOf(h), "gw_1");
  EXPECT_EQ(requestIDOf(Headers()), "");
}

TEST(Pipeline, BodiesAndQueries) {
  Fixture f;
  f.transport->script = {fake::ok("{}")};
  Encodable body = [](Encoder& e) {
    e.beginObject();
    e.key("text");
    e.string("a<b");
    e.endObject();
  };
  ASSERT_FALSE(
      pipeline(*f.client())
          .post(bg(), "/v1/messages/reply", nullptr, retryMode::retryNever, &body, nullptr));
  EXPECT_EQ(f.transport->bodies.at(0), "{\"text\":\"a\\u003cb\"}");
  EXPECT_EQ(f.transport->sent.at(0).headers.get("Content-Type"), "application/json");
  EXPECT_EQ(pathEscape("ig#123/456 x"), "ig%23123%2F456%20x");
}

TEST(RetryAfter, Parsing) {
  Time now = *parseRFC3339("1994-11-06T08:49:00Z");
  EXPECT_EQ(retryAfter(" 3 ", now), 3s);
  EXPECT_EQ(retryAfter("", now), 0s);
  EXPECT_EQ(retryAfter("Sun, 06 Nov 1994 08:49:37 GMT", now), 37s);
  EXPECT_EQ(retryAfter("Sun, 06 Nov 1994 09:49:37 GMT", now), 60s);
  EXPECT_EQ(retryAfter("nan", now), 0s);
}

TEST(RetryAfter, DatesFarFromTheClockSaturate) {
  struct Case {
    std::string now;
    std::string header;
    Duration want;
  };
  Case cases[] = {
      {"2026-09-03T10:00:00Z", "Sun, 06 Nov 1194 08:49:37 GMT", 0s},
      {"2026-09-03T10:00:00Z", "Sunday, 06-Nov-94 08:49:37 GMT", 0s},
      {"2026-09-03T10:00:00Z", "Sun Nov  6 08:49:37 1194", 0s},
      {"2026-09-03T10:00:00Z", "Mon, 01 Jan 0001 00:00:00 GMT", 0s},
      {"0001-01-01T00:00:00Z", "Fri, 31 Dec 9999 23:59:59 GMT", 60s},
      {"9999-12-31T23:59:59Z", "Mon, 01 Jan 0001 00:00:00 GMT", 0s},
  };
  for (auto& c : cases) {
    EXPECT_EQ(retryAfter(c.header, *parseRFC3339(c.now)), c.want) << c.now << " " << c.header;
  }
}

}  // namespace
