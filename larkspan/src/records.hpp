// Every record of the gateway's wire, described once: its JSON members in order, each with the
// record's member and the rule its type does not say (describe.hpp). The encoders (records.cpp)
// and the decoders of the services come from these tables, so the two readings of a member
// cannot drift apart. A parameter record is described by its request body (a tenant goes into
// the query and is not described).
#pragma once

#include <optional>
#include <tuple>

#include "describe.hpp"
#include "larkspan/client.hpp"

namespace larkspan {
namespace rec {

// ---- Failures (types.hpp) ----------------------------------------------------------------------

template <>
struct description<Failure> {
  // A tuple rather than an array, because the entries point to members of different types and each
  // has to keep its own. Being constexpr, the table is built at compile time and does not depend
  // on the start-up order of static objects. Only detail may be missing from the output; code and
  // message carry no such rule.
  static constexpr auto fields = std::tuple{
      member("code", &Failure::Code),
      member("message", &Failure::Message),
      member("detail", &Failure::Detail, rule::omitEmpty),
  };
};

// ---- The client (client.hpp) -------------------------------------------------------------------

template <>
struct description<Ping> {
  // time names no rule, so the type of Ping::Time alone decides its form on the wire.
  static constexpr auto fields = std::tuple{
      member("name", &Ping::Name),
      member("version", &Ping::Version),
      member("time", &Ping::Time),
  };
};

// ---- Messages (types.hpp, messages.hpp) --------------------------------------------------------

template <>
struct description<MessageAttachment> {
  // url has no omitEmpty here, unlike in Attachment, where the media may be named by attachment_id
  // instead.
  static constexpr auto fields = std::tuple{
      member("type", &MessageAttachment::Type),
      member("url", &MessageAttachment::URL),
  };
};

// Neither member has omitEmpty, so a story without a url keeps the key in the output.
template <>
struct description<ReplyStory> {
  static constexpr auto fields = std::tuple{
      member("id", &ReplyStory::ID),
      member("url", &ReplyStory::URL),
  };
};

// decode::replyTo at the end of this file reads an event's reply reference through this table too,
// so a change here reaches both events and stored messages.
template <>
struct description<ReplyTo> {
  static constexpr auto fields = std::tuple{
      member("message_id", &ReplyTo::MessageID),
      member("story", &ReplyTo::Story),
  };
};

// Both sides are described without omitEmpty, so the output names account and participant even
// when one of them has no reaction.
template <>
struct description<MessageReactions> {
  static constexpr auto fields = std::tuple{
      member("account", &MessageReactions::Account),
      member("participant", &MessageReactions::Participant),
  };
};

// reply_to is a ReplyTo object here, while the reply_to of ReplyParams and HumanAgentParams is a
// plain string. The same key has two shapes, one for messages read and one for messages sent, so
// an entry cannot be copied from one table to the other.
template <>
struct description<Message> {
  static constexpr auto fields = std::tuple{
      member("id", &Message::ID),
      member("direction", &Message::Direction),
      member("text", &Message::Text),
      member("sent_at", &Message::SentAt),
      member("sent_via", &Message::SentVia),
      member("actor_id", &Message::ActorID),
      member("attachments", &Message::Attachments),
      member("reply_to", &Message::ReplyTo),
      member("reactions", &Message::Reactions),
  };
};

// ---- Conversations (types.hpp) -----------------------------------------------------------------

template <>
struct description<Window> {
  // A window without an expiry is written with state alone. The expires_at of Hold and Upload has
  // no such rule and stays in their output.
  static constexpr auto fields = std::tuple{
      member("state", &Window::State),
      member("expires_at", &Window::ExpiresAt, rule::omitEmpty),
  };
};

// can_reply and can_send_as_human_agent are copied as the gateway gives them. Nothing here checks
// them against window or derives one from the other, so a caller should read the flag it needs.
template <>
struct description<Conversation> {
  static constexpr auto fields = std::tuple{
      member("id", &Conversation::ID),
      member("tenant_id", &Conversation::TenantID),
      member("account_handle", &Conversation::AccountHandle),
      member("platform", &Conversation::Platform),
      member("participant_id", &Conversation::ParticipantID),
      member("participant_handle", &Conversation::ParticipantHandle),
      member("participant_username", &Conversation::ParticipantUsername),
      member("participant_picture", &Conversation::ParticipantPicture),
      member("participant_profile", &Conversation::ParticipantProfile),
      member("last_inbound_at", &Conversation::LastInboundAt),
      member("last_outbound_at", &Conversation::LastOutboundAt),
      member("last_message_text", &Conversation::LastMessageText),
      member("window", &Conversation::Window),
      member("unanswered", &Conversation::Unanswered),
      member("can_reply", &Conversation::CanReply),
      member("can_send_as_human_agent", &Conversation::CanSendAsHumanAgent),
  };
};

// The inner members of conversation and messages are described by their own tables; only the outer
// keys are set here. next_cursor has no omitEmpty, so its key is written even when there is no
// cursor to give.
template <>
struct description<ConversationDetail> {
  static constexpr auto fields = std::tuple{
      member("conversation", &ConversationDetail::Conversation),
      member("messages", &ConversationDetail::Messages),
      member("next_cursor", &ConversationDetail::NextCursor),
  };
};

// The keys conversation and messages also occur in ConversationDetail, but there they hold the
// records themselves, while here they report on an erasure. The two tables share nothing and are
// changed separately.
template <>
struct description<ConversationErasure> {
  static constexpr auto fields = std::tuple{
      member("conversation", &ConversationErasure::Conversation),
      member("profile", &ConversationErasure::Profile),
      member("messages", &ConversationErasure::Messages),
      member("markers", &ConversationErasure::Markers),
      member("deliveries", &ConversationErasure::Deliveries),
      member("send_records", &ConversationErasure::SendRecords),
      member("uploads", &ConversationErasure::Uploads),
      member("holds", &ConversationErasure::Holds),
  };
};

// The table does not tie the two members together: whether the erasure has finished is told by
// done, and should not be inferred from what removed contains.
template <>
struct description<ConversationErasureResult> {
  static constexpr auto fields = std::tuple{
      member("done", &ConversationErasureResult::Done),
      member("removed", &ConversationErasureResult::Removed),
  };
};

// ---- Sends and holds (messages.hpp) ------------------------------------------------------------

template <>
struct description<Attachment> {
  // The media is named by url or by attachment_id, so each is left out when empty. An image given
  // by its URL, for example, is written with two members, type and url.
  static constexpr auto fields = std::tuple{
      member("type", &Attachment::Type),
      member("url", &Attachment::URL, rule::omitEmpty),
      member("attachment_id", &Attachment::AttachmentID, rule::omitEmpty),
  };
};

// sendShapeOf refuses a message with both text and attachments and one with neither, so a body
// that Reply posts has exactly one of these two keys. A plain text reply that refers to no message
// is just conversation_id and text.
template <>
struct description<ReplyParams> {
  static constexpr auto fields = std::tuple{
      member("conversation_id", &ReplyParams::ConversationID),
      member("text", &ReplyParams::Text, rule::omitEmpty),
      member("attachments", &ReplyParams::Attachments, rule::omitEmpty),
      member("reply_to", &ReplyParams::ReplyTo, rule::omitEmpty),
  };
};

// actor_id has no omitEmpty because the send requires it: SendAsHumanAgent returns missing_actor
// for an empty one before anything goes out. It is written between text and attachments, since the
// output follows the order of the table.
template <>
struct description<HumanAgentParams> {
  static constexpr auto fields = std::tuple{
      member("conversation_id", &HumanAgentParams::ConversationID),
      member("text", &HumanAgentParams::Text, rule::omitEmpty),
      member("actor_id", &HumanAgentParams::ActorID),
      member("attachments", &HumanAgentParams::Attachments, rule::omitEmpty),
      member("reply_to", &HumanAgentParams::ReplyTo, rule::omitEmpty),
  };
};

// Emoji is an optional value, yet its entry has no omitEmpty, unlike the optional parts of a
// reply. Adding the rule would drop the key from the body when no emoji is given, and the gateway
// would receive a different request.
template <>
struct description<ReactParams> {
  static constexpr auto fields = std::tuple{
      member("conversation_id", &ReactParams::ConversationID),
      member("message_id", &ReactParams::MessageID),
      member("emoji", &ReactParams::Emoji),
  };
};

// A single member still goes into a tuple, so that fields has the same shape in each description
// and can be walked in the same way.
template <>
struct description<SendResult> {
  static constexpr auto fields =
      std::tuple{member("platform_message_id", &SendResult::PlatformMessageID)};
};

// As in ReactParams, emoji is optional and has no omitEmpty, so a reaction without one keeps the
// key.
template <>
struct description<Reaction> {
  static constexpr auto fields = std::tuple{
      member("message_id", &Reaction::MessageID),
      member("emoji", &Reaction::Emoji),
  };
};

// The last three members are written only when they hold something, so a hold with no link, no
// sent message and no error ends at expires_at. The id is not optional: SendAsHumanAgent turns an
// answer whose id is empty into an error, because such a hold cannot be followed.
template <>
struct description<Hold> {
  static constexpr auto fields = std::tuple{
      member("id", &Hold::ID),
      member("status", &Hold::Status),
      member("conversation_id", &Hold::ConversationID),
      member("created_at", &Hold::CreatedAt),
      member("expires_at", &Hold::ExpiresAt),
      member("verify_url", &Hold::VerifyURL, rule::omitEmpty),
      member("platform_message_id", &Hold::PlatformMessageID, rule::omitEmpty),
      member("error", &Hold::Error, rule::omitEmpty),
  };
};

// ---- Uploads (attachments.hpp) -----------------------------------------------------------------

template <>
struct description<Upload> {
  // The entry "fields" describes the member Upload::Fields and has nothing to do with the static
  // table of the same name that surrounds it.
  static constexpr auto fields = std::tuple{
      member("id", &Upload::ID),
      member("url", &Upload::URL),
      member("fields", &Upload::Fields),
      member("method", &Upload::Method),
      member("expires_at", &Upload::ExpiresAt),
      member("max_size", &Upload::MaxSize),
  };
};

// All six keys also occur in UploadStatus, in a different order. The tables are separate, so a key
// that changes on the wire has to be changed in both.
template <>
struct description<UploadedAttachment> {
  static constexpr auto fields = std::tuple{
      member("id", &UploadedAttachment::ID),
      member("type", &UploadedAttachment::Type),
      member("conversation_id", &UploadedAttachment::ConversationID),
      member("filename", &UploadedAttachment::Filename),
      member("content_type", &UploadedAttachment::ContentType),
      member("size", &UploadedAttachment::Size),
  };
};

// An Attachment also carries a type and an id, but there the id goes under attachment_id. One
// record therefore cannot be written through the other's table.
template <>
struct description<ReadyAttachment> {
  static constexpr auto fields = std::tuple{
      member("id", &ReadyAttachment::ID),
      member("type", &ReadyAttachment::Type),
  };
};

// attachment and error are left out when they are not set, so a status with neither ends at type.
// The other seven members are described without a rule and keep their keys.
template <>
struct description<UploadStatus> {
  static constexpr auto fields = std::tuple{
      member("id", &UploadStatus::ID),
      member("status", &UploadStatus::Status),
      member("conversation_id", &UploadStatus::ConversationID),
      member("filename", &UploadStatus::Filename),
      member("content_type", &UploadStatus::ContentType),
      member("size", &UploadStatus::Size),
      member("type", &UploadStatus::Type),
      member("attachment", &UploadStatus::Attachment, rule::omitEmpty),
      member("error", &UploadStatus::Error, rule::omitEmpty),
  };
};

// ---- Webhook endpoints (webhooks.hpp) ----------------------------------------------------------

template <>
struct description<Endpoint> {
  // Only the prefix of the signing secret is described here; the secret itself appears in
  // EndpointWithSecret. The times carry no unixMillis rule, unlike those of DeliverySummary, so
  // entries must not be copied between the two without checking the rule.
  static constexpr auto fields = std::tuple{
      member("id", &Endpoint::ID),
      member("url", &Endpoint::URL),
      member("events", &Endpoint::Events),
      member("status", &Endpoint::Status),
      member("signing_secret_prefix", &Endpoint::SigningSecretPrefix),
      member("secondary_active", &Endpoint::SecondaryActive),
      member("secondary_expires_at", &Endpoint::SecondaryExpiresAt),
      member("created_at", &Endpoint::CreatedAt),
      member("updated_at", &Endpoint::UpdatedAt),
  };
};

// endpoint is the one entry in these tables marked notNull. Other nested records go without the
// rule, so it has to be kept when this table is edited.
template <>
struct description<EndpointWithSecret> {
  static constexpr auto fields = std::tuple{
      member("endpoint", &EndpointWithSecret::Endpoint, rule::notNull),
      member("signing_secret", &EndpointWithSecret::SigningSecret),
  };
};

template <>
struct description<TestResult> {
  static constexpr auto fields = std::tuple{member("delivery_id", &TestResult::DeliveryID)};
};

// The body of a create; the tenant goes into the query.
template <>
struct description<CreateWebhookParams> {
  // url has no omitEmpty because a new endpoint needs one; in the update below it may be left out.
  static constexpr auto fields = std::tuple{
      member("url", &CreateWebhookParams::URL),
      member("events", &CreateWebhookParams::Events, rule::omitEmpty),
  };
};

// Only the members that were given: an absent list is left out, an empty one clears the filter.
template <>
struct description<UpdateWebhookParams> {
  // Each entry needs omitEmpty. Without it, an update that sets only Status would also send url
  // and events, and so ask for changes the caller never made; with it, that body has the single
  // key status.
  static constexpr auto fields = std::tuple{
      member("url", &UpdateWebhookParams::URL, rule::omitEmpty),
      member("events", &UpdateWebhookParams::Events, rule::omitEmpty),
      member("status", &UpdateWebhookParams::Status, rule::omitEmpty),
  };
};

// ---- Deliveries (deliveries.hpp) ---------------------------------------------------------------

template <>
struct description<DeliverySummary> {
  // The four times are marked unixMillis, as a count of milliseconds since the epoch: one second
  // after it is 1000. The type of the member does not say so, and without the rule the value would
  // be read and written in the type's usual form.
  static constexpr auto fields = std::tuple{
      member("delivery_id", &DeliverySummary::DeliveryID),
      member("event_id", &DeliverySummary::EventID),
      member("event_type", &DeliverySummary::EventType),
      member("status", &DeliverySummary::Status),
      member("attempt_number", &DeliverySummary::AttemptNumber),
      member("next_retry_at", &DeliverySummary::NextRetryAt, rule::unixMillis),
      member("last_response_status", &DeliverySummary::LastResponseStatus),
      member("created_at", &DeliverySummary::CreatedAt, rule::unixMillis),
      member("updated_at", &DeliverySummary::UpdatedAt, rule::unixMillis),
      member("body_expires_at", &DeliverySummary::BodyExpiresAt, rule::unixMillis),
  };
};

// truncated belongs with the list: without it a caller could not tell a list that was cut short
// from a complete one.
template <>
struct description<FailedDeliveries> {
  static constexpr auto fields = std::tuple{
      member("deliveries", &FailedDeliveries::Deliveries),
      member("truncated", &FailedDeliveries::Truncated),
  };
};

template <>
struct description<ReplayResult> {
  static constexpr auto fields = std::tuple{
      member("delivery_id", &ReplayResult::DeliveryID),
      member("status", &ReplayResult::Status),
  };
};

// The three counts are copied as given, with no check that enqueued and skipped add up to matched.
// next_cursor has no omitEmpty and keeps its key when empty.
template <>
struct description<BulkReplayResult> {
  static constexpr auto fields = std::tuple{
      member("matched", &BulkReplayResult::Matched),
      member("enqueued", &BulkReplayResult::Enqueued),
      member("skipped", &BulkReplayResult::Skipped),
      member("next_cursor", &BulkReplayResult::NextCursor),
  };
};

// ---- API keys (keys.hpp) -----------------------------------------------------------------------

template <>
struct description<CreatedKey> {
  // Entries stand two to a line but are still read left to right, so the output order is id,
  // prefix, secret, scope, label, created_at.
  static constexpr auto fields = std::tuple{
      member("id", &CreatedKey::ID),         member("prefix", &CreatedKey::Prefix),
      member("secret", &CreatedKey::Secret), member("scope", &CreatedKey::Scope),
      member("label", &CreatedKey::Label),   member("created_at", &CreatedKey::CreatedAt),
  };
};

// There is no secret among these members: a key that already exists is recognised by its id or
// prefix, and the secret is described in CreatedKey alone.
template <>
struct description<Key> {
  static constexpr auto fields = std::tuple{
      member("id", &Key::ID),
      member("prefix", &Key::Prefix),
      member("scope", &Key::Scope),
      member("label", &Key::Label),
      member("status", &Key::Status),
      member("created_at", &Key::CreatedAt),
      member("last_used", &Key::LastUsed),
  };
};

// The body of a create; the tenant goes into the query.
template <>
struct description<CreateKeyParams> {
  // With neither scope nor label given, the body has no members at all, and both choices are left
  // to the gateway.
  static constexpr auto fields = std::tuple{
      member("scope", &CreateKeyParams::Scope, rule::omitEmpty),
      member("label", &CreateKeyParams::Label, rule::omitEmpty),
  };
};

// ---- Accounts and audit (accounts.hpp, audit.hpp) ----------------------------------------------

template <>
struct description<Account> {
  // No entry has a rule, so keys such as page_id and refresh_error stay in the output for an
  // account that has nothing to put there.
  static constexpr auto fields = std::tuple{
      member("account_key", &Account::AccountKey),
      member("platform", &Account::Platform),
      member("external_id", &Account::ExternalID),
      member("handle", &Account::Handle),
      member("display_name", &Account::DisplayName),
      member("page_id", &Account::PageID),
      member("status", &Account::Status),
      member("refresh_error", &Account::RefreshError),
      member("last_refreshed_at", &Account::LastRefreshedAt),
  };
};

// at has no unixMillis rule, so its form is not the one used for the times of a delivery.
template <>
struct description<AuditEntry> {
  static constexpr auto fields = std::tuple{
      member("id", &AuditEntry::ID),
      member("action", &AuditEntry::Action),
      member("resource", &AuditEntry::Resource),
      member("actor", &AuditEntry::Actor),
      member("ip", &AuditEntry::IP),
      member("at", &AuditEntry::At),
  };
};

// ---- Stats and realtime tickets (stats.hpp, realtime.hpp) --------------------------------------

template <>
struct description<EndpointStats> {
  // The strings are what the gateway sees. The C++ member DLQ could be renamed freely, but a
  // change to "dlq" would alter both what is read and what is written.
  static constexpr auto fields = std::tuple{
      member("endpoint_id", &EndpointStats::EndpointID),
      member("delivered", &EndpointStats::Delivered),
      member("failed", &EndpointStats::Failed),
      member("dlq", &EndpointStats::DLQ),
  };
};

// messages_24h has its span fixed in the key, while window_hours is a value of its own, so the two
// should not be assumed to cover the same time.
template <>
struct description<Stats> {
  static constexpr auto fields = std::tuple{
      member("messages_24h", &Stats::Messages24h),
      member("dlq_total", &Stats::DLQTotal),
      member("window_hours", &Stats::WindowHours),
      member("endpoints", &Stats::Endpoints),
  };
};

// expires_at is a moment and needs the unixMillis rule; expires_in_ms is a span, already in
// milliseconds by its key, and must not be given that rule.
template <>
struct description<RealtimeTicket> {
  static constexpr auto fields = std::tuple{
      member("ticket", &RealtimeTicket::Ticket),
      member("expires_at", &RealtimeTicket::ExpiresAt, rule::unixMillis),
      member("expires_in_ms", &RealtimeTicket::ExpiresInMS),
  };
};

}  // namespace rec

namespace decode {

// An event's message carries the same reply reference as a stored one.
inline Err replyTo(od::value& v, std::optional<ReplyTo>& out) {
  // plain adds nothing to what the type says, which matches the reply_to entry of Message, where
  // no rule is named. An error goes back to the caller unchanged.
  return rec::readValue(v, out, rec::rule::plain);
}

}  // namespace decode
}  // namespace larkspan
