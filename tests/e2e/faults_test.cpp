// The real binary against servers that fail on purpose: how each failure ends. Every row states
// the exit code, the report on standard error (a key phrase, in its documented form: one
// "error:" line and indented hint, detail, request_id and docs lines, nothing raw), the exact
// number of requests the server saw, and that the run ends (a generous hang guard, never a
// timing assertion).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>

#include "support/cli.hpp"
#include "support/gateway.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"

using nlohmann::json;
using testsupport::Gateway;
using testsupport::RawServer;
using testsupport::RunResult;
using namespace std::chrono_literals;

namespace {

constexpr auto kHangGuard = 20s;
const std::string kFaultsKey = "larkspan_test_FaultFaultFaultFaultFaultFault12";
const std::string kUnknownOutcome =
    "\n  hint: the connection ended after the request went out, so the gateway may have carried "
    "it out: check before you try again\n";

std::string envelope(const json& data) {
  return json{{"ok", true}, {"data", data}}.dump();
}

const std::string kPing =
    envelope({{"name", "gw"}, {"version", "1"}, {"time", "2026-09-03T10:00:00Z"}});

RawServer::Reply refusal(int status, const std::string& code, const std::string& message,
                         const std::string& retryAfter = {}) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!retryAfter.empty()) headers.emplace_back("Retry-After", retryAfter);
  return RawServer::answer(
      status, json{{"ok", false}, {"error", {{"code", code}, {"message", message}}}}.dump(),
      headers);
}
RawServer::Reply unavailable(const std::string& retryAfter = {}) {
  return refusal(503, "internal_error", "Service Unavailable", retryAfter);
}
RawServer::Reply limited(const std::string& retryAfter = {}) {
  return refusal(429, "rate_limited", "slow down", retryAfter);
}

// A server whose answers follow a script, one per request in order of arrival; the last one
// answers every request after it.
struct Scripted {
  std::shared_ptr<std::atomic<std::size_t>> next = std::make_shared<std::atomic<std::size_t>>(0);
  RawServer server;
  explicit Scripted(std::vector<RawServer::Reply> replies)
      : server([next = next, replies = std::move(replies)](const RawServer::Request&) {
          return replies[std::min<std::size_t>((*next)++, replies.size() - 1)];
        }) {}
  std::size_t requests() const { return server.requests().size(); }
};

// One run against `baseURL` with a key, under the hang guard.
RunResult runAt(const std::string& baseURL, const std::vector<std::string>& args) {
  testsupport::Cli cli(baseURL, kFaultsKey);
  cli.opts.timeout = kHangGuard;
  return cli.run(args);
}

// The human report: its first line "error: ...", then only the documented indented lines, and
// no character that acts on a terminal.
void expectReport(const std::string& err, const std::string& phrase) {
  EXPECT_NE(err.find(phrase), std::string::npos) << err;
  ASSERT_TRUE(err.starts_with("error: ") && err.ends_with("\n")) << err;
  std::size_t start = err.find('\n') + 1;
  for (std::size_t nl; (nl = err.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = err.substr(start, nl - start);
    EXPECT_TRUE(line.starts_with("  hint: ") || line.starts_with("  detail: ") ||
                line.starts_with("  request_id: ") || line.starts_with("  docs: "))
        << "an undocumented line: " << line;
  }
  for (unsigned char c : err) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << "a raw control character: " << err;
  }
  EXPECT_EQ(err.find("\u202e"), std::string::npos) << err;
  EXPECT_EQ(err.find(kFaultsKey), std::string::npos) << "the key in a report: " << err;
}

// The line an upload prints before it starts, which comes before any report.
void dropProgress(std::string& err) {
  const std::string progress = "Uploading report.pdf and handing it to Meta...\n";
  if (err.starts_with(progress)) err.erase(0, progress.size());
}

std::string httpDate(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

using testsupport::joined;

const std::vector<std::string> kPingArgs = {"ping"};
const std::vector<std::string> kTest = {"webhooks", "test", "we_1"};
const std::vector<std::string> kReply = {"messages", "reply",  "--conversation",
                                         "ig#1#2",   "--text", "hi"};

// Which answers are tried again, and after how long: reads (ping) up to three attempts in all,
// rate-limited calls (webhooks test) only after a 429, sends never. A server's Retry-After in any
// form is a delay or nothing, never a reason to hammer or to hang.
TEST(Faults, RetriesFollowTheAnswerAndItsRetryAfter) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::vector<RawServer::Reply> replies;
    int exit;
    std::string phrase;
    std::size_t requests;
  };
  const auto ok = RawServer::answer(200, kPing);
  const auto testQueued = RawServer::answer(200, envelope({{"delivery_id", "dlv_1"}}));
  const std::string unavailableText = "error: internal_error: Service Unavailable\n";
  // The date ahead comes first, so that it is still ahead when its row runs.
  const Row rows[] = {
      {"Retry-After a date two seconds ahead, then success",
       kPingArgs,
       {limited(httpDate(std::chrono::system_clock::now() + 2s)), ok},
       0,
       "",
       2},
      {"503, then success", kPingArgs, {unavailable(), ok}, 0, "", 2},
      {"endless 503", kPingArgs, {unavailable()}, 10, unavailableText, 3},
      {"503 with Retry-After 1, then success", kPingArgs, {unavailable("1"), ok}, 0, "", 2},
      {"Retry-After -1", kPingArgs, {unavailable("-1")}, 10, unavailableText, 3},
      {"Retry-After junk", kPingArgs, {unavailable("soon, maybe")}, 10, unavailableText, 3},
      {"Retry-After inf", kPingArgs, {unavailable("inf")}, 10, unavailableText, 3},
      {"Retry-After beyond a double", kPingArgs, {unavailable("1e999")}, 10, unavailableText, 3},
      {"Retry-After a past date (RFC 850)",
       kPingArgs,
       {limited("Sunday, 06-Nov-94 08:49:37 GMT")},
       7,
       "error: rate_limited: slow down\n",
       3},
      {"endless 429 with Retry-After 0",
       kPingArgs,
       {limited("0")},
       7,
       "error: rate_limited: slow down\n",
       3},
      {"a rate-limited call after a 429", kTest, {limited("0.5"), testQueued}, 0, "", 2},
      {"a rate-limited call after a 503", kTest, {unavailable("0.5")}, 10, unavailableText, 1},
      {"a send after a 429", kReply, {limited("1")}, 7, "error: rate_limited: slow down\n", 1},
      {"a send after a 503", kReply, {unavailable()}, 10, unavailableText, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scripted s(row.replies);
    RunResult r = runAt(s.server.baseURL(), row.args);
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    EXPECT_EQ(s.requests(), row.requests);
    if (row.exit == 0) {
      EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out, "");
      expectReport(r.err, row.phrase);
    }
  }
}

// A delay the server asks for that would outlast any test (a day, the year 9999) is waited for,
// not turned into quick retries, and Ctrl-C ends the wait with the answer that asked for it.
TEST(Faults, LongRetryAfterWaitsEndOnInterrupt) {
  struct Row {
    RawServer::Reply reply;
    int exit;
    std::string phrase;
  };
  const Row rows[] = {
      {unavailable("86400"), 10, "error: internal_error: Service Unavailable\n"},
      {unavailable("1e300"), 10, "error: internal_error: Service Unavailable\n"},
      {limited("Fri, 31 Dec 9999 23:59:59 GMT"), 7, "error: rate_limited: slow down\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.phrase);
    Scripted s({row.reply});
    testsupport::Cli cli(s.server.baseURL(), kFaultsKey);
    cli.opts.timeout = kHangGuard;
    testsupport::Child run(LARKSPAN_BIN, {"ping"}, cli.opts);
    for (int i = 0; i < 1000 && s.requests() == 0; ++i) usleep(10000);
    ASSERT_EQ(s.requests(), 1u) << "the request never came";
    // Backoff alone would have sent the second attempt within half a second.
    usleep(1000000);
    EXPECT_EQ(s.requests(), 1u) << "the server's delay was not waited for";
    run.signal(SIGINT);
    RunResult r = run.wait();
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    expectReport(r.err, row.phrase);
    EXPECT_EQ(s.requests(), 1u);
  }
}

// Every command that changes something and is never sent again: a connection lost after the
// request went out leaves its outcome open, and the report says so before anything else; a
// connection that never stood sent nothing and says only that.
TEST(Faults, WritesLostOnTheWireAreSentOnceAndReportedAsUnknown) {
  testsupport::TempDir files;
  const std::string file = files.path() + "/report.pdf";
  std::ofstream(file, std::ios::binary) << std::string(1000, 'x');
  struct Command {
    std::string method;
    std::vector<std::string> args;
  };
  const Command commands[] = {
      {"POST", kReply},
      {"POST",
       {"messages", "react", "--conversation", "ig#1#2", "--message", "mid.1", "--emoji", "x"}},
      {"POST",
       {"messages", "human-agent", "--conversation", "ig#1#2", "--actor", "a", "--text", "hi",
        "--no-wait"}},
      {"POST", {"attachments", "upload", "--conversation", "ig#1#2", "--file", file}},
      {"POST", {"keys", "create"}},
      {"DELETE", {"keys", "revoke", "key_1", "--yes"}},
      {"POST", {"webhooks", "create", "--url", "https://example.com/hook"}},
      {"PATCH", {"webhooks", "update", "we_1", "--disabled"}},
      {"DELETE", {"webhooks", "delete", "we_1", "--yes"}},
      {"POST", {"webhooks", "rotate", "we_1", "--yes"}},
      {"POST", kTest},
      {"POST", {"webhooks", "deliveries", "replay", "we_1", "dlv_1"}},
      {"POST", {"webhooks", "deliveries", "replay-all", "we_1", "--from", "6h"}},
      {"DELETE", {"accounts", "disconnect", "instagram#1", "--yes"}},
      {"DELETE", {"conversations", "erase", "ig#1#2", "--yes"}},
      {"POST", {"realtime", "ticket"}},
  };
  struct Fault {
    const char* what;
    RawServer::Reply reply;
    std::vector<std::string> flags;
    std::string phrase;
  };
  RawServer::Reply midBody{
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"ok\":tr"};
  midBody.reset = true;
  RawServer::Reply drip = RawServer::answer(200, envelope(json::object()));
  drip.drip = 100ms;
  const Fault faults[] = {
      {"reset before the answer", {"", false, false, true}, {}, "error: network: "},
      {"reset in the middle of the body", midBody, {}, "error: network: "},
      {"closed after the request", {"", true}, {}, "error: network: "},
      {"an answer slower than --timeout", drip, {"--timeout", "300ms"}, "error: timeout: "},
  };
  const std::string refused = testsupport::closedPortURL();
  for (const Command& command : commands) {
    SCOPED_TRACE(joined(command.args));
    for (const Fault& fault : faults) {
      SCOPED_TRACE(fault.what);
      Scripted s({fault.reply});
      std::vector<std::string> args = command.args;
      args.insert(args.end(), fault.flags.begin(), fault.flags.end());
      RunResult r = runAt(s.server.baseURL(), args);
      EXPECT_EQ(r.exitCode, 10) << r.err;
      EXPECT_EQ(r.out, "");
      dropProgress(r.err);
      expectReport(r.err, fault.phrase);
      EXPECT_NE(r.err.find(kUnknownOutcome), std::string::npos) << r.err;
      auto seen = s.server.requests();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].method, command.method);
    }
    // The JSON report says it too, in its detail.
    Scripted s({faults[2].reply});
    std::vector<std::string> args = command.args;
    args.insert(args.end(), {"-o", "json"});
    RunResult r = runAt(s.server.baseURL(), args);
    EXPECT_EQ(r.exitCode, 10) << r.err;
    dropProgress(r.err);
    const json report = json::parse(r.err, nullptr, false);
    ASSERT_TRUE(report.is_object()) << r.err;
    EXPECT_EQ(report["error"].value("code", ""), "network_error") << r.err;
    EXPECT_EQ(report["error"].value("detail", ""),
              "the connection ended after the request went out, so the gateway may have carried "
              "it out: check before you try again")
        << r.err;
    EXPECT_EQ(s.server.requests().size(), 1u);
    RunResult never = runAt(refused, command.args);
    EXPECT_EQ(never.exitCode, 10) << never.err;
    dropProgress(never.err);
    expectReport(never.err, "error: network: ");
    EXPECT_EQ(never.err.find("may have carried it out"), std::string::npos) << never.err;
  }
}

// Answers that break the rules of the wire: each ends the run with one report, a read that broke
// off is tried again (a read changes nothing), a whole answer that cannot be read is not.
TEST(Faults, BrokenAnswersToReads) {
  struct Row {
    const char* what;
    RawServer::Reply reply;
    std::vector<std::string> flags;
    int exit;
    std::string phrase;
    std::size_t requests;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  RawServer::Reply drip = RawServer::answer(200, kPing);
  drip.drip = 50ms;
  const std::string deep(100000, '[');
  const Row rows[] = {
      {"a slow drip past --timeout",
       drip,
       {"--timeout", "300ms"},
       10,
       "error: timeout: GET /v1/ping: ",
       3},
      {"a body cut short",
       {head + "Content-Length: 100\r\n\r\n{\"ok\":true,\"da", true},
       {},
       10,
       "error: network: GET /v1/ping: read response: ",
       3},
      {"unterminated JSON",
       RawServer::answer(200, R"({"ok":true,"data":{"name":"gw","version":"1")"),
       {},
       1,
       "error: http_200: unexpected non-envelope response\n",
       1},
      {"100,000-deep nesting", RawServer::answer(200, deep), {}, 1, "non-envelope", 1},
      {"100,000-deep data",
       RawServer::answer(200, R"({"ok":true,"data":)" + deep + std::string(100000, ']') + "}"),
       {},
       1,
       "error: http_200: ",
       1},
      {"a raw NUL in a string",
       RawServer::answer(200, std::string(R"({"ok":true,"data":{"name":"g)") + '\0' +
                                  R"(w","version":"1","time":"2026-09-03T10:00:00Z"}})"),
       {},
       1,
       "non-envelope",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scripted s({row.reply});
    std::vector<std::string> args = {"ping"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    RunResult r = runAt(s.server.baseURL(), args);
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    EXPECT_EQ(r.out, "");
    expectReport(r.err, row.phrase);
    EXPECT_EQ(s.requests(), row.requests);
  }

  // Bytes that are not UTF-8 in a field read as U+FFFD; the run succeeds.
  Scripted s({RawServer::answer(200, R"({"ok":true,"data":{"name":"g)" + std::string("\xff\xfe") +
                                         R"(w","version":"1","time":"2026-09-03T10:00:00Z"}})")});
  RunResult r = runAt(s.server.baseURL(), {"ping"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("g\uFFFD\uFFFDw"), std::string::npos) << r.out;
  EXPECT_EQ(s.requests(), 1u);
}

// Text the server wrote goes into table cells escaped: an ESC sequence, a carriage return, a NUL
// and a right-to-left override must not act on the terminal that shows the table.
TEST(Faults, ControlCharactersInTableCellsComeOutEscaped) {
  const std::string hostile = "a\x1b[2Jb\rc\u202ed";
  const std::string hostileNul = std::string("n\0m", 3);
  struct Row {
    std::vector<std::string> args;
    json data;
  };
  const Row rows[] = {
      {{"conversations", "list"},
       {{"conversations", json::array({{{"id", "ig#1#2"},
                                        {"account_handle", hostile},
                                        {"platform", "instagram"},
                                        {"participant_handle", hostileNul},
                                        {"last_message_text", hostile},
                                        {"window", {{"state", "open_24h"}}}}})},
        {"next_cursor", ""}}},
      {{"messages", "list"},
       {{"messages", json::array({{{"id", "mid.1"},
                                   {"direction", "inbound"},
                                   {"text", hostile},
                                   {"sent_at", "2026-09-03T10:00:00Z"}}})},
        {"next_cursor", ""}}},
      {{"audit", "list"},
       {{"audit", json::array({{{"id", "aud_1"},
                                {"action", hostile},
                                {"resource", hostileNul},
                                {"actor", hostile},
                                {"ip", "127.0.0.1"},
                                {"at", "2026-09-03T10:00:00Z"}}})},
        {"next_cursor", ""}}},
      {{"webhooks", "deliveries", "list", "we_1"},
       {{"deliveries", json::array({{{"delivery_id", "dlv_1"},
                                     {"event_id", hostile},
                                     {"event_type", hostileNul},
                                     {"status", "retrying"}}})},
        {"next_cursor", ""}}},
      {{"keys", "list"},
       {{"keys", json::array({{{"id", "key_1"},
                               {"prefix", "larkspan_test_ab"},
                               {"scope", "test"},
                               {"label", hostile},
                               {"status", hostileNul}}})}}},
      {{"accounts", "list"},
       {{"accounts", json::array({{{"account_key", "instagram#1"},
                                   {"platform", "instagram"},
                                   {"handle", hostile},
                                   {"status", "error"},
                                   {"refresh_error", hostileNul}}})}}},
      {{"webhooks", "list"},
       {{"endpoints", json::array({{{"id", "we_1"},
                                    {"url", "https://example.com/" + hostile},
                                    {"description", hostileNul},
                                    {"status", "active"}}})}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    Scripted s({RawServer::answer(200, envelope(row.data))});
    RunResult r = runAt(s.server.baseURL(), row.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(s.requests(), 1u);
    for (char c : r.out) {
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "raw control: " << r.out;
    }
    EXPECT_EQ(r.out.find("\u202e"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\x1b[2J"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\u202e"), std::string::npos) << r.out;
  }
}

// Walks with --all over cursors that repeat or cycle: the walk ends with an error and prints
// nothing of the pages it read. (Messages and conversations are walked in inbox_test.)
TEST(Faults, CursorsThatDoNotAdvanceEndTheWalk) {
  struct Row {
    std::vector<std::string> args;
    std::string member;
  };
  const Row rows[] = {
      {{"audit", "list", "--all"}, "audit"},
      {{"webhooks", "deliveries", "list", "we_1", "--all"}, "deliveries"},
  };
  struct Walk {
    const char* what;
    std::vector<std::string> cursors;
  };
  const Walk walks[] = {{"repeats", {"A", "A"}}, {"cycles", {"A", "B", "A"}}};
  for (const Row& row : rows) {
    for (const Walk& walk : walks) {
      SCOPED_TRACE(joined(row.args) + ": " + walk.what);
      std::vector<RawServer::Reply> pages;
      for (const std::string& cursor : walk.cursors) {
        json item = row.member == "audit" ? json{{"id", "aud_" + cursor}, {"action", "x"}}
                                          : json{{"delivery_id", "dlv_" + cursor}};
        pages.push_back(RawServer::answer(
            200, envelope({{row.member, json::array({item})}, {"next_cursor", cursor}})));
      }
      Scripted s(pages);
      RunResult r = runAt(s.server.baseURL(), row.args);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_EQ(r.out, "");
      expectReport(r.err, "error: invalid_response: pagination cursor did not advance\n");
      EXPECT_EQ(s.requests(), walk.cursors.size());
    }
  }
}

// A redirect is an answer, not a way elsewhere: the other server never sees a request (nor the
// key), whatever the method.
TEST(Faults, RedirectsAreNeverFollowed) {
  for (int status : {302, 307}) {
    for (const std::vector<std::string>& args :
         {kPingArgs, std::vector<std::string>{"keys", "create"}}) {
      SCOPED_TRACE(std::to_string(status) + " " + joined(args));
      Scripted elsewhere({RawServer::answer(200, kPing)});
      Scripted s(
          {RawServer::answer(status, "", {{"Location", elsewhere.server.baseURL() + "/v1/ping"}})});
      RunResult r = runAt(s.server.baseURL(), args);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_EQ(r.out, "");
      expectReport(
          r.err, "error: http_" + std::to_string(status) + ": unexpected non-envelope response\n");
      EXPECT_EQ(s.requests(), 1u);
      EXPECT_EQ(elsewhere.requests(), 0u);
    }
  }
}

// Uploads and their waits, against the local gateway: a storage endpoint that refuses in its
// own words, closes under the file or answers slowly, and waits that end at their deadline or
// at Ctrl-C.
struct Uploads {
  Gateway gw{options()};
  testsupport::Cli cli{gw.baseURL(), gw.apiKey()};
  testsupport::TempDir files;
  std::string pdf = files.path() + "/report.pdf";
  const std::string thread = "ig#123#456";
  explicit Uploads(std::size_t size = 1000) {
    std::ofstream(pdf, std::ios::binary) << std::string(size, 'x');
    cli.opts.timeout = kHangGuard;
  }
  static Gateway::Options options() {
    Gateway::Options o;
    o.seed = "demo";
    return o;
  }
  std::vector<std::string> upload(std::vector<std::string> flags = {}) const {
    std::vector<std::string> args = {"attachments", "upload", "--conversation",
                                     thread,        "--file", pdf};
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
  }
  // The requests since the last call, polls of an upload left out.
  std::vector<std::string> steps() {
    std::vector<std::string> out = gw.steps();
    gw.clearRequests();
    return out;
  }
  std::size_t polls() {
    std::size_t n = 0;
    for (auto& r : gw.requests()) {
      n += r["path"].get<std::string>().starts_with("/v1/attachments/uploads/") ? 1 : 0;
    }
    return n;
  }
};

const std::vector<std::string> kToStorage = {"POST /v1/attachments/uploads", "POST storage"};
const std::vector<std::string> kWholeUpload = {"POST /v1/attachments/uploads", "POST storage",
                                               "POST /v1/attachments"};

TEST(Faults, StorageFailuresEndTheUploadOnce) {
  struct Row {
    const char* what;
    json fault;
    std::vector<std::string> flags;
    int exit;
    std::string phrase;
    std::vector<std::string> steps;
  };
  // The storage post is no call the gateway acts on: a broken one says only what a network
  // failure says, never that the gateway may have carried it out.
  const std::string networkHint = "\n  hint: check the base URL with larkspan ping\n";
  const Row rows[] = {
      {"a refusal in the API's envelope",
       {{"status", 400},
        {"body", R"({"ok":false,"error":{"code":"invalid_request","message":"policy expired"}})"}},
       {},
       5,
       "error: invalid_request: policy expired\n",
       kToStorage},
      {"a refusal in bare text",
       {{"status", 400}, {"body", "nope"}, {"headers", {{"Content-Type", "text/plain"}}}},
       {},
       5,
       "error: invalid_request: storage refused the file: it may not be the type it says, or the "
       "upload url expired. Start the upload again\n  detail: HTTP 400\n",
       kToStorage},
      {"closed under the file",
       {{"drop", true}},
       {},
       10,
       "error: network: POST the upload url: ",
       kToStorage},
      {"a refusal longer than what is read of it",
       {{"status", 400}, {"body", "nope "}, {"body_repeat", 20000}},
       {},
       5,
       "error: invalid_request: storage refused the file",
       kToStorage},
      {"slower than --timeout, which a file is not held to",
       {{"delay_ms", 1500}},
       {"--timeout", "300ms", "-q"},
       0,
       "",
       kWholeUpload},
  };
  // A file large enough that the connection closes while it is still being sent.
  Uploads u(4 << 20);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    json fault = row.fault;
    fault["method"] = "POST";
    fault["path"] = "/storage/*";
    u.gw.queueFault(fault);
    u.gw.hook("POST", "/_gateway/uploads/next", R"({"outcome": "ready"})");
    RunResult r = u.cli.run(u.upload(row.flags));
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    dropProgress(r.err);
    if (row.exit != 0) expectReport(r.err, row.phrase);
    if (row.exit == 10) {
      EXPECT_NE(r.err.find(networkHint), std::string::npos) << r.err;
    }
    EXPECT_EQ(u.steps(), row.steps);
  }
}

TEST(Faults, WaitsEndAtTheirDeadlineOrAtInterrupt) {
  Uploads u;
  // A reply whose upload is never ready: the wait ends at --wait-timeout and nothing is sent.
  u.gw.hook("POST", "/_gateway/uploads/next", R"({"outcome": "stall"})");
  RunResult late = u.cli.run({"messages", "reply", "--conversation", u.thread, "--attachment",
                              "file=@" + u.pdf, "--wait-timeout", "1500ms"});
  EXPECT_EQ(late.exitCode, 10) << late.err;
  dropProgress(late.err);
  expectReport(late.err, "\n  hint: the upload goes on; run larkspan attachments get ");
  EXPECT_EQ(u.steps(), kWholeUpload) << "the reply itself was never sent";

  struct Row {
    const char* what;
    json fault;  // for the storage post
    json outcome;
    bool polling;  // interrupted while it polls, not while storage holds the answer
  };
  const Row rows[] = {
      {"an upload that never finishes", json(), {{"outcome", "stall"}}, true},
      {"a storage answer that never comes",
       {{"method", "POST"}, {"path", "/storage/*"}, {"delay_ms", 60000}},
       {{"outcome", "ready"}},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.fault.is_null()) u.gw.queueFault(row.fault);
    u.gw.hook("POST", "/_gateway/uploads/next", row.outcome.dump());
    testsupport::Child run(LARKSPAN_BIN, u.upload(), u.cli.opts);
    for (int i = 0; i < 1000; ++i) {
      auto steps = u.gw.requests();
      if (row.polling ? u.polls() > 0 : steps.size() >= 2) break;
      usleep(10000);
    }
    run.signal(SIGINT);
    RunResult r = run.wait();
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_EQ(r.out, "");
    dropProgress(r.err);
    expectReport(r.err, "context canceled");
    EXPECT_EQ(u.steps(), row.polling ? kWholeUpload : kToStorage);
  }
}

// A gateway that answers every batch of a bulk replay with nothing matched and a new cursor
// kept `replay-all --all` posting for ever: 17,790 replays in 20 seconds. The first such batch
// ends the run.
TEST(Faults, ReplayAllStopsAtABatchThatMatchedNothing) {
  auto batches = std::make_shared<std::atomic<int>>(0);
  RawServer server([batches](const RawServer::Request&) {
    return RawServer::answer(200, envelope({{"matched", 0},
                                            {"enqueued", 0},
                                            {"skipped", 0},
                                            {"next_cursor", "c" + std::to_string(++*batches)}}));
  });
  RunResult r = runAt(server.baseURL(),
                      {"webhooks", "deliveries", "replay-all", "we_1", "--from", "6h", "--all"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "");
  expectReport(r.err,
               "error: invalid_response: the batch matched nothing, yet named a next cursor\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

// One server as gateway and storage: the upload names `storageURL` (by default its own
// /storage), storage answers with `storage`, and the finish names the attachment.
struct StubUpload {
  std::function<RawServer::Reply()> storage = [] { return RawServer::answer(204, ""); };
  std::string storageURL;
  RawServer server{[this](const RawServer::Request& r) {
    if (r.target.starts_with("/v1/attachments/uploads")) {
      const std::string url = storageURL.empty() ? server.baseURL() + "/storage/up_1" : storageURL;
      return RawServer::answer(
          200, envelope({{"upload", {{"id", "up_1"}, {"url", url}, {"fields", json::object()}}}}));
    }
    if (r.target.starts_with("/v1/attachments")) {
      return RawServer::answer(200,
                               envelope({{"attachment", {{"id", "att_1"}, {"type", "file"}}}}));
    }
    return storage();
  }};
  testsupport::TempDir files;
  std::string pdf = files.path() + "/report.pdf";
  StubUpload() { std::ofstream(pdf, std::ios::binary) << std::string(1000, 'x'); }
  std::vector<std::string> args(std::vector<std::string> flags = {}) const {
    std::vector<std::string> a = {"attachments", "upload", "--conversation",
                                  "ig#1#2",      "--file", pdf};
    a.insert(a.end(), flags.begin(), flags.end());
    return a;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      out.push_back(r.method + " " + (r.target.starts_with("/v1/") ? r.target : "storage"));
    }
    return out;
  }
};

// Storage that took the file and said more than 64 KiB about it failed the upload (exit 10),
// and the finish was never sent: storage is judged by its status.
TEST(Faults, StorageThatTookTheFileMaySayAnyAmount) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n";
  const RawServer::Reply replies[] = {
      RawServer::answer(201, "<PostResponse>" + std::string(100 << 10, ' ') + "</PostResponse>"),
      RawServer::endless(head + "Connection: close\r\n\r\n"),
  };
  for (const RawServer::Reply& reply : replies) {
    StubUpload u;
    u.storage = [&] { return reply; };
    RunResult r = runAt(u.server.baseURL(), u.args({"-q"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "att_1\n");
    EXPECT_EQ(u.targets(), (std::vector<std::string>{"POST /v1/attachments/uploads", "POST storage",
                                                     "POST /v1/attachments"}));
  }
}

// A storage URL carries its signature in the query, and may carry a password: when the post
// failed, both were printed whole in either report form. The report names the upload url.
TEST(Faults, AStorageURLsSecretsNeverShow) {
  const std::string signedQuery =
      "?X-Amz-Credential=CREDSECRET&X-Amz-Signature=SIGSECRET&X-Amz-Date=20260903T100000Z";
  const std::string refused = testsupport::closedPortURL();
  struct Row {
    const char* what;
    std::string url;
    std::string phrase;
  };
  const Row rows[] = {
      {"a refused connection", refused + "/b" + signedQuery,
       "error: network: POST the upload url: "},
      {"a password and a refused connection",
       "http://u:PWSECRET@" + refused.substr(7) + "/b" + signedQuery,
       "error: network: POST the upload url: "},
      {"a port out of range", "http://127.0.0.1:99999/b" + signedQuery,
       "error: POST the upload url: "},
      {"a host no name lookup finds", "http://storage.invalid/b" + signedQuery,
       "error: network: POST the upload url: "},
      {"a port that is no number", "http://127.0.0.1:9x9/b" + signedQuery,
       "error: build the upload request: "},
  };
  auto secretsIn = [](const std::string& text) {
    for (const char* secret : {"CREDSECRET", "SIGSECRET", "PWSECRET", "X-Amz"}) {
      if (text.find(secret) != std::string::npos) return true;
    }
    return false;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StubUpload u;
    u.storageURL = row.url;
    RunResult table = runAt(u.server.baseURL(), u.args());
    EXPECT_NE(table.exitCode, 0);
    dropProgress(table.err);
    expectReport(table.err, row.phrase);
    EXPECT_FALSE(secretsIn(table.err)) << table.err;
    RunResult structured = runAt(u.server.baseURL(), u.args({"-o", "json"}));
    EXPECT_EQ(structured.exitCode, table.exitCode) << structured.err;
    EXPECT_TRUE(json::parse(structured.err, nullptr, false).is_object()) << structured.err;
    EXPECT_FALSE(secretsIn(structured.err)) << structured.err;
  }

  // Ctrl-C while storage holds its answer back.
  StubUpload u;
  u.storageURL = u.server.baseURL() + "/storage/up_1" + signedQuery;
  u.storage = [] { return RawServer::Reply{}; };  // no answer, and the connection stays open
  testsupport::Cli cli(u.server.baseURL(), kFaultsKey);
  cli.opts.timeout = kHangGuard;
  testsupport::Child run(LARKSPAN_BIN, u.args(), cli.opts);
  for (int i = 0; i < 1000 && u.server.requests().size() < 2; ++i) usleep(10000);
  ASSERT_EQ(u.server.requests().size(), 2u) << "the storage post never came";
  run.signal(SIGINT);
  RunResult r = run.wait();
  EXPECT_EQ(r.exitCode, 10) << r.err;
  dropProgress(r.err);
  expectReport(r.err, "error: POST the upload url: context canceled\n");
  EXPECT_FALSE(secretsIn(r.err)) << r.err;
}

}  // namespace
