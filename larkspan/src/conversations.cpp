#include "larkspan/conversations.hpp"

#include "listing.hpp"
#include "urls.hpp"

namespace larkspan {

namespace {

Err requireID(const std::string& id) {
  return id.empty() ? localError("invalid_request", "conversation id is required") : nullptr;
}

}  // namespace

Result<Page<Conversation>> ConversationsService::List(const Context& ctx,
                                                      const ListConversationsParams& params) const {
  query q;
  q.tenant(params.Tenant, *c_).setInt("limit", params.Limit).set("cursor", params.Cursor);
  return listPage<Conversation>(*c_, ctx, "/v1/conversations", q, "conversations",
                                decode::conversation);
}

ItemSeq<Conversation> ConversationsService::All(const Context& ctx,
                                                const ListConversationsParams& params,
                                                const std::vector<IterOption>& opts) const {
  return allPages<Conversation>(
      ctx, params,
      [self = *this](const Context& c, const ListConversationsParams& p) {
        return self.List(c, p);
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
  Decoder into = [&d](JsonValue& data) { return decode::conversationDetail(data.v, d); };
  if (Err e = pipeline(*c_).get(ctx, "/v1/conversations/" + pathEscape(id), &q, &into))
    return fail(e);
  return d;
}

Err ConversationsService::WalkThread(const Context& ctx, const std::string& id,
                                     const std::vector<CallOption>& opts,
                                     const std::function<Err(ConversationDetail&)>& page) const {
  auto first = Get(ctx, id, opts);
  if (!first) return first.error();
  std::string next = std::move(first->NextCursor);
  first->NextCursor.clear();
  if (Err e = page(*first)) return e;
  const callOptions o = applyCallOptions(opts);
  std::vector<CallOption> more = opts;
  return followCursor(
      o.threadCursor, std::move(next),
      [&](const std::string& cursor) -> Result<std::string> {
        more.push_back(ThreadPage(o.threadLimit, cursor));
        auto got = Get(ctx, id, more);
        more.pop_back();
        if (!got) return fail(got.error());
        std::string after = std::move(got->NextCursor);
        if (Err e = page(*got)) return fail(e);
        return after;
      },
      newError("conversation pagination returned a repeated cursor"));
}

Result<ConversationDetail> ConversationsService::GetAll(const Context& ctx, const std::string& id,
                                                        const std::vector<CallOption>& opts) const {
  std::optional<ConversationDetail> whole;
  Err e = WalkThread(ctx, id, opts, [&](ConversationDetail& page) -> Err {
    if (!whole) {
      whole = std::move(page);
    } else if (page.Messages) {
      if (!whole->Messages) whole->Messages.emplace();
      for (auto& m : *page.Messages) whole->Messages->push_back(std::move(m));
    }
    return nullptr;
  });
  if (e) return fail(e);
  return std::move(*whole);
}

Result<ConversationErasureResult> ConversationsService::Erase(
    const Context& ctx, const std::string& id, const std::vector<CallOption>& opts) const {
  if (Err e = requireID(id)) return fail(e);
  callOptions o = applyCallOptions(opts);
  query q;
  q.tenant(o.tenant, *c_);
  ConversationErasureResult r;
  Decoder into = [&r](JsonValue& data) { return decode::conversationErasureResult(data.v, r); };
  if (Err e = pipeline(*c_).delete_(ctx, "/v1/conversations/" + pathEscape(id), &q, &into))
    return fail(e);
  return r;
}

}  // namespace larkspan
