// verify in process: the two input forms, the checks before and after reading, the outputs and
// exit codes, under a fixed clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "app.hpp"
#include "commands/verify.hpp"
#include "errors/errors.hpp"
#include "in_process.hpp"
#include "larkspan/peak_memory.hpp"
#include "larkspan/private/json_read.hpp"
#include "larkspan/verify.hpp"
#include "support/process.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

constexpr std::int64_t kNow = 1756900000;
const std::string kSecret = "whs_in_process_secret";
const std::string kBody =
    R"({"id":"evt_9","type":"test.event","created":1756900000,"data":{"test":{"nonce":"n"}}})";

using clitest::Outcome;

Outcome runVerify(std::vector<std::string> args, std::string input = "") {
  args.insert(args.begin(), "verify");
  return clitest::runMain(
      std::move(args), {}, [](Command&, app& a) { a.now = [] { return timeFromUnix(kNow); }; },
      Context::background(), std::move(input));
}

std::string signature(std::int64_t t = kNow, const std::string& body = kBody,
                      const std::string& secret = kSecret) {
  return "t=" + std::to_string(t) + ",v1=" + Sign(secret, t, body).value();
}

std::string capture(const std::string& headersJSON, const std::string& body = kBody) {
  std::string out = R"({"headers":)" + headersJSON + R"(,"body":)";
  appendJsonString(out, body);
  return out + "}";
}

std::string sigHeaders(const std::string& value) {
  std::string out = R"({"content-type":"application/json","larkspan-signature":)";
  appendJsonString(out, value);
  return out + "}";
}

TEST(Verify, CaptureWithLowerCaseNamesVerifiesInEveryForm) {
  const std::string in = capture(sigHeaders(signature()));
  auto table = runVerify({"--secret", kSecret}, in);
  EXPECT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out,
            "id        evt_9\ntype      test.event\ncreated   2025-09-03T11:46:40Z\n"
            "verified  true\n");
  EXPECT_EQ(runVerify({"--secret", kSecret, "-q"}, in).out, "evt_9\n");
  auto json = runVerify({"--secret", kSecret, "-o", "json"}, in);
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out,
            "{\n  \"id\": \"evt_9\",\n  \"type\": \"test.event\",\n  \"created\": 1756900000,\n"
            "  \"verified\": true,\n  \"data\": {\n    \"test\": {\n      \"nonce\": \"n\"\n    "
            "}\n  }\n}\n");
  // No data: the member is left out.
  const std::string bare = R"({"id":"e","type":"x"})";
  auto noData = runVerify({"--secret", kSecret, "-o", "json"},
                          capture(sigHeaders(signature(kNow, bare)), bare));
  EXPECT_EQ(noData.out.find("data"), std::string::npos) << noData.out;
}

// A header captured as an array is one value of all its items: either v1 counts.
TEST(Verify, HeaderCapturedAsAnArrayJoinsItsItems) {
  const std::string t = "t=" + std::to_string(kNow);
  const std::string good = Sign(kSecret, kNow, kBody).value();
  const std::string wrong(64, 'b');
  for (const auto& items : {"[\"" + t + ",v1=" + wrong + "\",\"" + t + ",v1=" + good + "\"]",
                            "[\"" + t + ",v1=" + good + "\",\"" + t + ",v1=" + wrong + "\"]"}) {
    auto r = runVerify({"--secret", kSecret}, capture(R"({"larkspan-signature":)" + items + "}"));
    EXPECT_EQ(r.code, 0) << items << r.err;
  }
  auto r = runVerify({"--secret", kSecret},
                     capture(R"({"larkspan-signature":[")" + t + ",v1=" + wrong + "\"]}"));
  EXPECT_EQ(r.code, 9);
}

TEST(Verify, FailuresAndTheirExitCodes) {
  const std::string good = capture(sigHeaders(signature()));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string message;  // a part of the report
  };
  const std::string parseHint =
      "(expected {\"headers\": {...}, \"body\": \"...\"}; use --raw for a bare body)";
  const std::vector<Case> cases = {
      {{},
       good,
       2,
       "a signing secret is required: set LARKSPAN_WEBHOOK_SECRET, or pass --secret-file"},
      {{"--secret", kSecret, "--header", "A: b", "--file", "/nonexistent/x"},
       good,
       2,
       "--header is only used with --raw"},
      {{"--secret", kSecret, "extra"}, good, 2, "verify takes no arguments"},
      {{"--secret", kSecret, "--tolerance", "-1s", "--file", "/nonexistent/x"},
       good,
       1,
       "/nonexistent/x: No such file or directory"},
      {{"--secret", kSecret, "--tolerance", "-1s"}, good, 2, "--tolerance must not be negative"},
      {{"--secret", kSecret}, "not json", 1, "parse captured delivery: "},
      {{"--secret", kSecret}, R"({"headers":{},"body":{}})", 1, parseHint},
      {{"--secret", kSecret}, R"({"headers":"x","body":""})", 1, parseHint},
      {{"--secret", kSecret},
       R"({"headers":null,"body":""})",
       1,
       "captured delivery has no headers object"},
      {{"--secret", kSecret}, R"({"body":""})", 1, "captured delivery has no headers object"},
      {{"--secret", kSecret},
       std::string(kMaxVerifyInput + 1, ' '),
       1,
       "read stdin: the input is larger than 32 MiB"},
      {{"--secret", "whs_other"}, good, 9, "signature mismatch"},
      {{"--secret", kSecret},
       capture(sigHeaders(signature(kNow - 301))),
       9,
       "timestamp outside tolerance"},
      {{"--secret", kSecret}, capture("{}"), 9, "missing LarkSpan-Signature header"},
      {{"--secret", kSecret}, capture(sigHeaders("t=1")), 9, "malformed LarkSpan-Signature header"},
      {{"--secret", kSecret},
       capture(sigHeaders(signature(kNow, "[1]")), "[1]"),
       1,
       "invalid event payload"},
      {{"--secret", kSecret, "--raw", "--header", "NoColon"},
       kBody,
       2,
       R"(--header must be "Name: value", got "NoColon")"},
      {{"--secret", kSecret, "--raw", "--header", ": t=1"},
       kBody,
       2,
       R"(--header must be "Name: value", got ": t=1")"},
      {{"--secret", kSecret, "--raw", "--header", "  : t=1"}, kBody, 2, "--header must be"},
  };
  for (const auto& c : cases) {
    auto r = runVerify(c.args, c.input);
    EXPECT_EQ(r.code, c.code) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.code == 9) {
      EXPECT_NE(r.err.find("signature"), std::string::npos);
    }
    EXPECT_EQ(r.err.find("whs_in_process"), std::string::npos) << "the secret leaked: " << r.err;
  }
  // Old fixtures pass with a large tolerance.
  EXPECT_EQ(runVerify({"--secret", kSecret, "--tolerance", "87600h"},
                      capture(sigHeaders(signature(kNow - 86400 * 365))))
                .code,
            0);
}

// The tolerance is how far t may be from now, either way: zero accepts the same second only,
// and is no usage error.
TEST(Verify, ToleranceBoundsTheSignaturesAgeBothWays) {
  struct Case {
    const char* tolerance;
    std::int64_t offset;  // t minus now, in seconds
    int code;
  };
  const Case cases[] = {
      {"0", 0, 0},    {"0s", 0, 0},    {"0s", -1, 9},  {"0s", 1, 9},
      {"1s", -1, 0},  {"1s", 1, 0},    {"1s", -2, 9},  {"5m", -300, 0},
      {"5m", 300, 0}, {"5m", -301, 9}, {"5m", 301, 9}, {"1500ms", -1, 0},
  };
  for (const auto& c : cases) {
    auto r = runVerify({"--secret", kSecret, "--tolerance", c.tolerance},
                       capture(sigHeaders(signature(kNow + c.offset))));
    EXPECT_EQ(r.code, c.code) << "--tolerance " << c.tolerance << ", t " << c.offset << ": "
                              << r.err;
    if (c.code == 9) {
      EXPECT_NE(r.err.find("timestamp outside tolerance"), std::string::npos) << r.err;
    }
  }
}

TEST(Verify, RawBodyIsUsedByteForByte) {
  const std::string sig = "LarkSpan-Signature: " + signature();
  EXPECT_EQ(runVerify({"--secret", kSecret, "--raw", "--header", sig}, kBody).code, 0);
  // A value without a blank after the colon, and a value that holds colons.
  EXPECT_EQ(runVerify({"--secret", kSecret, "--raw", "--header",
                       "larkspan-signature:" + signature(), "--header", "X-Note: a:b, c"},
                      kBody)
                .code,
            0);
  auto newline = runVerify({"--secret", kSecret, "--raw", "--header", sig}, kBody + "\n");
  EXPECT_EQ(newline.code, 9);
  EXPECT_NE(newline.err.find("signature mismatch"), std::string::npos);
  // Only the first value of the signature header is read.
  EXPECT_EQ(runVerify({"--secret", kSecret, "--raw", "--header", sig, "--header",
                       "LarkSpan-Signature: t=1"},
                      kBody)
                .code,
            0);
  EXPECT_EQ(runVerify({"--secret", kSecret, "--raw", "--header", "LarkSpan-Signature: t=1",
                       "--header", sig},
                      kBody)
                .code,
            9);
}

TEST(Verify, ReadsTheFileWhenGivenAndStdinForDash) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/delivery.json";
  std::ofstream(path) << capture(sigHeaders(signature()));
  EXPECT_EQ(runVerify({"--secret", kSecret, "--file", path}, "ignored").code, 0);
  EXPECT_EQ(runVerify({"--secret", kSecret, "--file", "-"}, capture(sigHeaders(signature()))).code,
            0);
}

// A file is read into a block of its own with zeros behind its end for the parser: whatever
// its size next to a page's end, or next to the sizes where the block is laid on huge pages,
// nothing is read past the block. Anything that is no regular file is refused, before anything
// is read: a FIFO without a writer would hold the open until one came, and a device (/dev/zero)
// can answer without end.
TEST(Verify, FilesOfAnySizeNextToAPageEnd) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/delivery.json";
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t quarterMiB = std::size_t{256} << 10, twoMiB = std::size_t{2} << 20;
  for (std::size_t size : {page - 65, page - 64, page - 63, page - 1, page, page + 1, 3 * page - 1,
                           quarterMiB - 65, quarterMiB, twoMiB - 64, twoMiB + 1}) {
    SCOPED_TRACE(size);
    std::string text = capture(sigHeaders(signature()));
    ASSERT_LT(text.size(), size);
    text.resize(size, ' ');  // blanks after the document are still one JSON value
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(runVerify({"--secret", kSecret, "--file", path}).code, 0);

    std::string raw = kBody;
    raw.resize(size, ' ');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << raw;
    const std::string sig =
        "LarkSpan-Signature: t=" + std::to_string(kNow) + ",v1=" + Sign(kSecret, kNow, raw).value();
    auto r = runVerify({"--secret", kSecret, "--raw", "--header", sig, "--file", path});
    EXPECT_EQ(r.code, 0) << r.err;
  }

  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& special : {fifo, std::string("/dev/zero")}) {
    auto refused = runVerify({"--secret", kSecret, "--file", special});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "error: open " + special + ": not a regular file\n");
  }

  // Past the limit a file is refused by its size, before anything is read.
  const std::string huge = dir.path() + "/huge.json";
  std::ofstream(huge).close();
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxVerifyInput + 1)), 0);
  auto tooBig = runVerify({"--secret", kSecret, "--file", huge});
  EXPECT_EQ(tooBig.code, 1);
  EXPECT_NE(tooBig.err.find("read " + huge + ": the input is larger than 32 MiB"),
            std::string::npos)
      << tooBig.err;
}

// Run only as a child of the test below, in a fresh process whose peak memory says what
// reading an endless standard input costs before it is refused.
TEST(VerifyMemory, DISABLED_EndlessInputInAChildProcess) {
  const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  command::FdInput endless(fd);
  const long before = peakmem::maxRSSKiB();
  auto r = clitest::runMainOn(endless, {"verify", "--secret", kSecret});
  peakmem::reportGrowth(before);
  ::close(fd);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: read stdin: the input is larger than 32 MiB\n");
}

// The bound holds for memory too: an input without end is read into room that grows with what
// was read, never past the bound and the few pages around it.
TEST(VerifyMemory, AnEndlessInputIsRefusedWithinItsBound) {
#ifdef LARKSPAN_SANITIZED
  GTEST_SKIP() << "the sanitizer's shadow of each page read and its quarantine stay resident";
#endif
  const long growth =
      peakmem::measureInChild("VerifyMemory.DISABLED_EndlessInputInAChildProcess", {});
  ASSERT_GE(growth, 0);
  const long bound = static_cast<long>(kMaxVerifyInput >> 10);
  EXPECT_LT(growth, bound + 4 * 1024) << "peak memory grew by " << growth << " KiB";
}

TEST(HeaderValue, TextOfEachJSONKind) {
  const std::map<std::string, std::string> cases = {
      {R"("a, b")", "a, b"}, {R"(["x", "y", 3])", "x, y, 3"},
      {R"([])", ""},         {"12", "12"},
      {"true", "true"},      {"null", "null"},
  };
  for (const auto& [json, want] : cases) {
    // As in a capture: each value is a member of the headers object, never the document itself.
    std::string doc = R"({"h": )" + json + "}";
    std::string got;
    Err e = jsonread::document(doc, [&](JsonValue& root) {
      return jsonread::members(root, [&](std::string_view, JsonValue& v) -> Err {
        got = headerValue(v);
        return nullptr;
      });
    });
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(got, want) << json;
  }
  EXPECT_EQ(canonicalHeaderName("larkspan-SIGNATURE"), "Larkspan-Signature");
  EXPECT_EQ(canonicalHeaderName("x-a-1b"), "X-A-1b");
}

}  // namespace
