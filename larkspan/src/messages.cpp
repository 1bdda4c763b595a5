#include "larkspan/messages.hpp"

#include "larkspan/client.hpp"
#include "query.hpp"
#include "records.hpp"

namespace larkspan {

namespace {

query listQuery(const ListMessagesParams& p, const Client& c) {
  query q;
  q.tenant(p.Tenant, c)
      .setInt("limit", p.Limit)
      .set("cursor", p.Cursor)
      .set("conversation_id", p.ConversationID)
      .set("direction", p.Direction)
      .setBool("include_test", p.IncludeTest);
  return q;
}

}  // namespace

Result<Page<Message>> MessagesService::List(const Context& ctx,
                                            const ListMessagesParams& params) const {
  query q = listQuery(params, *c_);
  Page<Message> page;
  Client::Decoder into = [&page](JsonValue& data) {
    return decode::page(data.v, "messages", page, decode::message);
  };
  if (Err e = c_->get(ctx, "/v1/messages", &q, &into)) return fail(e);
  return page;
}

ItemSeq<Message> MessagesService::All(const Context& ctx, ListMessagesParams params,
                                      const std::vector<IterOption>& opts) const {
  std::string start = params.Cursor;
  return paginate<Message>(
      ctx, std::move(start),
      [self = *this, ctx, params](const std::string& cursor) {
        ListMessagesParams p = params;
        p.Cursor = cursor;
        return self.List(ctx, p);
      },
      opts);
}

Result<Message> MessagesService::Get(const Context& ctx, const std::string& id,
                                     const std::vector<CallOption>& opts) const {
  if (id.empty()) return fail(localError("invalid_request", "message id is required"));
  callOptions o = applyCallOptions(opts);
  query q;
  q.tenant(o.tenant, *c_).setBool("include_test", o.includeTest);
  Message m;
  Client::Decoder into = [&m](JsonValue& data) {
    return decode::member(data.v, "message", m, decode::message);
  };
  if (Err e = c_->get(ctx, "/v1/messages/" + pathEscape(id), &q, &into)) return fail(e);
  return m;
}

}  // namespace larkspan
