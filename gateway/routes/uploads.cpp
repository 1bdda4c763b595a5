// Attachment uploads: a new upload names a storage url and its form fields, the finish hands
// the posted file to Meta, and the upload's status tells where it has got to. The file goes
// as soon as Meta has it, and the whole upload after a day.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/framework/wire_time.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/routes/outbox_json.hpp"
#include "gateway/routes/sends.hpp"

namespace gateway {
namespace {

using namespace std::chrono_literals;

// Meta's limits: an image up to 8 MB, any other file up to 25 MB.
constexpr std::int64_t kImageLimit = 8ll << 20;
// 25 << 20 is 26,214,400 bytes. startUpload chooses between the two limits by the upload's type,
// not by its media type.
constexpr std::int64_t kMediaLimit = 25ll << 20;
// Counted in bytes, so a name in multi-byte UTF-8 reaches the limit with fewer characters. The
// refusal text in readUpload repeats the number and has to change with it.
constexpr std::size_t kMaxFilenameBytes = 1024;
// Storage takes the file for an hour; the gateway keeps the upload for a day.
constexpr auto kUrlLife = 1h;
// Longer than kUrlLife, so a file posted in time can still be finished, and its status read, after
// the url has stopped taking files.
constexpr auto kUploadLife = std::chrono::days(1);

// Programs: what Messenger takes as a file is anything but these.
constexpr std::array<std::string_view, 12> kPrograms = {
    "application/x-msdownload", "application/x-msdos-program",
    "application/x-dosexec",    "application/vnd.microsoft.portable-executable",
    "application/x-executable", "application/x-elf",
    "application/x-sharedlib",  "application/x-mach-binary",
    "application/x-sh",         "application/x-msi",
    "application/java-archive", "application/vnd.android.package-archive"};

// The type used when the client names none. The slash is checked so that the whole top-level type
// matches: image/png gives image, while imagex/png and application/pdf give file.
std::string typeFor(std::string_view media) {
  for (std::string_view kind : {"image", "video", "audio"}) {
    if (media.starts_with(kind) && media.substr(kind.size()).starts_with('/')) {
      return std::string(kind);
    }
  }
  return "file";
}

bool oneOf(std::string_view media, std::initializer_list<std::string_view> types) {
  return std::ranges::find(types, media) != types.end();
}

// Whether the account takes a file of this media type sent as `type`.
bool accepted(std::string_view platform, std::string_view type, std::string_view media) {
  // Any platform other than messenger gets the narrower lists.
  bool messenger = platform == "messenger";
  if (type == "image") {
    return oneOf(media, {"image/png", "image/jpeg"}) || (messenger && media == "image/gif");
  }
  if (type == "video") {
    return oneOf(media,
                 {"video/mp4", "video/quicktime", "video/webm", "video/ogg", "video/x-msvideo"});
  }
  if (type == "audio") {
    // video/mp4 counts as audio here when the client asks for type audio; typeFor would have made
    // it a video.
    return oneOf(media, {"audio/aac", "audio/mp4", "audio/x-m4a", "audio/m4a", "audio/wav",
                         "audio/x-wav", "audio/wave", "video/mp4"});
  }
  // What remains is type file. Messenger works by exclusion, so image/webp passes as a file though
  // it is refused as an image; elsewhere a file has to be a PDF.
  if (messenger) return std::ranges::find(kPrograms, media) == kPrograms.end();
  return media == "application/pdf";
}

// Standard base64 with padding, on one line.
std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes at the end. Ten bytes need 4 * 4 + 1 = 17.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this trims it: 17 becomes 16 in the example above.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// The fields storage requires, listed out of name order on purpose: a client must post the
// fields it was given, whatever their order.
std::vector<std::pair<std::string, std::string>> policyFields(const Upload& upload) {
  // The same key goes into the policy's conditions and into the form field, so the two agree.
  std::string key = "uploads/" + upload.id;
  // The braces decide the JSON shape: a list made up of name and value pairs becomes an object, so
  // the doubled braces give one-member objects, while the three-element size range stays an array.
  nlohmann::json policy = {
      {"expiration", rfc3339(std::chrono::system_clock::time_point(upload.urlExpires.wire))},
      {"conditions",
       {{{"key", key}},
        {"content-length-range", 1, upload.maxSize},
        {{"Content-Type", upload.contentType}}}}};
  // The signature is a random token, not one computed over the policy. Storage compares each
  // posted field with the copy kept in the upload, and takes the size and media type limits from
  // the upload itself.
  return {{"signature", randomToken(64)}, {"policy", base64(safeDump(policy))}, {"key", key}};
}

Reply uploadNotFound(std::string_view id) {
  return fail(404, "upload_not_found", "no upload " + quotedId(id) + " in this workspace",
              "an upload is kept for a day");
}

// A member that is absent, null, not a string or empty gets the same refusal. The type is tested
// before get_ref, which throws on any other type.
std::expected<std::string, Reply> stringMember(const nlohmann::json& body, const char* name) {
  auto member = body.find(name);
  if (member == body.end() || !member->is_string() ||
      member->get_ref<const std::string&>().empty()) {
    return std::unexpected(fail(400, "invalid_request", std::string(name) + " is required"));
  }
  return member->get<std::string>();
}

// The upload that step 1 asks for, checked, before its conversation is looked up.
std::expected<Upload, Reply> readUpload(const nlohmann::json& body) {
  if (!body.is_object()) {
    return std::unexpected(fail(400, "invalid_request", "request body must be a JSON object"));
  }
  Upload upload;
  // The order of the pairs decides which fault is reported: a body lacking both filename and
  // content_type is told about filename.
  for (auto [name, field] :
       {std::pair{"conversation_id", &upload.conversationId},
        std::pair{"filename", &upload.filename}, std::pair{"content_type", &upload.contentType}}) {
    auto value = stringMember(body, name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  // The bytes are taken as unsigned because UTF-8 bytes from 0x80 up would be negative in a signed
  // char, and so would pass for control characters.
  if (upload.filename.size() > kMaxFilenameBytes ||
      std::ranges::any_of(upload.filename, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return std::unexpected(fail(400, "invalid_request",
                                "filename must be at most 1024 bytes without control characters"));
  }
  // Later code relies on this check: startUpload and the storage route dereference mediaType's
  // result for this content type without testing it.
  if (!mediaType(upload.contentType)) {
    return std::unexpected(
        fail(400, "invalid_request", "content_type must be a media type such as image/png"));
  }
  auto size = body.find("size");
  // 5.0 is refused because it is not an integer in JSON. An integer too large for int64, such as
  // 2^63, turns negative in the conversion and fails the test for at least 1. The upper limit
  // waits for startUpload, since it depends on the type.
  if (size == body.end() || !size->is_number_integer() || size->get<std::int64_t>() < 1) {
    return std::unexpected(
        fail(400, "invalid_request", "size must be the file's length in bytes, at least 1"));
  }
  upload.size = size->get<std::int64_t>();
  // A missing or null type leaves upload.type empty, which tells startUpload to derive it from the
  // media type.
  auto type = body.find("type");
  if (type != body.end() && !type->is_null()) {
    static constexpr std::array<std::string_view, 4> kTypes = {"image", "video", "audio", "file"};
    if (!type->is_string() ||
        std::ranges::find(kTypes, type->get_ref<const std::string&>()) == kTypes.end()) {
      return std::unexpected(
          fail(400, "invalid_request", "type must be image, video, audio or file"));
    }
    upload.type = type->get<std::string>();
  }
  return upload;
}

Reply startUpload(State& state, const Call& call) {
  // Parsed before the store is entered, but an error is returned from inside the callback, once
  // the workspace is known.
  auto body = call.jsonBody();
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    if (!body) return body.error();
    auto upload = readUpload(*body);
    if (!upload) return upload.error();
    settleOutbox(data, state);  // so that uploads of the past day do not pile up
    const Conversation* conversation = data.inbox(workspace).conversation(upload->conversationId);
    if (!conversation) {
      return fail(404, "conversation_not_found",
                  "no conversation " + quotedId(upload->conversationId) + " in this workspace");
    }
    std::string media = *mediaType(upload->contentType);
    // Has to come before the acceptance check and the size limit, which both read the type.
    if (upload->type.empty()) upload->type = typeFor(media);
    if (!accepted(conversation->platform, upload->type, media)) {
      return fail(415, "unsupported_media_type",
                  "this account does not take " + media + " as " + upload->type,
                  conversation->platform == "messenger"
                      ? "an image is png, jpeg or gif; a video mp4, mov, webm, ogg or avi; audio "
                        "aac, m4a, wav or mp4; a file anything but a program"
                      : "an image is png or jpeg; a video mp4, mov, webm, ogg or avi; audio aac, "
                        "m4a, wav or mp4; a file a PDF");
    }
    // The limit follows the type: a png sent to messenger as a file may be 25 MB, as an image 8
    // MB. A file of exactly the limit passes.
    upload->maxSize = upload->type == "image" ? kImageLimit : kMediaLimit;
    if (upload->size > upload->maxSize) {
      return fail(413, "attachment_too_large",
                  "the file is bigger than " + upload->type + " uploads take",
                  "at most " + std::to_string(upload->maxSize) + " bytes");
    }
    upload->id = "upl_" + randomToken(24);
    upload->workspace = workspace;
    upload->testScope = call.caller->scope == KeyScope::Test;
    upload->urlExpires = state.deadlineIn(kUrlLife);
    upload->lapses = state.deadlineIn(kUploadLife);
    // policyFields reads the id, the expiry, maxSize and the content type, so all four have to be
    // set by now.
    upload->fields = policyFields(*upload);
    // Copied out so that the map's key does not depend on the object being moved from on the next
    // line; after that the reply reads `stored`.
    std::string id = upload->id;
    Upload& stored = data.outbox.uploads.emplace(id, std::move(*upload)).first->second;
    JsonWriter out = call.writer();
    out.beginObject().key("upload");
    writeUploadTicket(out, stored, storageUrl(state, stored));
    return okText(out.endObject().take());
  });
}

Reply statusReply(const Call& call, const Upload& upload) {
  JsonWriter out = call.writer();
  out.beginObject().key("upload");
  writeUploadStatus(out, upload);
  return okText(out.endObject().take());
}

Reply getUpload(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    // Settling comes before the lookup because it may drop uploads, and findUpload returns a
    // pointer into the store.
    settleOutbox(data, state);
    const Upload* upload = findUpload(data, workspace, id);
    if (!upload) return uploadNotFound(id);
    return statusReply(call, *upload);
  });
}

// Step 3: the file goes to Meta. The answer names the attachment when it is ready at once,
// else the upload's status, which the client then polls.
Reply finishUpload(State& state, const Call& call) {
  auto body = call.jsonBody();
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    if (!body) return body.error();
    if (!body->is_object()) {
      return fail(400, "invalid_request", "request body must be a JSON object");
    }
    auto id = stringMember(*body, "upload_id");
    if (!id) return id.error();
    settleOutbox(data, state);
    Upload* upload = findUpload(data, workspace, *id);
    if (!upload) return uploadNotFound(*id);
    // Only the first finish starts the processing. A repeated call skips this block, takes no
    // further outcome from the queue and answers with the present state.
    if (upload->stage == UploadStage::Waiting) {
      // The storage route sets `received` once a whole file of the right size is in. Until then
      // the stage stays Waiting, so the client can post the file and finish again.
      if (!upload->received) {
        return fail(400, "invalid_request", "the file has not reached storage",
                    "post it to the upload's url with its fields first");
      }
      // Leaving Waiting also closes storage to this upload: postFile refuses every other stage.
      upload->stage = UploadStage::Processing;
      // Without a queued outcome the upload succeeds. A queued one is used once, in order, by
      // whichever upload is finished next.
      Outcome outcome{"ready", {}};
      if (!data.outbox.nextUploads.empty()) {
        outcome = std::move(data.outbox.nextUploads.front());
        data.outbox.nextUploads.pop_front();
      }
      if (outcome.kind == "fail") upload->outcomeFailure = std::move(outcome.failure);
      // A failure settles after the delay just as a success does; a stall is given no settling
      // time here.
      if (outcome.kind != "stall") upload->settlesAt = state.elapsed() + state.rules.uploadDelay;
      // Settled again now that a time is set, so that an upload due at once can become ready
      // before the answer is written.
      settleOutbox(data, state);
      // The earlier pointer may no longer hold after settling, so the upload is looked up afresh.
      upload = findUpload(data, workspace, *id);
      if (!upload) return uploadNotFound(*id);
    }
    // A failed upload is also answered with its status, not with an error reply.
    if (upload->stage != UploadStage::Ready) return statusReply(call, *upload);
    JsonWriter out = call.writer();
    out.beginObject().key("attachment");
    writeUploadedAttachment(out, *upload);
    return okText(out.endObject().take());
  });
}

// The step between the two POST routes, sending the file itself, goes to /storage/:id, which takes
// no API key.
const RouteFamily kUploadRoutes("uploads",
                                {
                                    {"POST", "/v1/attachments/uploads", Access::Key, startUpload},
                                    {"GET", "/v1/attachments/uploads/:id", Access::Key, getUpload},
                                    {"POST", "/v1/attachments", Access::Key, finishUpload},
                                });

}  // namespace
}  // namespace gateway
