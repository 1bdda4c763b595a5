// A workspace's inbox: conversations and their messages, indexed newest first for paging, a
// thread's send window, and the erasure of a conversation.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gateway {

using Seconds = std::chrono::sys_seconds;

// Where a row stands in a newest-first list: its time, then the order it was stored in, so
// rows of the same second still have one fixed order and a cursor can point between them.
struct Position {
  std::int64_t at = 0;  // Unix seconds
  std::uint64_t seq = 0;
  bool operator==(const Position&) const = default;
};

struct NewestFirst {
  bool operator()(const Position& a, const Position& b) const {
    return a.at != b.at ? a.at > b.at : a.seq > b.seq;
  }
};

enum class Direction : std::uint8_t { Inbound, Outbound, Echo };

struct Attachment {
  std::string type;  // image, video, audio or file
  std::optional<std::string> url;
};

// A link as Meta hands them out for media (sent attachments, stories, profile pictures); they
// expire, so the path looks temporary.
std::string mediaUrl(std::string_view kind, std::string_view id);

struct StoryRef {
  std::string id;
  std::optional<std::string> url;
};

struct ReplyRef {
  std::optional<std::string> messageId;
  std::optional<StoryRef> story;
};

struct Message {
  std::string id;  // the platform's message id
  std::string conversationId;
  Direction direction = Direction::Inbound;
  std::optional<std::string> text;  // none: media only
  Seconds sentAt{};
  std::optional<std::string> sentVia;  // "reply", "human_agent", "app"; none for inbound
  std::optional<std::string> actorId;
  std::vector<Attachment> attachments;
  std::optional<ReplyRef> replyTo;
  std::optional<std::string> accountReaction;
  std::optional<std::string> participantReaction;
  bool testScope = false;  // written by a test-scope key
  std::uint64_t seq = 0;   // set by the inbox

  Position position() const { return {sentAt.time_since_epoch().count(), seq}; }
};

using MessageIndex = std::map<Position, const Message*, NewestFirst>;

struct Conversation {
  std::string id;  // "ig#<account>#<participant>" or "fb#<page>#<participant>"
  std::string platform;
  std::string accountHandle;
  bool accountConnected = true;  // a lapsed account leaves the window unknown
  std::string participantId;
  std::optional<std::string> participantHandle;
  std::optional<std::string> participantUsername;
  std::optional<std::string> participantPicture;
  std::string participantProfile;  // pending, complete, unavailable, or empty when unknown
  Seconds createdAt{};
  int markers = 0;  // read markers kept for the thread
  std::uint64_t seq = 0;

  // Kept by the inbox from the live (not test-scope) messages.
  std::optional<Position> lastInbound;
  std::optional<Position> lastOutbound;
  const Message* newest = nullptr;
  MessageIndex thread;  // every message, test-scope ones too

  Position activity() const;
};

// The send window of a thread at a given time, from the participant's last live message:
// a reply inside 24 hours of it, a human-agent send up to 7 days, nothing after (nor in a
// thread the participant never wrote in). The window of a lapsed account is unknown.
struct Window {
  std::string_view state;  // open_24h, human_agent_only, closed; empty when unknown
  std::optional<Seconds> expiresAt;
  bool canReply = false;
  bool canSendAsHumanAgent = false;
};

Window windowAt(const Conversation& conversation, Seconds now);

// Whether the participant wrote last: their newest live message is newer than any answer.
bool unanswered(const Conversation& conversation);

// What an erasure removed, or still has to.
struct ErasureCounts {
  int conversation = 0;
  int profile = 0;
  int messages = 0;
  int markers = 0;
  int deliveries = 0;
  int sendRecords = 0;
  int uploads = 0;
  int holds = 0;
};

struct ErasureResult {
  bool done = true;
  ErasureCounts removed;
};

// One workspace's conversations and messages with the indexes every list walks: the feed by
// message time, each thread by message time, and the inbox by last activity. Indexes point
// into the owning maps, whose elements never move, so an inbox is never copied.
class Inbox {
 public:
  Inbox() = default;
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Both return null when the id is taken (or, for a message, the conversation is unknown).
  Conversation* addConversation(Conversation conversation);
  const Message* addMessage(Message message);

  // Sets the account's reaction to a message, or takes it back (none); false for an unknown id.
  bool setAccountReaction(const std::string& messageId, std::optional<std::string> emoji);

  // Marks the threads whose ids start with `prefix` (an account's) as linked or lapsed.
  void setAccountLinked(std::string_view prefix, bool linked);

  const Conversation* conversation(const std::string& id) const;
  const Message* message(const std::string& id) const;
  const MessageIndex& feed() const { return feed_; }
  const std::map<Position, const Conversation*, NewestFirst>& byActivity() const {
    return byActivity_;
  }

  // Removes the conversation and everything held for it from every list at once. A thread
  // longer than `kErasureBatch` messages is not done in one call: the first reports a batch
  // and done false, a later call reports the rest and done true; after that the id is
  // unknown. None when the id is neither stored nor being erased.
  static constexpr int kErasureBatch = 500;
  std::optional<ErasureResult> erase(const std::string& id);

  // Room for this many messages in all, for seeds that know their size.
  void reserve(std::size_t messages) { messages_.reserve(messages); }

 private:
  std::unordered_map<std::string, Conversation> conversations_;
  std::unordered_map<std::string, Message> messages_;
  MessageIndex feed_;
  std::map<Position, const Conversation*, NewestFirst> byActivity_;
  std::unordered_map<std::string, ErasureCounts> erasing_;  // what later calls still report
  std::uint64_t nextSeq_ = 1;
};

}  // namespace gateway
