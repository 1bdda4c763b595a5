// The upload records' encode and decode, side by side so that the two readings of a member
// never drift apart.
#include "encode.hpp"
#include "larkspan/attachments.hpp"
#include "records.hpp"

namespace larkspan {

void encode(Encoder& e, const Upload& u) {
  e.beginObject();
  put::str(e, "id", u.ID);
  put::str(e, "url", u.URL);
  e.key("fields");
  e.beginObject();
  for (const auto& [name, value] : u.Fields) put::str(e, name, value);
  e.endObject();
  put::str(e, "method", u.Method);
  put::time(e, "expires_at", u.ExpiresAt);
  put::integer(e, "max_size", u.MaxSize);
  e.endObject();
}

void encode(Encoder& e, const UploadedAttachment& a) {
  e.beginObject();
  put::str(e, "id", a.ID);
  put::str(e, "type", a.Type);
  put::str(e, "conversation_id", a.ConversationID);
  put::str(e, "filename", a.Filename);
  put::str(e, "content_type", a.ContentType);
  put::integer(e, "size", a.Size);
  e.endObject();
}

void encode(Encoder& e, const ReadyAttachment& a) {
  e.beginObject();
  put::str(e, "id", a.ID);
  put::str(e, "type", a.Type);
  e.endObject();
}

void encode(Encoder& e, const UploadFailure& f) {
  e.beginObject();
  put::str(e, "code", f.Code);
  put::str(e, "message", f.Message);
  put::strIf(e, "detail", f.Detail);
  e.endObject();
}

void encode(Encoder& e, const UploadStatus& s) {
  e.beginObject();
  put::str(e, "id", s.ID);
  put::str(e, "status", s.Status);
  put::str(e, "conversation_id", s.ConversationID);
  put::str(e, "filename", s.Filename);
  put::str(e, "content_type", s.ContentType);
  put::integer(e, "size", s.Size);
  put::str(e, "type", s.Type);
  put::objectIf(e, "attachment", s.Attachment);
  put::objectIf(e, "error", s.Error);
  e.endObject();
}

namespace decode {

namespace {

Err fields(od::value& v, std::map<std::string, std::string>& out) {
  if (isNull(v)) return nullptr;
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    std::string value;
    if (Err e = string(f, value)) return e;
    out.insert_or_assign(std::string(key), std::move(value));
    return nullptr;
  });
}

Err readyAttachment(od::value& v, std::optional<ReadyAttachment>& out) {
  if (isNull(v)) return nullptr;
  ReadyAttachment& a = out.emplace();
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, a.ID);
    if (key == "type") return string(f, a.Type);
    return nullptr;
  });
}

Err uploadFailure(od::value& v, std::optional<UploadFailure>& out) {
  if (isNull(v)) return nullptr;
  UploadFailure& x = out.emplace();
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "code") return string(f, x.Code);
    if (key == "message") return string(f, x.Message);
    if (key == "detail") return string(f, x.Detail);
    return nullptr;
  });
}

}  // namespace

Err upload(od::value& v, Upload& u) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, u.ID);
    if (key == "url") return string(f, u.URL);
    if (key == "fields") return fields(f, u.Fields);
    if (key == "method") return string(f, u.Method);
    if (key == "expires_at") return time(f, u.ExpiresAt);
    if (key == "max_size") return integer(f, u.MaxSize);
    return nullptr;
  });
}

Err uploadedAttachment(od::value& v, UploadedAttachment& a) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, a.ID);
    if (key == "type") return string(f, a.Type);
    if (key == "conversation_id") return string(f, a.ConversationID);
    if (key == "filename") return string(f, a.Filename);
    if (key == "content_type") return string(f, a.ContentType);
    if (key == "size") return integer(f, a.Size);
    return nullptr;
  });
}

Err uploadStatus(od::value& v, UploadStatus& s) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, s.ID);
    if (key == "status") return string(f, s.Status);
    if (key == "conversation_id") return string(f, s.ConversationID);
    if (key == "filename") return string(f, s.Filename);
    if (key == "content_type") return string(f, s.ContentType);
    if (key == "size") return integer(f, s.Size);
    if (key == "type") return string(f, s.Type);
    if (key == "attachment") return readyAttachment(f, s.Attachment);
    if (key == "error") return uploadFailure(f, s.Error);
    return nullptr;
  });
}

}  // namespace decode

}  // namespace larkspan
