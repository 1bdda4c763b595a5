// The records of the gateway's resources. Optional members are std::optional (null in JSON when
// absent); every record encodes in its declared member order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "larkspan/export.hpp"
#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"

namespace LARKSPAN_API larkspan {

// What a background operation (a hold, an upload) reports when it failed, and what an answer's
// error object holds.
struct Failure {
  ErrorCode Code{};
  std::string Message{};
  std::string Detail{};  // left out of JSON when empty
};

void encode(Encoder& e, const Failure& f);

// ---- Messages -------------------------------------------------------------------------------

// "inbound" (from the participant), "outbound" (sent through the API) or "echo" (sent from the
// Instagram or Messenger app).
using MessageDirection = std::string;

struct MessageAttachment {
  std::string Type;
  std::optional<std::string> URL;  // Meta's link; it expires after a while
};

struct ReplyStory {
  std::string ID;
  std::optional<std::string> URL;
};

struct ReplyTo {
  std::optional<std::string> MessageID;
  std::optional<ReplyStory> Story;
};

struct MessageReactions {
  std::optional<std::string> Account;      // the linked account's reaction
  std::optional<std::string> Participant;  // the participant's reaction
};

struct Message {
  std::string ID;  // Meta's message id ("mid")
  MessageDirection Direction;
  std::optional<std::string> Text;  // absent for a message that carries only media
  Time SentAt;
  std::optional<std::string> SentVia;
  std::optional<std::string> ActorID;
  std::optional<std::vector<MessageAttachment>> Attachments;
  std::optional<larkspan::ReplyTo> ReplyTo;
  MessageReactions Reactions;
};

void encode(Encoder& e, const MessageAttachment& a);
void encode(Encoder& e, const ReplyStory& s);
void encode(Encoder& e, const larkspan::ReplyTo& r);
void encode(Encoder& e, const MessageReactions& r);
void encode(Encoder& e, const Message& m);

// ---- Conversations --------------------------------------------------------------------------

// "open_24h", "human_agent_only" or "closed"; printed as received.
using WindowState = std::string;
// "pending", "complete" or "unavailable"; printed as received.
using ParticipantProfileStatus = std::string;

struct Window {
  WindowState State;
  std::optional<Time> ExpiresAt;  // left out of JSON when absent
};

struct Conversation {
  std::string ID;
  std::string TenantID;
  std::string AccountHandle;
  std::string Platform;
  std::string ParticipantID;
  std::optional<std::string> ParticipantHandle;
  std::optional<std::string> ParticipantUsername;
  std::optional<std::string> ParticipantPicture;
  ParticipantProfileStatus ParticipantProfile;
  std::optional<Time> LastInboundAt;  // absent for a thread started from the app itself
  std::optional<Time> LastOutboundAt;
  std::optional<std::string> LastMessageText;
  larkspan::Window Window;
  bool Unanswered = false;
  bool CanReply = false;
  bool CanSendAsHumanAgent = false;
};

struct ConversationDetail {
  larkspan::Conversation Conversation;
  std::optional<std::vector<Message>> Messages;  // the thread, newest first
  std::string NextCursor;                        // empty: no older page
};

// What an erasure removed: counts only.
struct ConversationErasure {
  std::int64_t Conversation = 0;
  std::int64_t Profile = 0;
  std::int64_t Messages = 0;
  std::int64_t Markers = 0;
  std::int64_t Deliveries = 0;
  std::int64_t SendRecords = 0;
  std::int64_t Uploads = 0;
  std::int64_t Holds = 0;
};

struct ConversationErasureResult {
  bool Done = false;  // false while the gateway goes on erasing in the background
  ConversationErasure Removed;
};

void encode(Encoder& e, const larkspan::Window& w);
void encode(Encoder& e, const Conversation& c);
void encode(Encoder& e, const ConversationDetail& d);
void encode(Encoder& e, const ConversationErasure& r);
void encode(Encoder& e, const ConversationErasureResult& r);

}  // namespace larkspan
