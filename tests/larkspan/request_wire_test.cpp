// What a real server receives through the libcurl transport from the services, and what is
// read of its answers.
#include <gtest/gtest.h>
#include <strings.h>

#include <functional>

#include "larkspan/client.hpp"
#include "larkspan/timetext.hpp"
#include "services_fixture.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"

using namespace larkspan;
using testsupport::RawServer;

namespace {

using fake::bg;

std::unique_ptr<Client> wireClient(const std::string& baseURL) {
  auto c = Client::New("key_1", {WithBaseURL(baseURL), WithMaxRetries(0)});
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

// A minimal upload against one server that is both gateway and storage: the storage request is
// answered by `storage`, and the file goes to a URL ending in `storagePath`.
struct WireUpload {
  std::function<RawServer::Reply()> storage;
  std::string storagePath = "/storage/up_1";
  RawServer server{[this](const RawServer::Request& r) { return answer(r); }};
  testsupport::TempDir dir;
  std::string file = dir.path() + "/report.pdf";

  WireUpload() { fake::writeFile(file, std::string(1000, 'x')); }

  RawServer::Reply answer(const RawServer::Request& r) {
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
    return wireClient(server.baseURL())->Attachments.Upload(bg(), p);
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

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
      EXPECT_EQ(u.targets().size(), 3u) << "the finish was sent";
      continue;
    }
    ASSERT_FALSE(got);
    const Error* e = find<Error>(got.error());
    ASSERT_TRUE(e) << got.error().message();
    EXPECT_EQ(e->Code, row.code);
    EXPECT_EQ(e->Detail, row.detail);
    EXPECT_EQ(e->Body.size(), std::size_t{64} << 10);
    EXPECT_EQ(u.targets().size(), 2u) << "no finish after a refusal";
  }
}

}  // namespace
