/*
 * Writes messages and conversations as JSON objects straight into a `JsonWriter`. Absent optional
 * values mostly appear as null, so a reader finds the member either way; the window's expiry is
 * the exception and is left out. The window is worked out once, for the `now` the caller passes,
 * so its state and the two reply flags agree. Each public function leaves exactly one value
 * behind, which the caller can place in an array or after a key.
 */
#include "gateway/inbox_json.hpp"

namespace gateway {
namespace {

std::string_view directionName(Direction direction) {
  switch (direction) {
    case Direction::Inbound:
      return "inbound";
    case Direction::Outbound:
      return "outbound";
    case Direction::Echo:
      return "echo";
  }
  // Reached only by a value outside the enumerators, which C++ lets an enum hold; without it the
  // function would end with no result.
  return "inbound";
}

void writeReplyTo(JsonWriter& out, const std::optional<ReplyRef>& reply) {
  if (!reply) {
    out.null();
    return;
  }
  // The `story` key is written before the branch, so both arms have to write exactly one value: an
  // object or null.
  out.beginObject().key("message_id").stringOrNull(reply->messageId).key("story");
  if (reply->story) {
    out.beginObject().key("id").string(reply->story->id).key("url").stringOrNull(reply->story->url);
    out.endObject();
  } else {
    out.null();
  }
  out.endObject();
}

}  // namespace

void writeMessage(JsonWriter& out, const Message& message) {
  out.beginObject();
  out.key("id").string(message.id);
  out.key("direction").string(directionName(message.direction));
  out.key("text").stringOrNull(message.text);
  out.key("sent_at").time(message.sentAt);
  out.key("sent_via").stringOrNull(message.sentVia);
  out.key("actor_id").stringOrNull(message.actorId);
  out.key("attachments").beginArray();
  for (const Attachment& attachment : message.attachments) {
    out.beginObject().key("type").string(attachment.type).key("url").stringOrNull(attachment.url);
    out.endObject();
  }
  out.endArray();
  out.key("reply_to");
  writeReplyTo(out, message.replyTo);
  out.key("reactions").beginObject();
  out.key("account").stringOrNull(message.accountReaction);
  out.key("participant").stringOrNull(message.participantReaction);
  out.endObject();
  out.endObject();
}

void writeConversation(JsonWriter& out, const Conversation& conversation,
                       std::string_view workspace, Seconds now) {
  // Turns a position's whole seconds into a time and keeps an absent one absent, so that
  // `timeOrNull` writes null. A position at second 0 is still a time, 1970-01-01T00:00:00Z.
  auto timeOf = [](const std::optional<Position>& at) -> std::optional<Seconds> {
    if (!at) return std::nullopt;
    return Seconds(std::chrono::seconds(at->at));
  };
  Window window = windowAt(conversation, now);
  out.beginObject();
  out.key("id").string(conversation.id);
  out.key("tenant_id").string(workspace);
  out.key("account_handle").string(conversation.accountHandle);
  out.key("platform").string(conversation.platform);
  out.key("participant_id").string(conversation.participantId);
  out.key("participant_handle").stringOrNull(conversation.participantHandle);
  out.key("participant_username").stringOrNull(conversation.participantUsername);
  out.key("participant_picture").stringOrNull(conversation.participantPicture);
  out.key("participant_profile").string(conversation.participantProfile);
  out.key("last_inbound_at").timeOrNull(timeOf(conversation.lastInbound));
  out.key("last_outbound_at").timeOrNull(timeOf(conversation.lastOutbound));
  out.key("last_message_text");
  // Null both when the conversation has no newest message and when that message has no text.
  if (conversation.newest) {
    out.stringOrNull(conversation.newest->text);
  } else {
    out.null();
  }
  out.key("window").beginObject().key("state").string(window.state);
  if (window.expiresAt) out.key("expires_at").time(*window.expiresAt);
  out.endObject();
  out.key("unanswered").boolean(unanswered(conversation));
  out.key("can_reply").boolean(window.canReply);
  out.key("can_send_as_human_agent").boolean(window.canSendAsHumanAgent);
  out.endObject();
}

}  // namespace gateway
