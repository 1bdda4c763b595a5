// Uploads against a scripted gateway and storage: the three steps on the wire, the multipart
// form byte for byte, storage's refusals, and the wait's pace on the fake clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "peak_memory.hpp"
#include "services_fixture.hpp"
#include "storage.hpp"
#include "support/matchers.hpp"
#include "support/process.hpp"
#include "upload_source.hpp"

using namespace larkspan;
using namespace std::chrono_literals;
using testsupport::HasApiError;

namespace {

using fake::bg;

const char* const kUpload =
    R"({"upload":{"id":"up_1","url":"https://storage.example/bucket?sig=abc",)"
    R"("fields":{"b":"2","a":"1"},"method":"PUT","expires_at":"2026-09-03T11:00:00Z",)"
    R"("max_size":26214400}})";
const char* const kAttachment =
    R"({"attachment":{"id":"att_1","type":"image","conversation_id":"c_1",)"
    R"("filename":"photo.png","content_type":"image/png","size":8}})";

// An upload's state as the finish or a poll answers it; `more` adds members.
fake::Reply uploadState(std::string_view status, std::string_view more = "") {
  return fake::ok(R"({"upload":{"id":"up_1","status":")" + std::string(status) +
                  R"(","conversation_id":"c_1","filename":"photo.png",)"
                  R"("content_type":"image/png","size":8,"type":"image")" +
                  std::string(more) + "}}");
}

const char* const kReady = R"(,"attachment":{"id":"att_1","type":"image"})";

// A file of a few bytes in a folder of its own.
struct SmallFile {
  testsupport::TempDir dir;
  std::string bytes = std::string("PNG\0\x01\xff\r\n", 8);
  std::string path = dir.path() + "/photo.png";
  SmallFile() { fake::writeFile(path, bytes); }
};

UploadParams byPath(const std::string& path) {
  UploadParams p;
  p.ConversationID = "c_1";
  p.Path = path;
  return p;
}

// The gateway's upload, storage's 204 and a finish that names the attachment.
void scriptQuickUpload(fake::Services& s) {
  s.add(fake::ok(kUpload));
  s.add(fake::answer(204));
  s.add(fake::ok(kAttachment));
}

TEST(ContentTypeFor, LastExtensionOfTheFileNameOnly) {
  struct Case {
    const char* name;
    const char* want;
  };
  Case cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"clip.MoV", "video/quicktime"},
      {"voice.m4a", "audio/mp4"},
      {"scan.pdf", "application/pdf"},
      {"old.ogv", "video/ogg"},
      {"backup.tar.gz", "application/octet-stream"},
      {"photo.png.exe", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"shots.v2/notes", "application/octet-stream"},
      {"C:\\shots.png\\notes", "application/octet-stream"},
      {"/home/me/shots.d/cat.gif", "image/gif"},
  };
  for (auto& c : cases) EXPECT_EQ(contentTypeFor(c.name), c.want) << c.name;
}

// The three steps on the wire, with the form written out byte for byte: fields in name order
// before the file, the file name escaped, and nothing of the gateway's credentials at storage.
TEST(Upload, PostsTheFileToStorageAsAMultipartForm) {
  SmallFile file;
  fake::Services s({WithTenant("t_default")});
  scriptQuickUpload(s);
  UploadParams p = byPath(file.path);
  p.Filename = R"(we"ird\name.png)";
  p.Type = "image";
  auto got = s.client->Attachments.Upload(bg(), p, {ForTenant("t_call")});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->ID, "att_1");
  ASSERT_EQ(s.requests(), 3u);

  EXPECT_EQ(s.request(0).method, "POST");
  EXPECT_EQ(s.request(0).url, "https://gw.example/v1/attachments/uploads?tenant=t_call");
  EXPECT_EQ(s.body(0), R"({"content_type":"image/png","conversation_id":"c_1",)"
                       R"("filename":"we\"ird\\name.png","size":8,"type":"image"})");

  const HttpRequest& storage = s.request(1);
  EXPECT_EQ(storage.method, "POST") << "whatever the upload's method says";
  EXPECT_EQ(storage.url, "https://storage.example/bucket?sig=abc");
  const std::string contentType = storage.headers.get("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(contentType.starts_with(prefix)) << contentType;
  const std::string b = contentType.substr(prefix.size());
  EXPECT_EQ(b.size(), 60u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos) << b;
  EXPECT_EQ(storage.headers.get("User-Agent"), fake::Services::kUserAgent);
  EXPECT_EQ(storage.headers.fields().size(), 2u) << "no Authorization, no Accept";
  EXPECT_TRUE(storage.atMostOnce);
  EXPECT_EQ(storage.maxBody, std::size_t{64} << 10);
  const std::string want =
      "--" + b +
      "\r\n"
      R"(Content-Disposition: form-data; name="a")"
      "\r\n\r\n1\r\n--" +
      b +
      "\r\n"
      R"(Content-Disposition: form-data; name="b")"
      "\r\n\r\n2\r\n--" +
      b +
      "\r\n"
      R"(Content-Disposition: form-data; name="file"; filename="we\"ird\\name.png")"
      "\r\nContent-Type: image/png\r\n\r\n" +
      file.bytes + "\r\n--" + b + "--\r\n";
  // The fake reads exactly the declared length and checks that nothing lies beyond it.
  EXPECT_EQ(s.body(1), want);

  EXPECT_EQ(s.request(2).url, "https://gw.example/v1/attachments?tenant=t_call");
  EXPECT_EQ(s.body(2), R"({"upload_id":"up_1"})");
  EXPECT_TRUE(s.sleeper.delays.empty());
}

TEST(Upload, NamesAndTypesComeFromThePathUnlessGiven) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/Clip.MOV";
  fake::writeFile(path, "movie");
  fake::Services s;
  scriptQuickUpload(s);
  ASSERT_TRUE(s.client->Attachments.Upload(bg(), byPath(path)));
  EXPECT_EQ(s.body(0), R"({"content_type":"video/quicktime","conversation_id":"c_1",)"
                       R"("filename":"Clip.MOV","size":5})")
      << "no type member when none was chosen";
  EXPECT_EQ(s.request(0).url, "https://gw.example/v1/attachments/uploads");

  fake::Services given;
  scriptQuickUpload(given);
  UploadParams p = byPath(path);
  p.Filename = "movie.bin";
  p.ContentType = "video/mp4";
  ASSERT_TRUE(given.client->Attachments.Upload(bg(), p));
  EXPECT_EQ(given.body(0), R"({"content_type":"video/mp4","conversation_id":"c_1",)"
                           R"("filename":"movie.bin","size":5})");
}

// A stream without a length is read into memory, bounded one byte past the largest file Meta
// takes; one with a length is sent as it is read.
TEST(Upload, StreamsWithAndWithoutALength) {
  struct Case {
    const char* name;
    std::string content;
    std::int64_t size;
    std::int64_t wantSize;
  };
  Case cases[] = {
      {"no length", "stream bytes", 0, 12},
      {"negative length", "stream bytes", -1, 12},
      {"given length", "stream bytes", 12, 12},
      {"over the bound", std::string(kMaxUnsizedUpload + 100, 'x'), 0, kMaxUnsizedUpload},
  };
  for (auto& c : cases) {
    fake::Services s;
    scriptQuickUpload(s);
    std::istringstream in(c.content);
    UploadParams p;
    p.ConversationID = "c_1";
    p.File = &in;
    p.Size = c.size;
    auto got = s.client->Attachments.Upload(bg(), p);
    if (c.wantSize == kMaxUnsizedUpload) {
      // Read no further than the bound, which is over the upload's limit: nothing is posted.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), "larkspan: attachment_too_large: the file is " +
                                           std::to_string(c.wantSize) +
                                           " bytes and this upload takes at most 26214400");
      EXPECT_EQ(s.requests(), 1u);
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_NE(s.body(0).find(R"("filename":"file","size":)" + std::to_string(c.wantSize) + "}"),
              std::string::npos)
        << c.name << ": " << s.body(0);
    EXPECT_NE(s.body(0).find(R"("content_type":"application/octet-stream")"), std::string::npos)
        << c.name;
    EXPECT_NE(s.body(1).find("\r\n\r\n" + c.content.substr(0, c.wantSize) + "\r\n--"),
              std::string::npos)
        << c.name;
  }
}

// A stream cannot go back: a second reading from its start is refused, never other bytes.
TEST(OpenUpload, AStreamOfGivenLengthIsReadOnceInOrder) {
  std::istringstream in("abcdef");
  UploadParams p;
  p.File = &in;
  p.Size = 6;
  auto src = openUpload(p);
  ASSERT_TRUE(src);
  char buf[4];
  ASSERT_EQ(src->body.read(0, buf, 4).value(), 4u);
  ASSERT_EQ(src->body.read(4, buf, 4).value(), 2u);
  auto again = src->body.read(0, buf, 4);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "the stream cannot be read again from an earlier point");
}

TEST(Upload, RefusesBadParamsBeforeAnyRequest) {
  SmallFile file;
  std::istringstream in("x");
  std::istringstream broken("x");
  broken.setstate(std::ios::badbit);
  struct Case {
    const char* name;
    UploadParams params;
    std::string want;
  };
  UploadParams noConversation = byPath(file.path);
  noConversation.ConversationID.clear();
  UploadParams both = byPath(file.path);
  both.File = &in;
  UploadParams neither = byPath("");
  UploadParams missing = byPath(file.dir.path() + "/gone.png");
  UploadParams folder = byPath(file.dir.path());
  UploadParams unreadable;
  unreadable.ConversationID = "c_1";
  unreadable.File = &broken;
  Case cases[] = {
      {"no conversation", noConversation, "larkspan: invalid_request: conversation_id is required"},
      {"both", both, "larkspan: invalid_request: set Path or File, not both or neither"},
      {"neither", neither, "larkspan: invalid_request: set Path or File, not both or neither"},
      {"missing file", missing,
       "larkspan: invalid_request: could not read " + missing.Path + ": No such file or directory"},
      {"folder", folder,
       "larkspan: invalid_request: could not read " + folder.Path + ": \"" + folder.Path +
           "\" is not a regular file"},
      {"broken stream", unreadable, "larkspan: read the file: the stream failed"},
  };
  for (auto& c : cases) {
    fake::Services s;
    auto got = s.client->Attachments.Upload(bg(), c.params);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    EXPECT_EQ(s.requests(), 0u) << c.name;
  }
}

// A FIFO at the path is refused without waiting for a writer: a plain open() of it would hold
// the upload, deaf to any cancellation, until one came. The deadline only bounds that failure.
TEST(Upload, AFifoIsRefusedWithoutWaitingForAWriter) {
  testsupport::TempDir dir;
  const std::string fifo = dir.path() + "/photo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fake::Services s;
  auto upload = std::async(std::launch::async,
                           [&] { return s.client->Attachments.Upload(bg(), byPath(fifo)); });
  if (upload.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the upload waited for a writer";
    // A writer lets the waiting open() through, so that the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    upload.wait();
    if (writer >= 0) ::close(writer);
  }
  auto got = upload.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "larkspan: invalid_request: could not read " + fifo + ": \"" +
                                       fifo + "\" is not a regular file");
  EXPECT_EQ(s.requests(), 0u);
}

// Storage's refusals, read as the gateway's envelope or an XML error document; after one,
// nothing is finished.
TEST(Upload, StorageRefusals) {
  struct Case {
    const char* name;
    fake::Reply answer;
    ErrorCode code;
    std::string message;
    std::string detail;
  };
  const std::string tooLarge = "storage refused the file: it is bigger than this upload takes";
  const std::string refused =
      "storage refused the file: it may not be the type it says, or the upload url expired. "
      "Start the upload again";
  Case cases[] = {
      {"XML code",
       fake::answer(403,
                    "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code>"
                    "<Message>Request has expired</Message></Error>"),
       "invalid_request", refused, "AccessDenied (HTTP 403)"},
      {"too large by code", fake::answer(400, "<Error><Code>EntityTooLarge</Code></Error>"),
       "attachment_too_large", tooLarge, "EntityTooLarge (HTTP 400)"},
      {"too large by status", fake::answer(413), "attachment_too_large", tooLarge, "HTTP 413"},
      {"first code with text", fake::answer(400, "<Code></Code><Code>Second</Code>"),
       "invalid_request", refused, "Second (HTTP 400)"},
      {"server failure", fake::answer(503, "<html>busy</html>"), "",
       "storage did not take the file: start the upload again", "HTTP 503"},
      {"envelope",
       fake::answer(400, R"({"ok":false,"error":{"code":"upload_expired",)"
                         R"("message":"the upload url expired","detail":"u"}})"),
       "upload_expired", "the upload url expired", "u"},
  };
  for (auto& c : cases) {
    SmallFile file;
    fake::Services s;
    s.add(fake::ok(kUpload));
    c.answer.headers.emplace_back("X-Request-Id", "req_9");
    s.add(c.answer);
    auto got = s.client->Attachments.Upload(bg(), byPath(file.path));
    ASSERT_FALSE(got) << c.name;
    EXPECT_THAT(got, HasApiError({.Code = c.code,
                                  .Status = c.answer.status,
                                  .Message = c.message,
                                  .Detail = c.detail,
                                  .RequestID = "req_9",
                                  .Body = c.answer.body}))
        << c.name;
    EXPECT_TRUE(got.error().message().starts_with("larkspan: POST the upload url: HTTP " +
                                                  std::to_string(c.answer.status)))
        << got.error().message();
    EXPECT_EQ(s.requests(), 2u) << c.name;
  }
}

// A file over the limit the gateway named is refused before storage is asked to take it.
TEST(Upload, AFileOverTheUploadsLimitIsNotPosted) {
  SmallFile file;
  fake::Services s;
  std::string small = kUpload;
  small.replace(small.find("26214400"), 8, "7");
  s.add(fake::ok(small));
  auto got = s.client->Attachments.Upload(bg(), byPath(file.path));
  EXPECT_THAT(got, HasApiError({.Code = "attachment_too_large",
                                .Message = "the file is 8 bytes and this upload takes at most 7"}));
  EXPECT_EQ(s.requests(), 1u);
}

// A failed exchange with storage is not repeated: the body may be a stream that cannot be read
// again. Nothing of the URL shows, where a password or a signature may be: the error names the
// upload url. And storage is not the gateway: whatever went out, nothing is left open there
// that the caller should check before trying again.
TEST(Upload, StorageTransportFailureIsNotRetried) {
  struct Case {
    Err failure;
    std::string message;
  };
  const Case cases[] = {
      {makeErr<TransportError>(TransportKind::connect, "connection refused"),
       "larkspan: POST the upload url: connection refused"},
      {makeErr<TransportError>(TransportKind::socket, "connection reset"),
       "larkspan: POST the upload url: connection reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SmallFile file;
    fake::Services s;
    s.add(fake::ok(R"({"upload":{"id":"up_1","url":"https://u:S3cret@storage.example/b)"
                   R"(?X-Amz-Signature=SIG&X-Amz-Credential=CRED"}})"));
    s.add(c.failure);
    auto got = s.client->Attachments.Upload(bg(), byPath(file.path));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_TRUE(IsNetworkError(got.error()));
    EXPECT_FALSE(OutcomeUnknown(got.error()));
    EXPECT_EQ(s.requests(), 2u);
    EXPECT_TRUE(s.sleeper.delays.empty());
  }
}

TEST(Upload, OnlyHTTPStorageURLsAreReached) {
  const char* urls[] = {"ftp://storage.example/b",
                        "file:///etc/passwd",
                        "/relative/b",
                        "",
                        "gopher://u:S3cret@storage.example/",
                        "ftp://storage.example/b?X-Amz-Signature=S3cret",
                        "https://storage.example:44x/b?X-Amz-Signature=S3cret",
                        "https://u:S3cret@[::1/b"};
  for (const char* url : urls) {
    SmallFile file;
    fake::Services s;
    s.add(fake::ok(R"({"upload":{"id":"up_1","url":")" + std::string(url) + R"("}})"));
    auto got = s.client->Attachments.Upload(bg(), byPath(file.path));
    ASSERT_FALSE(got) << url;
    const std::string msg = got.error().message();
    EXPECT_TRUE(msg.starts_with("larkspan: build the upload request: ")) << msg;
    EXPECT_EQ(msg.find("S3cret"), std::string::npos) << msg;
    EXPECT_EQ(s.requests(), 1u) << url;
  }
}

// Names that go into the form's part headers cannot add a header of their own.
TEST(Upload, ControlCharactersInPartHeadersAreRefused) {
  SmallFile file;
  fake::Services fields;
  fields.add(fake::ok(
      R"({"upload":{"id":"up_1","url":"https://storage.example/b","fields":{"a\r\nX-Injected: 1":"v"}}})"));
  auto got = fields.client->Attachments.Upload(bg(), byPath(file.path));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "larkspan: build the upload form: the field name \"a\\r\\nX-Injected: 1\" holds a "
            "control character");
  EXPECT_EQ(fields.requests(), 1u);

  fake::Services name;
  name.add(fake::ok(kUpload));
  UploadParams p = byPath(file.path);
  p.Filename = "a\nb.png";
  got = name.client->Attachments.Upload(bg(), p);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "larkspan: build the upload form: the file name \"a\\nb.png\" holds a control "
            "character");
  EXPECT_EQ(name.requests(), 1u);
}

TEST(Upload, FinishWithNeitherAttachmentNorUpload) {
  SmallFile file;
  fake::Services s;
  s.add(fake::ok(kUpload));
  s.add(fake::answer(204));
  s.add(fake::ok(R"({"attachment":null})"));
  auto got = s.client->Attachments.Upload(bg(), byPath(file.path));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "larkspan: POST /v1/attachments: HTTP 200: the finish named no attachment and no "
            "upload");
  EXPECT_THAT(got, HasApiError(""));
}

// ---- The wait ---------------------------------------------------------------------------------

// Runs an upload whose finish answers `finish`, then the polls in order.
struct Waiting {
  SmallFile file;
  fake::Services s;
  Result<UploadedAttachment> run(fake::Reply finish, std::vector<fake::Reply> later,
                                 Duration limit = {}, const Context& ctx = bg()) {
    s.add(fake::ok(kUpload));
    s.add(fake::answer(204));
    s.add(std::move(finish));
    for (auto& r : later) s.add(std::move(r));
    UploadParams p = byPath(file.path);
    p.WaitTimeout = limit;
    return s.client->Attachments.Upload(ctx, p, {ForTenant("t_1")});
  }
  std::size_t polls() const { return s.requests() - 3; }
};

TEST(UploadWait, AFinishThatNamesTheAttachmentNeedsNoPoll) {
  Waiting w;
  auto got = w.run(fake::ok(kAttachment), {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->ID, "att_1");
  EXPECT_EQ(w.polls(), 0u);
  EXPECT_TRUE(w.s.sleeper.delays.empty());

  Waiting ready;
  got = ready.run(uploadState("ready", kReady), {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(ready.polls(), 0u);
}

TEST(UploadWait, PollsAfterOneSecondFiveTimesThenEveryTwo) {
  Waiting w;
  std::vector<fake::Reply> polls(6, uploadState("processing"));
  polls.push_back(uploadState("ready", kReady));
  auto got = w.run(uploadState("processing"), polls);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(w.s.sleeper.delays, (std::vector<Duration>{1s, 1s, 1s, 1s, 1s, 2s, 2s}));
  ASSERT_EQ(w.polls(), 7u);
  for (std::size_t i = 3; i < w.s.requests(); ++i) {
    EXPECT_EQ(w.s.request(i).method, "GET");
    EXPECT_EQ(w.s.request(i).url, "https://gw.example/v1/attachments/uploads/up_1?tenant=t_1");
  }
  EXPECT_EQ(got->ID, "att_1");
  EXPECT_EQ(got->Filename, "photo.png");
  EXPECT_EQ(got->Size, 8);
}

TEST(UploadWait, RunsOutAtTheLimit) {
  Waiting w;
  auto got =
      w.run(uploadState("processing"), std::vector<fake::Reply>(10, uploadState("waiting")), 3s);
  ASSERT_FALSE(got);
  auto* timeout = find<UploadTimeoutError>(got.error());
  ASSERT_TRUE(timeout) << got.error().message();
  EXPECT_EQ(timeout->UploadID, "up_1");
  EXPECT_EQ(timeout->Waited, 3s);
  EXPECT_TRUE(IsTimeout(got.error()));
  EXPECT_EQ(w.s.sleeper.delays, (std::vector<Duration>{1s, 1s, 1s}));
  EXPECT_EQ(w.polls(), 3u);

  // The default limit is two minutes.
  Waiting byDefault;
  got = byDefault.run(uploadState("processing"),
                      std::vector<fake::Reply>(100, uploadState("processing")));
  ASSERT_TRUE(find<UploadTimeoutError>(got.error()));
  EXPECT_EQ(find<UploadTimeoutError>(got.error())->Waited, 2min);
}

TEST(UploadWait, ReadyWithoutAnAttachmentKeepsWaiting) {
  Waiting w;
  auto got = w.run(uploadState("ready"), {uploadState("ready", kReady)});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(w.polls(), 1u);
  EXPECT_EQ(got->ID, "att_1");
}

// An attachment without a type of its own has the upload's, in the wait and in Get.
TEST(UploadWait, AnAttachmentWithoutTypeTakesTheUploads) {
  Waiting w;
  auto got = w.run(uploadState("ready", R"(,"attachment":{"id":"att_2"})"), {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Type, "image");

  fake::Services s;
  s.add(uploadState("ready", R"(,"attachment":{"id":"att_2","type":""})"));
  auto status = s.client->Attachments.Get(bg(), "up_1");
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_TRUE(status->Attachment);
  EXPECT_EQ(status->Attachment->Type, "image");
}

TEST(UploadWait, FailedUploads) {
  struct Case {
    const char* more;
    ErrorCode code;
    int status;
    std::string message;
  };
  Case cases[] = {
      {R"(,"error":{"code":"send_failed","message":"Meta refused the file"})", "send_failed", 502,
       "Meta refused the file"},
      {R"(,"error":{"code":"unsupported_media_type","message":"no"})", "unsupported_media_type",
       415, "no"},
      {R"(,"error":{"code":"meta_is_down","message":"later"})", "meta_is_down", 500, "later"},
      {"", "internal_error", 500, "the upload failed"},
  };
  for (auto& c : cases) {
    Waiting w;
    auto got = w.run(uploadState("processing"), {uploadState("failed", c.more)});
    ASSERT_FALSE(got) << c.more;
    EXPECT_THAT(got, HasApiError({.Code = c.code,
                                  .Status = c.status,
                                  .Message = c.message,
                                  .Method = "GET",
                                  .Path = "/v1/attachments/uploads/up_1"}));
  }
}

TEST(UploadWait, ErrorsOfThePollAndTheContextEndTheWait) {
  Waiting gone;
  auto got = gone.run(uploadState("processing"),
                      {fake::answer(404, R"({"ok":false,"error":{"code":"upload_not_found"}})")});
  EXPECT_THAT(got, HasApiError("upload_not_found"));

  Waiting cancelled;
  Context ctx = bg().withCancel();
  cancelled.s.sleeper.onSleep = [&] { ctx.cancel(); };
  got = cancelled.run(uploadState("processing"), {uploadState("processing")}, 1min, ctx);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Canceled());
  EXPECT_EQ(cancelled.polls(), 0u);
  EXPECT_EQ(cancelled.s.sleeper.delays.size(), 1u);
}

TEST(AttachmentsGet, EscapesTheIDAndSendsTheTenant) {
  fake::Services s({WithTenant("t_default")});
  EXPECT_EQ(s.client->Attachments.Get(bg(), "").error().message(),
            "larkspan: invalid_request: upload id is required");
  s.add(uploadState("processing"));
  auto got = s.client->Attachments.Get(bg(), "up/1 x");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(s.request(0).url,
            "https://gw.example/v1/attachments/uploads/up%2F1%20x?tenant=t_default");
  EXPECT_EQ(got->Status, "processing");
  EXPECT_FALSE(got->Attachment);
}

// ---- A 25 MB file ------------------------------------------------------------------------------

constexpr std::int64_t kBigFile = std::int64_t{25} << 20;

// Run only as a child of the test below, in a fresh process whose peak memory says what the
// uploads themselves cost: one by path, one from a stream of given length.
TEST(UploadMemory, DISABLED_UploadInAChildProcess) {
  const char* path = std::getenv("LARKSPAN_TEST_UPLOAD_FILE");
  ASSERT_TRUE(path);
  fake::Services s;
  std::uint64_t streamed = 0;
  s.transport->onStreamed = [&](std::string_view piece) { streamed += piece.size(); };
  scriptQuickUpload(s);
  scriptQuickUpload(s);
  std::ifstream in(path, std::ios::binary);
  UploadParams fromStream;
  fromStream.ConversationID = "c_1";
  fromStream.File = &in;
  fromStream.Size = kBigFile;
  const long before = peakmem::maxRSSKiB();
  auto byFile = s.client->Attachments.Upload(bg(), byPath(path));
  ASSERT_TRUE(byFile) << byFile.error().message();
  auto byStream = s.client->Attachments.Upload(bg(), fromStream);
  ASSERT_TRUE(byStream) << byStream.error().message();
  peakmem::reportGrowth(before);
  // Each body is the file and a form's few hundred bytes around it.
  EXPECT_GT(streamed, 2 * static_cast<std::uint64_t>(kBigFile));
  EXPECT_LT(streamed, 2 * static_cast<std::uint64_t>(kBigFile) + 2048);
}

TEST(UploadMemory, TwentyFiveMegabytesAreStreamedInBoundedMemory) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/big.mp4";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string block(1 << 20, 'v');
    for (std::int64_t off = 0; off < kBigFile; off += static_cast<std::int64_t>(block.size())) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ASSERT_TRUE(out.good());
  }
  const long growth = peakmem::measureInChild("UploadMemory.DISABLED_UploadInAChildProcess",
                                              {{"LARKSPAN_TEST_UPLOAD_FILE", path}});
  ASSERT_GE(growth, 0);
  EXPECT_LT(growth, 8 * 1024) << "peak memory grew by " << growth << " KiB";
}

}  // namespace
