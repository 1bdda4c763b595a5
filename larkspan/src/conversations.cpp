#include "larkspan/conversations.hpp"

#include "larkspan/client.hpp"
#include "query.hpp"
#include "records.hpp"

namespace larkspan {

namespace {

Err requireID(const std::string& id) {
  return id.empty() ? localError("invalid_request", "conversation id is required") : nullptr;
}

}  // namespace

Result<Page<Conversation>> ConversationsService::List(
    const Context& ctx, const ListConversationsParams& params) const {
  query q;
  q.tenant(params.Tenant, *c_).setInt("limit", params.Limit).set("cursor", params.Cursor);
  Page<Conversation> page;
  Client::Decoder into = [&page](JsonValue& data) {
    return decode::page(data.v, "conversations", page, decode::conversation);
  };
  if (Err e = c_->get(ctx, "/v1/conversations", &q, &into)) return fail(e);
  return page;
}

ItemSeq<Conversation> ConversationsService::All(const Context& ctx,
                                                ListConversationsParams params,
                                                const std::vector<IterOption>& opts) const {
  std::string start = params.Cursor;
  return paginate<Conversation>(
      ctx, std::move(start),
      [self = *this, ctx, params](const std::string& cursor) {
        ListConversationsParams p = params;
        p.Cursor = cursor;
        return self.List(ctx, p);
      },
      opts);
}

Result<ConversationDetail> ConversationsService::Get(const Context& ctx, const std::string& id,
                                                     const std::vector<CallOption>& opts) const {
  if (Err e = requireID(id)) return fail(e);
  callOptions o = applyCallOptions(opts);
  query q;
  q.tenant(o.tenant, *c_)
      .setBool("include_test", o.includeTest)
      .setInt("limit", o.threadLimit)
      .set("cursor", o.threadCursor);
  ConversationDetail d;
  Client::Decoder into = [&d](JsonValue& data) { return decode::conversationDetail(data.v, d); };
  if (Err e = c_->get(ctx, "/v1/conversations/" + pathEscape(id), &q, &into)) return fail(e);
  return d;
}

Result<ConversationErasureResult> ConversationsService::Erase(
    const Context& ctx, const std::string& id, const std::vector<CallOption>& opts) const {
  if (Err e = requireID(id)) return fail(e);
  callOptions o = applyCallOptions(opts);
  query q;
  q.tenant(o.tenant, *c_);
  ConversationErasureResult r;
  Client::Decoder into = [&r](JsonValue& data) {
    return decode::conversationErasureResult(data.v, r);
  };
  if (Err e = c_->delete_(ctx, "/v1/conversations/" + pathEscape(id), &q, &into)) return fail(e);
  return r;
}

}  // namespace larkspan
