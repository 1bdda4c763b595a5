// What a real server receives through the libcurl transport from the services, and what is
// read of its answers.
#include <gtest/gtest.h>
#include <strings.h>

#include <functional>

#include "larkspan/client.hpp"
#include "larkspan/timetext.hpp"
#include "services_fixture.hpp"
#include "support/matchers.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"

using namespace larkspan;
using testsupport::HasApiError;
using testsupport::RawServer;

namespace {

using fake::bg;
using fake::errOf;

// Drives the services through a client over real sockets and compares the raw request bytes that a
// local server recorded with what each call should send. Route tables pair a call with its
// expected path or header, and a shared 404 answer makes those calls fail after their request has
// gone out. The upload tests use one server for all three steps, so its request list shows how far
// an upload got. Clients are built without retries, so each request on the server stands for one
// attempt.
std::unique_ptr<Client> wireClient(const std::string& baseURL) {
  auto c = Client::New("key_1", {WithBaseURL(baseURL), WithMaxRetries(0)});
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

// Every call of the route tables gets this answer, so each must return an error whatever result
// type it has, and no per-route answer body is needed.
const RawServer::Reply kNotFound = RawServer::answer(
    404, R"({"ok":false,"error":{"code":"route_not_found","message":"no such route"}})");

// The request head (request line and header lines) of what the server received.
std::string headOf(const RawServer::Request& r) {
  // The + 2 keeps the line break that ends the last header line, so every line of the head ends in
  // CRLF and headerOf can cut any value at the next one. The blank line must be present in raw.
  return r.raw.substr(0, r.raw.find("\r\n\r\n") + 2);
}

// The value of a header of a request head, or nullopt when it has none.
std::optional<std::string> headerOf(const std::string& head, const std::string& name) {
  // The leading CRLF ties the name to the start of a line, so a search for "Type" does not match
  // inside "Content-Type". The request line has no CRLF before it and is therefore never taken for
  // a header.
  const std::string wanted = "\r\n" + name + ":";
  // Each step starts two characters on, past the CRLF just tried. From the last CRLF the search
  // begins at the end of the head, finds nothing and ends the loop.
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;
       at = head.find("\r\n", at + 2)) {
    // Header names are compared without regard to case, as HTTP requires. Near the end of the head
    // the comparison stops at the terminating null of c_str().
    if (strncasecmp(head.c_str() + at, wanted.c_str(), wanted.size()) != 0) continue;
    std::size_t start = at + wanted.size();
    while (start < head.size() && head[start] == ' ') ++start;
    // A header that is there with no value gives an empty string, which stays distinct from the
    // nullopt of a missing header. The first match wins when a name is repeated.
    return head.substr(start, head.find("\r\n", start) - start);
  }
  return std::nullopt;
}

std::string pathOf(const std::string& target) {
  // Without a '?' find returns npos, and substr then yields the whole target.
  return target.substr(0, target.find('?'));
}

// An id of dots was a step in the path: "keys revoke .." went out as DELETE /v1/, and
// "keys revoke ." as DELETE /v1/keys/.
TEST(RequestWire, EveryIdStaysOneSegmentOfItsRoute) {
  using IdCall = std::function<Err(const Client&, const std::string&)>;
  struct Route {
    const char* name;
    std::string path;  // "{}" is where the id goes
    IdCall call;
  };
  // The table's lambdas hold window and change by reference, so both are declared before the table
  // and live through the loop.
  ReplayAllParams window;
  window.From = *parseRFC3339("2026-09-03T10:00:00Z");
  UpdateWebhookParams change;
  change.URL = "https://example.com/hook";
  const Route routes[] = {
      {"revoke a key", "/v1/keys/{}", [](auto& c, auto& id) { return c.Keys.Revoke(bg(), id); }},
      {"read an endpoint", "/v1/webhooks/{}",
       [](auto& c, auto& id) { return errOf(c.Webhooks.Get(bg(), id)); }},
      {"update an endpoint", "/v1/webhooks/{}",
       [&](auto& c, auto& id) { return errOf(c.Webhooks.Update(bg(), id, change)); }},
      {"delete an endpoint", "/v1/webhooks/{}",
       [](auto& c, auto& id) { return c.Webhooks.Delete(bg(), id); }},
      {"rotate a secret", "/v1/webhooks/{}/rotate",
       [](auto& c, auto& id) { return errOf(c.Webhooks.RotateSecret(bg(), id)); }},
      {"test an endpoint", "/v1/webhooks/{}/test",
       [](auto& c, auto& id) { return errOf(c.Webhooks.Test(bg(), id)); }},
      {"list deliveries", "/v1/webhooks/{}/deliveries",
       [](auto& c, auto& id) { return errOf(c.Webhooks.Deliveries.List(bg(), id, {})); }},
      {"sum up deliveries", "/v1/webhooks/{}/deliveries/summary",
       [](auto& c, auto& id) { return errOf(c.Webhooks.Deliveries.Summary(bg(), id, {})); }},
      {"replay, the endpoint", "/v1/webhooks/{}/deliveries/dl_1/replay",
       [](auto& c, auto& id) { return errOf(c.Webhooks.Deliveries.Replay(bg(), id, "dl_1")); }},
      {"replay, the delivery", "/v1/webhooks/we_1/deliveries/{}/replay",
       [](auto& c, auto& id) { return errOf(c.Webhooks.Deliveries.Replay(bg(), "we_1", id)); }},
      {"replay a window", "/v1/webhooks/{}/deliveries/replay",
       [&](auto& c, auto& id) { return errOf(c.Webhooks.Deliveries.ReplayAll(bg(), id, window)); }},
      {"read a conversation", "/v1/conversations/{}",
       [](auto& c, auto& id) { return errOf(c.Conversations.Get(bg(), id)); }},
      {"erase a conversation", "/v1/conversations/{}",
       [](auto& c, auto& id) { return errOf(c.Conversations.Erase(bg(), id)); }},
      {"read a message", "/v1/messages/{}",
       [](auto& c, auto& id) { return errOf(c.Messages.Get(bg(), id)); }},
      {"read a hold", "/v1/messages/holds/{}",
       [](auto& c, auto& id) { return errOf(c.Messages.GetHold(bg(), id)); }},
      {"read an upload", "/v1/attachments/uploads/{}",
       [](auto& c, auto& id) { return errOf(c.Attachments.Get(bg(), id)); }},
      {"disconnect an account", "/v1/accounts/{}",
       [](auto& c, auto& id) { return c.Accounts.Disconnect(bg(), id); }},
  };
  // Each id is paired with the segment expected on the wire. The dots must arrive percent-encoded,
  // since a plain "." or ".." segment would be resolved away as a step in the path.
  const std::pair<std::string, std::string> ids[] = {{".", "%2E"}, {"..", "%2E%2E"}};
  RawServer server([](const RawServer::Request&) { return kNotFound; });
  auto client = wireClient(server.baseURL());
  for (const Route& route : routes) {
    for (const auto& [id, segment] : ids) {
      SCOPED_TRACE(std::string(route.name) + " " + id);
      // The server is shared by all rows and its request list only grows, so the count before the
      // call is what lets the test tell this call's request from earlier ones.
      const std::size_t before = server.requests().size();
      Err e = route.call(*client, id);
      ASSERT_TRUE(e);
      auto seen = server.requests();
      // Exactly one more request means the id was neither refused locally nor sent twice, and that
      // seen.back() belongs to this call.
      ASSERT_EQ(seen.size(), before + 1) << e.message();
      std::string want = route.path;
      // For "/v1/keys/{}" and the id ".." this gives "/v1/keys/%2E%2E". Any query is cut from the
      // received target first, as only the path is under test.
      want.replace(want.find("{}"), 2, segment);
      EXPECT_EQ(pathOf(seen.back().target), want);
    }
  }
}

// libcurl gives a POST without a body its default type, a form; a request that carries nothing
// says nothing of a body type.
TEST(RequestWire, RequestsWithoutABodyHaveNoContentType) {
  struct Row {
    const char* name;
    fake::Call call;
    // nullopt asks for the header to be absent, not merely empty. The last row does expect a
    // value, which also proves that headerOf finds the header when it is sent.
    std::optional<std::string> contentType;
  };
  ReplayAllParams window;
  window.From = *parseRFC3339("2026-09-03T10:00:00Z");
  const Row rows[] = {
      {"rotate a secret", [](auto& c) { return errOf(c.Webhooks.RotateSecret(bg(), "we_1")); },
       std::nullopt},
      {"test an endpoint", [](auto& c) { return errOf(c.Webhooks.Test(bg(), "we_1")); },
       std::nullopt},
      {"replay a delivery",
       [](auto& c) { return errOf(c.Webhooks.Deliveries.Replay(bg(), "we_1", "dl_1")); },
       std::nullopt},
      {"replay a window",
       [&](auto& c) { return errOf(c.Webhooks.Deliveries.ReplayAll(bg(), "we_1", window)); },
       std::nullopt},
      {"issue a realtime ticket", [](auto& c) { return errOf(c.Realtime.Ticket(bg())); },
       std::nullopt},
      {"revoke a key", [](auto& c) { return c.Keys.Revoke(bg(), "key_1"); }, std::nullopt},
      {"read the stats", [](auto& c) { return errOf(c.Stats.Get(bg())); }, std::nullopt},
      {"create a key, which has a body", [](auto& c) { return errOf(c.Keys.Create(bg(), {})); },
       "application/json"},
  };
  RawServer server([](const RawServer::Request&) { return kNotFound; });
  auto client = wireClient(server.baseURL());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The 404 turns every row into an error, and the request behind it is then the newest one on
    // the server.
    ASSERT_TRUE(row.call(*client));
    const std::string head = headOf(server.requests().back());
    EXPECT_EQ(headerOf(head, "Content-Type"), row.contentType) << head;
  }
}

// A minimal upload against one server that is both gateway and storage: the storage request is
// answered by `storage`, and the file goes to a URL ending in `storagePath`.
struct WireUpload {
  // The handler of server reads storage and storagePath through this, so they are declared first
  // and destroyed after the server. The object must stay where it was built, and storage must be
  // set before run().
  std::function<RawServer::Reply()> storage;
  std::string storagePath = "/storage/up_1";
  RawServer server{[this](const RawServer::Request& r) { return answer(r); }};
  testsupport::TempDir dir;
  // Built from dir, so it has to be declared after it.
  std::string file = dir.path() + "/report.pdf";

  WireUpload() { fake::writeFile(file, std::string(1000, 'x')); }

  RawServer::Reply answer(const RawServer::Request& r) {
    // The longer prefix is tested first, because "/v1/attachments" also matches the uploads route
    // and would answer the first step with a finished attachment. Whatever matches neither is
    // taken as the storage request.
    if (r.target.starts_with("/v1/attachments/uploads")) {
      return RawServer::answer(200, R"({"ok":true,"data":{"upload":{"id":"up_1","url":")" +
                                        server.baseURL() + storagePath +
                                        R"(","fields":{"key":"up_1"}}}})");
    }
    if (r.target.starts_with("/v1/attachments")) {
      return RawServer::answer(200, R"({"ok":true,"data":{"attachment":{"id":"att_1",)"
                                    R"("type":"file","size":1000}}})");
    }
    return storage();
  }

  Result<UploadedAttachment> run() {
    UploadParams p;
    p.ConversationID = "ig#1#2";
    p.Path = file;
    // The temporary client lives until the end of the full expression, so it outlasts the whole
    // upload.
    return wireClient(server.baseURL())->Attachments.Upload(bg(), p);
  }

  // Requests come in the order received: register the upload, send the file to storage, finish.
  // The length of the list tells at which step an upload stopped.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// A signed URL is signed over its path as written: dot segments in it must go out as they are.
TEST(RequestWire, AStorageURLGoesOutAsTheGatewayWroteIt) {
  WireUpload u;
  u.storage = [] { return RawServer::answer(204, ""); };
  // Resolving the dot segments would give "/storage/a/up_1", and decoding the query would turn
  // "%2F" into "/". Either change would make the target differ from the one expected below.
  u.storagePath = "/storage/a/./b/../up_1?X-Amz-Signature=s%2Fg";
  auto got = u.run();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(u.targets(),
            (std::vector<std::string>{"POST /v1/attachments/uploads", "POST " + u.storagePath,
                                      "POST /v1/attachments"}));
}

// Storage's answer is read up to 64 KiB, and its status decides: a long answer to a file it
// took once failed the upload, which was then lost, and a long refusal was a network error.
TEST(RequestWire, StorageIsJudgedByItsStatusWhateverTheAnswersLength) {
  const std::string xml = "<Error><Code>AccessDenied</Code></Error>";
  const std::string head403 = "HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\n";
  struct Row {
    const char* name;
    RawServer::Reply reply;
    std::string code;  // empty: the upload succeeds
    std::string detail;
  };
  // The long answers are 102400 bytes, above the 65536 that are read. The XML comes first in a
  // refusal, so its code lies within the part that is kept, while the 413 has no such code and its
  // detail is the status alone.
  const Row rows[] = {
      {"a long answer to a file it took", RawServer::answer(201, std::string(100 << 10, 'x')), "",
       ""},
      {"an endless answer to a file it took",
       RawServer::endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"), "", ""},
      {"a refusal announced longer than 64 KiB",
       RawServer::answer(403, xml + std::string(100 << 10, ' ')), "invalid_request",
       "AccessDenied (HTTP 403)"},
      {"an endless refusal", RawServer::endless(head403 + "Connection: close\r\n\r\n" + xml),
       "invalid_request", "AccessDenied (HTTP 403)"},
      {"an endless refusal of a file too large",
       RawServer::endless("HTTP/1.1 413 Too Large\r\nConnection: close\r\n\r\n"),
       "attachment_too_large", "HTTP 413"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WireUpload u;
    u.storage = [&] { return row.reply; };
    auto got = u.run();
    if (row.code.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->ID, "att_1");
      // Three requests are the registration, the storage request and the finish.
      EXPECT_EQ(u.targets().size(), 3u) << "the finish was sent";
      continue;
    }
    // The body kept in the error is exactly 65536 bytes, cut there both when the answer has a
    // known length and when it never ends.
    EXPECT_THAT(got, HasApiError({.Code = row.code,
                                  .Detail = row.detail,
                                  .Body = testing::SizeIs(std::size_t{64} << 10)}));
    EXPECT_EQ(u.targets().size(), 2u) << "no finish after a refusal";
  }
}

}  // namespace
