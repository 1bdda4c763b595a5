/*
 * Keeps the outbox: uploads that become ready or fail, holds that wait for a check, and the send
 * times that make up each conversation's budget. All of it lives in StoreData and moves forward
 * when a caller runs settleOutbox, which settles uploads first and then holds. A send goes through
 * resolveUploads and budgetWait, then storeOutbound, then spendBudget. The caller keeps that
 * order, since storeOutbound and spendBudget check nothing themselves. passHold runs the same
 * steps for a held message, with the window tested anew.
 */
#include "gateway/routes/sends.hpp"

#include <algorithm>
#include <cctype>

#include "gateway/framework/params.hpp"
#include "gateway/http/grammar.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/routes/events.hpp"
#include "gateway/routes/outbox_json.hpp"

namespace gateway {
namespace {

using namespace std::chrono_literals;

// The budget is a sliding span: each send counts for 60 seconds from its own time, with no reset
// on the minute.
constexpr auto kBudgetSpan = 60s;

// The separator keeps pairs apart that would otherwise join to the same text, such as "ab" with
// "c" and "a" with "bc". Checking, spending and erasing all go through this key.
std::string budgetKey(std::string_view workspace, std::string_view conversation) {
  return std::string(workspace) + '\n' + std::string(conversation);
}

// Ends the processing stage as the outcome set beforehand says: failed if one is stored, ready if
// not. The file's memory is released either way.
void settleUpload(Upload& upload) {
  if (upload.outcomeFailure) {
    upload.stage = UploadStage::Failed;
    upload.error = std::move(upload.outcomeFailure);
    // A moved-from optional still holds a value, so it has to be reset to read as none.
    upload.outcomeFailure.reset();
  } else {
    upload.stage = UploadStage::Ready;
    // Made when the upload becomes ready and separate from upload.id. Sends name this id, while
    // findUpload and storageUrl use the other.
    upload.attachmentId = "att_" + randomToken(20);
  }
  upload.settlesAt.reset();
  // Meta has the file now (or refused it): the gateway keeps no copy.
  std::string().swap(upload.file);
}

// A scripted outcome goes first and the expiry second, so a hold that is already past its time can
// still take its script.
void settleHold(StoreData& data, const State& state, Hold& hold) {
  if (hold.scripted) {
    Outcome outcome = std::move(*hold.scripted);
    // Cleared before it is acted on, so that an outcome applies once.
    hold.scripted.reset();
    if (outcome.kind == "pass") {
      passHold(data, state, hold);
    } else if (outcome.kind == "fail") {
      hold.status = HoldStatus::Failed;
      // The event reads the failure's message, so it must be emitted before the failure is moved
      // into the hold.
      emitEvent(data, state, hold.workspace, "message.failed",
                failureEventData(hold.conversationId, hold.workspace, outcome.failure.message));
      hold.error = std::move(outcome.failure);
    } else if (outcome.kind == "expire") {
      hold.status = HoldStatus::Expired;
    }
    // Without this return, a hold that was just sent or failed could be overwritten as expired
    // below.
    if (hold.status != HoldStatus::Waiting) return;
  }
  if (state.passed(hold.expires)) hold.status = HoldStatus::Expired;
}

}  // namespace

// The order matters. Lapsed uploads go first, so no hold can send them; due uploads settle next,
// so a scripted pass in the same call finds them ready; holds come last.
void settleOutbox(StoreData& data, const State& state) {
  std::erase_if(data.outbox.uploads,
                [&](const auto& entry) { return state.passed(entry.second.lapses); });
  for (auto& [id, upload] : data.outbox.uploads) {
    if (upload.stage == UploadStage::Processing && upload.settlesAt &&
        state.elapsed() >= *upload.settlesAt) {
      settleUpload(upload);
    }
  }
  for (auto& [id, hold] : data.outbox.holds) {
    // Sent, failed and expired are final. Such holds stay in the map and can still be read.
    if (hold.status == HoldStatus::Waiting) settleHold(data, state, hold);
  }
}

std::optional<std::string> mediaType(std::string_view text) {
  // Without a ";" find gives npos and substr takes the whole text. "Image/PNG ; q=1" becomes
  // "Image/PNG" after the trim and "image/png" at the end.
  std::string_view base = text.substr(0, text.find(';'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::size_t slash = base.find('/');
  // Both sides of the slash need at least one character: "png", "/png" and "image/" give none.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == base.size()) {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < base.size(); ++i) {
    // tolower is undefined for negative values, which a plain char may hold, hence the unsigned
    // byte.
    auto c = static_cast<unsigned char>(base[i]);
    if (i != slash && !isTokenByte(c)) return std::nullopt;
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

std::expected<std::string, Reply> conversationWorkspace(const StoreData& data,
                                                        const std::string& conversation) {
  const std::string* owner = nullptr;
  // Does not stop at the first match, because a second one turns the answer into a refusal.
  for (const auto& [workspace, inbox] : data.inboxes) {
    if (!inbox.conversation(conversation)) continue;
    if (owner) {
      return std::unexpected(
          fail(400, "tenant_required",
               "conversation " + quotedId(conversation) + " is in more than one workspace",
               "add the query parameter tenant=<workspace>"));
    }
    owner = &workspace;
  }
  if (!owner) {
    return std::unexpected(fail(404, "conversation_not_found",
                                "no conversation " + quotedId(conversation) + " in any workspace"));
  }
  return *owner;
}

// Another workspace's upload looks the same as an unknown id, so callers cannot tell that it
// exists.
Upload* findUpload(StoreData& data, std::string_view workspace, std::string_view id) {
  auto found = data.outbox.uploads.find(id);
  if (found == data.outbox.uploads.end() || found->second.workspace != workspace) return nullptr;
  return &found->second;
}

Hold* findHold(StoreData& data, std::string_view workspace, std::string_view id) {
  auto found = data.outbox.holds.find(id);
  if (found == data.outbox.holds.end() || found->second.workspace != workspace) return nullptr;
  return &found->second;
}

// Takes the data as mutable because it drops send times that have aged out. It reserves nothing: a
// caller that gets none must call spendBudget after sending.
std::optional<std::chrono::seconds> budgetWait(StoreData& data, const State& state,
                                               std::string_view workspace,
                                               std::string_view conversation) {
  // Stands in for a conversation that has sent nothing, so that a mere check adds no entry to the
  // map.
  static const std::deque<Seconds> kNone;
  auto found = data.outbox.sends.find(budgetKey(workspace, conversation));
  Seconds now = state.now();
  // Times are appended as sends happen, so the oldest is in front. A send at second 100 still
  // counts at 159 and is dropped at 160.
  if (found != data.outbox.sends.end()) {
    std::deque<Seconds>& sent = found->second;
    while (!sent.empty() && sent.front() + kBudgetSpan <= now) sent.pop_front();
  }
  const std::deque<Seconds>& sent = found == data.outbox.sends.end() ? kNone : found->second;
  // A negative rule would turn into a huge size_t and lift the limit; clamped to 0 it allows no
  // sends.
  if (sent.size() < static_cast<std::size_t>(std::max(state.rules.sendsPerMinute, 0))) {
    return std::nullopt;
  }
  // A budget of none has no send to wait for: the whole span is the honest answer.
  if (sent.empty()) return std::chrono::seconds(kBudgetSpan);
  // Room appears when the oldest send ages out. With a budget of 2 and sends at 100 and 130, the
  // wait at 140 is 100 + 60 - 140 = 20 seconds. The floor keeps the answer from being zero.
  return std::max<std::chrono::seconds>(1s, sent.front() + kBudgetSpan - now);
}

void spendBudget(StoreData& data, const State& state, std::string_view workspace,
                 std::string_view conversation) {
  data.outbox.sends[budgetKey(workspace, conversation)].push_back(state.now());
}

Reply rateLimited(std::chrono::seconds wait) {
  Reply reply = fail(429, "rate_limited", "the send budget of this conversation is exhausted",
                     "try again in " + std::to_string(wait.count()) + " seconds");
  reply.headers.emplace_back("Retry-After", std::to_string(wait.count()));
  return reply;
}

// Needs attachmentIds to be as long as attachments. On a refusal, earlier attachments may already
// have their url, so callers drop the message then. The ids stay in place, which lets passHold
// resolve a held message again.
std::optional<Reply> resolveUploads(Outgoing& outgoing, const StoreData& data,
                                    std::string_view workspace, std::string_view conversation) {
  for (std::size_t i = 0; i < outgoing.attachments.size(); ++i) {
    if (!outgoing.attachmentIds[i]) continue;
    const std::string& id = *outgoing.attachmentIds[i];
    std::string where = "attachments[" + std::to_string(i) + "]";
    // Uploads are keyed by their own id, not by attachment id, so this searches them all. An
    // upload that is not ready, or belongs to another conversation, gets the same refusal as an
    // unknown id.
    auto upload = std::ranges::find_if(data.outbox.uploads, [&](const auto& entry) {
      const Upload& u = entry.second;
      return u.stage == UploadStage::Ready && u.attachmentId == id && u.workspace == workspace &&
             u.conversationId == conversation;
    });
    if (upload == data.outbox.uploads.end()) {
      return fail(400, "invalid_request",
                  where + ".attachment_id names no ready upload of this conversation",
                  "upload the file for this conversation first and wait until it is ready");
    }
    Attachment& attachment = outgoing.attachments[i];
    if (attachment.type != upload->second.type) {
      return fail(400, "invalid_request",
                  where + ".type is " + attachment.type + ", but the file was uploaded as " +
                      upload->second.type);
    }
    attachment.url = mediaUrl(attachment.type, id);
  }
  return std::nullopt;
}

std::string storeOutbound(Inbox& inbox, const Conversation& conversation, const Outgoing& message,
                          std::string sentVia, std::optional<std::string> actorId, bool testScope,
                          Seconds now) {
  Message sent;
  sent.id = "mid." + randomToken(32);
  sent.conversationId = conversation.id;
  sent.direction = Direction::Outbound;
  sent.text = message.text;
  sent.sentAt = now;
  sent.sentVia = std::move(sentVia);
  sent.actorId = std::move(actorId);
  sent.attachments = message.attachments;
  if (message.replyTo) sent.replyTo = ReplyRef{message.replyTo, std::nullopt};
  sent.testScope = testScope;
  // Copied first, because the message is moved into the inbox.
  std::string id = sent.id;
  inbox.addMessage(std::move(sent));
  return id;
}

// Leaves the hold either sent or failed, with one event for each outcome. It does not test the
// status itself, so the caller must pass a hold that is still waiting.
void passHold(StoreData& data, const State& state, Hold& hold) {
  auto failWith = [&](std::string code, std::string message) {
    hold.status = HoldStatus::Failed;
    // The event needs the text before the Failure below takes it by move.
    emitEvent(data, state, hold.workspace, "message.failed",
              failureEventData(hold.conversationId, hold.workspace, message));
    hold.error = Failure{std::move(code), std::move(message), {}};
  };
  // The hold keeps ids and no pointers, so the conversation is looked up again; it may have been
  // erased since.
  auto inbox = data.inboxes.find(hold.workspace);
  const Conversation* conversation =
      inbox == data.inboxes.end() ? nullptr : inbox->second.conversation(hold.conversationId);
  if (!conversation) return failWith("conversation_not_found", "the conversation was erased");
  // The check may come long after the hold was made; the policy applies when it is sent.
  Window window = windowAt(*conversation, state.now());
  // An open reply window is fine too: the participant may have written again while the hold
  // waited.
  if (!window.canReply && !window.canSendAsHumanAgent) {
    return failWith("human_agent_unavailable",
                    "more than 7 days have passed since the participant's last message");
  }
  // Works on a copy, so hold.message stays as it was made.
  Outgoing message = hold.message;
  if (resolveUploads(message, data, hold.workspace, hold.conversationId)) {
    return failWith("send_failed", "an attachment of the message is no longer available");
  }
  // A spent budget ends the hold for good; it does not go back to waiting.
  if (budgetWait(data, state, hold.workspace, hold.conversationId)) {
    return failWith("rate_limited", "the send budget of this conversation is exhausted");
  }
  hold.platformMessageId = storeOutbound(inbox->second, *conversation, message, "human_agent",
                                         hold.actorId, hold.testScope, state.now());
  spendBudget(data, state, hold.workspace, hold.conversationId);
  hold.status = HoldStatus::Sent;
  emitEvent(data, state, hold.workspace, "message.sent",
            messageEventData(*conversation, *inbox->second.message(hold.platformMessageId),
                             hold.workspace));
}

std::string storageUrl(const State& state, const Upload& upload) {
  return state.baseURL + "/storage/" + upload.id;
}

// Id and secret are joined without escaping, so both must consist of characters that can stand in
// a URL as they are.
std::string verifyUrl(const State& state, const Hold& hold) {
  return state.baseURL + "/verify/" + hold.id + "?secret=" + hold.secret;
}

// Removes uploads and holds whatever their stage or status. The send times go too, so the
// conversation's budget starts afresh; the counts leave them out.
OutboxErasure eraseOutbox(StoreData& data, std::string_view workspace,
                          std::string_view conversation) {
  OutboxErasure removed;
  removed.uploads = static_cast<int>(std::erase_if(data.outbox.uploads, [&](const auto& entry) {
    return entry.second.workspace == workspace && entry.second.conversationId == conversation;
  }));
  removed.holds = static_cast<int>(std::erase_if(data.outbox.holds, [&](const auto& entry) {
    return entry.second.workspace == workspace && entry.second.conversationId == conversation;
  }));
  data.outbox.sends.erase(budgetKey(workspace, conversation));
  return removed;
}

Reply holdReply(const State& state, const Call& call, const Hold& hold) {
  JsonWriter out = call.writer();
  out.beginObject().key("hold");
  writeHold(out, hold, verifyUrl(state, hold));
  return okText(out.endObject().take());
}

}  // namespace gateway
