// The send records' encode and decode, side by side so that the two readings of a member never
// drift apart.
#include "encode.hpp"
#include "larkspan/messages.hpp"
#include "records.hpp"

namespace larkspan {

namespace {

// Left out when empty.
void attachmentsIf(Encoder& e, const std::vector<Attachment>& list) {
  // The return comes before the key is written, because a key without a value would break the
  // object.
  if (list.empty()) return;
  e.key("attachments");
  e.beginArray();
  // Calls the Attachment encoder defined further down, so its declaration has to come from an
  // included header.
  for (const auto& a : list) encode(e, a);
  e.endArray();
}

}  // namespace

void encode(Encoder& e, const Attachment& a) {
  e.beginObject();
  put::str(e, "type", a.Type);
  put::strIf(e, "url", a.URL);
  put::strIf(e, "attachment_id", a.AttachmentID);
  e.endObject();
}

void encode(Encoder& e, const ReplyParams& p) {
  e.beginObject();
  put::str(e, "conversation_id", p.ConversationID);
  put::strIf(e, "text", p.Text);
  attachmentsIf(e, p.Attachments);
  put::strIf(e, "reply_to", p.ReplyTo);
  e.endObject();
}

void encode(Encoder& e, const HumanAgentParams& p) {
  e.beginObject();
  put::str(e, "conversation_id", p.ConversationID);
  put::strIf(e, "text", p.Text);
  // Written with str, not strIf: the send requires an actor, so the key must not disappear.
  put::str(e, "actor_id", p.ActorID);
  attachmentsIf(e, p.Attachments);
  put::strIf(e, "reply_to", p.ReplyTo);
  e.endObject();
}

void encode(Encoder& e, const ReactParams& p) {
  e.beginObject();
  put::str(e, "conversation_id", p.ConversationID);
  put::str(e, "message_id", p.MessageID);
  // The emoji is optional and goes through optStr, the counterpart of optString in the reaction
  // decoder below. The two have to change together.
  put::optStr(e, "emoji", p.Emoji);
  e.endObject();
}

void encode(Encoder& e, const SendResult& r) {
  e.beginObject();
  put::str(e, "platform_message_id", r.PlatformMessageID);
  e.endObject();
}

void encode(Encoder& e, const Reaction& r) {
  e.beginObject();
  put::str(e, "message_id", r.MessageID);
  put::optStr(e, "emoji", r.Emoji);
  e.endObject();
}

void encode(Encoder& e, const HoldFailure& f) {
  e.beginObject();
  put::str(e, "code", f.Code);
  put::str(e, "message", f.Message);
  put::strIf(e, "detail", f.Detail);
  e.endObject();
}

void encode(Encoder& e, const Hold& h) {
  e.beginObject();
  put::str(e, "id", h.ID);
  put::str(e, "status", h.Status);
  put::str(e, "conversation_id", h.ConversationID);
  put::time(e, "created_at", h.CreatedAt);
  put::time(e, "expires_at", h.ExpiresAt);
  put::strIf(e, "verify_url", h.VerifyURL);
  put::strIf(e, "platform_message_id", h.PlatformMessageID);
  put::objectIf(e, "error", h.Error);
  e.endObject();
}

namespace decode {

namespace {

// A null counts as success and leaves out as it was, so an empty optional stays empty. For other
// values the failure is created before its members are read, so an error part-way leaves it partly
// filled.
Err holdFailure(od::value& v, std::optional<HoldFailure>& out) {
  if (isNull(v)) return nullptr;
  HoldFailure& x = out.emplace();
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "code") return string(f, x.Code);
    if (key == "message") return string(f, x.Message);
    if (key == "detail") return string(f, x.Detail);
    // A key that is not known is no error, so the gateway can add members without breaking this
    // decoder.
    return nullptr;
  });
}

}  // namespace

// When platform_message_id is absent, r keeps the value it came in with and no error is raised.
Err sendResult(od::value& v, SendResult& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "platform_message_id") return string(f, r.PlatformMessageID);
    return nullptr;
  });
}

Err reaction(od::value& v, Reaction& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "message_id") return string(f, r.MessageID);
    if (key == "emoji") return optString(f, r.Emoji);
    return nullptr;
  });
}

// Members may come in any order, and a missing one is not reported: its field simply keeps its
// earlier value. A caller that depends on a member has to check it afterwards, as SendAsHumanAgent
// does with the hold's id.
Err hold(od::value& v, Hold& h) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, h.ID);
    if (key == "status") return string(f, h.Status);
    if (key == "conversation_id") return string(f, h.ConversationID);
    if (key == "created_at") return time(f, h.CreatedAt);
    if (key == "expires_at") return time(f, h.ExpiresAt);
    if (key == "verify_url") return string(f, h.VerifyURL);
    if (key == "platform_message_id") return string(f, h.PlatformMessageID);
    if (key == "error") return holdFailure(f, h.Error);
    return nullptr;
  });
}

}  // namespace decode

}  // namespace larkspan
