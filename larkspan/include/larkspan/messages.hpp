// The message feed (every stored message of the workspace, both directions, newest first) and
// the send side: replies, reactions, and human-agent sends held until a person passes a check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "larkspan/attachments.hpp"
#include "larkspan/call_options.hpp"
#include "larkspan/export.hpp"
#include "larkspan/pagination.hpp"
#include "larkspan/types.hpp"

namespace LARKSPAN_API larkspan {

struct ListMessagesParams {
  std::string Tenant{};  // empty: the client's default tenant
  int Limit = 0;         // page size; not sent when 0 or less
  std::string Cursor{};
  std::string ConversationID{};  // restrict to one thread
  MessageDirection Direction{};  // restrict to one direction
  bool IncludeTest = false;      // include rows written by test-scope keys
};

// One attachment of a send: a public https link that Meta fetches, or an uploaded file's id.
struct Attachment {
  AttachmentType Type{};
  std::string URL{};           // left out when empty
  std::string AttachmentID{};  // left out when empty
};

struct ReplyParams {
  std::string ConversationID{};
  std::string Text{};                     // left out when empty
  std::vector<Attachment> Attachments{};  // left out when empty
  std::string ReplyTo{};                  // a platform message id; left out when empty
};

struct HumanAgentParams {
  std::string ConversationID{};
  std::string Text{};                     // left out when empty
  std::string ActorID{};                  // the human who wrote the message; always sent
  std::vector<Attachment> Attachments{};  // left out when empty
  std::string ReplyTo{};                  // left out when empty
};

struct ReactParams {
  std::string ConversationID{};
  std::string MessageID{};
  std::optional<std::string> Emoji{};  // absent: sent as null, taking the reaction back
};

struct SendResult {
  std::string PlatformMessageID;
};

struct Reaction {
  std::string MessageID;
  std::optional<std::string> Emoji;  // null after a removal
};

// "sent", "failed" and "expired" end a wait; anything else still waits for the check.
using HoldStatus = std::string;

// A held human-agent message.
struct Hold {
  std::string ID;
  HoldStatus Status;
  std::string ConversationID;
  Time CreatedAt;
  Time ExpiresAt;
  // Where the person passes the check; it carries a one-time secret. Left out when empty.
  std::string VerifyURL;
  std::string PlatformMessageID;  // set once sent; left out when empty
  std::optional<Failure> Error;   // set when the send failed; left out when absent
};

void encode(Encoder& e, const Attachment& a);
void encode(Encoder& e, const ReplyParams& p);
void encode(Encoder& e, const HumanAgentParams& p);
void encode(Encoder& e, const ReactParams& p);
void encode(Encoder& e, const SendResult& r);
void encode(Encoder& e, const Reaction& r);
void encode(Encoder& e, const Hold& h);

class MessagesService {
 public:
  explicit MessagesService(const Client* c) : c_(c) {}

  Result<Page<Message>> List(const Context& ctx, const ListMessagesParams& params) const;
  ItemSeq<Message> All(const Context& ctx, const ListMessagesParams& params,
                       const std::vector<IterOption>& opts = {}) const;
  // One message by Meta's id; test-scope rows only with IncludeTest().
  Result<Message> Get(const Context& ctx, const std::string& id,
                      const std::vector<CallOption>& opts = {}) const;

  // The sends are never sent twice: a connection lost after the request went out leaves the
  // outcome unknown, and only the caller can decide to try again.
  Result<SendResult> Reply(const Context& ctx, const ReplyParams& params) const;
  Result<Reaction> React(const Context& ctx, const ReactParams& params) const;
  // Holds the message until the person who typed it passes the check at the hold's VerifyURL.
  Result<Hold> SendAsHumanAgent(const Context& ctx, const HumanAgentParams& params) const;
  Result<Hold> GetHold(const Context& ctx, const std::string& holdID,
                       const std::vector<CallOption>& opts = {}) const;
  // Polls the hold until it is sent (returned), fails, expires, or `limit` runs out
  // (HoldTimeoutError); 0 or less means 15 minutes.
  Result<Hold> WaitForHold(const Context& ctx, const std::string& holdID, Duration limit,
                           const std::vector<CallOption>& opts = {}) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
