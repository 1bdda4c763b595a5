// The encoders of the public records, each from its description in records.hpp.
#include "records.hpp"

namespace larkspan {

// Like the other encoders here, this one names no JSON member: rec::write takes them from the
// description of the argument's type. A new member is added in records.hpp and nothing changes
// here.
void encode(Encoder& e, const Ping& p) {
  rec::write(e, p);
}

void encode(Encoder& e, const MessageAttachment& a) {
  rec::write(e, a);
}

void encode(Encoder& e, const ReplyStory& s) {
  rec::write(e, s);
}

void encode(Encoder& e, const ReplyTo& r) {
  rec::write(e, r);
}

void encode(Encoder& e, const MessageReactions& r) {
  rec::write(e, r);
}

void encode(Encoder& e, const Message& m) {
  rec::write(e, m);
}

void encode(Encoder& e, const Window& w) {
  rec::write(e, w);
}

void encode(Encoder& e, const Conversation& c) {
  rec::write(e, c);
}

void encode(Encoder& e, const ConversationDetail& d) {
  rec::write(e, d);
}

void encode(Encoder& e, const ConversationErasure& r) {
  rec::write(e, r);
}

void encode(Encoder& e, const ConversationErasureResult& r) {
  rec::write(e, r);
}

void encode(Encoder& e, const Attachment& a) {
  rec::write(e, a);
}

// Nothing is validated at this point. MessagesService::Reply checks the conversation id and the
// mix of text and attachments before it sends.
void encode(Encoder& e, const ReplyParams& p) {
  rec::write(e, p);
}

void encode(Encoder& e, const HumanAgentParams& p) {
  rec::write(e, p);
}

// React has refused an empty conversation id or message id by then, but it does not look at the
// emoji.
void encode(Encoder& e, const ReactParams& p) {
  rec::write(e, p);
}

void encode(Encoder& e, const SendResult& r) {
  rec::write(e, r);
}

void encode(Encoder& e, const Reaction& r) {
  rec::write(e, r);
}

void encode(Encoder& e, const Hold& h) {
  rec::write(e, h);
}

void encode(Encoder& e, const Upload& u) {
  rec::write(e, u);
}

void encode(Encoder& e, const UploadedAttachment& a) {
  rec::write(e, a);
}

void encode(Encoder& e, const ReadyAttachment& a) {
  rec::write(e, a);
}

void encode(Encoder& e, const Failure& f) {
  rec::write(e, f);
}

void encode(Encoder& e, const UploadStatus& s) {
  rec::write(e, s);
}

void encode(Encoder& e, const Endpoint& ep) {
  rec::write(e, ep);
}

// The output includes signing_secret, so it must not end up in a log.
void encode(Encoder& e, const EndpointWithSecret& r) {
  rec::write(e, r);
}

void encode(Encoder& e, const TestResult& r) {
  rec::write(e, r);
}

void encode(Encoder& e, const DeliverySummary& d) {
  rec::write(e, d);
}

void encode(Encoder& e, const FailedDeliveries& f) {
  rec::write(e, f);
}

void encode(Encoder& e, const ReplayResult& r) {
  rec::write(e, r);
}

void encode(Encoder& e, const BulkReplayResult& r) {
  rec::write(e, r);
}

// Unlike the encoder of Key, this one writes the secret as well as the prefix, so its output needs
// the same care as the key itself.
void encode(Encoder& e, const CreatedKey& k) {
  rec::write(e, k);
}

void encode(Encoder& e, const Key& k) {
  rec::write(e, k);
}

void encode(Encoder& e, const Account& a) {
  rec::write(e, a);
}

void encode(Encoder& e, const AuditEntry& a) {
  rec::write(e, a);
}

void encode(Encoder& e, const EndpointStats& s) {
  rec::write(e, s);
}

void encode(Encoder& e, const Stats& s) {
  rec::write(e, s);
}

// expires_at goes out under the unixMillis rule of its description, the same rule the decoder
// reads it by.
void encode(Encoder& e, const RealtimeTicket& t) {
  rec::write(e, t);
}

}  // namespace larkspan
