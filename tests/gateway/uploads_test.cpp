// Attachment uploads: the ticket, the storage endpoint and its refusals, the way from waiting
// to ready or failed, and what the gateway keeps of a file.
#include <regex>
#include <thread>

#include "send_fixture.hpp"

namespace gatewaytest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Takes attachment uploads through their three steps: a ticket from the API, a form posted to the
// ticket's storage URL, and a finish call that starts the processing. The tests check the state
// after each step and then what happens when a step is early, repeated, malformed, too large or
// made from another workspace. Processing and expiry follow a timer that the tests move by hand.
// The last tests cover the memory a large file costs and a gateway set to process without delay.
constexpr std::int64_t kMiB = 1 << 20;

TEST_F(SendTest, AnUploadGoesFromWaitingToReadyAndThenLapses) {
  Answer started = post("/v1/attachments/uploads", {{"conversation_id", kOpenThread},
                                                    {"filename", "photo.png"},
                                                    {"content_type", "image/png"},
                                                    {"size", 5}});
  ASSERT_EQ(started.status, 200) << started.body;
  json ticket = started.json["data"]["upload"];
  const std::string id = ticket["id"];
  EXPECT_EQ(ticket["url"], gateway_->baseURL() + "/storage/" + id);
  EXPECT_EQ(ticket["method"], "POST");
  EXPECT_EQ(ticket["max_size"], 8 * kMiB);
  // One hour after the clock's starting time of 15:09:26.
  EXPECT_EQ(testsupport::utcSeconds(ticket["expires_at"].get<std::string>()),
            "2025-03-14T16:09:26Z");
  // The fields come out of name order, so that a client must post what it was given.
  std::size_t signature = started.body.find("\"signature\":");
  std::size_t policy = started.body.find("\"policy\":");
  std::size_t key = started.body.find("\"key\":");
  EXPECT_TRUE(signature < policy && policy < key) << started.body;
  EXPECT_EQ(ticket["fields"].size(), 3u) << "no added member among the fields";

  json waiting = {{"id", id},
                  {"status", "waiting"},
                  {"conversation_id", kOpenThread},
                  {"filename", "photo.png"},
                  {"content_type", "image/png"},
                  {"size", 5},
                  {"type", "image"}};
  EXPECT_EQ(contractView(upload(id)), waiting);
  // Finishing before a file has been posted is refused and leaves the upload waiting, so the
  // normal path below still works.
  Answer early = post("/v1/attachments", {{"upload_id", id}});
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.json["error"]["code"], "invalid_request") << early.body;

  // The content is five bytes, the one written as \x89 and then P, N, G and !, which matches the
  // size of 5 in the ticket.
  Answer stored = postToStorage(ticket["url"], formBody(formFor(ticket, "\x89PNG!", "image/png")));
  EXPECT_EQ(stored.status, 204) << stored.body;
  EXPECT_EQ(stored.body, "");
  EXPECT_EQ(contractView(upload(id)), waiting) << "waiting until the finish";

  json processing = waiting;
  processing["status"] = "processing";
  EXPECT_EQ(contractView(posted("/v1/attachments", {{"upload_id", id}})),
            (json{{"upload", processing}}));
  // Processing takes 1500 ms: at 1499 the upload is still in progress, and one more millisecond
  // makes it ready.
  advanceTimer(1499ms);
  EXPECT_EQ(contractView(upload(id)), processing);
  advanceTimer(1ms);
  json ready = upload(id);
  ASSERT_EQ(ready["status"], "ready") << ready;
  const std::string attachment = ready["attachment"]["id"];
  EXPECT_EQ(ready["attachment"]["type"], "image");
  // The same finish call now answers with the attachment instead of the upload, so a client can
  // repeat it to learn the result.
  EXPECT_EQ(contractView(posted("/v1/attachments", {{"upload_id", id}})),
            (json{{"attachment",
                   {{"id", attachment},
                    {"type", "image"},
                    {"conversation_id", kOpenThread},
                    {"filename", "photo.png"},
                    {"content_type", "image/png"},
                    {"size", 5}}}}));
  // The ticket's hour is not over, so it is the finished upload, not the expiry, that makes
  // storage refuse a second file.
  Answer again = postToStorage(ticket["url"], formBody(formFor(ticket, "\x89PNG!", "image/png")));
  EXPECT_EQ(again.status, 403);
  EXPECT_NE(again.body.find("<Code>AccessDenied</Code>"), std::string::npos) << again.body;

  // An upload lapses a day later. Reading it and finishing it then both answer as if it had not
  // existed.
  advanceTimer(std::chrono::hours(24));
  for (const Answer& gone : {send("GET", "/v1/attachments/uploads/" + id),
                             post("/v1/attachments", {{"upload_id", id}})}) {
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.json["error"]["code"], "upload_not_found") << gone.body;
  }
}

TEST_F(SendTest, HooksMakeTheNextUploadsFailOrStall) {
  // Outcomes are queued as a list and handed to the uploads that follow in order: a failure with
  // its own error, a stall, and a failure without details.
  Answer queued = send("POST", "/_gateway/uploads/next", kKey,
                       json::array({{{"outcome", "fail"},
                                     {"code", "unsupported_media_type"},
                                     {"message", "Meta did not take the file"},
                                     {"detail", "a codec it does not know"}},
                                    {{"outcome", "stall"}},
                                    {{"outcome", "fail"}}})
                           .dump());
  ASSERT_EQ(queued.status, 200) << queued.body;
  EXPECT_EQ(queued.json["data"]["queued"], 3);
  // One unknown outcome, one stall with an error code it has no use for, and one failure with an
  // unknown member. A hook that ignored these would hide a mistake in a test.
  for (const json& bad : {json{{"outcome", "explode"}}, json{{"outcome", "stall"}, {"code", "x"}},
                          json{{"outcome", "fail"}, {"retry", true}}}) {
    Answer refused = send("POST", "/_gateway/uploads/next", kKey, bad.dump());
    EXPECT_EQ(refused.status, 400) << bad;
  }

  // Takes one upload from ticket to finish and returns its id. The size is that of the content,
  // because storage refuses a file of another size.
  auto finished = [&](const std::string& content) {
    json ticket = startUpload(kOpenThread, "video/mp4", static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(postToStorage(ticket["url"], formBody(formFor(ticket, content, "video/mp4"))).status,
              204);
    posted("/v1/attachments", {{"upload_id", ticket["id"]}});
    return ticket["id"].get<std::string>();
  };
  // The order of these three calls pairs them with the queued outcomes, so swapping two of them
  // would swap their results.
  std::string failing = finished("one");
  std::string stalling = finished("two");
  std::string refused = finished("three");
  // Longer than the 1500 ms of processing, so an upload that is going to end has ended.
  advanceTimer(2s);
  json failed = upload(failing);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(contractView(failed["error"]), (json{{"code", "unsupported_media_type"},
                                                 {"message", "Meta did not take the file"},
                                                 {"detail", "a codec it does not know"}}));
  // A failure queued without a code or message gets these defaults, and no detail member.
  EXPECT_EQ(contractView(upload(refused)["error"]),
            (json{{"code", "send_failed"}, {"message", "Meta refused the file"}}));
  // With the two seconds above this stays under the 24 hours after which an upload lapses. A
  // stalled upload is therefore still found, and still in progress.
  advanceTimer(23h);
  EXPECT_EQ(upload(stalling)["status"], "processing");
  EXPECT_EQ(contractView(posted("/v1/attachments", {{"upload_id", stalling}}))["upload"]["status"],
            "processing");
}

TEST_F(SendTest, UploadsOfAnotherWorkspaceAreNotFound) {
  json ticket = posted("/v1/attachments/uploads?tenant=harbor",
                       {{"conversation_id", kOtherWorkspaceThread},
                        {"filename", "a.png"},
                        {"content_type", "image/png"},
                        {"size", 1}},
                       kOperatorKey)["upload"];
  std::string id = ticket["id"];
  EXPECT_EQ(data("GET", "/v1/attachments/uploads/" + id + "?tenant=harbor",
                 kOperatorKey)["upload"]["status"],
            "waiting");
  // An upload of another workspace gets the same status and code as an id that does not exist, so
  // the answer does not tell the two apart.
  for (const Answer& answer :
       {send("GET", "/v1/attachments/uploads/" + id), post("/v1/attachments", {{"upload_id", id}}),
        send("GET", "/v1/attachments/uploads/upl_nothing")}) {
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.json["error"]["code"], "upload_not_found") << answer.body;
  }
}

TEST_F(SendTest, ANewUploadMeetsTheAccountsLimits) {
  struct Case {
    const char* what;
    std::string conversation;
    std::string contentType;
    std::int64_t size;
    std::string type;  // empty: left out
    int status;
    std::string code;  // empty: accepted
  };
  // Sizes here are announced, with no file posted. The limits are 8 MiB for an image and 25 MiB
  // for a video, and one byte more is refused, for example 8388609 for an image. kOpenThread
  // stands for Instagram and kClosedThread for Messenger, which accepts a gif and a zip that
  // Instagram does not. Replies to kClosedThread are refused for its window, yet it takes uploads,
  // so a ticket does not need an open one.
  const Case cases[] = {
      {"an image at its limit", kOpenThread, "image/png", 8 * kMiB, "", 200, ""},
      {"an image over it", kOpenThread, "image/jpeg", 8 * kMiB + 1, "", 413,
       "attachment_too_large"},
      {"a video at its limit", kOpenThread, "video/mp4", 25 * kMiB, "video", 200, ""},
      {"a video over it", kOpenThread, "video/quicktime", 25 * kMiB + 1, "", 413,
       "attachment_too_large"},
      {"mp4 sent as audio", kOpenThread, "video/mp4", 100, "audio", 200, ""},
      {"a gif on Instagram", kOpenThread, "image/gif", 100, "", 415, "unsupported_media_type"},
      {"a gif on Messenger", kClosedThread, "image/gif", 100, "", 200, ""},
      {"a PDF on Instagram", kOpenThread, "application/pdf", 100, "", 200, ""},
      {"a zip on Instagram", kOpenThread, "application/zip", 100, "file", 415,
       "unsupported_media_type"},
      {"a zip on Messenger", kClosedThread, "application/zip", 100, "", 200, ""},
      {"a program on Messenger", kClosedThread, "application/x-msdownload", 100, "", 415,
       "unsupported_media_type"},
      {"a video sent as an image", kOpenThread, "video/mp4", 100, "image", 415,
       "unsupported_media_type"},
      {"a type outside the four", kOpenThread, "image/png", 100, "Image", 400, "invalid_request"},
      {"an empty file", kOpenThread, "image/png", 0, "", 400, "invalid_request"},
      {"a content type that is no media type", kOpenThread, "png", 100, "", 400, "invalid_request"},
      {"an unknown conversation", "ig#123#nobody", "image/png", 100, "", 404,
       "conversation_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json body = {{"conversation_id", c.conversation},
                 {"filename", "file"},
                 {"content_type", c.contentType},
                 {"size", c.size}};
    // Most rows leave the type out and let the gateway work it out from the content type. The rows
    // that name one check that it fits: mp4 may go as audio but not as an image, and "Image" with
    // a capital is not a type.
    if (!c.type.empty()) body["type"] = c.type;
    Answer answer = post("/v1/attachments/uploads", body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (!c.code.empty()) {
      EXPECT_EQ(answer.json["error"]["code"], c.code) << answer.body;
    }
  }
  // Bodies wrong in one member each: no conversation, no filename, a filename with a line break,
  // and a size given as a string.
  for (const json& body :
       {json{{"filename", "a"}, {"content_type", "image/png"}, {"size", 1}},
        json{{"conversation_id", kOpenThread}, {"content_type", "image/png"}, {"size", 1}},
        json{{"conversation_id", kOpenThread},
             {"filename", "a\r\nX: y"},
             {"content_type", "image/png"},
             {"size", 1}},
        json{{"conversation_id", kOpenThread},
             {"filename", "a"},
             {"content_type", "image/png"},
             {"size", "1"}}}) {
    Answer answer = post("/v1/attachments/uploads", body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.json["error"]["code"], "invalid_request") << answer.body;
  }
}

// Returns "" when the body has no Code element. That equals the empty code of an accepted row, so
// the table below can compare accepted and refused answers in the same way.
std::string xmlCode(const Answer& answer) {
  std::smatch code;
  return std::regex_search(answer.body, code, std::regex("<Code>([^<]+)</Code>")) ? code[1].str()
                                                                                  : "";
}

TEST_F(SendTest, StorageTakesOnlyTheFormItsUploadAllows) {
  // Content that starts like a delimiter without being one.
  const std::string content = "\x89PNG\r\n--gatewaytest";
  struct Case {
    const char* what;
    // Receives the parts of a correct form, the ticket's fields first and the file last, and
    // returns what to post. Edits that use back() or end() - 1 rely on the file being last.
    std::function<std::vector<FormPart>(std::vector<FormPart>)> edit;  // of the right form
    httplib::Headers headers;
    std::string contentType;  // empty: the right one
    int status;
    std::string code;  // empty: taken
  };
  auto without = [](std::string name) {
    // The inner function keeps its own copy of name, because it runs after without has returned.
    return [name](std::vector<FormPart> parts) {
      std::erase_if(parts, [&](const FormPart& p) { return p.name == name; });
      return parts;
    };
  };
  const std::vector<Case> cases = {
      {"the fields in reverse order, and one more",
       [](std::vector<FormPart> parts) {
         // Stops before the last part, so the fields change order while the file stays at the end,
         // where it has to be.
         std::reverse(parts.begin(), parts.end() - 1);
         parts.insert(parts.begin(), FormPart{"acl", std::nullopt, "", "private"});
         return parts;
       },
       {},
       "",
       204,
       ""},
      {"a key as well",
       [](auto parts) { return parts; },
       {{"Authorization", std::string("Bearer ") + kKey}},
       "",
       400,
       "InvalidArgument"},
      {"no policy", without("policy"), {}, "", 403, "AccessDenied"},
      {"a changed signature",
       [](std::vector<FormPart> parts) {
         for (FormPart& part : parts) {
           // One added character is enough to make the signature differ from the ticket's.
           if (part.name == "signature") part.content += "0";
         }
         return parts;
       },
       {},
       "",
       403,
       "AccessDenied"},
      {"a field after the file",
       [](std::vector<FormPart> parts) {
         // Moves the first field behind the file. Nothing is missing from the form, so the refusal
         // comes from the order alone.
         std::rotate(parts.begin(), parts.begin() + 1, parts.end());
         return parts;
       },
       {},
       "",
       403,
       "AccessDenied"},
      {"a file of another type",
       [](std::vector<FormPart> parts) {
         parts.back().contentType = "image/jpeg";
         return parts;
       },
       {},
       "",
       403,
       "InvalidContentType"},
      {"no file", without("file"), {}, "", 400, "InvalidArgument"},
      {"a file of another size",
       [](std::vector<FormPart> parts) {
         // The file is now one byte longer than the size announced for the ticket, though far
         // below the image limit.
         parts.back().content += "!";
         return parts;
       },
       {},
       "",
       400,
       "InvalidArgument"},
      {"not a form",
       [](auto parts) { return parts; },
       {},
       "application/octet-stream",
       400,
       "MalformedPOSTRequest"},
      {"a form under another boundary",
       [](auto parts) { return parts; },
       {},
       "multipart/form-data; boundary=other",
       400,
       "MalformedPOSTRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a ticket of its own, so an accepted or refused file cannot influence the next
    // row.
    json ticket = startUpload(kOpenThread, "image/png", static_cast<std::int64_t>(content.size()));
    std::string body = formBody(c.edit(formFor(ticket, content, "image/png")));
    Answer answer =
        c.contentType.empty()
            ? postToStorage(ticket["url"], body,
                            std::string("multipart/form-data; boundary=") + kBoundary, c.headers)
            : postToStorage(ticket["url"], body, c.contentType, c.headers);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(xmlCode(answer), c.code) << answer.body;
    if (c.status == 204) {
      EXPECT_EQ(answer.body, "");
    } else {
      EXPECT_EQ(answer.header("Content-Type"), "application/xml");
      EXPECT_TRUE(answer.body.starts_with("<?xml")) << answer.body;
      // Finishing is refused just as it is before any post, so the refusal left the upload without
      // a file.
      EXPECT_EQ(post("/v1/attachments", {{"upload_id", ticket["id"]}}).status, 400)
          << "a refused file does not count as posted";
    }
  }
  Answer unknown = postToStorage(gateway_->baseURL() + "/storage/upl_nothing",
                                 formBody({{"file", "a.png", "image/png", "x"}}));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(xmlCode(unknown), "NoSuchUpload");
}

TEST_F(SendTest, StorageRefusesAFileOverTheLimitReadOrNot) {
  json ticket = startUpload(kOpenThread, "image/png", 8 * kMiB);
  // Announced too large: refused from the head alone, and the connection ends.
  RawConnection connection(gateway_->port());
  // Announces 9 MiB but sends a few bytes. An ordinary client would go on to send the whole body,
  // so a raw connection is needed to see an answer that does not wait for it.
  ASSERT_TRUE(connection.send("POST " + pathOf(ticket["url"]) +
                              " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                              "boundary=b\r\nContent-Length: " +
                              std::to_string(9 * kMiB) + "\r\n\r\n--b\r\n"));
  std::optional<std::string> raw = connection.receiveAll();
  ASSERT_TRUE(raw) << "the connection stayed open";
  EXPECT_TRUE(raw->starts_with("HTTP/1.1 413 ")) << *raw;
  // The answer ends with the blank line after its headers, so unlike the other refusals it carries
  // no XML.
  EXPECT_TRUE(raw->ends_with("\r\n\r\n")) << "an empty body: " << *raw;

  // Within the announced bounds, but the file itself is a byte over.
  std::string file(static_cast<std::size_t>(8 * kMiB + 1), 'p');
  // The form adds its fields around a file of 8 MiB and one byte, so the body is larger still. It
  // gets past the check on the announced length and is refused for the file's own size, with an
  // XML code.
  Answer over = postToStorage(ticket["url"], formBody(formFor(ticket, file, "image/png")));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(xmlCode(over), "EntityTooLarge") << over.body;
  // Without the extra byte the file is exactly 8 MiB. The same ticket accepts it, so a refusal
  // does not use the ticket up.
  file.pop_back();
  EXPECT_EQ(postToStorage(ticket["url"], formBody(formFor(ticket, file, "image/png"))).status, 204);
}

TEST_F(SendTest, StorageNeedsNoKeyAndTheLogShowsTheFormAsSent) {
  json ticket = startUpload(kOpenThread, "application/pdf", 4);
  // Clears the log after the ticket was requested, so that the post to storage is the one entry
  // left.
  ASSERT_EQ(send("DELETE", "/_gateway/requests").status, 200);
  std::string body = formBody(formFor(ticket, "%PDF", "application/pdf"));
  ASSERT_EQ(postToStorage(ticket["url"], body).status, 204);
  json log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/storage/" + ticket["id"].get<std::string>());
  EXPECT_FALSE(log[0]["headers"].contains("authorization"));
  EXPECT_EQ(log[0]["status"], 204);
  // The log keeps the form exactly as sent, with boundaries and file content, and the byte count
  // covers all of it.
  EXPECT_EQ(log[0]["body"], body);
  EXPECT_EQ(log[0]["body_bytes"], body.size());
  std::string kept = log[0]["body"];
  EXPECT_TRUE(kept.find("name=\"key\"") < kept.find("name=\"policy\"") &&
              kept.find("name=\"policy\"") < kept.find("name=\"signature\"") &&
              kept.find("name=\"signature\"") < kept.find("name=\"file\""))
      << kept;
}

// The file goes to the gateway as it arrives: it holds the file once, not the body besides.
TEST_F(SendTest, APostedFileCostsTheGatewayNoMoreThanItself) {
  // 24 MiB stays under the 25 MiB allowed for a video, yet is large enough to stand out in a
  // memory reading.
  constexpr std::size_t kFile = 24u << 20;
  json ticket = startUpload(kOpenThread, "video/mp4", kFile);
  std::vector<FormPart> parts = formFor(ticket, "", "video/mp4");
  // Builds the form around an empty file to find where the content belongs. The head ends after
  // the blank line that closes the file's headers, which is what the 4 added characters keep, and
  // the tail starts with the line break before the closing boundary.
  std::string form = formBody(parts);
  std::string head = form.substr(0, form.find("\r\n\r\n\r\n--" + std::string(kBoundary)) + 4);
  std::string tail = form.substr(head.size());
  std::size_t total = head.size() + kFile + tail.size();

  std::unique_ptr<httplib::Client> client = newClient();
  // The client and the form pieces exist before the peak is reset, so their memory is part of the
  // starting value and not of the growth.
  resetPeakMemory();
  std::size_t before = peakMemory();
  // One 64 KiB block is sent again and again, so the sender does not hold the 24 MiB it posts.
  std::string chunk(64u << 10, 'v');
  httplib::Result result = client->Post(
      pathOf(ticket["url"]), httplib::Headers{}, total,
      [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::size_t end = std::min(offset + length, total);
        // Fills the requested range from whichever region the position falls in: head, file or
        // tail. The file region ends at head.size() + kFile, so its last piece may be shorter than
        // a block.
        for (std::size_t at = offset; at < end;) {
          std::string_view piece;
          if (at < head.size()) {
            piece = std::string_view(head).substr(at);
          } else if (at < head.size() + kFile) {
            piece =
                std::string_view(chunk).substr(0, std::min(chunk.size(), head.size() + kFile - at));
          } else {
            piece = std::string_view(tail).substr(at - head.size() - kFile);
          }
          // Cuts the piece at the end of the requested range, since a block or the head may reach
          // past it.
          piece = piece.substr(0, end - at);
          // Returning false makes the client give up the request, so a broken connection ends the
          // loop.
          if (!sink.write(piece.data(), piece.size())) return false;
          at += piece.size();
        }
        return true;
      },
      std::string("multipart/form-data; boundary=") + kBoundary);
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 204) << result->body;
  if (memoryIsMeasurable()) {
    // The bound is one and a half files, 36 MiB. Holding the file once takes 24 MiB and fits,
    // while a second copy would bring it to 48 MiB and fail.
    EXPECT_LT(peakMemory() - before, kFile + kFile / 2);
  }
}

// Sets the processing delay to zero, so the tests of this fixture need no timer to see a finished
// upload.
class ImmediateUploadTest : public SendTest {
 protected:
  void tune(gateway::Options& options) override { options.uploadDelay = 0ms; }
};

TEST_F(ImmediateUploadTest, AFinishWithoutDelayNamesTheAttachmentAtOnce) {
  json ticket = startUpload(kOpenThread, "audio/aac", 3);
  ASSERT_EQ(postToStorage(ticket["url"], formBody(formFor(ticket, "aac", "audio/aac"))).status,
            204);
  // With the default delay the first finish answers with an upload in processing. Here it already
  // carries the attachment, so a client has to be ready for both answers to the same call.
  json finished = posted("/v1/attachments", {{"upload_id", ticket["id"]}});
  ASSERT_TRUE(finished.contains("attachment")) << finished;
  EXPECT_EQ(finished["attachment"]["type"], "audio");
  EXPECT_TRUE(finished["attachment"]["id"].get<std::string>().starts_with("att_"));
}

}  // namespace
}  // namespace gatewaytest
