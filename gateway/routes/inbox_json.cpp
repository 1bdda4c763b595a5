/*
 * Writes inbox records as JSON straight into the caller's JsonWriter, member by member in a fixed
 * order. writeMessage and writeConversation each produce one whole object, so the writer must
 * stand where a value may go, such as after a key or inside an array. The records are only read,
 * and what depends on the clock is worked out from the time passed in. Members whose value may be
 * absent are opened with optionalKey instead of key.
 */
#include "gateway/routes/inbox_json.hpp"

namespace gateway {

std::string_view directionName(Direction direction) {
  switch (direction) {
    case Direction::Inbound:
      return "inbound";
    case Direction::Outbound:
      return "outbound";
    case Direction::Echo:
      return "echo";
  }
  // The switch has no default, so compilers that warn about unhandled enumerators can point here
  // when a Direction is added. Only a value outside the three cases gets this far.
  return "inbound";
}

namespace {

// Writes exactly one value, null or an object, because writeMessage has already written the
// reply_to key. The story member inside follows the same rule.
void writeReplyTo(JsonWriter& out, const std::optional<ReplyRef>& reply) {
  if (!reply) {
    out.null();
    return;
  }
  out.beginObject().optionalKey("message_id").stringOrNull(reply->messageId);
  out.optionalKey("story");
  if (reply->story) {
    out.beginObject().key("id").string(reply->story->id);
    out.optionalKey("url").stringOrNull(reply->story->url);
    out.endObject();
  } else {
    out.null();
  }
  out.endObject();
}

}  // namespace

void writeMessage(JsonWriter& out, const Message& message) {
  out.beginObject(message.id);
  out.key("id").string(message.id);
  out.key("direction").string(directionName(message.direction));
  out.optionalKey("text").stringOrNull(message.text);
  out.key("sent_at").time(message.sentAt);
  out.optionalKey("sent_via").stringOrNull(message.sentVia);
  out.optionalKey("actor_id").stringOrNull(message.actorId);
  out.key("attachments").beginArray();
  for (const Attachment& attachment : message.attachments) {
    out.beginObject().key("type").string(attachment.type);
    out.optionalKey("url").stringOrNull(attachment.url);
    out.endObject();
  }
  out.endArray();
  out.optionalKey("reply_to");
  writeReplyTo(out, message.replyTo);
  // The reactions object is written even when neither side has reacted; only the two members
  // inside it can be absent.
  out.key("reactions").beginObject();
  out.optionalKey("account").stringOrNull(message.accountReaction);
  out.optionalKey("participant").stringOrNull(message.participantReaction);
  out.endObject();
  out.endObject();
}

void writeConversation(JsonWriter& out, const Conversation& conversation,
                       std::string_view workspace, Seconds now) {
  // A Position counts its time in whole seconds, which becomes a Seconds value here. An absent
  // position stays absent, so timeOrNull can write null for it.
  auto timeOf = [](const std::optional<Position>& at) -> std::optional<Seconds> {
    if (!at) return std::nullopt;
    return Seconds(std::chrono::seconds(at->at));
  };
  // Computed once, so the state, the expiry and both reply flags below describe the same moment.
  Window window = windowAt(conversation, now);
  out.beginObject(conversation.id);
  out.key("id").string(conversation.id);
  out.key("tenant_id").string(workspace);
  out.key("account_handle").string(conversation.accountHandle);
  out.key("platform").string(conversation.platform);
  out.key("participant_id").string(conversation.participantId);
  out.optionalKey("participant_handle").stringOrNull(conversation.participantHandle);
  out.optionalKey("participant_username").stringOrNull(conversation.participantUsername);
  out.optionalKey("participant_picture").stringOrNull(conversation.participantPicture);
  out.key("participant_profile").string(conversation.participantProfile);
  out.optionalKey("last_inbound_at").timeOrNull(timeOf(conversation.lastInbound));
  out.optionalKey("last_outbound_at").timeOrNull(timeOf(conversation.lastOutbound));
  out.optionalKey("last_message_text");
  // Null has two causes here: there is no newest message, or the newest one has no text. A client
  // cannot take it as a sign of an empty thread.
  if (conversation.newest) {
    out.stringOrNull(conversation.newest->text);
  } else {
    out.null();
  }
  out.key("window").beginObject().key("state").string(window.state);
  // Tidy leaves an absent expiry out; with variety it may be null instead.
  if (window.expiresAt) {
    out.key("expires_at").time(*window.expiresAt);
  } else if (out.variety().on()) {
    out.optionalKey("expires_at").null();
  }
  out.endObject();
  out.key("unanswered").boolean(unanswered(conversation));
  out.key("can_reply").boolean(window.canReply);
  out.key("can_send_as_human_agent").boolean(window.canSendAsHumanAgent);
  out.endObject();
}

}  // namespace gateway
