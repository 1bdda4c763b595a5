// What the send routes share: keeping uploads and holds up to date with the time, the send
// budget, the attachments of a send, storing a sent message, and passing a hold's check.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/framework/call.hpp"
#include "gateway/framework/envelope.hpp"
#include "gateway/framework/state.hpp"

namespace gateway {

// Brings the outbox up to date: a processing upload settles once its delay is over (and its
// file goes), an upload older than a day goes altogether, and a waiting hold takes the
// outcome a test queued for it or lapses at its expiry. Every route that reads an upload or a
// hold calls it first, so nothing needs a timer of its own.
void settleOutbox(StoreData& data, const State& state);

// The media type of a Content-Type value ("type/subtype", lower-cased, without parameters);
// none when the text is not one.
std::optional<std::string> mediaType(std::string_view contentType);

// The workspace that holds a conversation, for a send by an operator key that named none:
// clients send no tenant on sends and an operator key belongs to no workspace, so the
// conversation says where the send goes. An id no workspace holds is `conversation_not_found`;
// one that two hold is `tenant_required`, since guessing would send in the wrong one.
std::expected<std::string, Reply> conversationWorkspace(const StoreData& data,
                                                        const std::string& conversation);

// An upload or hold of the workspace; null for an unknown id, or one of another workspace.
Upload* findUpload(StoreData& data, std::string_view workspace, std::string_view id);
Hold* findHold(StoreData& data, std::string_view workspace, std::string_view id);

// How long the conversation must wait before it may send again; none while its budget (the
// sends of the last minute) has room.
std::optional<std::chrono::seconds> budgetWait(StoreData& data, const State& state,
                                               std::string_view workspace,
                                               std::string_view conversation);
void spendBudget(StoreData& data, const State& state, std::string_view workspace,
                 std::string_view conversation);
// 429 `rate_limited` with Retry-After.
Reply rateLimited(std::chrono::seconds wait);

// Gives each uploaded attachment of `outgoing` the link Meta serves it at; a refusal when an
// attachment id names no ready upload of this conversation or was uploaded as another type.
std::optional<Reply> resolveUploads(Outgoing& outgoing, const StoreData& data,
                                    std::string_view workspace, std::string_view conversation);

// Stores a sent message as the account's outbound message of the conversation and returns its
// platform message id. Messages sent with a test-scope key are test-scope rows.
std::string storeOutbound(Inbox& inbox, const Conversation& conversation, const Outgoing& message,
                          std::string sentVia, std::optional<std::string> actorId, bool testScope,
                          Seconds now);

// Passes a waiting hold's check: the message is sent, or the hold fails with the reason it
// cannot be (the conversation erased, past 7 days, an attachment gone, the budget spent).
void passHold(StoreData& data, const State& state, Hold& hold);

// The links the gateway hands out: where an upload's file goes, and where a hold's check is.
std::string storageUrl(const State& state, const Upload& upload);
std::string verifyUrl(const State& state, const Hold& hold);

// `{"hold": ...}`, the answer of every route that makes, reads or passes a hold.
Reply holdReply(const State& state, const Call& call, const Hold& hold);

// Removes the uploads and holds of one conversation; the counts of each.
struct OutboxErasure {
  int uploads = 0;
  int holds = 0;
};
OutboxErasure eraseOutbox(StoreData& data, std::string_view workspace,
                          std::string_view conversation);

}  // namespace gateway
