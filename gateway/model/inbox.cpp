/*
 * Keeps conversations and messages in two owning hash maps, with ordered indexes that point into
 * them. A conversation must be added before its messages; each message then enters the feed and
 * its thread, and a live one may also move the thread's activity and last-writer positions, which
 * the window and unanswered checks read. One counter numbers both kinds of row, so no two
 * positions are equal. Erasure empties every index at once but may leave a count behind for a
 * second call.
 */
#include "gateway/model/inbox.hpp"

namespace gateway {

Position Conversation::activity() const {
  return newest ? newest->position() : Position{createdAt.time_since_epoch().count(), seq};
}

Window windowAt(const Conversation& conversation, Seconds now) {
  using namespace std::chrono_literals;
  Window window;
  if (!conversation.accountConnected) return window;
  window.state = "closed";
  if (!conversation.lastInbound) return window;
  Seconds inbound{std::chrono::seconds(conversation.lastInbound->at)};
  // Both limits are exclusive: for a message at second 1000 the window is open through 87399,
  // human-agent only from 87400 through 605799, then closed.
  if (now < inbound + 24h) {
    window.state = "open_24h";
    window.expiresAt = inbound + 24h;
    window.canReply = true;
  } else if (now < inbound + std::chrono::days(7)) {
    window.state = "human_agent_only";
    window.expiresAt = inbound + std::chrono::days(7);
    window.canSendAsHumanAgent = true;
  }
  return window;
}

bool unanswered(const Conversation& conversation) {
  return conversation.lastInbound &&
         (!conversation.lastOutbound ||
          NewestFirst()(*conversation.lastInbound, *conversation.lastOutbound));
}

Conversation* Inbox::addConversation(Conversation conversation) {
  // An id with a pending erasure report is refused too: the next erase would return that report
  // and leave the new conversation in place.
  if (conversations_.contains(conversation.id) || erasing_.contains(conversation.id)) {
    return nullptr;
  }
  conversation.seq = nextSeq_++;
  conversation.lastInbound.reset();
  conversation.lastOutbound.reset();
  conversation.newest = nullptr;
  conversation.thread.clear();
  std::string id = conversation.id;
  Conversation& stored =
      conversations_.emplace(std::move(id), std::move(conversation)).first->second;
  byActivity_.emplace(stored.activity(), &stored);
  return &stored;
}

const Message* Inbox::addMessage(Message message) {
  auto owner = conversations_.find(message.conversationId);
  if (owner == conversations_.end()) return nullptr;
  Conversation& conversation = owner->second;
  // A duplicate id leaves the stored row untouched and uses up no sequence number.
  auto [slot, added] = messages_.try_emplace(message.id);
  if (!added) return nullptr;
  message.seq = nextSeq_++;
  slot->second = std::move(message);
  const Message& stored = slot->second;
  Position at = stored.position();
  feed_.emplace(at, &stored);
  conversation.thread.emplace(at, &stored);
  // Rows of test-scope keys never show in the inbox, so they do not move a thread either.
  if (stored.testScope) return &stored;

  NewestFirst newer;
  // An Echo lands in lastOutbound as well, so it also counts as an answer.
  std::optional<Position>& last =
      stored.direction == Direction::Inbound ? conversation.lastInbound : conversation.lastOutbound;
  // Messages may be added out of time order; an older one joins the indexes but moves neither this
  // nor the activity.
  if (!last || newer(at, *last)) last = at;
  if (!conversation.newest || newer(at, conversation.newest->position())) {
    // The old entry must go before `newest` changes, because its key is computed from it;
    // afterwards the entry could no longer be found.
    byActivity_.erase(conversation.activity());
    conversation.newest = &stored;
    byActivity_.emplace(conversation.activity(), &conversation);
  }
  return &stored;
}

bool Inbox::setAccountReaction(const std::string& messageId, std::optional<std::string> emoji) {
  auto found = messages_.find(messageId);
  if (found == messages_.end()) return false;
  found->second.accountReaction = std::move(emoji);
  return true;
}

void Inbox::setAccountLinked(std::string_view prefix, bool linked) {
  for (auto& [id, conversation] : conversations_) {
    if (id.starts_with(prefix)) conversation.accountConnected = linked;
  }
}

const Conversation* Inbox::conversation(const std::string& id) const {
  auto found = conversations_.find(id);
  return found == conversations_.end() ? nullptr : &found->second;
}

const Message* Inbox::message(const std::string& id) const {
  auto found = messages_.find(id);
  return found == messages_.end() ? nullptr : &found->second;
}

std::optional<ErasureResult> Inbox::erase(const std::string& id) {
  ErasureResult result;
  if (auto pending = erasing_.find(id); pending != erasing_.end()) {
    // The background part of an earlier erasure has finished by now; report what it removed.
    result.removed = pending->second;
    erasing_.erase(pending);
    return result;
  }
  auto found = conversations_.find(id);
  if (found == conversations_.end()) return std::nullopt;
  Conversation& conversation = found->second;

  ErasureCounts now;
  ErasureCounts later;
  now.conversation = 1;
  now.profile = conversation.participantProfile == "complete" ? 1 : 0;
  now.markers = conversation.markers;
  // Before the messages go: the activity key is read from the newest of them.
  byActivity_.erase(conversation.activity());
  for (const auto& [at, message] : conversation.thread) {
    // Only the report is split, not the deletion: with 1200 messages this call reports 500 and the
    // next one 700.
    ErasureCounts& share = now.messages < kErasureBatch ? now : later;
    ++share.messages;
    if (message->direction == Direction::Outbound) ++share.sendRecords;
    feed_.erase(at);
    // The thread's pointer dangles from here until the conversation itself is erased below.
    messages_.erase(messages_.find(message->id));
  }
  conversations_.erase(found);
  if (later.messages > 0) {
    erasing_.emplace(id, later);
    result.done = false;
  }
  result.removed = now;
  return result;
}

std::string mediaUrl(std::string_view kind, std::string_view id) {
  return "https://lookaside.example.net/" + std::string(kind) + "/" + std::string(id) +
         "?oe=68A1F2C3";
}

}  // namespace gateway
