// Decoders of the resource records (beside their encoders in types.cpp), for the services.
#pragma once

#include "decode.hpp"
#include "larkspan/accounts.hpp"
#include "larkspan/attachments.hpp"
#include "larkspan/audit.hpp"
#include "larkspan/deliveries.hpp"
#include "larkspan/keys.hpp"
#include "larkspan/messages.hpp"
#include "larkspan/pagination.hpp"
#include "larkspan/realtime.hpp"
#include "larkspan/stats.hpp"
#include "larkspan/types.hpp"
#include "larkspan/webhooks.hpp"

namespace larkspan::decode {

Err message(od::value& v, Message& m);
Err replyTo(od::value& v, std::optional<ReplyTo>& out);
Err conversation(od::value& v, Conversation& c);
Err conversationDetail(od::value& v, ConversationDetail& d);
Err conversationErasureResult(od::value& v, ConversationErasureResult& r);
Err upload(od::value& v, Upload& u);
Err uploadedAttachment(od::value& v, UploadedAttachment& a);
Err uploadStatus(od::value& v, UploadStatus& s);
Err sendResult(od::value& v, SendResult& r);
Err reaction(od::value& v, Reaction& r);
Err hold(od::value& v, Hold& h);
Err endpoint(od::value& v, Endpoint& ep);
Err endpointWithSecret(od::value& v, EndpointWithSecret& r);
Err testResult(od::value& v, TestResult& r);
Err deliverySummary(od::value& v, DeliverySummary& d);
Err createdKey(od::value& v, CreatedKey& k);
Err keyRecord(od::value& v, Key& k);
Err account(od::value& v, Account& a);
Err auditEntry(od::value& v, AuditEntry& a);
Err endpointStats(od::value& v, EndpointStats& s);
Err stats(od::value& v, Stats& s);
Err realtimeTicket(od::value& v, RealtimeTicket& t);

// A list page: {"<listKey>": [...], "next_cursor": "..."}.
template <class T, class Item>
Err page(od::value& v, std::string_view listKey, Page<T>& out, Item&& item) {
  return members(v, [&](std::string_view key, od::value& f) -> Err {
    if (key == listKey) {
      std::optional<std::vector<T>> items;
      if (Err e = list(f, items, item)) return e;
      if (items) out.Items = std::move(*items);
      return nullptr;
    }
    if (key == "next_cursor") return string(f, out.Cursor);
    return nullptr;
  });
}

// The single member `key` of an object, decoded with `item` ({"message": {...}}).
template <class T, class Item>
Err member(od::value& v, std::string_view key, T& out, Item&& item) {
  return members(v, [&](std::string_view k, od::value& f) -> Err {
    return k == key ? item(f, out) : nullptr;
  });
}

}  // namespace larkspan::decode
