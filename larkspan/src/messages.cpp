#include "larkspan/messages.hpp"

#include "listing.hpp"
#include "urls.hpp"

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
  return listPage<Message>(*c_, ctx, "/v1/messages", listQuery(params, *c_), "messages",
                           decode::message);
}

ItemSeq<Message> MessagesService::All(const Context& ctx, const ListMessagesParams& params,
                                      const std::vector<IterOption>& opts) const {
  return allPages<Message>(
      ctx, params,
      [self = *this](const Context& c, const ListMessagesParams& p) { return self.List(c, p); },
      opts);
}

Result<Message> MessagesService::Get(const Context& ctx, const std::string& id,
                                     const std::vector<CallOption>& opts) const {
  if (id.empty()) return fail(localError("invalid_request", "message id is required"));
  callOptions o = applyCallOptions(opts);
  query q;
  q.tenant(o.tenant, *c_).setBool("include_test", o.includeTest);
  Message m;
  Decoder into = [&m](JsonValue& data) {
    return decode::member(data.v, "message", m, decode::message);
  };
  if (Err e = pipeline(*c_).get(ctx, "/v1/messages/" + pathEscape(id), &q, &into)) return fail(e);
  return m;
}

}  // namespace larkspan
