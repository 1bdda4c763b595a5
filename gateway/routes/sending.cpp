// The three writes of the send side: a reply inside the 24 hour window, a reaction to a
// message, and a human-agent send, which is held until the person who wrote it passes a
// check in the browser (see hold_page.cpp). Every send spends the conversation's budget.
#include <algorithm>
#include <array>

#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/routes/events.hpp"
#include "gateway/routes/outbox_json.hpp"
#include "gateway/routes/sends.hpp"

namespace gateway {
namespace {

constexpr std::size_t kMaxAttachments = 10;
// Counted in code points by codePoints, while the limits below count bytes. The refusal in
// readOutgoing spells the number out, so both change together.
constexpr std::size_t kMaxTextChars = 2000;
constexpr std::size_t kMaxMediaUrlBytes = 2048;
constexpr std::size_t kMaxIdBytes = 256;
constexpr std::size_t kMaxEmojiBytes = 64;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each encoded code point
// adds one. "é" is the bytes c3 a9: c3 counts, a9 does not, and the result is 1. An emoji joined
// from several code points counts once for each of them.
std::size_t codePoints(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](unsigned char c) { return (c & 0xc0) != 0x80; }));
}

// A string member that must be there and not empty.
std::expected<std::string, Reply> required(const nlohmann::json& body, const char* name) {
  auto member = body.find(name);
  // Missing, null, of another type and empty all get the same refusal. The type test must come
  // before get_ref, which throws on a member that is no string.
  if (member == body.end() || !member->is_string() ||
      member->get_ref<const std::string&>().empty()) {
    return std::unexpected(invalidRequest(std::string(name) + " is required"));
  }
  // The limit is in bytes: an id of 256 bytes passes, one of 257 is refused.
  if (member->get_ref<const std::string&>().size() > kMaxIdBytes) {
    return std::unexpected(invalidRequest(std::string(name) + " is too long"));
  }
  return member->get<std::string>();
}

// A string member that may be absent or null (none), or empty (none as well).
std::expected<std::optional<std::string>, Reply> optionalString(const nlohmann::json& object,
                                                                const std::string& name) {
  // The result has two layers: the outer one fails with a refusal for a wrong type, the inner one
  // is none when the member gives no value. Callers test the outer layer first, then look inside.
  auto member = object.find(name);
  if (member == object.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) return std::unexpected(invalidRequest(name + " must be a string"));
  if (member->get_ref<const std::string&>().empty()) return std::nullopt;
  return member->get<std::string>();
}

// Splits one item in two: a url goes into the returned Attachment, an attachment_id into
// `uploadId`, which is set just before success. An attachment that names an upload leaves here
// without a url; resolveUploads fills it in later.
std::expected<Attachment, Reply> readAttachment(const nlohmann::json& item, std::size_t i,
                                                std::optional<std::string>& uploadId) {
  std::string where = "attachments[" + std::to_string(i) + "]";
  if (!item.is_object()) return std::unexpected(invalidRequest(where + " must be an object"));
  static constexpr std::array<std::string_view, 4> kTypes = {"image", "video", "audio", "file"};
  auto type = item.find("type");
  if (type == item.end() || !type->is_string() ||
      std::ranges::find(kTypes, type->get_ref<const std::string&>()) == kTypes.end()) {
    return std::unexpected(invalidRequest(where + ".type must be image, video, audio or file"));
  }
  auto url = optionalString(item, "url");
  if (!url) return std::unexpected(url.error());
  auto id = optionalString(item, "attachment_id");
  if (!id) return std::unexpected(id.error());
  // Equal means both are given or neither is. Since optionalString turns an empty string into
  // none, a url of "" beside an attachment_id passes as the id alone.
  if (url->has_value() == id->has_value()) {
    return std::unexpected(invalidRequest(where + " needs a url or an attachment_id, not both"));
  }
  // `*url` is itself an optional, so an item with an attachment_id skips this test. The prefix is
  // compared case-sensitively, and the 2048 bytes include it.
  if (*url && (!(*url)->starts_with("https://") || (*url)->size() > kMaxMediaUrlBytes)) {
    return std::unexpected(invalidRequest(where + ".url must be a public https link",
                                          "Meta fetches the file from it"));
  }
  uploadId = *id;
  return Attachment{type->get<std::string>(), *url};
}

// The text, attachments and reply_to of a send, in the shape a message may take.
std::expected<Outgoing, Reply> readOutgoing(const nlohmann::json& body) {
  // Members are read and checked one by one first, then the rules about the message as a whole
  // run. A malformed member is therefore reported before a bad combination. Nothing here looks at
  // the store; whether reply_to and the uploads exist is settled in refuseOutgoing.
  Outgoing out;
  auto text = optionalString(body, "text");
  if (!text) return std::unexpected(text.error());
  out.text = std::move(*text);
  if (out.text && codePoints(*out.text) > kMaxTextChars) {
    return std::unexpected(invalidRequest("text is longer than 2000 characters"));
  }
  auto attachments = body.find("attachments");
  if (attachments != body.end() && !attachments->is_null()) {
    if (!attachments->is_array())
      return std::unexpected(invalidRequest("attachments must be a list"));
    for (std::size_t i = 0; i < attachments->size(); ++i) {
      // Fresh for each item, so an id cannot carry over to the next one.
      std::optional<std::string> uploadId;
      auto attachment = readAttachment((*attachments)[i], i, uploadId);
      if (!attachment) return std::unexpected(attachment.error());
      out.attachments.push_back(std::move(*attachment));
      // Pushed for each attachment, none included, so that attachmentIds[i] belongs to
      // attachments[i]. resolveUploads indexes both lists with the same i and relies on equal
      // lengths.
      out.attachmentIds.push_back(std::move(uploadId));
    }
  }
  auto replyTo = optionalString(body, "reply_to");
  if (!replyTo) return std::unexpected(replyTo.error());
  out.replyTo = std::move(*replyTo);

  // An empty text has become none by now, so a body with text "" and no attachments is refused
  // here.
  if (!out.text && out.attachments.empty()) {
    return std::unexpected(invalidRequest("text or attachments is required"));
  }
  if (out.text && !out.attachments.empty()) {
    return std::unexpected(invalidRequest("a message carries text or attachments, not both",
                                          "send the text and the media as separate messages"));
  }
  // A single attachment may be of any type; from two on, all must be images. This runs before the
  // count, so eleven videos are told about the type, and the count refusal can speak of images.
  if (out.attachments.size() > 1 &&
      std::ranges::any_of(out.attachments, [](const Attachment& a) { return a.type != "image"; })) {
    return std::unexpected(invalidRequest("only images can go together in one message",
                                          "send each video, audio or file as its own message"));
  }
  if (out.attachments.size() > kMaxAttachments) {
    return std::unexpected(invalidRequest("one message takes at most 10 images"));
  }
  return out;
}

// What every send reads first: the workspace, a JSON object, and the conversation named.
struct SendTarget {
  // An owned copy, unlike the two pointers below.
  std::string workspace;
  // Points into the StoreData given to sendTarget, as `conversation` does, so neither may be kept
  // past the store callback. Both are set in a target that sendTarget returns.
  Inbox* inbox = nullptr;
  const Conversation* conversation = nullptr;
};

// Takes the body still unchecked, so that a refusal about the workspace comes before one about the
// body. Once it succeeds, callers may use `*body` as a JSON object without testing it again.
std::expected<SendTarget, Reply> sendTarget(const Call& call, StoreData& data,
                                            const std::expected<nlohmann::json, Reply>& body) {
  // An operator key that gives no tenant has its workspace looked up from the conversation. That
  // needs the id from the body, so in this case the body is checked first and the workspace found
  // after.
  const bool byConversation = call.caller->isOperator() && call.queryValue("tenant").empty();
  // Starts as an empty string, not as an error. One of the two branches below replaces it before
  // it is read.
  std::expected<std::string, Reply> workspace;
  if (!byConversation) {
    workspace = callWorkspace(call, data);
    if (!workspace) return std::unexpected(workspace.error());
  }
  if (!body) return std::unexpected(body.error());
  if (!body->is_object())
    return std::unexpected(invalidRequest("request body must be a JSON object"));
  auto id = required(*body, "conversation_id");
  if (!id) return std::unexpected(id.error());
  if (byConversation) {
    workspace = conversationWorkspace(data, *id);
    if (!workspace) return std::unexpected(workspace.error());
  }
  SendTarget target{*workspace};
  auto inbox = data.inboxes.find(*workspace);
  // A workspace without an inbox leaves both pointers null and so gets the same 404 as an unknown
  // conversation.
  if (inbox != data.inboxes.end()) {
    target.inbox = &inbox->second;
    target.conversation = inbox->second.conversation(*id);
  }
  if (!target.conversation) {
    return std::unexpected(fail(404, "conversation_not_found",
                                "no conversation " + quotedId(*id) + " in this workspace"));
  }
  return target;
}

Reply messageNotFound(const std::string& id) {
  return fail(404, "message_not_found", "no message " + quotedId(id) + " in this conversation");
}

// A refusal when `id` is not a message of the conversation.
std::optional<Reply> notInConversation(const SendTarget& target, const std::string& id) {
  // The inbox spans the workspace's conversations, so finding the id is not enough. A message of a
  // neighbouring conversation gets the same answer as an unknown one.
  const Message* message = target.inbox->message(id);
  if (!message || message->conversationId != target.conversation->id) return messageNotFound(id);
  return std::nullopt;
}

// An empty window state means that the window is unknown, which is told apart from one that is
// known to have closed.
Reply windowClosed(const Window& window) {
  if (window.state.empty()) {
    return fail(409, "window_closed", "the send window of this conversation is unknown",
                "the account's link to Meta has lapsed");
  }
  return fail(409, "window_closed", "the 24 hour window of this conversation has closed",
              "can_send_as_human_agent tells whether a human-agent send applies");
}

// What a message must pass once the window allows it: what it replies to is a message of the
// conversation, its uploads are ready and of their types, and the conversation has budget left.
std::optional<Reply> refuseOutgoing(StoreData& data, const State& state, const SendTarget& target,
                                    Outgoing& outgoing) {
  // The budget is tested last, so a send that waiting cannot help hears its real reason and not
  // "try again". Nothing is spent here; the caller spends once the message is stored.
  if (outgoing.replyTo) {
    if (auto refusal = notInConversation(target, *outgoing.replyTo)) return refusal;
  }
  // Also changes `outgoing`: attachments given by id get their url here, so this must run before
  // the message is stored or held.
  if (auto refusal = resolveUploads(outgoing, data, target.workspace, target.conversation->id)) {
    return refusal;
  }
  if (auto wait = budgetWait(data, state, target.workspace, target.conversation->id)) {
    return rateLimited(*wait);
  }
  return std::nullopt;
}

// Runs in a fixed order: target, message shape, outbox, window, remaining refusals, and then
// store, spend and announce. A refusal returns before the last three, so it stores no reply and
// costs no budget.
Reply sendReply(State& state, const Call& call) {
  auto body = call.jsonBody();
  return state.store.write([&](StoreData& data) -> Reply {
    auto target = sendTarget(call, data, body);
    if (!target) return target.error();
    auto outgoing = readOutgoing(*body);
    if (!outgoing) return outgoing.error();
    // Must come before the checks: an upload whose delay is over becomes ready here and can be
    // attached. A waiting hold with a scripted pass may also be sent here, and what it spends
    // counts against this reply if the conversation is the same.
    settleOutbox(data, state);
    if (!windowAt(*target->conversation, state.now()).canReply) {
      return windowClosed(windowAt(*target->conversation, state.now()));
    }
    if (auto refusal = refuseOutgoing(data, state, *target, *outgoing)) return *refusal;
    std::string id = storeOutbound(*target->inbox, *target->conversation, *outgoing, "reply",
                                   std::nullopt, call.caller->scope == KeyScope::Test, state.now());
    spendBudget(data, state, target->workspace, target->conversation->id);
    // The event is built from the row read back from the inbox, so storeOutbound has to come
    // first.
    emitEvent(
        data, state, target->workspace, "message.sent",
        messageEventData(*target->conversation, *target->inbox->message(id), target->workspace));
    JsonWriter out = call.writer();
    out.beginObject().key("platform_message_id").string(id);
    return okText(out.endObject().take());
  });
}

// Reads no upload or hold, so it does without settleOutbox. It shares the window and the budget
// with sendReply.
Reply react(State& state, const Call& call) {
  auto body = call.jsonBody();
  return state.store.write([&](StoreData& data) -> Reply {
    auto target = sendTarget(call, data, body);
    if (!target) return target.error();
    auto messageId = required(*body, "message_id");
    if (!messageId) return messageId.error();
    auto emoji = body->find("emoji");
    // The member must be present even to remove a reaction: null is an explicit request, while a
    // forgotten member is refused.
    if (emoji == body->end() || !(emoji->is_null() || emoji->is_string())) {
      return invalidRequest("emoji is required: an emoji, or null to take the reaction back");
    }
    // None from here on means that the reaction is taken back.
    std::optional<std::string> reaction;
    if (emoji->is_string()) {
      reaction = emoji->get<std::string>();
      // Measured in bytes, because one visible emoji can be many: a family of four joined people
      // takes 4 * 4 + 3 * 3 = 25.
      if (reaction->empty() || reaction->size() > kMaxEmojiBytes) {
        return invalidRequest("emoji must be one emoji, or null to take the reaction back");
      }
    }
    if (auto refusal = notInConversation(*target, *messageId)) return *refusal;
    Window window = windowAt(*target->conversation, state.now());
    if (!window.canReply) return windowClosed(window);
    if (auto wait = budgetWait(data, state, target->workspace, target->conversation->id)) {
      return rateLimited(*wait);
    }
    target->inbox->setAccountReaction(*messageId, reaction);
    // Taking a reaction back spends budget just as setting one does.
    spendBudget(data, state, target->workspace, target->conversation->id);
    JsonWriter out = call.writer();
    out.beginObject().key("message_id").string(*messageId);
    out.optionalKey("emoji").stringOrNull(reaction);
    return okText(out.endObject().take());
  });
}

// Sends nothing and spends nothing: it stores a hold and answers with it. passHold does the
// sending later and repeats the window, upload and budget checks, as these may have changed by
// then.
Reply sendAsHumanAgent(State& state, const Call& call) {
  auto body = call.jsonBody();
  return state.store.write([&](StoreData& data) -> Reply {
    auto target = sendTarget(call, data, body);
    if (!target) return target.error();
    // Not read through `required`, because a missing actor has an error code of its own.
    auto actor = body->find("actor_id");
    if (actor == body->end() || !actor->is_string() ||
        actor->get_ref<const std::string&>().empty()) {
      return fail(400, "missing_actor", "actor_id is required for a human-agent send",
                  "name the human who wrote the message");
    }
    if (actor->get_ref<const std::string&>().size() > kMaxIdBytes) {
      return invalidRequest("actor_id is too long");
    }
    auto outgoing = readOutgoing(*body);
    if (!outgoing) return outgoing.error();
    settleOutbox(data, state);
    Window window = windowAt(*target->conversation, state.now());
    // The two window tests split time in three: while a plain reply is possible this route
    // refuses, after that a hold can be made, and once canSendAsHumanAgent is false it refuses for
    // good. An open window is tested first so that the client is pointed to the reply route.
    if (window.canReply) {
      return fail(409, "human_agent_unavailable",
                  "the 24 hour window of this conversation is open: send a reply",
                  "a human-agent send is for 24 hours to 7 days after the participant's last "
                  "message");
    }
    if (!window.canSendAsHumanAgent) {
      return fail(409, "human_agent_unavailable",
                  "a human-agent send is no longer possible in this conversation",
                  "more than 7 days have passed since the participant's last message");
    }
    // The budget needs room now but is not reserved. With room for one send, two holds can be
    // made; if both pass within the minute, the second fails as rate_limited.
    if (auto refusal = refuseOutgoing(data, state, *target, *outgoing)) return *refusal;
    Hold hold;
    hold.id = "hold_" + randomToken(24);
    hold.workspace = target->workspace;
    hold.conversationId = target->conversation->id;
    hold.createdAt = state.now();
    hold.expires = state.deadlineIn(state.rules.holdTtl);
    // Goes into the link that verifyUrl builds for the check.
    hold.secret = randomToken(43);
    hold.message = std::move(*outgoing);
    hold.actorId = actor->get<std::string>();
    hold.testScope = call.caller->scope == KeyScope::Test;
    // Outcomes queued by a test are handed out first in, first out, one to each new hold. The
    // outcome is applied by a later settleOutbox, not in this answer.
    if (!data.outbox.nextHolds.empty()) {
      hold.scripted = std::move(data.outbox.nextHolds.front());
      data.outbox.nextHolds.pop_front();
    }
    // The map key needs its own copy, since the hold and its id are moved into the entry.
    std::string id = hold.id;
    return holdReply(state, call, data.outbox.holds.emplace(id, std::move(hold)).first->second);
  });
}

// Settling comes before the lookup, so the answer shows the hold as it stands now. Reading a hold
// can therefore expire it, or send its message when a scripted pass is waiting.
Reply getHold(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    settleOutbox(data, state);
    const Hold* hold = findHold(data, workspace, id);
    if (!hold) return fail(404, "hold_not_found", "no hold " + quotedId(id) + " in this workspace");
    return holdReply(state, call, *hold);
  });
}

// The ":id" in the path is the name getHold reads from call.params, so the two must change
// together.
const RouteFamily kSendRoutes("sends", {
                                           {"POST", "/v1/messages/reply", Access::Key, sendReply},
                                           {"POST", "/v1/messages/react", Access::Key, react},
                                           {"POST", "/v1/messages/human-agent", Access::Key,
                                            sendAsHumanAgent},
                                           {"GET", "/v1/messages/holds/:id", Access::Key, getHold},
                                       });

}  // namespace
}  // namespace gateway
