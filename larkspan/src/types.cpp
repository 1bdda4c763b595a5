// Each record's encode and decode, side by side so that the two readings of a member never
// drift apart.
#include "larkspan/types.hpp"

#include "decode.hpp"
#include "records.hpp"

namespace larkspan {

namespace {

// The key goes out even when the value is unset, with null in its place, so the member is there in
// both cases; an empty string is a value of its own and goes out as one. A key must be followed by
// exactly one value, which is why each branch writes one.
void optString(Encoder& e, const char* key, const std::optional<std::string>& v) {
  e.key(key);
  if (v) {
    e.string(*v);
  } else {
    e.null();
  }
}

// An unset time becomes an explicit null here. The expires_at of a Window does not come through
// this helper, because it is left out when unset.
void optTime(Encoder& e, const char* key, const std::optional<Time>& v) {
  e.key(key);
  if (v) {
    e.time(*v);
  } else {
    e.null();
  }
}

void str(Encoder& e, const char* key, const std::string& v) {
  e.key(key);
  e.string(v);
}

void boolean(Encoder& e, const char* key, bool v) {
  e.key(key);
  e.boolean(v);
}

void integer(Encoder& e, const char* key, std::int64_t v) {
  e.key(key);
  e.integer(v);
}

// Writes the value only, so the caller must have written the key. Unset and empty stay apart:
// nullopt gives null, a vector without items gives []. Each item goes to the encode overload of
// its own type, so a new item type needs one.
template <class T>
void list(Encoder& e, const std::optional<std::vector<T>>& items) {
  if (!items) {
    e.null();
    return;
  }
  e.beginArray();
  for (const auto& item : *items) encode(e, item);
  e.endArray();
}

}  // namespace

// ---- Messages -------------------------------------------------------------------------------

void encode(Encoder& e, const MessageAttachment& a) {
  e.beginObject();
  str(e, "type", a.Type);
  optString(e, "url", a.URL);
  e.endObject();
}

void encode(Encoder& e, const ReplyStory& s) {
  e.beginObject();
  str(e, "id", s.ID);
  optString(e, "url", s.URL);
  e.endObject();
}

void encode(Encoder& e, const ReplyTo& r) {
  e.beginObject();
  optString(e, "message_id", r.MessageID);
  e.key("story");
  // The encode of a ReplyStory takes a record and not an optional, so null has to be written here;
  // without it the key would stand without a value.
  if (r.Story) {
    encode(e, *r.Story);
  } else {
    e.null();
  }
  e.endObject();
}

void encode(Encoder& e, const MessageReactions& r) {
  e.beginObject();
  optString(e, "account", r.Account);
  optString(e, "participant", r.Participant);
  e.endObject();
}

void encode(Encoder& e, const Message& m) {
  e.beginObject();
  str(e, "id", m.ID);
  str(e, "direction", m.Direction);
  optString(e, "text", m.Text);
  // SentAt is not optional, so it has no null case and does not go through optTime.
  e.key("sent_at");
  e.time(m.SentAt);
  optString(e, "sent_via", m.SentVia);
  optString(e, "actor_id", m.ActorID);
  e.key("attachments");
  list(e, m.Attachments);
  e.key("reply_to");
  if (m.ReplyTo) {
    encode(e, *m.ReplyTo);
  } else {
    e.null();
  }
  // Reactions is held by value, so an object goes out even when neither side is set:
  // {"account":null,"participant":null}.
  e.key("reactions");
  encode(e, m.Reactions);
  e.endObject();
}

void encode(Encoder& e, const std::vector<Message>& items) {
  e.beginArray();
  for (const auto& m : items) encode(e, m);
  e.endArray();
}

// Gives callers outside this file the null-or-array form, since list is local to it. The overload
// for a plain vector has no null to write and gives [] for no items.
void encode(Encoder& e, const std::optional<std::vector<Message>>& items) {
  list(e, items);
}

namespace decode {

// The lambda picks the field by key. An unknown key returns nullptr, which means success, so a
// member added by the sender does not break the reader; a key that is absent leaves its field as
// it was. Helpers such as optString are those of the decode namespace here, not the encoding ones
// above.
Err messageAttachment(od::value& v, MessageAttachment& a) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "type") return string(f, a.Type);
    if (key == "url") return optString(f, a.URL);
    return nullptr;
  });
}

Err replyStory(od::value& v, std::optional<ReplyStory>& out) {
  if (isNull(v)) return nullptr;
  // Null has already returned, so it leaves `out` as it was. The object must exist before its
  // members are read, because the lambda writes into it through this reference; a read that fails
  // midway therefore leaves `out` set but only partly filled.
  ReplyStory& s = out.emplace();
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, s.ID);
    if (key == "url") return optString(f, s.URL);
    return nullptr;
  });
}

// Null and an object with null members differ: null leaves `out` untouched, while
// {"message_id":null,"story":null} sets it to a ReplyTo whose two fields are unset.
Err replyTo(od::value& v, std::optional<ReplyTo>& out) {
  if (isNull(v)) return nullptr;
  ReplyTo& r = out.emplace();
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "message_id") return optString(f, r.MessageID);
    if (key == "story") return replyStory(f, r.Story);
    return nullptr;
  });
}

// Accepts null although encode writes an object, and then leaves both fields as they were. There
// is no optional to set, so a null and an object without members read the same.
Err messageReactions(od::value& v, MessageReactions& r) {
  if (isNull(v)) return nullptr;
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "account") return optString(f, r.Account);
    if (key == "participant") return optString(f, r.Participant);
    return nullptr;
  });
}

// Takes a plain reference because conversationDetail hands it to list as the reader of one item.
// It makes no null check itself, while the readers of reply_to and reactions each handle their own
// null.
Err message(od::value& v, Message& m) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, m.ID);
    if (key == "direction") return string(f, m.Direction);
    if (key == "text") return optString(f, m.Text);
    if (key == "sent_at") return time(f, m.SentAt);
    if (key == "sent_via") return optString(f, m.SentVia);
    if (key == "actor_id") return optString(f, m.ActorID);
    if (key == "attachments") return list(f, m.Attachments, messageAttachment);
    if (key == "reply_to") return replyTo(f, m.ReplyTo);
    if (key == "reactions") return messageReactions(f, m.Reactions);
    return nullptr;
  });
}

}  // namespace decode

// ---- Conversations --------------------------------------------------------------------------

void encode(Encoder& e, const Window& w) {
  e.beginObject();
  str(e, "state", w.State);
  // Unlike the optional members of the other records, this one is omitted when unset and not
  // written as null: {"state":"x"}. The reader copes, since an absent key leaves ExpiresAt unset.
  if (w.ExpiresAt) {
    e.key("expires_at");
    e.time(*w.ExpiresAt);
  }
  e.endObject();
}

void encode(Encoder& e, const Conversation& c) {
  e.beginObject();
  str(e, "id", c.ID);
  str(e, "tenant_id", c.TenantID);
  str(e, "account_handle", c.AccountHandle);
  str(e, "platform", c.Platform);
  str(e, "participant_id", c.ParticipantID);
  optString(e, "participant_handle", c.ParticipantHandle);
  optString(e, "participant_username", c.ParticipantUsername);
  optString(e, "participant_picture", c.ParticipantPicture);
  str(e, "participant_profile", c.ParticipantProfile);
  // The two times and the optional strings are written as null when unset, so they must be read
  // with the opt form in decode::conversation; changing one side alone breaks the round trip.
  optTime(e, "last_inbound_at", c.LastInboundAt);
  optTime(e, "last_outbound_at", c.LastOutboundAt);
  optString(e, "last_message_text", c.LastMessageText);
  e.key("window");
  encode(e, c.Window);
  boolean(e, "unanswered", c.Unanswered);
  boolean(e, "can_reply", c.CanReply);
  boolean(e, "can_send_as_human_agent", c.CanSendAsHumanAgent);
  e.endObject();
}

void encode(Encoder& e, const std::vector<Conversation>& items) {
  e.beginArray();
  for (const auto& c : items) encode(e, c);
  e.endArray();
}

void encode(Encoder& e, const ConversationDetail& d) {
  e.beginObject();
  e.key("conversation");
  encode(e, d.Conversation);
  e.key("messages");
  // Messages may be unset, which shows as null and not as []. The cursor after it is a plain
  // string, so an empty one goes out as "" and never as null.
  list(e, d.Messages);
  str(e, "next_cursor", d.NextCursor);
  e.endObject();
}

// Counts of zero are written like any other, so each member is present whatever was removed.
void encode(Encoder& e, const ConversationErasure& r) {
  e.beginObject();
  integer(e, "conversation", r.Conversation);
  integer(e, "profile", r.Profile);
  integer(e, "messages", r.Messages);
  integer(e, "markers", r.Markers);
  integer(e, "deliveries", r.Deliveries);
  integer(e, "send_records", r.SendRecords);
  integer(e, "uploads", r.Uploads);
  integer(e, "holds", r.Holds);
  e.endObject();
}

void encode(Encoder& e, const ConversationErasureResult& r) {
  e.beginObject();
  boolean(e, "done", r.Done);
  e.key("removed");
  encode(e, r.Removed);
  e.endObject();
}

namespace decode {

// A null window is accepted and leaves `w` as the caller had it, which for a fresh Conversation
// means its defaults.
Err window(od::value& v, Window& w) {
  if (isNull(v)) return nullptr;
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "state") return string(f, w.State);
    if (key == "expires_at") return optTime(f, w.ExpiresAt);
    return nullptr;
  });
}

// Each key here must match the one encode writes, and an unmatched key is passed over silently: a
// misspelt one would leave its field at the default without an error.
Err conversation(od::value& v, Conversation& c) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "id") return string(f, c.ID);
    if (key == "tenant_id") return string(f, c.TenantID);
    if (key == "account_handle") return string(f, c.AccountHandle);
    if (key == "platform") return string(f, c.Platform);
    if (key == "participant_id") return string(f, c.ParticipantID);
    if (key == "participant_handle") return optString(f, c.ParticipantHandle);
    if (key == "participant_username") return optString(f, c.ParticipantUsername);
    if (key == "participant_picture") return optString(f, c.ParticipantPicture);
    if (key == "participant_profile") return string(f, c.ParticipantProfile);
    if (key == "last_inbound_at") return optTime(f, c.LastInboundAt);
    if (key == "last_outbound_at") return optTime(f, c.LastOutboundAt);
    if (key == "last_message_text") return optString(f, c.LastMessageText);
    if (key == "window") return window(f, c.Window);
    if (key == "unanswered") return boolean(f, c.Unanswered);
    if (key == "can_reply") return boolean(f, c.CanReply);
    if (key == "can_send_as_human_agent") return boolean(f, c.CanSendAsHumanAgent);
    return nullptr;
  });
}

Err conversationDetail(od::value& v, ConversationDetail& d) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    // The reader of a conversation has no null check, so null is caught here and leaves
    // d.Conversation unchanged.
    if (key == "conversation") return isNull(f) ? nullptr : conversation(f, d.Conversation);
    if (key == "messages") return list(f, d.Messages, message);
    if (key == "next_cursor") return string(f, d.NextCursor);
    return nullptr;
  });
}

Err conversationErasureResult(od::value& v, ConversationErasureResult& r) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == "done") return boolean(f, r.Done);
    // One guard covers both unknown keys and a null "removed", so what follows handles the object
    // alone. With null the counts keep the values they had.
    if (key != "removed" || isNull(f)) return nullptr;
    ConversationErasure& x = r.Removed;
    // The nested object is read in place by a second lambda, straight into r.Removed through `x`.
    // Its key and value have names of their own, so that they do not hide the outer ones.
    return members(f, [&](std::string_view k, od::value& n) -> Err {
      if (k == "conversation") return integer(n, x.Conversation);
      if (k == "profile") return integer(n, x.Profile);
      if (k == "messages") return integer(n, x.Messages);
      if (k == "markers") return integer(n, x.Markers);
      if (k == "deliveries") return integer(n, x.Deliveries);
      if (k == "send_records") return integer(n, x.SendRecords);
      if (k == "uploads") return integer(n, x.Uploads);
      if (k == "holds") return integer(n, x.Holds);
      return nullptr;
    });
  });
}

}  // namespace decode

}  // namespace larkspan
