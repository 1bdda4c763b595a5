/*
 * Writes uploads and holds as JSON and gives their states the names used on the wire. An upload
 * has three forms, for its ticket, its progress and its finished attachment, while a hold has one.
 * Each writer adds one complete object to the JsonWriter it is given, which must stand where a
 * value may go. The records are written as they stand and never changed, so any state due to move
 * on has to be moved before the call.
 */
#include "gateway/routes/outbox_json.hpp"

#include <nlohmann/json.hpp>

namespace gateway {
namespace {

// Writes exactly one value, since the callers have already written the error key. An empty detail
// counts as absent: a failure with the code send_failed and the detail "" goes out with a null
// detail, not an empty string.
void writeFailure(JsonWriter& out, const std::optional<Failure>& failure) {
  if (!failure) {
    out.null();
    return;
  }
  out.beginObject().key("code").string(failure->code).key("message").string(failure->message);
  out.optionalKey("detail");
  if (failure->detail.empty()) {
    out.null();
  } else {
    out.string(failure->detail);
  }
  out.endObject();
}

}  // namespace

std::string_view stageName(UploadStage stage) {
  switch (stage) {
    case UploadStage::Waiting:
      return "waiting";
    case UploadStage::Processing:
      return "processing";
    case UploadStage::Ready:
      return "ready";
    case UploadStage::Failed:
      return "failed";
  }
  return "waiting";
}

// The hook that passes a hold also puts these names into its 409 message, so renaming one changes
// that text too.
std::string_view holdStatusName(HoldStatus status) {
  switch (status) {
    case HoldStatus::Waiting:
      return "waiting";
    case HoldStatus::Sent:
      return "sent";
    case HoldStatus::Failed:
      return "failed";
    case HoldStatus::Expired:
      return "expired";
  }
  return "waiting";
}

void writeUploadTicket(JsonWriter& out, const Upload& upload, std::string_view url) {
  out.beginObject("ticket:" + upload.id);
  out.key("id").string(upload.id);
  out.key("url").string(url);
  // Written as they are: a client posts every member of this object as a form field, so it
  // gets no added member, and its order is the order the fields are listed in.
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  // ordered_json keeps the order of insertion, where the plain json type would sort the fields by
  // name.
  for (const auto& [name, value] : upload.fields) fields[name] = value;
  out.key("fields").raw(fields.dump());
  out.key("method").string("POST");
  out.key("expires_at").time(upload.urlExpires.wire);
  out.key("max_size").number(upload.maxSize);
  out.endObject();
}

void writeUploadStatus(JsonWriter& out, const Upload& upload) {
  out.beginObject(upload.id);
  out.key("id").string(upload.id);
  out.key("status").string(stageName(upload.stage));
  out.key("conversation_id").string(upload.conversationId);
  out.key("filename").string(upload.filename);
  out.key("content_type").string(upload.contentType);
  out.key("size").number(upload.size);
  out.key("type").string(upload.type);
  out.optionalKey("attachment");
  // The attachment id is shown only at the Ready stage; at the other stages the member has no
  // value, whatever attachmentId holds.
  if (upload.stage == UploadStage::Ready) {
    out.beginObject().key("id").string(upload.attachmentId).key("type").string(upload.type);
    out.endObject();
  } else {
    out.null();
  }
  out.optionalKey("error");
  writeFailure(out, upload.error);
  out.endObject();
}

// The id here is the attachment's, not the upload's. Unlike writeUploadStatus, this does not look
// at the stage, so the caller must have made sure the upload is ready.
void writeUploadedAttachment(JsonWriter& out, const Upload& upload) {
  out.beginObject(upload.attachmentId);
  out.key("id").string(upload.attachmentId);
  out.key("type").string(upload.type);
  out.key("conversation_id").string(upload.conversationId);
  out.key("filename").string(upload.filename);
  out.key("content_type").string(upload.contentType);
  out.key("size").number(upload.size);
  out.endObject();
}

void writeHold(JsonWriter& out, const Hold& hold, std::string_view verifyUrl) {
  out.beginObject(hold.id);
  out.key("id").string(hold.id);
  out.key("status").string(holdStatusName(hold.status));
  out.key("conversation_id").string(hold.conversationId);
  out.key("created_at").time(hold.createdAt);
  out.key("expires_at").time(hold.expires.wire);
  out.optionalKey("verify_url");
  // In the other states the argument is ignored, so a caller can pass the URL without looking at
  // the status first.
  if (hold.status == HoldStatus::Waiting) {
    out.string(verifyUrl);
  } else {
    out.null();
  }
  out.optionalKey("platform_message_id");
  // An empty string marks a hold with no platform message id. The test is on the id itself, not on
  // the status.
  if (hold.platformMessageId.empty()) {
    out.null();
  } else {
    out.string(hold.platformMessageId);
  }
  out.optionalKey("error");
  writeFailure(out, hold.error);
  out.endObject();
}

}  // namespace gateway
