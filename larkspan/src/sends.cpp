// The three sends: a reply, a reaction and a human-agent send, which the gateway holds until
// the person who typed it passes a check. None is ever sent twice: after a lost connection
// the message may or may not have gone out, and only the caller can decide to try again.
#include "calls.hpp"
#include "larkspan/messages.hpp"
#include "larkspan/private/send_shape.hpp"

namespace larkspan {

sendShape sendShapeOf(std::string_view text, const std::vector<Attachment>& attachments) {
  if (text.empty() && attachments.empty()) return sendShape::empty;
  if (!text.empty() && !attachments.empty()) return sendShape::textAndMedia;
  if (attachments.size() > 1) {
    for (const auto& a : attachments) {
      if (a.Type != "image") return sendShape::mixedMedia;
    }
  }
  if (attachments.size() > kMaxAttachments) return sendShape::tooMany;
  return sendShape::ok;
}

namespace {

Err sendShapeError(const std::string& text, const std::vector<Attachment>& attachments) {
  switch (sendShapeOf(text, attachments)) {
    case sendShape::ok:
      return nullptr;
    case sendShape::empty:
      return localError("invalid_request", "text or attachments is required");
    case sendShape::textAndMedia:
      return localError("invalid_request",
                        "a message carries text or attachments, not both: send the text and the "
                        "media as separate messages");
    case sendShape::mixedMedia:
      return localError("invalid_request",
                        "only images can go together in one message: send each video, audio "
                        "or file as its own message");
    case sendShape::tooMany:
      return localError("invalid_request",
                        format("one message takes at most %d images", {kMaxAttachments}));
  }
  return nullptr;
}

Err requireConversation(const std::string& id) {
  return id.empty() ? localError("invalid_request", "conversation_id is required") : nullptr;
}

}  // namespace

Result<SendResult> MessagesService::Reply(const Context& ctx, const ReplyParams& params) const {
  if (Err e = requireConversation(params.ConversationID)) return fail(e);
  if (Err e = sendShapeError(params.Text, params.Attachments)) return fail(e);
  return sent<SendResult>(*c_, ctx, "/v1/messages/reply", params);
}

Result<Reaction> MessagesService::React(const Context& ctx, const ReactParams& params) const {
  if (Err e = requireConversation(params.ConversationID)) return fail(e);
  if (params.MessageID.empty()) {
    return fail(localError("invalid_request", "message_id is required"));
  }
  return sent<Reaction>(*c_, ctx, "/v1/messages/react", params);
}

Result<Hold> MessagesService::SendAsHumanAgent(const Context& ctx,
                                               const HumanAgentParams& params) const {
  constexpr std::string_view path = "/v1/messages/human-agent";
  if (Err e = requireConversation(params.ConversationID)) return fail(e);
  if (params.ActorID.empty()) {
    return fail(localError("missing_actor", "actor_id is required for a human-agent send"));
  }
  if (Err e = sendShapeError(params.Text, params.Attachments)) return fail(e);
  auto h = sent<Hold>(*c_, ctx, std::string(path), params, "hold");
  if (h && h->ID.empty()) {
    // Without an id the hold can be neither followed nor waited for.
    Error e;
    e.Status = 200;
    e.Message = "the answer named no hold: the gateway may be older than this SDK";
    e.Method = "POST";
    e.Path = std::string(path);
    return fail(apiError(std::move(e)));
  }
  return h;
}

}  // namespace larkspan
